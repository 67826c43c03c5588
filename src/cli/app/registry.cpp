/*
 * Builds the plugin list from the REGISTRY rows and hands out dispatchers over it. get_plugins
 * builds a fresh list on every call. shared_plugins returns one dispatcher for an empty
 * version-control configuration state, or else a cached dispatcher guarded by a mutex that is
 * rebuilt whenever the state string changes.
 */
#include "cli/app/registry.h"

#include <mutex>
#include <string>
#include <utility>

#include "core/utils/stderr_line.h"
#include "plugins/vcs_plugin/config.h"

namespace mossglint::cli::app {

namespace {

namespace pd = core::plugin_dispatcher;
using plugins::vcs_plugin::VcsPlugin;

// The registry's plugins; with `defaults`, the version-control plugin reads no configuration.
pd::PluginList build_plugins(bool defaults) {
  pd::PluginList list;
  list.reserve(REGISTRY.size());
  for (const RegistryRow& row : REGISTRY) {
    // Only the row named like the version-control plugin is swapped for its defaults-only form.
    if (defaults && row.identity.name == plugins::vcs_plugin::IDENTITY.name)
      list.push_back(std::make_unique<VcsPlugin>(VcsPlugin::DefaultsOnly{}));
    else
      list.push_back(row.make());
  }
  return list;
}

}  // namespace

pd::PluginList get_plugins() { return build_plugins(false); }

pd::SharedDispatcher shared_plugins() {
  const std::string state = plugins::vcs_plugin::configuration_state();
  if (state.empty()) {
    // A function-local static, built once with thread-safe initialisation and outside the mutex
    // below.
    static const pd::SharedDispatcher defaults = std::make_shared<const pd::PluginDispatcher>(build_plugins(true));
    return defaults;
  }
  static std::mutex mutex;
  static std::string last_state;
  static pd::SharedDispatcher last;
  static const VcsPlugin* last_vcs = nullptr;  // found once per build, not by name on every call
  std::lock_guard lock(mutex);
  if (last && state == last_state) {
    // A reused dispatcher repeats the version-control plugin's reports on stderr, so every call
    // still shows them.
    for (const std::string& line : last_vcs->reports()) core::utils::write_stderr_line(line);
    return last;
  }
  last = std::make_shared<const pd::PluginDispatcher>(build_plugins(false));
  last_vcs = dynamic_cast<const VcsPlugin*>(last->find(plugins::vcs_plugin::IDENTITY.name));
  last_state = state;
  return last;
}

}  // namespace mossglint::cli::app
