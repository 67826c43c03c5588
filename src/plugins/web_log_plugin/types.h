// Web access and error logs (combined, common, JSON, CSV, W3C, Envoy, load-balancer and cloud console lines;
// web-server error lines). compress keeps the shorter of two forms, never longer than the slice:
// - a counted summary of the access records (summary.h), with the lines no reader understood kept in front;
// - a per-line form: each combined access line becomes "$W|A|ip|time|method|path|status|bytes|referer|ua"
//   (address and agent as "$M" tokens, the path's directory as a "$P" token, given a dictionary manager) and each
//   error line "$W|E|time|level|msg"; a line that its marker would not give back byte for byte stays as written;
//   a lone "\r" ends a line as "\n" does, on both sides.
// The summary is kept when shorter than the per-line form, or shorter than the slice while counting 8 or more
// records. decompress rebuilds the marker lines only; line ends and every other byte stay as they were.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::web_log_plugin {

inline constexpr std::array<std::string_view, 1> NEXT = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"web_log", 170, NEXT};

inline constexpr std::string_view ACCESS_MARKER = "$W|A|";
inline constexpr std::string_view ERROR_MARKER = "$W|E|";

// Matched when at least a quarter of the first 12 lines are access, error or header lines; confidence
// min(ratio + 0.2, 1.0).
core::plugin_dispatcher::Detection detect_web_log(std::string_view text);

// The summary of a slice with two or more access records: pass-through lines, then the plugin's own lines
// from `own_start` on.
struct AccessSummary {
  std::string text;
  size_t own_start = 0;
};
std::optional<AccessSummary> compress_access_records(std::string_view text);
// One output line per input line (markers or the line itself), each ending with a line feed; a lone "\r" is
// kept as the end of the line before it.
std::string per_line_form(std::string_view text, core::dictionary_manager::DictionaryManager* manager);
// The kept form, or the text itself when that would be longer.
std::string compact_web_log(std::string_view text, core::dictionary_manager::DictionaryManager* manager);
// The text with its marker lines rebuilt.
std::string restore_web_log(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

class WebLogPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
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
};

}  // namespace mossglint::plugins::web_log_plugin
