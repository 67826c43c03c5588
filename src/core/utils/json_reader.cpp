#include "core/utils/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utils/json_writer.h"
#include "core/utils/text.h"

namespace mossglint::core::utils::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes below 0x20 may not stand unescaped in a JSON string.
bool ends_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The first byte at or after `i` that ends a run of plain string bytes (quote, backslash, control character),
// or s.size(). Sixteen bytes a step: result texts are megabytes of such runs.
size_t run_end(std::string_view s, size_t i) {
#if defined(__SSE2__)
  // min_epu8(v, 0x1F) equals v exactly when the byte is 0x1F or lower, which marks control
  // characters alongside quotes and backslashes.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  // Stops when fewer than 16 bytes remain; the byte loop below finishes them.
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    // The mask has one bit per byte, and the lowest set bit is the first hit: bits 0b1000 give i +
    // 3.
    if (const int bits = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  while (i < s.size() && !ends_run(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Bytes from `from` to the string's closing quote (a quote after an even number of backslashes), or to the end:
// the unescaped text is never longer.
size_t quoted_span(std::string_view s, size_t from) {
  for (size_t q = s.find('"', from); q != std::string_view::npos; q = s.find('"', q + 1)) {
    size_t k = q;
    while (k > from && s[k - 1] == '\\') --k;
    // An even run of backslashes before a quote means the quote is not escaped: in `a\\"` the
    // quote ends the string, in `a\"` it does not, and the search goes on.
    if ((q - k) % 2 == 0) return q - from;
  }
  // Without a closing quote the rest of the text is returned, which is still an upper bound for
  // reserve.
  return s.size() - from;
}


int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A found string as messages show it: quoted, with quote, backslash and control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(HEX[c >> 4]);
          out.push_back(HEX[c & 15]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  // One name gives "`a`", two give "`a` or `b`", three or more give "one of `a`, `b`, `c`".
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

}  // namespace

// `kind` says which of u, i and f holds the value.
struct Reader::Number {
  enum Kind { U64, I64, F64 } kind = U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// --- errors and positions ---

bool Reader::set_error(std::string message, size_t index) {
  if (err_) return false;  // the first fault wins
  Error e;
  e.message = std::move(message);
  size_t start_of_line = 0;
  size_t nl = s_.substr(0, index).rfind('\n');
  if (nl != std::string_view::npos) start_of_line = nl + 1;
  e.line = 1 + static_cast<size_t>(std::count(s_.begin(), s_.begin() + static_cast<ptrdiff_t>(start_of_line), '\n'));
  e.column = index - start_of_line;
  err_ = std::move(e);
  return false;
}

bool Reader::fail(std::string message) {
  if (!err_) err_ = Error{std::move(message), 0, 0};
  return false;
}

void Reader::fix_position() {
  if (err_ && err_->line == 0) {
    std::string msg = std::move(err_->message);
    // set_error keeps only the first fault, so the placeless one is cleared before it is set again
    // at pos_.
    err_.reset();
    set_error(std::move(msg), pos_);
  }
}

std::string Reader::error_message() const {
  if (!err_) return {};
  if (err_->line == 0) return err_->message;
  return err_->message + " at line " + std::to_string(err_->line) + " column " + std::to_string(err_->column);
}

bool Reader::finish() {
  if (peek_ws() != -1) return error_peek("trailing characters");
  return true;
}

int Reader::peek_ws() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    // The byte comes back unsigned, so a byte from 0x80 up can never read as the -1 of end of
    // text.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

bool Reader::enter() {
  // The counter goes down before the test, even when the test fails.
  if (--depth_left_ == 0) return error_peek("recursion limit exceeded");
  return true;
}

// --- strings ---

bool Reader::parse_hex4(uint16_t& out) {
  // With fewer than four bytes left, pos_ moves to the end before the fault is raised.
  if (s_.size() - pos_ < 4) {
    pos_ = s_.size();
    return error_here("EOF while parsing a string");
  }
  int v = 0;
  bool bad = false;
  // All four bytes are read even after a bad one, so pos_ ends past the escape.
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(s_[pos_ + static_cast<size_t>(k)]);
    if (h < 0) bad = true;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (bad) return error_here("invalid escape");
  out = static_cast<uint16_t>(v);
  return true;
}


bool Reader::parse_escape_into(std::string* out) {
  if (pos_ >= s_.size()) return error_here("EOF while parsing a string");
  char c = s_[pos_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return error_here("invalid escape");
  }
  if (c != 'u') {
    if (out) out->push_back(plain);
    return true;
  }
  uint16_t n = 0;
  if (!parse_hex4(n)) return false;
  // When skipping, four hex digits are all an escape needs; surrogates are paired only when text
  // is being kept.
  if (!out) return true;
  if (n >= 0xDC00 && n <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    utils::append_utf8(*out, static_cast<char32_t>(n));
    return true;
  }
  for (char want : {'\\', 'u'}) {
    if (pos_ >= s_.size()) return error_here("EOF while parsing a string");
    if (s_[pos_++] != want) return error_here("unexpected end of hex escape");
  }
  uint16_t n2 = 0;
  if (!parse_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
  utils::append_utf8(*out, static_cast<char32_t>(((static_cast<uint32_t>(n - 0xD800) << 10) | static_cast<uint32_t>(n2 - 0xDC00)) + 0x10000));
  return true;
}

bool Reader::parse_str(std::string& out) { return parse_str_into(&out); }

// With a null `out` the string is only checked and skipped, with nothing copied. Otherwise the
// plain run before each escape is appended in one piece.
bool Reader::parse_str_into(std::string* out) {
  size_t run = pos_;
  bool sized = false;
  for (;;) {
    pos_ = run_end(s_, pos_);
    if (pos_ >= s_.size()) return error_here("EOF while parsing a string");
    const char c = s_[pos_];
    if (out && !sized && c == '\\') {
      // Escapes ahead: room for the rest at once instead of growing the text escape by escape.
      out->reserve(out->size() + (pos_ - run) + quoted_span(s_, pos_));
      sized = true;
    }
    if (out) out->append(s_.data() + run, pos_ - run);
    ++pos_;
    if (c == '"') return true;
    // An unescaped control byte is not allowed inside a string.
    if (c != '\\') return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    // The escapes a result is full of (a line feed per line) are taken here, the rest by parse_escape_into.
    const char e = pos_ < s_.size() ? s_[pos_] : 0;
    // For "\n", "\t", "\"" and "\\" the escaped character is pushed directly, and the next run
    // starts after the escape letter.
    if (out && (e == 'n' || e == '"' || e == '\\' || e == 't')) {
      out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      run = ++pos_;
      continue;
    }
    if (!parse_escape_into(out)) return false;
    run = pos_;
  }
}

// The caller has already taken the first letter; the rest must follow byte by byte.
bool Reader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= s_.size()) return error_here("EOF while parsing a value");
    if (s_[pos_++] != want) return error_here("expected ident");
  }
  return true;
}

// --- numbers ---

// At a byte of the input: "0" not followed by a digit, or a digit 1-9 and the digits after it.
bool Reader::scan_int_part() {
  // Expects a byte at pos_. A leading "0" may not be followed by a digit, so "01" fails at the
  // "1".
  char first = s_[pos_++];
  if (first == '0') {
    if (is_digit(peek())) return error_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return error_here("invalid number");
  }
  return true;
}

// After an optional '-' (already consumed when `negative`).
bool Reader::parse_number(bool negative, Number& out) {
  // `start` includes the '-', so the double conversion below sees the sign.
  const size_t start = negative ? pos_ - 1 : pos_;
  if (pos_ >= s_.size()) return error_here("EOF while parsing a value");
  if (!scan_int_part()) return false;
  const size_t int_end = pos_;
  bool is_float = false;
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return error_peek(peek() == -1 ? "EOF while parsing a value" : "invalid number");
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= s_.size()) return error_here("EOF while parsing a value");
    if (!is_digit(s_[pos_++])) return error_here("invalid number");
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  // An integer with no fraction or exponent is converted exactly when it fits 64 bits; an integer
  // that does not fit falls through to the double conversion.
  if (!is_float) {
    const size_t digits_begin = negative ? start + 1 : start;
    uint64_t v = 0;
    auto res = std::from_chars(s_.data() + digits_begin, s_.data() + int_end, v);
    if (res.ec == std::errc()) {
      if (!negative) {
        out.kind = Number::U64;
        out.u = v;
        return true;
      }
      // Negative magnitudes up to 2^63 fit; 2^63 itself is set as INT64_MIN, because negating it
      // as int64_t would overflow.
      if (v != 0 && v <= (uint64_t{1} << 63)) {
        out.kind = Number::I64;
        out.i = v == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(v);
        return true;
      }
      // "-0" becomes the double -0.0, so its sign is kept.
      if (v == 0) {
        out.kind = Number::F64;
        out.f = -0.0;
        return true;
      }
    }
  }
  double d = 0;
  auto res = std::from_chars(s_.data() + start, s_.data() + pos_, d);
  // Estimates the decimal magnitude as integer digits plus exponent: "1e400" gives 1 + 400, above
  // 0, so it is out of range. "0.5e-400" gives 0 - 400 and "123e-500" gives 3 - 500, so both read
  // as zero with the sign kept.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large, or too small to be told from zero.
    size_t e = std::string_view(s_.data() + start, pos_ - start).find_first_of("eE");
    long exp10 = 0;
    if (e != std::string_view::npos) {
      std::string_view ex(s_.data() + start + e + 1, pos_ - start - e - 1);
      if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
      // Bounded so that adding the digit count cannot overflow; anything this far out is zero or too large.
      constexpr long EXP_BOUND = long{1} << 62;
      // An exponent too long for a long takes the bound with its sign.
      if (std::from_chars(ex.data(), ex.data() + ex.size(), exp10).ec != std::errc()) exp10 = ex[0] == '-' ? -EXP_BOUND : EXP_BOUND;
      exp10 = std::clamp(exp10, -EXP_BOUND, EXP_BOUND);
    }
    size_t int_digits = int_end - (negative ? start + 1 : start);
    bool int_zero = int_digits == 1 && s_[int_end - 1] == '0';
    long magnitude = (int_zero ? 0 : static_cast<long>(int_digits)) + exp10;
    if (magnitude > 0) return error_here("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  out.kind = Number::F64;
  out.f = d;
  return true;
}

// Checks the number grammar with no conversion, for skip_value; the caller has already taken any
// '-'.
bool Reader::skip_number() {
  if (pos_ >= s_.size()) return error_here("invalid number");
  char first = s_[pos_];
  if (first == '0') {
    ++pos_;
    if (is_digit(peek())) return error_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    ++pos_;
    while (is_digit(peek())) ++pos_;
  } else {
    // The bad byte is taken, so pos_ lies past it when the fault is raised; likewise for an
    // exponent with no digit.
    ++pos_;
    return error_here("invalid number");
  }
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return error_peek("invalid number");
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!is_digit(peek())) {
      if (pos_ < s_.size()) ++pos_;
      return error_here("invalid number");
    }
    while (is_digit(peek())) ++pos_;
  }
  return true;
}

std::string Reader::describe_number(const Number& n) const {
  switch (n.kind) {
    case Number::U64: return "integer `" + std::to_string(n.u) + "`";
    case Number::I64: return "integer `" + std::to_string(n.i) + "`";
    case Number::F64: break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

// The value at hand (white space already skipped) is of the wrong type: consume a scalar and name it.
bool Reader::peek_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      bool negative = peek() == '-';
      if (negative) ++pos_;
      Number n;
      if (!parse_number(negative, n)) return false;
      found = describe_number(n);
      break;
    }
    case '"': {
      ++pos_;
      std::string s;
      if (!parse_str(s)) return false;
      found = "string " + debug_quoted(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return error_peek("expected value");
  }
  fail("invalid type: " + found + ", expected " + std::string(expected));
  fix_position();
  return false;
}

bool Reader::fail_invalid_type(std::string_view expected) {
  // The end of text gets its own message, not an invalid-type one.
  if (peek_ws() == -1) return error_peek("EOF while parsing a value");
  return peek_invalid_type(expected);
}

// --- scalars ---

bool Reader::read_string(std::string& out, std::string_view expecting) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  if (c != '"') return peek_invalid_type(expecting);
  ++pos_;
  // `out` is cleared only once a string is certain to follow.
  out.clear();
  return parse_str(out);
}

bool Reader::read_string_view(std::string_view& out, std::string& arena) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  if (c != '"') return peek_invalid_type("a string");
  const size_t start = ++pos_;
  const size_t end = run_end(s_, start);
  // A string with no escapes comes back as a view into the input, with no copy.
  if (end < s_.size() && s_[end] == '"') {
    out = s_.substr(start, end - start);
    pos_ = end + 1;
    return true;
  }
  // Otherwise the unescaped text is appended to `arena` and the view points into it. Views into
  // the arena hold only while its buffer does not move.
  const size_t at = arena.size();
  if (!parse_str(arena)) return false;
  out = std::string_view(arena).substr(at);
  return true;
}

