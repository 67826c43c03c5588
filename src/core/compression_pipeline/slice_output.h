// How a slice's result is put back into the input's line structure (both roads). The slicer joins lines
// with "\n", so a plugin that rewrites a slice writes "\n"; where the input used "\r\n" the output gets it
// back. An unchanged slice is written as its source bytes instead.
#pragma once

#include <string_view>
#include <vector>

#include "core/compression/types.h"
#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::compression_pipeline {

// A plugin left the slice as it was: one Text token with the slice's own text.
bool is_unchanged(const plugin_dispatcher::CompressResult& result, const text_slicer::Slice& slice);
// The output's last byte is a line feed (it then stands for the line end that follows the slice).
bool ends_with_line_feed(const std::vector<compression::Token>& tokens);

// True when the slice's bytes [first, end) of `text` end their lines with "\r\n": every "\n" inside the span
// has a "\r" before it, or, for a one-line span, the line end right after it is "\r\n".
bool uses_crlf(std::string_view text, size_t first, size_t end);

// Every "\n" not already after a "\r" in the Text and Marker tokens becomes "\r\n" (tokens become owned).
void to_crlf(std::vector<compression::Token>& tokens);

}  // namespace mossglint::core::compression_pipeline
