// Shortens unified diffs: file headers, hunk headers (without their section heading) and every added or removed
// line stay; unchanged context inside a hunk is thinned to `context_lines` lines on each side of a change, the
// rest replaced by "  ... N context lines suppressed ..." where that note is shorter than the lines it stands
// for; a word diff's hunk ("~" lines) is written as it stands. Kept context is indented by two blanks. A hunk
// body is the lines its header's counts announce, or fewer where a line cannot be hunk text (a diff cut short);
// lines after it come back as written. A diff that would not get shorter comes back unchanged. Lossy: decompress
// returns its text unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::git_diff_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"git_diff", 160, {}};

struct GitDiffConfig {
  size_t context_lines = 1;
};

// The slicer's type of a slice that continues a hunk cut from its header (a long hunk past a slice's size
// limits): such a slice is diff text whatever its lines look like.
inline constexpr core::text_slicer::SliceType HUNK_PIECE = core::text_slicer::SliceType::GitDiffBlock;

// Sum of the diff signals, capped at 1.0, or none when it is 0.4 or less.
std::optional<float> diff_confidence(std::string_view text);
// Scores every signal; `diff_confidence` keeps only scores above 0.4.
float diff_score(std::string_view text);
float diff_score(const core::text_slicer::Slice& slice);
// The folded diff, or the input when folding would not make it shorter. `in_hunk`: the text opens inside a
// hunk whose header came before it, so its first lines are folded as that hunk's body.
std::string fold_diff(std::string_view text, const GitDiffConfig& config, bool in_hunk = false);

// Never declines a slice; a HUNK_PIECE slice is matched with full confidence and folded from its first line.
// load_config accepts a GitDiffConfig, otherwise "Invalid config type".
class GitDiffPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, GitDiffConfig> {
 public:
  using ConfiguredPlugin::ConfiguredPlugin;

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::git_diff_plugin