bool Reader::read_bool(bool& out) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  if (c == 't') {
    ++pos_;
    // `out` is set before the rest of the word is checked, so it is written even when "tru" fails.
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return parse_ident("alse");
  }
  return peek_invalid_type("a boolean");
}

bool Reader::read_u64(uint64_t& out, std::string_view expecting, uint64_t max) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return peek_invalid_type(expecting);
  bool negative = c == '-';
  if (negative) ++pos_;
  Number n;
  if (!parse_number(negative, n)) return false;
  if (n.kind == Number::U64 && n.u <= max) {
    out = n.u;
    return true;
  }
  // A negative integer or one above `max` is an invalid value; any fraction, exponent or "-0" is
  // an invalid type. With max 255, "300" gives "invalid value: integer `300`, expected ...".
  const char* what = n.kind == Number::F64 ? "invalid type: " : "invalid value: ";
  fail(what + describe_number(n) + ", expected " + std::string(expecting));
  fix_position();
  return false;
}

bool Reader::read_u128(u128& out) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  // A minus sign is refused as out of range. A fraction or exponent is not consumed; "1.5" stops
  // at the '.'.
  if (c == '-') return error_peek("number out of range");
  const size_t start = pos_;
  if (!scan_int_part()) return false;
  u128 v = 0;
  const u128 max = ~u128{0};
  for (size_t i = start; i < pos_; ++i) {
    unsigned d = static_cast<unsigned>(s_[i] - '0');
    // The test v > (max - d) / 10 holds exactly when v * 10 + d would pass the largest u128.
    if (v > (max - d) / 10) return error_here("number out of range");
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool Reader::read_f32(float& out) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return peek_invalid_type("f32");
  bool negative = c == '-';
  if (negative) ++pos_;
  Number n;
  if (!parse_number(negative, n)) return false;
  switch (n.kind) {
    // Every kind of number is accepted and narrowed with static_cast.
    case Number::U64: out = static_cast<float>(n.u); break;
    case Number::I64: out = static_cast<float>(n.i); break;
    case Number::F64: out = static_cast<float>(n.f); break;
  }
  return true;
}

