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

// Calls f(begin, end) for every "$P<digits>" that a token boundary follows, left to right.
template <typename F>
void for_each_path_token(std::string_view s, F&& f) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = s.find('$');
  while (i != std::string_view::npos && i + 2 < s.size()) {
    if (s[i + 1] == 'P' && digit(s[i + 2])) {
      size_t j = i + 2;
      while (j < s.size() && digit(s[j])) ++j;
      if (is_token_boundary_at(s, j)) f(i, j);
      i = s.find('$', j);
    } else {
      i = s.find('$', i + 1);
    }
  }
}

}  // namespace mossglint::core::path_optimizer
