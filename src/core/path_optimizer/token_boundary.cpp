/*
 * Both the replacer and the finder scan with find from left to right and, at every hit, test only
 * the byte after it.
 */
#include "core/path_optimizer/token_boundary.h"

namespace mossglint::core::path_optimizer {

bool is_token_boundary_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return true;
  char c = text[pos];
  // Any byte outside these ASCII ranges, including every byte of a UTF-8 sequence, ends a token.
  bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  return !word;
}

std::string replace_path_token_boundary(std::string_view text, std::string_view token, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t at = token.empty() ? std::string_view::npos : text.find(token, pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, at - pos));
    size_t end = at + token.size();
    // A hit followed by a word byte, as "$P1" inside "$P12", is copied unchanged and the scan
    // resumes after it, so with replacement "/a" the text "$P1 $P12" becomes "/a $P12".
    out.append(is_token_boundary_at(text, end) ? replacement : token);
    pos = end;
  }
}

bool contains_path_token_boundary(std::string_view text, std::string_view token) {
  if (token.empty()) return false;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(token, pos);
    if (at == std::string_view::npos) return false;
    size_t end = at + token.size();
    if (is_token_boundary_at(text, end)) return true;
    pos = end;
  }
}

}  // namespace mossglint::core::path_optimizer
