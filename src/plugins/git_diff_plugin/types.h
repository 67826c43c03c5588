// Shortens unified diffs: file headers, hunk headers (without their section heading) and every added or removed
// line stay; unchanged context inside a hunk is thinned to `context_lines` lines on each side of a change, the
// rest replaced by "  ... N context lines suppressed ...". Kept context is indented by two blanks. A diff that
// would not get shorter comes back unchanged. Lossy: decompress returns its text unchanged.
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

// Sum of the diff signals, capped at 1.0, or none when it is 0.4 or less.
std::optional<float> diff_confidence(std::string_view text);
// Scores every signal; `diff_confidence` keeps only scores above 0.4.
float diff_score(std::string_view text);
// The folded diff, or the input when folding would not make it shorter.
std::string fold_diff(std::string_view text, const GitDiffConfig& config);

// Never declines a slice. load_config accepts a GitDiffConfig, otherwise
// "Invalid config type".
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
