// How a slice's result is put back into the input's line structure (both roads). The slicer joins lines
// with "\n", so a plugin that rewrites a slice writes "\n"; each line of the output gets its input line's own
// end back where the lines still correspond. An unchanged slice is written as its source bytes instead.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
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

// Past the line end ("\n", "\r\n", or the carriage returns before a line feed) that starts at `end` of `text`; `end`
// itself when none does. A slice whose result holds no token (a plugin read its lines with an earlier slice's)
// takes its line end with it, so the text around it reads as it does where no cut fell there.
uint64_t past_line_end(std::string_view text, uint64_t end);

// Every "\n" not already after a "\r" in the Text and Marker tokens becomes "\r\n" (tokens become owned).
void to_crlf(std::vector<compression::Token>& tokens);

// Start and length of each input line in the chunk text, line end excluded.
using LineSpans = std::span<const std::pair<uint64_t, uint64_t>>;

// Gives a rewritten slice the line ends of its input. `text` is the chunk text, [first, end) the slice's bytes,
// `lines` its input lines (empty when unknown) and `joined` the slice text as the plugin saw it (lines joined
// by "\n"). A final "\n" of the output is dropped: the bytes after the slice hold the last line's own end, or
// nothing at the end of the text. When the output has one "\n" for each line end inside the slice, the k-th
// becomes the k-th line end ("\n", "\r\n" or a lone "\r"); otherwise every "\n" becomes "\r\n" when the
// slice used CRLF throughout, and "\r" when it used lone "\r" throughout.
void restore_line_ends(std::vector<compression::Token>& tokens, std::string_view text, uint64_t first, uint64_t end,
                       LineSpans lines, std::string_view joined);

}  // namespace mossglint::core::compression_pipeline
