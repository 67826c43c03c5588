// Shared plugin configuration records.
// - Run-route capabilities: how command lines of one family of tools are read (tool words, options that take a
//   value, aliases, sub-command intents). Loaded from `*_route.json` / `*.route.json` files (loader.h).
// - CompiledPluginConfig: the compiled form of a configuration-driven plugin, handed to `Plugin::load_config`.
//   Nothing in the system builds one from a file; copies share their compiled expressions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/utils/regex.h"

namespace mossglint::core::plugin_config_loader {

// Per-tool hints for stepping over the options that precede a sub-command.
struct RunParseHints {
  std::vector<std::string> options_with_value;     // options that take the next word as their value
  std::vector<std::string> inline_value_prefixes;  // prefixes of words that carry their value inside the word
};

struct RunRouteArgPrefix {
  std::string command;
  std::vector<std::string> args;
};

struct RunRouteConfig {
  std::vector<std::string> command_keywords;  // tool words, compared ignoring ASCII case
  std::optional<std::string> command_regex;
  std::vector<RunRouteArgPrefix> command_arg_prefixes;
  std::string route_group;  // "vcs" marks the version-control route, as the name "vcs" does
};

struct RunRouteCapability {
  std::string name;
  bool enabled = true;
  uint32_t priority = 10;  // lists are ordered by it, highest first
  RunRouteConfig route;
  std::vector<std::string> skills;
  std::map<std::string, std::vector<std::string>> workspace_commands;
  std::map<std::string, RunParseHints> run_parse_hints;                    // tool keyword -> hints
  std::map<std::string, std::string> run_tool_aliases;                     // alias -> tool name
  std::map<std::string, std::map<std::string, std::string>> run_intents;   // tool -> sub-command -> intent
  bool is_fallback = false;  // used when nothing else applies; never chosen by the command-word parser
};

using SharedRegex = std::shared_ptr<const utils::Regex>;

// A detection rule: a compiled expression, or a list of literal words.
using CompiledDetectionRule = std::variant<SharedRegex, std::vector<std::string>>;

struct CompiledDetectConfig {
  std::vector<CompiledDetectionRule> rules;
  float min_confidence = 0.0f;
};

struct CompiledCompressConfig {
  std::string mode;
  std::vector<SharedRegex> keep_patterns;
  std::vector<SharedRegex> drop_patterns;
  std::vector<SharedRegex> fold_patterns;
  std::vector<SharedRegex> mask_patterns;
  std::vector<SharedRegex> anchor_patterns;
  uint64_t max_lines = 0;
  bool dedup = false;
};

struct DecompressConfig {
  std::vector<std::string> steps;
};

struct CompiledPluginConfig {
  std::string name;
  std::string description;
  CompiledDetectConfig detect;
  CompiledCompressConfig compress;
  DecompressConfig decompress;
  uint8_t flags = 0;
  uint8_t priority = 0;  // the plugin priority it confers

  // An independent copy; compiled expressions are shared, not recompiled.
  CompiledPluginConfig clone() const { return *this; }
};

}  // namespace mossglint::core::plugin_config_loader
