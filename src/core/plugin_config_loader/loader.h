// Loading run-route capabilities. Never fails: unreadable directories or entries, non-UTF-8 or invalid JSON,
// a missing `name`/`route`/`command`, a repeated key or a wrongly typed value pass the file over silently.
// The result is never empty: without any usable file it is the built-in "generic_text" fallback, and a
// loaded list without a fallback gets it appended. Ordered by priority, highest first (stable).
// Files are read through read_config_file (regular files up to 1 MiB only). Nothing is cached.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/plugin_config_loader/types.h"

namespace mossglint::core::plugin_config_loader {

std::vector<RunRouteCapability> load_run_route_capabilities(
    const std::optional<std::filesystem::path>& directory = std::nullopt);

// Exactly one capability: "generic_text", route group "generic", priority 0, enabled, fallback.
std::vector<RunRouteCapability> builtin_run_route_capabilities();

// One capability from JSON text (object or array form); nullopt when the text is refused.
std::optional<RunRouteCapability> parse_run_route_capability(std::string_view json);

// The configuration root fixed at build time (the source tree's config/ unless the build says otherwise).
std::filesystem::path config_root();
// The capability directory both consumers read: config_root()/"plugins".
std::filesystem::path run_route_dir();

struct PluginConfigLoader {
  // First existing of ./config/plugins, config/plugins, <exe dir>/config/plugins,
  // <exe dir>/../config/plugins, ../../config/plugins; else ./config/plugins.
  static std::filesystem::path find_config_dir();
};

namespace for_tests {
// Points config_root() elsewhere for tests; nullopt restores the built-in root.
void set_config_root_override(std::optional<std::filesystem::path> root);
}  // namespace for_tests

}  // namespace mossglint::core::plugin_config_loader