bool Reader::read_unit() {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  if (c == 'n') {
    ++pos_;
    return parse_ident("ull");
  }
  return peek_invalid_type("unit");
}

bool Reader::read_null(bool& is_null) {
  // Only "null" is consumed. Anything else, including the end of text, leaves pos_ at the value
  // with is_null false.
  is_null = false;
  if (peek_ws() == 'n') {
    ++pos_;
    if (!parse_ident("ull")) return false;
    is_null = true;
  }
  return true;
}

bool Reader::skip_value() {
  // Nesting is kept in this string rather than on the call stack, so skipping never calls enter
  // and any depth can be skipped.
  std::string frames;  // open containers, innermost last
  for (;;) {
    int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1: return error_peek("EOF while parsing a value");
      case 'n': ++pos_; if (!parse_ident("ull")) return false; break;
      case 't': ++pos_; if (!parse_ident("rue")) return false; break;
      case 'f': ++pos_; if (!parse_ident("alse")) return false; break;
      case '-': ++pos_; if (!skip_number()) return false; break;
      case '"': ++pos_; if (!parse_str_into(nullptr)) return false; break;
      case '[':
      case '{':
        frames.push_back(static_cast<char>(c));
        ++pos_;
        opened = true;
        break;
      default:
        if (is_digit(c)) {
          if (!skip_number()) return false;
          break;
        }
        return error_peek("expected value");
    }
    // After a value or an opening bracket: close what ends here, then find where the next value starts.
    bool accept_comma = !opened;
    // A scalar at the top level is the whole value.
    if (!opened && frames.empty()) return true;
    // After a value, a comma or the matching bracket may follow. Right after an opening bracket
    // only the matching close may follow (an empty container); otherwise the loop breaks to read
    // the first element. "[1,[]]" closes the inner and then the outer bracket in this loop.
    for (;;) {
      char frame = frames.back();
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        frames.pop_back();
        if (frames.empty()) return true;
        accept_comma = true;
        continue;
      }
      if (d == -1) return error_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return error_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // Inside an object each value is preceded by a key and a colon, which are checked here and not
    // kept.
    if (frames.back() == '{') {
      int d = peek_ws();
      if (d == -1) return error_peek("EOF while parsing an object");
      if (d != '"') return error_peek("key must be a string");
      ++pos_;
      if (!parse_str_into(nullptr)) return false;
      d = peek_ws();
      if (d == -1) return error_peek("EOF while parsing an object");
      if (d != ':') return error_peek("expected `:`");
      ++pos_;
    }
  }
}

