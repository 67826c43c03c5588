// Compacts xcodebuild output: build-step lines ("CompileC dest src (in target ...)"), the tool invocations
// under them, directory changes and response files become one-line "$XC|" markers whose paths are path tokens
// and whose long tails are macro tokens of the call's dictionary; runs of compiler probe commands become one
// "$XC|PROBE|xN" count. A line whose path field holds "|" stays as written; a lone "\r" ends a line as "\n" does,
// on both sides. decompress rebuilds the marked lines (white space between fields as single blanks, indents as
// blanks) and leaves every other line, and any marker it cannot rebuild, as it was.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::xcode_log_plugin {

inline constexpr std::array<std::string_view, 1> NEXT = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"xcode_log", 195, NEXT};

// The widest indent a marker carries: a deeper line stays as written, and a marker asking for more is not
// rebuilt, so a crafted result cannot make decompress write unbounded white space.
inline constexpr size_t MAX_INDENT = 1024;

// Share of the first 20 lines that look like xcodebuild output; 0 without lines.
float xcode_hit_ratio(std::string_view text);

// The marked text, or `text` itself when that would not be longer.
std::string compact_xcode_log(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary);
// Marker lines rebuilt (fields split first, then each field's tokens resolved); other bytes unchanged.
std::string restore_xcode_markers(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "xcode_log", priority 195, followed by "smart_path"; matched when at least a fifth of the first 20
// lines are hits.
class XcodeLogPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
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
  // Project-specific DerivedData folders ("/DerivedData/App-abc123/") become "/DerivedData/[PROJECT]/".
  std::string normalize(std::string_view text) const override;
};

}  // namespace mossglint::plugins::xcode_log_plugin
