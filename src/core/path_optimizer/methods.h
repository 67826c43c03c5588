// Inline path dictionary: one "paths: $P1=/dir; $P2=$P1/sub" line at the end of a text, planned so that it
// pays for itself. Tokens in the text are expanded, the directory prefixes that save the most estimated model
// tokens are chosen greedily (then nested prefixes on top of them), renumbered from $P1, and the text and a
// single dictionary line are written again. None of these fails; arguments are never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_optimizer/types.h"

namespace mossglint::core::dictionary_engine {
struct DictionaryEngine;
}

namespace mossglint::core::path_optimizer {

// A copy of the process-wide default options (read-only; nothing in the system writes them).
PathDictionaryOptions current_path_dictionary_options();

// Appends an inline dictionary for the "$P" tokens that `text` uses at least `min_token_occurrences` times and
// that the engine's manager knows (paths fully expanded), then re-plans it. Without such tokens: a copy.
std::string append_optimized_inline_path_dictionary_with_options(std::string_view text,
                                                                 const dictionary_engine::DictionaryEngine& engine,
                                                                 const PathDictionaryOptions& options);

// Re-plans the "paths: " lines of `text` (lines starting with exactly that). A text that carried at least one
// valid "$P..=value" pair comes back with one dictionary line at its end, or with none when no prefix pays off.
std::string optimize_path_dictionary_blocks_with_options(std::string_view text, const PathDictionaryOptions& options);

// The path of a status or listing line ("?? dir/f", " M a/b (new commits)", "src/x.rs"); none for headers,
// lines with a space in the path, or lines without a separator.
std::optional<VcsPathOccurrence> parse_vcs_path_line(std::string_view line);
std::optional<VcsPathOccurrence> split_path_with_suffix(std::string_view status, std::string_view rest);

// Directory prefixes of a path, shortest first: "/usr/local/lib/x.so" gives "/usr", "/usr/local",
// "/usr/local/lib". Renames (" -> ") and single-segment paths give none.
std::vector<std::string> generate_prefix_candidates(std::string_view path);

// Estimated model tokens of a text: (characters + 3) / 4.
int64_t estimate_tokens(std::string_view text);

}  // namespace mossglint::core::path_optimizer
