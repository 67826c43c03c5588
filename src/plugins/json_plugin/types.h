// Rewrites a slice that is a JSON document as one line: "$JSON|", the document in compact form (members sorted
// by name bytes, no blanks) and a line feed. Strings over `max_string_len` bytes become path tokens and member
// names of 10 bytes or more that the document holds at least twice macro tokens of the call's dictionary (a
// name seen once stays in clear: its token would only lengthen the result); a string or name that JSON writes
// escaped stays in clear, so expanding the tokens raw (as any plugin's decompress may) still gives valid JSON.
// A slice holding one object amid blank text is read as that object; any other text around an object leaves the
// slice as it was (its lines may be errors). decompress restores every line that starts with "$JSON|".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::json_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"json", 146, {}};
inline constexpr std::string_view MARKER = "$JSON|";

struct JsonConfig {
  size_t max_array_len = 50;  // carried for configuration files; arrays are never cut
  size_t max_string_len = 100;
  size_t max_depth = 20;  // carried for configuration files; nesting is never cut
  bool tokenize_keys = true;
};

// 1.0 for a text framed by [] or {}; nothing else is claimed (an object amid other text is never rewritten).
core::plugin_dispatcher::Detection json_detection(std::string_view text);

// The slice's output text: the marker line, or the slice itself when it does not read or would grow.
std::string compact_json(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                         const JsonConfig& config);

// Every line that starts with the marker loses it and gets its tokens expanded; other bytes stay.
std::string restore_json_lines(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "json", priority 146. load_config accepts a JsonConfig, otherwise "Invalid config".
class JsonPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
 public:
  JsonPlugin() = default;
  explicit JsonPlugin(JsonConfig config) : config_(config) {}

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;

  const JsonConfig& config() const { return config_; }

 private:
  JsonConfig config_;
};

}  // namespace mossglint::plugins::json_plugin
