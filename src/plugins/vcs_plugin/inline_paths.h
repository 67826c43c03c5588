// The compact road's inline path dictionary: a "$P" token used often enough keeps its token and gets an entry in
// one legend line "[paths] $P1=src/a; $P2=lib" (after the echoed command line, else first, never where it could
// split a diff hunk); a token used too rarely, or no shorter than its path, is written back as its path; depot
// paths ("//depot/main/x.c") under a listed path are shortened to its token. The legend version is used only
// when it is shorter than the text with the listed paths written out. The text is read a fixed number of times
// whatever the number of tokens. Nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/path_optimizer/types.h"

namespace mossglint::plugins::vcs_plugin {

// With the process-wide path-dictionary options. The legend version is taken only when what decompress gives
// back of it (every path written out, the legend's own twice) is at most `limit` bytes.
std::string append_inline_path_dictionary(std::string text, const core::dictionary_engine::DictionaryEngine& engine,
                                          size_t limit = SIZE_MAX);

// `options.enabled` switches it on; a token keeps its entry when used at least `min_prefix_occurrences` and
// `min_token_occurrences` times.
std::string append_inline_path_dictionary(std::string text, const core::dictionary_engine::DictionaryEngine& engine,
                                          const core::path_optimizer::PathDictionaryOptions& options,
                                          size_t limit = SIZE_MAX);

// The bytes decompress gives back for a compact text: its path tokens written out (in the legend line too, which
// then names each path twice).
size_t decompressed_size(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);

}  // namespace mossglint::plugins::vcs_plugin
