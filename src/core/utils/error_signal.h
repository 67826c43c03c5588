// What makes a line a failure report a reader must see, and the form in which its survival is judged.
// - carries_error_signal: the line holds "error", "failed", "failure", "fatal", "exception", "panic" or
//   "traceback", in any ASCII case, anywhere (also inside a longer word: "NullPointerException", "errors=0").
// - append_letters_and_digits: the text's letters and numbers (Unicode L* and N*), in order, everything else left
//   out; a line survives a rewrite when this form of it is found in this form of the output, so white space,
//   punctuation and dot leaders may change while nothing the line says may be lost.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace mossglint::core::utils {

// The words carries_error_signal looks for, lower case.
inline constexpr std::array<std::string_view, 7> ERROR_SIGNAL_WORDS = {"error",  "exception", "failed",   "failure",
                                                                     "fatal",  "panic",     "traceback"};

bool carries_error_signal(std::string_view line);
// Where the first of the words starts at or after `from`, or npos. Skips through the text a few bytes a step
// (most texts hold few of the words' letter pairs), so a whole slice is searched at once, not line by line.
size_t find_error_signal(std::string_view text, size_t from = 0);

// Appends the letters and numbers of `text` to `out`; malformed UTF-8 bytes are left out.
void append_letters_and_digits(std::string_view text, std::string& out);

}  // namespace mossglint::core::utils
