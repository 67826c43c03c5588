#include "core/utils/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utils/string_room.h"

namespace mossglint::core::utils::json {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Lays out sign, significant digits and decimal exponent (value = 0.d1d2... * 10^kk) in the writer's style.
// `max_int_digits` and `min_kk` are the bounds of the plain layout.
std::string layout(bool negative, std::string_view digits, int kk, int max_int_digits, int min_kk) {
  std::string out;
  if (negative) out.push_back('-');
  const int length = static_cast<int>(digits.size());
  const int k = kk - length;
  if (k >= 0 && kk <= max_int_digits) {
    out.append(digits);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= max_int_digits) {
    out.append(digits.substr(0, static_cast<size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<size_t>(kk)));
  } else if (kk > min_kk && kk <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
  return out;
}

// Splits the shortest scientific form ("-1.2345e+07") into sign, digits and kk.
template <typename F>
std::string shortest(F v, int max_int_digits, int min_kk) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view ex = sci.substr(e + 1);
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return layout(negative, digits, exp10 + 1, max_int_digits, min_kk);
}

}  // namespace

namespace {

// A high bit set for the bytes of `w` that need escaping (below 0x20, '"' or '\\'). Only the lowest set bit is sure
// (a borrow may mark a byte above a true one), which is all that is read.
inline uint64_t escape_bits(uint64_t w) {
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  constexpr uint64_t HIGHS = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  const uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
  return below_space | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'));
}

inline bool byte_needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Where the first byte from `i` on that needs escaping stands, or s.size(): a block at a time, the byte inside a
// block read off its bits (one step per escape, not one per byte before it). Inlined: it runs once per escape.
[[gnu::always_inline]] inline size_t next_escape_in_words(std::string_view s, size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes a step; the last step reads the text's final sixteen bytes again, those before `i` masked off.
  if (s.size() >= 16) {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), below = _mm_set1_epi8(0x1f);
    auto escapes = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below), below);
      return static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)))));
    };
    for (; i + 16 <= s.size(); i += 16)
      if (const unsigned mask = escapes(i)) return i + static_cast<size_t>(__builtin_ctz(mask));
    if (i >= s.size()) return s.size();
    const size_t last = s.size() - 16;
    const unsigned mask = escapes(last) >> (i - last);
    return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : s.size();
  }
#endif
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (const uint64_t bits = escape_bits(w)) {
      if constexpr (std::endian::native == std::endian::little) return i + static_cast<size_t>(std::countr_zero(bits)) / 8;
      break;
    }
  }
  while (i < s.size() && !byte_needs_escape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Escapes often follow each other (blank lines, indentation by tabs): the byte at `i` is looked at first.
inline size_t next_escape(std::string_view s, size_t i) {
  if (i >= s.size() || byte_needs_escape(static_cast<unsigned char>(s[i]))) return std::min(i, s.size());
  return next_escape_in_words(s, i + 1);
}

}  // namespace

size_t written_size(std::string_view s) {
  size_t total = s.size() + 2;
  for (size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    switch (static_cast<unsigned char>(s[i])) {
      case '"': case '\\': case '\b': case '\t': case '\n': case '\f': case '\r': total += 1; break;
      default: total += 5;
    }
  }
  return total;
}

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  write_string_body(out, s);
  out.push_back('"');
}

namespace {

// `out` moved into a buffer of `need` bytes and an eighth more (a fresh string reserves exactly what it is asked).
void regrow(std::string& out, size_t need) {
  std::string grown;
  grown.reserve(need + need / 8);
  grown.append(out);
  out.swap(grown);
}

// The bytes of the escape of `c` at `p` (two, or six for \u00xx); returns how many.
inline size_t put_escape(char* p, unsigned char c) {
  p[0] = '\\';
  switch (c) {
    case '"': p[1] = '"'; return 2;
    case '\\': p[1] = '\\'; return 2;
    case '\b': p[1] = 'b'; return 2;
    case '\t': p[1] = 't'; return 2;
    case '\n': p[1] = 'n'; return 2;
    case '\f': p[1] = 'f'; return 2;
    case '\r': p[1] = 'r'; return 2;
    default:
      p[1] = 'u';
      p[2] = '0';
      p[3] = '0';
      p[4] = HEX[c >> 4];
      p[5] = HEX[c & 15];
      return 6;
  }
}

// write_string_body; with `within`, each escape first makes sure the rest of `s` and `after` bytes fit (see
// write_string_body_within), which the reserved room makes a comparison. The bytes are written in place in the
// room (at most six for each byte of `s`), not appended piece by piece.
void write_body(std::string& out, std::string_view s, bool within, size_t after) {
  bool exact = !within;  // once the rest is known to fit, nothing more is checked
  if (!within) {
    // Grown as appends grow it: the text's escapes are counted only when it has any.
    const size_t first = next_escape(s, 0);
    if (first == s.size()) {
      out.append(s);
      return;
    }
    const size_t need = out.size() + written_size(s) - 2;
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  } else if (out.capacity() - out.size() < s.size() + after) {
    regrow(out, out.size() + written_size(s) + after);
    exact = true;
  }
  size_t pos = out.size();
  // Past the room no byte is written: the checks below keep the text's end within the capacity.
  resize_for_overwrite(out, std::min(out.capacity(), pos + 6 * s.size()));
  char* p = out.data();
  size_t run = 0;
  for (size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    // Written so far, this escape (at most 6 bytes), the rest as it is and what follows.
    if (!exact && pos + (i - run) + 6 + (s.size() - i - 1) + after > out.capacity()) {
      std::memcpy(p + pos, s.data() + run, i - run);
      pos += i - run;
      run = i;
      out.resize(pos);
      regrow(out, pos + written_size(s.substr(i)) + after);
      exact = true;
      resize_for_overwrite(out, std::min(out.capacity(), pos + 6 * (s.size() - i)));
      p = out.data();
    }
    std::memcpy(p + pos, s.data() + run, i - run);
    pos += i - run;
    run = i + 1;
    pos += put_escape(p + pos, static_cast<unsigned char>(s[i]));
  }
  std::memcpy(p + pos, s.data() + run, s.size() - run);
  pos += s.size() - run;
  out.resize(pos);
}

}  // namespace

void write_string_body(std::string& out, std::string_view s) { write_body(out, s, false, 0); }

void write_string_body_within(std::string& out, std::string_view s, size_t after) { write_body(out, s, true, after); }

void write_string_within(std::string& out, std::string_view s, size_t after) {
  if (out.capacity() - out.size() < s.size() + 2 + after) regrow(out, out.size() + written_size(s) + after);
  out.push_back('"');
  write_string_body_within(out, s, after + 1);
  out.push_back('"');
}

bool needs_escape(std::string_view s) { return next_escape(s, 0) < s.size(); }

void write_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void write_u128(std::string& out, u128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, static_cast<size_t>(buf + sizeof buf - p));
}

void write_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  out.append(format_f32(v));
}

std::string format_f32(float v) { return shortest(v, 13, -6); }
std::string format_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return shortest(v, 16, -5);
}

}  // namespace mossglint::core::utils::json