// --- containers ---

bool Reader::container_open(char bracket, std::string_view expecting) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  if (c != bracket) return peek_invalid_type(expecting);
  // enter runs before the bracket is taken, so a depth fault lies at the bracket.
  if (!enter()) return false;
  ++pos_;
  return true;
}

bool Reader::seq_open(std::string_view expecting) { return container_open('[', expecting); }

// `first` must be true on the first call. `more` turns true when an element follows; a ']' is left
// in place for seq_close. "[1,]" fails as a trailing comma.
bool Reader::seq_next(bool& first, bool& more) {
  more = false;
  int c = peek_ws();
  if (c == ']') return true;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c != -1) {
    if (!first) return error_peek("expected `,` or `]`");
    first = false;
  } else {
    return error_peek("EOF while parsing a list");
  }
  if (c == ']') return error_peek("trailing comma");
  if (c == -1) return error_peek("EOF while parsing a value");
  more = true;
  return true;
}

bool Reader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    // After a stray comma the next byte decides the message: a ']' makes it a trailing comma.
    return error_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c == -1) return error_peek("EOF while parsing a list");
  return error_peek("trailing characters");
}

bool Reader::seq_close(bool ok) {
  // Runs first, so the depth counter goes back up even when the close fails.
  leave();
  // The closing bracket is looked for even after a fault, so that the fault's position lies past it.
  bool closed = end_seq();
  // A placeless fault from inside the sequence, such as a missing field, is pinned just past the
  // bracket.
  fix_position();
  return ok && closed;
}

