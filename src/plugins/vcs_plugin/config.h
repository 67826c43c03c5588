// Layered configuration of the plugin, applied on every construction: layer "repo" (config/vcs_plugin.json,
// then .toml, under the current directory), layer "local" (.mossglint/vcs_plugin.json, then .toml), then the
// one file named by MOSSGLINT_VCS_CONFIG. In a layer the first candidate that reads and parses applies and the
// rest are not looked at. Files are read through the safe configuration reader (regular files up to 1 MiB, no
// blocking open). A broken file is reported on standard error (message catalog, "[mossglint:vcs] ..." lines)
// and skipped whole; the defaults and earlier layers stay. Construction never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {

// One configuration file. Map keys stay as written; they are resolved to tools when applied.
struct VcsOverrideConfig {
  std::optional<bool> dictionaryize_paths;
  std::optional<bool> compact_leading_ws;
  std::optional<bool> collapse_blank_lines;
  std::optional<uint64_t> max_blank_lines;
  std::map<std::string, std::vector<std::string>> command_whitelists;
  std::map<std::string, std::vector<std::string>> signatures;
  bool replace_command_whitelists = false;
  bool replace_signatures = false;
};

// A record or an error text.
using OverrideResult = std::variant<VcsOverrideConfig, std::string>;

// JSON or TOML by the path's extension (ASCII case ignored); any other gives "Unsupported VCS config format".
OverrideResult parse_override_from_path(const std::filesystem::path& path, std::string_view content);
// Reads and parses one file; a read failure gives "E_VCS_OVERRIDE_READ:<path>:<reason>".
OverrideResult read_override_file(const std::filesystem::path& path);

// Applies the first valid candidate of one layer; reports invalid ones (and a layer with no valid one).
void apply_first_valid_in_layer(VcsPlugin& plugin, const std::vector<std::filesystem::path>& candidates,
                                std::string_view layer);
// The three layers, relative to the current directory at the time of the call.
void apply_configuration_layers(VcsPlugin& plugin);

// What the three layers read, as far as a few look-ups tell it without reading a file: for a layer whose directory
// exists, the current directory and each candidate's identity, size and times; the variable's value and its file's.
// Empty when no layer can apply. Plugins built under equal states read the same configuration (a file rewritten
// within one time stamp tick, keeping its size and inode, goes unseen). A layer's directory that has held no
// candidate for `settle` is looked at alone until its own times change; so is a current directory that has held
// neither layer's directory (one system call a call where most run).
inline constexpr std::chrono::nanoseconds CONFIG_SETTLE = std::chrono::seconds(2);
std::string configuration_state(std::chrono::nanoseconds settle = CONFIG_SETTLE);

}  // namespace mossglint::plugins::vcs_plugin
