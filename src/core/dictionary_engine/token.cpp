/*
 * Implements the token grammar: classifying token characters, finding where a token ends in UTF-8
 * text, checking that a written token cannot absorb the character after it, and parsing and
 * building "$<kind><id>" tokens. ASCII bytes are classified by range. Other code points are
 * matched as UTF-8 against one Unicode regex, so token_end, stays_separate and is_token_char all
 * judge characters the same way.
 */
#include "core/dictionary_engine/token.h"

#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::core::dictionary_engine {
namespace {

const utils::Regex& TOKEN_CHAR_RE() {
  // The function-local static compiles the regex once, on first use, and its initialisation is
  // thread-safe.
  static const utils::Regex re(R"(\A[\p{Alphabetic}\p{N}_]\z)");
  return re;
}

bool is_ascii_token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool is_token_char(char32_t c) {
  if (c < 0x80) return is_ascii_token_char(static_cast<unsigned char>(c));
  std::string s;
  utils::append_utf8(s, c);
  return TOKEN_CHAR_RE().is_match(s);
}

size_t token_end(std::string_view text, size_t dollar) {
  size_t i = dollar + 1;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!is_ascii_token_char(b)) break;
      ++i;
      continue;
    }
    size_t len = 1;
    char32_t c = utils::decode_utf8(text, i, &len);
    if (c == 0xFFFD && len == 1) break;  // a malformed byte is no letter
    if (!TOKEN_CHAR_RE().is_match(text.substr(i, len))) break;
    i += len;
  }
  return i;
}

bool stays_separate(std::string_view replacement, std::string_view text, size_t pos) {
  if (pos >= text.size()) return true;
  size_t dollar = replacement.rfind('$');
  // With no "$", or with a last token that ends before the replacement does, the replacement
  // already ends in a non-token character.
  if (dollar == std::string_view::npos || token_end(replacement, dollar) != replacement.size()) return true;
  // The token would take the next character when it is a token character.
  std::string probe("$");
  size_t len = 1;
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b >= 0x80) {
    char32_t c = utils::decode_utf8(text, pos, &len);
    if (c == 0xFFFD && len == 1) return true;
  }
  probe.append(text.substr(pos, len));
  // The probe is "$" plus the next character. A result of 1 means that character cannot extend a
  // token; a next "a" gives 2, so the token would merge.
  return token_end(probe, 0) == 1;
}

std::optional<ParsedToken> parse_token(std::string_view token) {
  if (token.size() < 3 || token[0] != '$') return std::nullopt;
  std::string_view rest = token.substr(1);
  TokenKind kind;
  // "PK" is tested before the single-letter switch; otherwise "$PK12" would be read as a Path
  // token.
  if (rest.starts_with("PK")) {
    kind = TokenKind::Package;
    rest.remove_prefix(2);
  } else {
    switch (rest[0]) {
      case 'P': kind = TokenKind::Path; break;
      case 'M': kind = TokenKind::Macro; break;
      case 'D': kind = TokenKind::Directory; break;
      case 'C': kind = TokenKind::Compile; break;
      default: return std::nullopt;
    }
    rest.remove_prefix(1);
  }
  // Rejects an empty id, a leading zero ("$P01") and more than 20 digits, the most a uint64_t can
  // hold.
  if (rest.empty() || rest[0] == '0' || rest.size() > 20) return std::nullopt;
  uint64_t id = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // This checks for overflow before multiplying: id * 10 + d must stay within UINT64_MAX.
    if (id > (UINT64_MAX - d) / 10) return std::nullopt;
    id = id * 10 + d;
  }
  return ParsedToken{kind, id};
}

size_t token_length(TokenKind kind, uint64_t id) {
  size_t digits = 1;
  for (; id >= 10; id /= 10) ++digits;
  // The prefix is "$" plus one or two letters, so Package id 12 gives 3 + 2 = 5, the length of
  // "$PK12".
  return (kind == TokenKind::Package ? 3 : 2) + digits;
}

std::string make_token(TokenKind kind, uint64_t id) {
  std::string_view prefix;
  switch (kind) {
    case TokenKind::Path: prefix = "$P"; break;
    case TokenKind::Package: prefix = "$PK"; break;
    case TokenKind::Macro: prefix = "$M"; break;
    case TokenKind::Directory: prefix = "$D"; break;
    case TokenKind::Compile: prefix = "$C"; break;
  }
  std::string out(prefix);
  out += std::to_string(id);
  return out;
}

}  // namespace mossglint::core::dictionary_engine
