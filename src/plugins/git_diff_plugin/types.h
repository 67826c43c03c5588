// Shortens unified diffs: file headers, hunk headers (without their section heading) and every added or removed
// line stay; unchanged context inside a hunk is thinned to `context_lines` lines on each side of a change, the
// rest replaced by "  ... N context lines suppressed ...". Kept context is indented by two blanks. A diff that
// would not get shorter comes back unchanged. Lossy: decompress returns its text unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::plugins::git_diff_plugin {

struct GitDiffConfig {
  size_t context_lines = 1;
};

// Sum of the diff signals, capped at 1.0, or none when it is 0.4 or less.
std::optional<float> diff_confidence(std::string_view text);
// Scores every signal; `diff_confidence` keeps only scores above 0.4.
float diff_score(std::string_view text);
// The folded diff, or the input when folding would not make it shorter.
std::string fold_diff(std::string_view text, const GitDiffConfig& config);

}  // namespace mossglint::plugins::git_diff_plugin