bool Reader::map_open(std::string_view expecting) { return container_open('{', expecting); }

// Works like seq_next but also reads the key; the colon and the value are left to the caller.
bool Reader::map_next_key(bool& first, bool& more, std::string& key) {
  more = false;
  int c = peek_ws();
  if (c == '}') return true;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c != -1) {
    if (!first) return error_peek("expected `,` or `}`");
    first = false;
  } else {
    return error_peek("EOF while parsing an object");
  }
  if (c == '"') {
    ++pos_;
    if (!parse_str(key)) return false;
    more = true;
    return true;
  }
  if (c == '}') return error_peek("trailing comma");
  if (c == -1) return error_peek("EOF while parsing a value");
  return error_peek("key must be a string");
}

bool Reader::colon() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c == -1) return error_peek("EOF while parsing an object");
  return error_peek("expected `:`");
}

bool Reader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    ++pos_;
    return true;
  }
  // Unlike end_seq, any comma here is called a trailing comma, without looking past it.
  if (c == ',') return error_peek("trailing comma");
  if (c == -1) return error_peek("EOF while parsing an object");
  return error_peek("trailing characters");
}

bool Reader::map_close(bool ok) {
  leave();
  bool closed = end_map();
  fix_position();
  return ok && closed;
}

bool Reader::record_open(const RecordShape& shape, bool& is_array) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  if (c != '[' && c != '{') return peek_invalid_type(shape.name);
  if (!enter()) return false;
  ++pos_;
  // A record is read either as an array of fields in order or as an object of named fields;
  // `is_array` tells the caller which.
  is_array = c == '[';
  return true;
}

bool Reader::check_missing(const RecordShape& shape, uint64_t seen) {
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    // Bit i of `required` and `seen` stands for fields[i]. The first missing field in order is
    // named: required 0b101 with seen 0b001 names fields[2].
    if ((shape.required >> i & 1) && !(seen >> i & 1)) {
      return fail("missing field `" + std::string(shape.fields[i]) + "`");
    }
  }
  return true;
}

void Reader::invalid_length(size_t n, const RecordShape& shape) {
  // Example message: "invalid length 2, expected Point with 3 elements".
  size_t total = shape.fields.size();
  fail("invalid length " + std::to_string(n) + ", expected " + std::string(shape.name) + " with " +
       std::to_string(total) + (total == 1 ? " element" : " elements"));
}

void Reader::duplicate_field(std::string_view name) { fail("duplicate field `" + std::string(name) + "`"); }

bool Reader::enum_open(std::span<const std::string_view> variants, size_t& index, bool& tagged) {
  int c = peek_ws();
  if (c == -1) return error_peek("EOF while parsing a value");
  // A bare string names a variant with no content, as in "A"; an object with one key carries
  // content, as in {"A": ...}.
  if (c != '{' && c != '"') return error_peek("expected value");
  tagged = c == '{';
  if (tagged) {
    if (!enter()) return false;
    ++pos_;
  }
  std::string name;
  if (!read_string(name, "variant identifier")) return false;
  auto it = std::find(variants.begin(), variants.end(), name);
  if (it == variants.end()) {
    fail("unknown variant `" + name + "`, expected " + one_of(variants));
    fix_position();
    return false;
  }
  index = static_cast<size_t>(it - variants.begin());
  // In the object form a colon must follow the name; the caller then reads the content and calls
  // enum_close.
  return !tagged || colon();
}

bool Reader::enum_close() {
  leave();
  int c = peek_ws();
  // Only the closing brace may follow the content.
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == -1) return error_here("EOF while parsing an object");
  return error_here("expected value");
}

}  // namespace mossglint::core::utils::json
