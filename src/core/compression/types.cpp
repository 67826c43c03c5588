/*
 * Gives each marker kind its display name, copies a token's viewed text into owned bytes, and
 * compares tokens by value. Both `make_owned` and `operator==` follow a chain of Repeat tokens in
 * a loop, stepping into each Repeat's nested heap token until they reach a non-Repeat token or a
 * null pointer.
 */
#include "core/compression/types.h"

namespace mossglint::core::compression {

std::string_view marker_kind_name(MarkerKind kind) {
  switch (kind) {
    case MarkerKind::StackFrame: return "StackFrame";
    case MarkerKind::LogLine: return "LogLine";
    case MarkerKind::HtmlBlock: return "HtmlBlock";
    case MarkerKind::CodeBlock: return "CodeBlock";
    case MarkerKind::JsonBlock: return "JsonBlock";
  }
  // Reached only for a value outside the five enumerators, such as one cast from a raw byte; that
  // value is named StackFrame.
  return "StackFrame";
}

void Token::make_owned() {
  // Nested Repeats are walked in a loop, not by recursion.
  Token* t = this;
  while (t != nullptr) {
    Token* next = nullptr;
    std::visit(
        [&](auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, Text>) {
            v.text.make_owned();
          } else if constexpr (std::is_same_v<V, DictRef>) {
            v.token.make_owned();
          } else if constexpr (std::is_same_v<V, Repeat>) {
            // A Repeat owns no text itself: its nested token is the next step, and a null one ends
            // the walk.
            next = v.token.get();
          } else if constexpr (std::is_same_v<V, Marker>) {
            v.value.make_owned();
          } else if (v.body) {
            v.body->base.make_owned();
            v.body->patch.make_owned();
          }
        },
        t->data);
    t = next;
  }
}

bool operator==(const Token& a, const Token& b) {
  const Token* x = &a;
  const Token* y = &b;
  for (;;) {
    // This also catches two Repeats whose nested pointers are both null at the same depth.
    if (x == y) return true;
    if (x == nullptr || y == nullptr) return false;
    // Equal indices mean equal kinds, so the `std::get` calls below cannot throw.
    if (x->data.index() != y->data.index()) return false;
    switch (x->kind()) {
      case Token::Kind::Text:
        return std::get<Token::Text>(x->data).text == std::get<Token::Text>(y->data).text;
      case Token::Kind::DictRef:
        return std::get<Token::DictRef>(x->data).token == std::get<Token::DictRef>(y->data).token;
      case Token::Kind::Marker: {
        const auto& m = std::get<Token::Marker>(x->data);
        const auto& n = std::get<Token::Marker>(y->data);
        return m.kind == n.kind && m.value == n.value;
      }
      case Token::Kind::Diff: {
        const auto* m = x->get_if<Token::Diff>();
        const auto* n = y->get_if<Token::Diff>();
        // A DiffBox without a body equals only another DiffBox without one.
        if (m == nullptr || n == nullptr) return m == n;
        return m->base == n->base && m->patch == n->patch;
      }
      case Token::Kind::Repeat: {
        const auto& m = std::get<Token::Repeat>(x->data);
        const auto& n = std::get<Token::Repeat>(y->data);
        // Counts must match before the nested tokens are compared. For example, Repeat(3, "a")
        // against Repeat(3, "b") reaches the Text case and is false.
        if (m.count != n.count) return false;
        x = m.token.get();
        y = n.token.get();
        break;
      }
    }
  }
}

}  // namespace mossglint::core::compression

namespace mossglint::core::compression {
// Large outputs hold one token per repeated line.
static_assert(sizeof(Token) <= 56, "a token should stay within 56 bytes");
}  // namespace mossglint::core::compression
