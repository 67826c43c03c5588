// Terminal colour removed once from a road's text, where the text is unwrapped (on the parallel road, from the whole
// input before it is cut, and again from an envelope's inner text) and before its secrets are masked and it is
// sliced: every detector, mask and plugin then reads plain text (a coloured prompt is a prompt, a coloured path is a
// path, a prompt behind a window title is a prompt) and no result carries a colour code. What is removed:
// utils::control_sequences (every sequence a terminal does not print: colour, cursor, erase and modes, window titles
// and the other OSC strings, character-set designations, keypad modes); a `script` recording that gives its size is
// drawn whole as the terminal showed it, and elsewhere a line whose codes move the cursor (a command line readline or
// fish drew again) (terminal::codes_removed). Outside recordings line feeds are never removed, so every line keeps
// its number.
// A text of nothing else (only white space left) becomes the note "[stripped: N ANSI bytes]\n", N the bytes
// removed, where the note is no longer than the text, so an input is never silently emptied.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::core::compression_pipeline {

// `text` without colour; nothing when it holds none (one memchr for text without ESC).
std::optional<std::string> colour_removed(std::string_view text);

// The same in place, in a text the call may rewrite (the `size` bytes at `data`): afterwards they begin with what
// colour_removed gives; returns its size, or nothing (the text untouched) where colour_removed gives nothing.
// `recordings_drawn`: see terminal::remove_codes_in_place.
std::optional<size_t> remove_colour_in_place(char* data, size_t size, bool recordings_drawn = false);

// The road's text: `owned` when it holds one (the text unwrapped), else `raw`. Removes the colour in place from
// `owned`, or puts a copy without colour into it when `raw` holds any. Returns how much shorter the text became:
// the road's result is measured against the plain text (see CompressionPipeline::saves_nothing).
size_t remove_colour(std::optional<std::string>& owned, std::string_view raw);

// The same for an envelope's inner text unwrapped from a chunk of a text that lost its colour before the cut (the
// parallel road): the codes the envelope held go, and its recordings, drawn before the cut, are not drawn again.
// Returns how much shorter the text became.
size_t remove_inner_colour(std::string& inner);

}  // namespace mossglint::core::compression_pipeline
