// Finds a compile command at the start of a text: an optional "[timestamp]" head, a word ending in a
// compiler name ("gcc", "g++", "clang", "ld", with at least one character before it), then "-c" and
// "-o <output>" further on. Returns the matched text, from the start of the text to the end of the output word.
//
// It returns exactly what this backtracking pattern (PCRE2, UTF and UCP) returns as its whole match:
//   ^(?:\[[\d\-:TZ]+\]\s*)?([\w\-\./]+(?:gcc|g\+\+|clang|ld)(?:\s*[\w\-\./]+)*)\s+.*?\s+-c\s+.*?\s+-o\s+(\S+)
// but in time linear in the text's length, where the pattern itself can take exponential time.
#pragma once

#include <optional>
#include <string_view>

namespace mossglint::core::text_slicer {

std::optional<std::string_view> match_compile_command(std::string_view text);

}  // namespace mossglint::core::text_slicer
