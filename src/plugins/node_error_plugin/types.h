// Turns JavaScript runtime errors into one-line markers that decompress turns back: an exception header
// ("TypeError: msg") becomes "$ND|EX|class|message", a stack frame ("    at fn (file:line:col)") becomes
// "$ND|FL|indent|fn|file|line|col" (or "$ND|FL|indent|fn|file" without a position), its file a dictionary path
// token. The indent code is "4" for four blanks, otherwise the whitespace in double quotes. Every other line, and
// a frame whose function or file holds "|", passes through. A result that would be longer than the slice is the
// slice unchanged. decompress rebuilds only its own marker lines and keeps every other byte.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::node_error_plugin {

inline constexpr std::array<std::string_view, 1> NEXT = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"node_error", 85, NEXT};

// matched and confidence from the first ten lines' share of headers and frames.
core::plugin_dispatcher::Detection detect_node_error(std::string_view text);
// The marker form of `text` (every line followed by "\n"), before the output-size rule.
std::string mark_node_error(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary);
// The markers of `text` turned back into the lines they replaced; every other byte kept.
std::string restore_node_markers(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "node_error", priority 85, followed by "smart_path". load_config accepts a CompiledPluginConfig
// (its name and priority, which nothing reads, are not kept), otherwise "Invalid config type".
class NodeErrorPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
 public:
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
};

}  // namespace mossglint::plugins::node_error_plugin
