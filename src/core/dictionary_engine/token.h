// The dictionary token grammar: "$", a kind prefix ("P", "PK", "M", "D", "C") and a decimal id from 1 without
// leading zeros. In text a token runs from its "$" to the first character that is not a token character
// ("_", Unicode Alphabetic, or a numeric category Nd/Nl/No), so "$P1x" is one (unknown) token, not "$P1".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::core::dictionary_engine {

enum class TokenKind { Path, Package, Macro, Directory, Compile };

bool is_token_char(char32_t c);

// End (exclusive byte index) of the token whose "$" is at `dollar`: the "$" plus the longest run of token
// characters after it.
size_t token_end(std::string_view text, size_t dollar);

// Calls f(dollar, end) for every "$" of `text` that starts a run of token characters, in order; a "$" alone is
// passed over.
template <typename F>
void for_each_token_span(std::string_view text, F&& f) {
  for (size_t pos = 0; pos < text.size();) {
    const void* p = std::memchr(text.data() + pos, '$', text.size() - pos);
    if (p == nullptr) return;
    const size_t dollar = static_cast<size_t>(static_cast<const char*>(p) - text.data());
    const size_t end = token_end(text, dollar);
    if (end > dollar + 1) f(dollar, end);
    pos = end > dollar + 1 ? end : dollar + 1;
  }
}

// True when `replacement`, written in place of text ending at byte `pos` of `text`, reads back as written:
// it does not end in a token, or the character at `pos` cannot continue one. Writers of tokens check this so
// that a token never runs into the text after it ("$P1" before a vowel sign or a circled letter).
bool stays_separate(std::string_view replacement, std::string_view text, size_t pos);

struct ParsedToken {
  TokenKind kind;
  uint64_t id;
};

// A whole token text such as "$PK12"; absent for anything else ("$P01", "$P1x", "$X1", "$P", ids beyond 64 bits).
std::optional<ParsedToken> parse_token(std::string_view token);

// "$P", "$PK", "$M", "$D" or "$C" followed by the id.
std::string make_token(TokenKind kind, uint64_t id);
// The bytes of make_token(kind, id), without making it.
size_t token_length(TokenKind kind, uint64_t id);

// A dictionary entry by its id, for a list of one kind's entries; with the text owned or viewed.
struct NumberedText {
  uint64_t id;
  std::string text;
};
struct NumberedView {
  uint64_t id;
  std::string_view text;
};

}  // namespace mossglint::core::dictionary_engine
