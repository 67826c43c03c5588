// Whole-token replacement and lookup for dictionary tokens such as "$P3" in already written text.
// An occurrence counts only when the byte after it is not an ASCII letter, digit, '-' or '_' (or the text
// ends there); nothing is checked before it. So work on "$P1" never touches "$P12" or "$P1-old".
// The token must not be empty.
#pragma once

#include <string>
#include <string_view>

namespace mossglint::core::path_optimizer {

// True when the byte at `pos` (or the end of `text`) ends a token.
bool is_token_boundary_at(std::string_view text, size_t pos);

// A new string with every whole occurrence of `token` replaced by `replacement`, left to right, no overlap.
std::string replace_path_token_boundary(std::string_view text, std::string_view token, std::string_view replacement);

// True when `token` occurs in `text` as a whole token.
bool contains_path_token_boundary(std::string_view text, std::string_view token);

}  // namespace mossglint::core::path_optimizer
