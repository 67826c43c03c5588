// Terminal escape sequences.
// - strip_ansi: removes control sequences introduced by ESC "[" (colour, cursor) only; other escapes, carriage
//   returns and backspaces stay.
// - ESCAPE_SEQUENCE_RE / strip_escape_sequences: the one pattern for every escape sequence plugins remove: ESC
//   followed by one byte "@".."Z", "-" or "_", or ESC "[" + parameter bytes + intermediate bytes + a final byte.
// Both return a new string, never longer than the argument, and leave text without ESC untouched.
#pragma once

#include <string>
#include <string_view>

#include "core/utils/regex.h"

namespace mossglint::core::utils {

std::string strip_ansi(std::string_view text);

const Regex& ESCAPE_SEQUENCE_RE();
std::string strip_escape_sequences(std::string_view text);

}  // namespace mossglint::core::utils
