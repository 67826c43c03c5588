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
      const auto* d = token.get_if<Token::Diff>();
      out += apply_patch(dict.resolve_recursive(d->base.str()), d->patch.str());
      break;
    }
    case Token::Kind::Repeat: {
      const auto* r = token.get_if<Token::Repeat>();
      if (!r->token || r->count == 0) break;
      std::string once;
      append_token(once, *r->token, dict, resolved);
      if (once.empty()) break;  // a count near 2^64 must not spin over nothing
      for (uint64_t i = 0; i < r->count; ++i) {
        out += once;
        resolved.check(out);
      }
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
