// Secret masking of a parallel chunk: takes the chunk's text and the open paragraph the chunk before ends with,
// gives the chunk masked as a text read whole would be (each line end kept, so line numbers and the line census
// stay those of the input), or nothing when there is nothing to mask.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/methods.h"

namespace mossglint::core::compression_pipeline {

// How far back a chunk's masking looks for the start of the paragraph it starts in (environment listings are
// far shorter; text without blank lines would otherwise be read twice).
inline constexpr size_t MASK_CONTEXT_BYTES = 64 * 1024;

// The lines at the end of `text` after its last blank line (the paragraph the next chunk starts inside), at
// most the whole lines of its last `limit` bytes.
std::string_view open_paragraph(std::string_view text, size_t limit);

// A chunk with its secrets masked (nothing when none is). Masks read a transcript paragraph by paragraph (an
// environment listing runs from its command to the next blank line), so the chunk's first paragraph is masked
// together with its lines in the chunk before (`before`, which ends where `text` starts in the input); after its
// first blank line the chunk stands alone.
std::optional<std::string> mask_chunk(const plugin_dispatcher::PluginDispatcher& dispatcher, std::string_view before,
                                      std::string_view text);

}  // namespace mossglint::core::compression_pipeline
