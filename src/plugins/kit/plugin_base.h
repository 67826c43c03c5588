// Bases and helpers every plugin shares, so a plugin writes only its behaviour.
// - IdentifiedPlugin<ID>: name(), priority() and next_plugins() read from the plugin's own `IDENTITY`.
// - CopyBackPlugin<ID>: the same, for lossy plugins whose decompress returns the text unchanged (and never
//   needs to run).
// - ConfiguredPlugin<Base, Config, MESSAGE>: Base (one of the two above) holding one configuration: load_config
//   accepts exactly a Config (otherwise MESSAGE, "Invalid config type" unless given), config() reads it.
// - load_typed_config: the usual load_config, accepting exactly one configuration type.
// The rest of the kit: plugins/kit/results.h (pass_through, result_or_pass_through, non_expanding_result),
// plugins/kit/tool_helpers.h (summary-line helpers), core/utils/text.h (for_each_line, for_each_line_crlf,
// for_each_line_keep_cr, for_each_line_with_end and their vector forms), core/utils/ansi.h (ESCAPE_SEQUENCE_RE,
// strip_escape_sequences) and Slice::lower() (the slice's text lower-cased once, for detect).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_dispatcher/types.h"

namespace mossglint::plugins::kit {

using core::plugin_dispatcher::ConfigError;
using core::plugin_dispatcher::ConfigRef;
using core::plugin_dispatcher::Plugin;
using core::plugin_dispatcher::PluginIdentity;

template <const PluginIdentity& ID>
class IdentifiedPlugin : public Plugin {
 public:
  std::string_view name() const override { return ID.name; }
  uint8_t priority() const override { return ID.priority; }
  std::span<const std::string_view> next_plugins() const override { return ID.next; }
};

template <const PluginIdentity& ID>
class CopyBackPlugin : public IdentifiedPlugin<ID> {
 public:
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary&) const override {
    return std::string(text);
  }
  bool decompress_needed(std::string_view) const override { return false; }
  bool decompress_keeps_text() const override { return true; }
};

inline constexpr std::string_view INVALID_CONFIG_TYPE = "Invalid config type";

// Stores the configuration into `into` when it is a T; otherwise `error` and `into` unchanged.
template <typename T>
ConfigError load_typed_config(const ConfigRef& config, T& into, std::string_view error = INVALID_CONFIG_TYPE) {
  const T* own = config.get<T>();
  if (own == nullptr) return std::string(error);
  into = *own;
  return std::nullopt;
}

template <typename Base, typename Config, const std::string_view& MESSAGE = INVALID_CONFIG_TYPE>
class ConfiguredPlugin : public Base {
 public:
  ConfiguredPlugin() = default;
  explicit ConfiguredPlugin(Config config) : config_(std::move(config)) {}

  ConfigError load_config(const ConfigRef& config) override { return load_typed_config(config, config_, MESSAGE); }
  const Config& config() const { return config_; }

 private:
  Config config_;
};

}  // namespace mossglint::plugins::kit
