#include "core/rehydration_pipeline/resolved_tokens.h"

namespace mossglint::core::rehydration_pipeline {
namespace {

using compression::Token;
using dictionary_engine::Dictionary;

}  // namespace

void append_token(std::string& out, const Token& token, const Dictionary& dict, ResolvedTokens& resolved) {
  switch (token.kind()) {
    case Token::Kind::Text: out += token.get_if<Token::Text>()->text.str(); break;
    case Token::Kind::DictRef: resolved.append(token.get_if<Token::DictRef>()->token.str(), out, STRETCH_BYTES); break;
    case Token::Kind::Marker: out += token.get_if<Token::Marker>()->value.str(); break;
    case Token::Kind::Diff: {
      // The patched words are written into `out`; a base without a "$" is read where it stands.
      const auto* d = token.get_if<Token::Diff>();
      const std::string_view base = d->base.str();
      if (base.find('$') == std::string_view::npos) {
        append_patched(base, d->patch.str(), out);
      } else {
        append_patched(dict.resolve_recursive(base), d->patch.str(), out);
      }
      resolved.check(out);
      break;
    }
    case Token::Kind::Repeat: {
      // Written once into `out`, then copied from there: no copy of the text is held beside it.
      const auto* r = token.get_if<Token::Repeat>();
      if (!r->token || r->count == 0) break;
      const size_t at = out.size();
      append_token(out, *r->token, dict, resolved);
      const size_t once = out.size() - at;
      if (once == 0) break;  // a count near 2^64 must not spin over nothing
      if (r->count - 1 > (UINT64_MAX - out.size()) / once) throw dictionary_engine::ExpansionLimitExceeded();
      resolved.check_room(out, once * (r->count - 1));
      out.reserve(out.size() + once * (r->count - 1));
      for (uint64_t i = 1; i < r->count; ++i) out.append(out.data() + at, once);
      break;
    }
  }
}

bool shielded_token(const Token& token) {
  if (token.kind() == Token::Kind::Marker) return true;
  const auto* r = token.get_if<Token::Repeat>();
  return r != nullptr && r->token && shielded_token(*r->token);
}

void append_shielded(const Token& token, std::string& out) {
  if (const auto* m = token.get_if<Token::Marker>()) {
    out += m->value.str();
    return;
  }
  const auto* r = token.get_if<Token::Repeat>();
  std::string once;
  append_shielded(*r->token, once);
  if (once.empty()) return;
  for (uint64_t i = 0; i < r->count; ++i) out += once;
}

}  // namespace mossglint::core::rehydration_pipeline
