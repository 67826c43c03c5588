// Line-end style of a slice's source bytes. The slicer joins lines with "\n", so a plugin that rewrites a
// slice writes "\n"; where the input used "\r\n" the output gets it back.
#pragma once

#include <string_view>
#include <vector>

#include "core/compression/types.h"

namespace mossglint::core::compression_pipeline {

// True when the slice's bytes [first, end) of `text` end their lines with "\r\n": every "\n" inside the span
// has a "\r" before it, or, for a one-line span, the line end right after it is "\r\n".
bool uses_crlf(std::string_view text, size_t first, size_t end);

// Every "\n" not already after a "\r" in the Text and Marker tokens becomes "\r\n" (tokens become owned).
void to_crlf(std::vector<compression::Token>& tokens);

}  // namespace mossglint::core::compression_pipeline
