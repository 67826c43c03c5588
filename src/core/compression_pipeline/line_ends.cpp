#include "core/compression_pipeline/line_ends.h"

#include <string>

namespace mossglint::core::compression_pipeline {
namespace {

std::string crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (size_t i = 0; i < s.size(); ++i) {
    // A "\n" gets a "\r" only when it starts the text or follows some other byte, so existing
    // "\r\n" pairs stay single: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

// Same test as crlf uses per "\n", stopping at the first bare one.
bool needs_crlf(std::string_view s) {
  for (size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n', nl + 1))
    if (nl == 0 || s[nl - 1] != '\r') return true;
  return false;
}

}  // namespace

bool uses_crlf(std::string_view text, size_t first, size_t end) {
  std::string_view span = text.substr(first, end - first);
  size_t nl = span.find('\n');
  // A span with no "\n" is judged by the line end just past `end`.
  if (nl == std::string_view::npos) return text.substr(end).starts_with("\r\n");
  // One bare "\n" anywhere makes the whole span non-CRLF.
  for (; nl != std::string_view::npos; nl = span.find('\n', nl + 1))
    if (nl == 0 || span[nl - 1] != '\r') return false;
  return true;
}

void to_crlf(std::vector<compression::Token>& tokens) {
  using compression::Token;
  for (Token& token : tokens) {
    if (auto* t = token.get_if<Token::Text>()) {
      // Only tokens holding a bare "\n" are rebuilt; the rest keep their existing text.
      if (needs_crlf(t->text.str())) t->text = compression::TokenText(crlf(t->text.str()));
    } else if (auto* m = token.get_if<Token::Marker>()) {
      if (needs_crlf(m->value.str())) m->value = compression::TokenText(crlf(m->value.str()));
    }
  }
}

}  // namespace mossglint::core::compression_pipeline
