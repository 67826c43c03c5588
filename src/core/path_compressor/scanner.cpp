#include "core/path_compressor/scanner.h"

#include <algorithm>
#include <array>

#include "core/utils/text.h"

namespace mossglint::core::path_compressor {
namespace {

// ASCII classes by table: the scanner asks once per character of every line holding a slash.
constexpr unsigned char RUN = 1, BODY = 2;
constexpr std::array<unsigned char, 128> ASCII_CLASS = [] {
  std::array<unsigned char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word || c == '.' || c == '-') t[c] |= RUN;
    if (word || c == '.' || c == '-' || c == '+' || c == '~' || c == '=' || c == '@' || c == '#') t[c] |= BODY;
  }
  return t;
}();

// ASCII body bytes by all 256 values (none at or past 0x80): the run of them is walked without a range test.
constexpr std::array<bool, 256> ASCII_BODY = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 128; ++c) t[c] = (ASCII_CLASS[c] & BODY) != 0;
  return t;
}();

bool is_body(char32_t c) { return c < 0x80 ? (ASCII_CLASS[c] & BODY) != 0 : utils::is_regex_word_char(c); }

bool is_run(char32_t c) { return c < 0x80 ? (ASCII_CLASS[c] & RUN) != 0 : utils::is_regex_word_char(c); }

// Code point at `i` and its length; 0 at the end of the text.
char32_t at(std::string_view s, size_t i, size_t* len) {
  if (i >= s.size()) {
    *len = 0;
    return 0;
  }
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *len = 1;
    return b;
  }
  return utils::decode_utf8(s, i, len);
}

bool body_at(std::string_view s, size_t i) {
  size_t len;
  char32_t c = at(s, i, &len);
  return len && is_body(c);
}

// The first place at or after `pos` where a match may start, `slash` being the first '/' or '\\' from `pos` on:
// a match holds one and starts at most two bytes before the first, or where the [\w.-] run that ends there
// starts. Read back over ASCII only (`pos` where that ends on another byte), so the place never splits a character.
size_t first_start(std::string_view s, size_t pos, size_t slash) {
  size_t r = slash;
  while (r > pos && static_cast<unsigned char>(s[r - 1]) < 0x80 && (ASCII_CLASS[static_cast<unsigned char>(s[r - 1])] & RUN))
    --r;
  const size_t lo = std::max(pos, slash >= 2 ? slash - 2 : 0);
  if (r <= lo) return r > pos && static_cast<unsigned char>(s[r - 1]) >= 0x80 ? pos : r;
  for (size_t k = lo; k < r; ++k)
    if (static_cast<unsigned char>(s[k]) >= 0x80) return pos;
  return lo;
}

}  // namespace

const utils::Regex& PATH_SCANNER_RE() {
  static const utils::Regex re(PATH_SCANNER_PATTERN, utils::Regex::NONE, "E_PATH_COMPRESSOR_REGEX_PATH_SCANNER_COMPILE");
  return re;
}

// End of the body that starts at `pos` (which holds a body character): greedy, then further components.
// ASCII bytes, nearly all of a path, are classed by table without decoding.
size_t PathScanner::body_end(size_t pos) const {
  const std::string_view s = text_;
  size_t len;
  while (pos < s.size()) {
    while (ASCII_BODY[static_cast<unsigned char>(s[pos])])
      if (++pos == s.size()) return pos;
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      if ((b == '/' || b == '\\') && body_at(s, pos + 1)) {
        ++pos;
        continue;
      }
      return pos;
    }
    char32_t c = at(s, pos, &len);
    if (is_body(c)) {
      pos += len;
      continue;
    }
    if ((c == '/' || c == '\\') && body_at(s, pos + 1)) {
      pos += 1;
      continue;
    }
    return pos;
  }
  return pos;
}

// End of the maximal [\w.-] run that contains `pos`; every start inside one run shares its end.
size_t PathScanner::word_run_end(size_t pos) {
  if (pos >= run_start_ && pos < run_end_) return run_end_;
  size_t end = pos, len;
  while (true) {
    char32_t c = at(text_, end, &len);
    if (!len || !is_run(c)) break;
    end += len;
  }
  run_start_ = pos;
  run_end_ = end;
  return end;
}

std::optional<utils::Span> PathScanner::next() {
  const std::string_view s = text_;
  size_t slash_from = pos_;  // until the scan passes a slash, no match starts before where it stands
  while (pos_ < s.size()) {
    if (pos_ >= slash_from) {
      const size_t slash =
          known_separator_ != std::string_view::npos ? known_separator_ : utils::find_any_of(s, "/\\", pos_);
      known_separator_ = std::string_view::npos;
      if (slash == std::string_view::npos) {
        pos_ = s.size();
        return std::nullopt;
      }
      pos_ = first_start(s, pos_, slash);
      slash_from = slash + 1;
    }
    size_t i = pos_;
    char c0 = s[i];
    char c1 = i + 1 < s.size() ? s[i + 1] : '\0';
    char c2 = i + 2 < s.size() ? s[i + 2] : '\0';
    size_t body = std::string_view::npos;
    // The alternatives in the pattern's order; the first whose body can start wins.
    if (((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) && c1 == ':' && c2 == '\\' && body_at(s, i + 3)) {
      body = i + 3;
    } else if (c0 == '/' && c1 == '/' && body_at(s, i + 2)) {
      body = i + 2;
    } else if (c0 == '.' && c1 == '/' && body_at(s, i + 2)) {
      body = i + 2;
    } else if (c0 == '.' && c1 == '.' && c2 == '/' && body_at(s, i + 3)) {
      body = i + 3;
    } else if (c0 == '/' && body_at(s, i + 1)) {
      body = i + 1;
    } else {
      size_t len;
      char32_t c = at(s, i, &len);
      if (is_run(c)) {
        size_t end = word_run_end(i);
        if (end < s.size() && s[end] == '/' && body_at(s, end + 1)) {
          body = end + 1;
        } else {
          // Every later start inside the run shares its end and fails too; the other alternatives need a
          // character the run does not hold, except a drive letter at its last character before ":".
          const size_t resume = end < s.size() && s[end] == ':' && end - 1 > i ? end - 1 : end;
          pos_ = std::max(resume, i + len);
          continue;
        }
      }
    }
    if (body != std::string_view::npos) {
      size_t end = body_end(body);
      pos_ = end;
      return utils::Span{i, end};
    }
    size_t len;
    at(s, i, &len);
    pos_ = i + len;
  }
  return std::nullopt;
}

}  // namespace mossglint::core::path_compressor
