#include "cli/app/registry.h"

namespace mossglint::cli::app {

core::plugin_dispatcher::PluginList get_plugins() {
  core::plugin_dispatcher::PluginList list;
  list.reserve(REGISTRY.size());
  for (const RegistryRow& row : REGISTRY) list.push_back(row.make());
  return list;
}

}  // namespace mossglint::cli::app
