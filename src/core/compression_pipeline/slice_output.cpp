#include "core/compression_pipeline/slice_output.h"

#include <string>

namespace mossglint::core::compression_pipeline {
namespace {

std::string crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

bool needs_crlf(std::string_view s) {
  for (size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n', nl + 1))
    if (nl == 0 || s[nl - 1] != '\r') return true;
  return false;
}

}  // namespace

bool is_unchanged(const plugin_dispatcher::CompressResult& result, const text_slicer::Slice& slice) {
  if (result.tokens.size() != 1) return false;
  const auto* text = result.tokens.front().as_text();
  return text != nullptr && text->str() == slice.text;
}

bool ends_with_line_feed(const std::vector<compression::Token>& tokens) {
  if (tokens.empty()) return false;
  const auto* text = tokens.back().as_text();
  return text != nullptr && !text->empty() && text->str().back() == '\n';
}

bool uses_crlf(std::string_view text, size_t first, size_t end) {
  std::string_view span = text.substr(first, end - first);
  size_t nl = span.find('\n');
  if (nl == std::string_view::npos) return text.substr(end).starts_with("\r\n");
  for (; nl != std::string_view::npos; nl = span.find('\n', nl + 1))
    if (nl == 0 || span[nl - 1] != '\r') return false;
  return true;
}

void to_crlf(std::vector<compression::Token>& tokens) {
  using compression::Token;
  for (Token& token : tokens) {
    if (auto* t = token.get_if<Token::Text>()) {
      if (needs_crlf(t->text.str())) t->text = compression::TokenText(crlf(t->text.str()));
    } else if (auto* m = token.get_if<Token::Marker>()) {
      if (needs_crlf(m->value.str())) m->value = compression::TokenText(crlf(m->value.str()));
    }
  }
}

}  // namespace mossglint::core::compression_pipeline
