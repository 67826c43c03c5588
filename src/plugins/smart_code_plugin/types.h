// Compacts source code reversibly: a line's indentation of n spaces becomes "$S|<n>" where that is shorter (5
// spaces and more; not before a digit), every identifier longer than 8 bytes a "$PK" package token, except error
// and exception names (kept readable). Blanks inside a line stay as written. Decompress restores both
// and touches nothing else: text without these markers comes back byte for byte. Markers that together ask for
// more spaces than any input could hold are left as text, so a crafted text cannot exhaust memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"
#include "core/text_slicer/types.h"
#include "core/utils/regex.h"

namespace mossglint::plugins::smart_code_plugin {

inline constexpr float DETECT_CONFIDENCE = 0.8f;

// The most spaces the "$S|<n>" markers of one text expand to, together; a marker that would pass it stays as
// written.
inline constexpr uint64_t MAX_RESTORED_SPACES = uint64_t{1} << 28;

// Names kept in plain text although they are long identifiers.
extern const std::array<std::string_view, 92> KEEP_NAMES;

// True when an identifier stays in plain text.
bool keeps_identifier(std::string_view identifier);
// True when the text holds "public class", "function ", "const " or "import ".
bool has_code_keyword(std::string_view text);
// A code block or component slice, or any slice holding a code keyword.
bool looks_like_code(core::text_slicer::SliceType type, std::string_view text);
bool looks_like_code(const core::text_slicer::Slice& slice);
// Indentation to markers, long identifiers to what `add_package` returns; every line ended by "\n"; the input
// itself when that would not be shorter.
std::string compact_code(std::string_view text, core::utils::FnRef<std::string(std::string_view)> add_package);
// "$PK<n>" tokens through `resolve` (which returns the token itself when unknown), then "$S|<n>" markers to n
// spaces, at most `max_spaces` in all. Bytes outside the markers are copied unchanged.
std::string restore_code(std::string_view text, core::utils::FnRef<std::string(std::string_view)> resolve,
                         uint64_t max_spaces = MAX_RESTORED_SPACES);

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"smart_code", 200, {}};

// Accepted and kept by load_config; no operation reads it.
struct SmartCodeSettings {
  uint64_t level = 15;
  std::array<bool, 4> switches = {true, true, true, true};
};

// Confidence always 0.8. load_config accepts SmartCodeSettings, otherwise
// "Invalid config type".
class SmartCodePlugin final : public kit::ConfiguredPlugin<kit::IdentifiedPlugin<IDENTITY>, SmartCodeSettings> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override {
    // One pass over the '$'s for both markers.
    for (size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
      const std::string_view mark = text.substr(at, 3);
      if (mark == "$PK" || mark == "$S|") return true;
    }
    return false;
  }
};

}  // namespace mossglint::plugins::smart_code_plugin
