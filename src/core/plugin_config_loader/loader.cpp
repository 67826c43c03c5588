/*
 * Resolves where capability files live and turns a directory of them into an ordered capability
 * list. config_root reads a build-time default or a test override under one mutex.
 * load_run_route_capabilities scans a directory, then reads, checks and parses each matching file,
 * keeps the enabled ones, adds the fallback and sorts. Without a directory argument it searches
 * with find_config_dir rather than run_route_dir, so the two can point at different places.
 */
#include "core/plugin_config_loader/loader.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/plugin_config_loader/safe_file.h"
#include "core/utils/regex.h"

#ifndef MOSSGLINT_CONFIG_DIR
#define MOSSGLINT_CONFIG_DIR "config"
#endif

namespace fs = std::filesystem;

namespace mossglint::core::plugin_config_loader {

namespace {

// Function-local statics, created on first use; every read and write of the override holds this
// mutex.
std::mutex& root_mutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& root_override() {
  static std::optional<fs::path> root;
  return root;
}

// Eleven is the length of both accepted endings, so even a bare ".route.json" counts.
bool is_capability_file_name(std::string_view name) {
  return name.size() >= 11 && utils::is_valid_utf8(name) &&
         (name.ends_with("_route.json") || name.ends_with(".route.json"));
}

// Through symlink_status a dangling symbolic link counts as existing; errors make either test
// false instead of throwing.
bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec);
}

}  // namespace

fs::path config_root() {
  std::lock_guard lock(root_mutex());
  if (root_override()) return *root_override();
  return fs::path(MOSSGLINT_CONFIG_DIR);
}

fs::path run_route_dir() { return config_root() / "plugins"; }

namespace for_tests {
void set_config_root_override(std::optional<fs::path> root) {
  std::lock_guard lock(root_mutex());
  root_override() = std::move(root);
}
}  // namespace for_tests

std::vector<RunRouteCapability> builtin_run_route_capabilities() {
  RunRouteCapability fallback;
  fallback.name = "generic_text";
  fallback.enabled = true;
  fallback.priority = 0;
  fallback.route.route_group = "generic";
  fallback.is_fallback = true;
  return {std::move(fallback)};
}

fs::path PluginConfigLoader::find_config_dir() {
  std::vector<fs::path> candidates = {"./config/plugins", "config/plugins"};
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    fs::path dir = exe.parent_path();
    candidates.push_back(dir / "config" / "plugins");
    // Skipped when the directory is the file-system root, whose parent is itself.
    if (dir.has_parent_path() && dir.parent_path() != dir)
      candidates.push_back(dir.parent_path() / "config" / "plugins");
  }
  candidates.emplace_back("../../config/plugins");
  for (const fs::path& c : candidates)
    if (exists_quietly(c)) return c;
  return "./config/plugins";
}

std::vector<RunRouteCapability> load_run_route_capabilities(const std::optional<fs::path>& directory) {
  fs::path dir = directory ? *directory : PluginConfigLoader::find_config_dir();
  std::vector<RunRouteCapability> list;

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An unopenable directory gives no entries, and an error while advancing ends the scan with what
  // was already gathered.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_capability_file_name(path.filename().native())) continue;
    std::optional<std::string> text = read_config_file(path);
    if (!text || !utils::is_valid_utf8(*text)) continue;
    std::optional<RunRouteCapability> cap = parse_run_route_capability(*text);
    if (!cap || !cap->enabled) continue;
    list.push_back(std::move(*cap));
  }

  if (list.empty()) return builtin_run_route_capabilities();
  if (std::none_of(list.begin(), list.end(), [](const RunRouteCapability& c) { return c.is_fallback; })) {
    for (RunRouteCapability& c : builtin_run_route_capabilities()) {
      if (c.is_fallback) {
        list.push_back(std::move(c));
        break;
      }
    }
  }
  // Ties keep scan order, which directory_iterator leaves unspecified; the appended built-in
  // fallback, priority 0, stays after any loaded capability of priority 0.
  std::stable_sort(list.begin(), list.end(),
                   [](const RunRouteCapability& a, const RunRouteCapability& b) { return a.priority > b.priority; });
  return list;
}

}  // namespace mossglint::core::plugin_config_loader
