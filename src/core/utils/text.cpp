#include "core/utils/text.h"

#include <utf8proc.h>

#include "core/utils/regex.h"

#include <charconv>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>

namespace mossglint::core::utils {

char32_t decode_utf8(std::string_view s, size_t i, size_t* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[i];
  if (c < 0x80) { *len = 1; return c; }
  size_t n;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
  else { *len = 1; return 0xFFFD; }
  if (i + n > s.size()) { *len = 1; return 0xFFFD; }
  for (size_t k = 1; k < n; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) { *len = 1; return 0xFFFD; }
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  *len = n;
  return cp;
}

namespace unicode_detail {
namespace {
utf8proc_category_t category(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

bool letter_category(utf8proc_category_t cat) {
  switch (cat) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool number_category(utf8proc_category_t cat) {
  return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}
}  // namespace

bool is_letter(char32_t c) { return letter_category(category(c)); }

bool is_alphabetic(char32_t c) { return is_letter(c) || category(c) == UTF8PROC_CATEGORY_NL; }

bool is_decimal_digit(char32_t c) { return category(c) == UTF8PROC_CATEGORY_ND; }

bool is_number(char32_t c) { return number_category(category(c)); }
}  // namespace unicode_detail

bool is_lower_case_letter(char32_t c) {
  return c < 0x80 ? c >= 'a' && c <= 'z' : unicode_detail::category(c) == UTF8PROC_CATEGORY_LL;
}

bool is_identifier_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  const utf8proc_category_t cat = unicode_detail::category(c);
  return unicode_detail::letter_category(cat) || cat == UTF8PROC_CATEGORY_NL;
}

bool is_identifier_continue(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  const utf8proc_category_t cat = unicode_detail::category(c);
  return unicode_detail::letter_category(cat) || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_MN ||
         cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_PC;
}

bool is_regex_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  const utf8proc_category_t cat = unicode_detail::category(c);
  return unicode_detail::letter_category(cat) || unicode_detail::number_category(cat);
}

bool holds_hex_word(std::string_view s, size_t min, size_t max, bool either_case) {
  // Bit 1: a digit or a-f; bit 2: A-F.
  static constexpr auto HEX = [] {
    std::array<uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = 1;
    for (int c = 'a'; c <= 'f'; ++c) t[c] = 1;
    for (int c = 'A'; c <= 'F'; ++c) t[c] = 2;
    return t;
  }();
  const uint8_t wanted = either_case ? 3 : 1;
  auto hex = [wanted](unsigned char c) { return (HEX[c] & wanted) != 0; };
  if (min == 0) min = 1;
  // A run of `min` holding s[probe] holds s[probe - half] or s[probe + min - half]: with neither a hex digit (or
  // in the text), the run ends before probe + min - half and the next one is reached from probe + min.
  const size_t half = min / 2;
  bool candidate = false;
  // A run of `min` hex digits holds the byte at every multiple of `min` it spans: only those are looked at first.
  for (size_t probe = min - 1; probe < s.size() && !candidate;) {
    if (!hex(static_cast<unsigned char>(s[probe])) ||
        (half > 0 && (probe < half || !hex(static_cast<unsigned char>(s[probe - half]))) &&
         (probe + min - half >= s.size() || !hex(static_cast<unsigned char>(s[probe + min - half]))))) {
      probe += min;
      continue;
    }
    size_t i = probe, j = probe + 1;
    while (i > 0 && hex(static_cast<unsigned char>(s[i - 1]))) --i;
    while (j < s.size() && hex(static_cast<unsigned char>(s[j]))) ++j;
    // The run is a whole word only when no word character stands on either side (hex digits are ASCII: the
    // character before starts at the last byte before i that is no UTF-8 continuation).
    if (j - i >= min && j - i <= max) {
      size_t before = i, len = 0;
      while (before > 0 && (static_cast<unsigned char>(s[before - 1]) & 0xC0) == 0x80) --before;
      const bool word_before = i > 0 && is_regex_word_char(decode_utf8(s, before > 0 ? before - 1 : 0, &len));
      const bool word_after = j < s.size() && is_regex_word_char(decode_utf8(s, j, &len));
      candidate = !word_before && !word_after;
    }
    probe = j + min;  // the next run starts after s[j], no hex digit
  }
  return candidate && is_valid_utf8(s);
}

namespace {
template <bool FULL>
std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(b)));
      ++i;
      continue;
    }
    size_t len = 1;
    const char32_t c = decode_utf8(s, i, &len);
    if (FULL && c == 0x130) {
      out += "i\xCC\x87";
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    i += len;
  }
  return out;
}
}  // namespace

std::string to_unicode_lower(std::string_view s) { return unicode_lower<true>(s); }
std::string to_unicode_lower_simple(std::string_view s) { return unicode_lower<false>(s); }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t floor_char_boundary(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string_view truncate_utf8(std::string_view s, size_t max_bytes) {
  return s.substr(0, floor_char_boundary(s, max_bytes));
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

constexpr uint64_t EIGHT_BLANKS = 0x2020202020202020ULL;

uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  // Indentation is blanks: eight bytes a step, and the blanks before the first other byte in one.
  if constexpr (std::endian::native == std::endian::little) {
    while (s.size() - i >= 8) {
      const uint64_t other = load8(s.data() + i) ^ EIGHT_BLANKS;
      if (other != 0) {
        i += static_cast<size_t>(__builtin_ctzll(other)) / 8;
        break;
      }
      i += 8;
    }
  }
  while (i < s.size()) {
    // Most texts are ASCII at their edges: read without decoding.
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!is_white_space(b)) break;
      ++i;
      continue;
    }
    size_t len;
    char32_t c = decode_utf8(s, i, &len);
    if (!is_white_space(c)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  if constexpr (std::endian::native == std::endian::little) {
    while (end >= 8) {
      const uint64_t other = load8(s.data() + end - 8) ^ EIGHT_BLANKS;
      if (other != 0) {
        end -= static_cast<size_t>(__builtin_clzll(other)) / 8;
        break;
      }
      end -= 8;
    }
  }
  while (end > 0) {
    const unsigned char b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_white_space(b)) break;
      --end;
      continue;
    }
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    char32_t c = decode_utf8(s, start, &len);
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  // Most lines open and end in ASCII other than white space: nothing to read further.
  const auto plain = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  return trim_end(trim_start(s));
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_white_space_word(s, [&](std::string_view w) {
    out.push_back(w);
    return true;
  });
  return out;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_white_space_word(s, [&](std::string_view word) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
    return true;
  });
  return out;
}

std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

size_t skip_ascii(std::string_view s, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  // Thirty-two bytes a step while all are ASCII (most texts are); the words below find the first that is not.
  for (; i + 32 <= s.size(); i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
  }
#endif
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Occurrences of `c` in `s`; sixteen bytes a step, counted in bytes and summed before they wrap.
size_t count_byte(std::string_view s, char c) {
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  while (i + 16 <= s.size()) {
    __m128i counts = _mm_setzero_si128();
    for (int k = 0; k < 255 && i + 16 <= s.size(); ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, needle));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < s.size(); ++i) count += s[i] == c;
  return count;
}

size_t find_any_of(std::string_view s, std::string_view set, size_t pos) {
  if (set.empty() || set.size() > 4) return s.find_first_of(set, pos);
  if (set.size() == 1) return s.find(set[0], pos);
  const char a = set[0], b = set[1], c = set.size() > 2 ? set[2] : b, d = set.size() > 3 ? set[3] : c;
  size_t i = pos;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < s.size(); ++i) {
    const char x = s[i];
    if (x == a || x == b || x == c || x == d) return i;
  }
  return std::string_view::npos;
}

bool contains_ignore_ascii_case(std::string_view s, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > s.size()) return false;
  const size_t n = needle.size(), last = s.size() - n;
  const char first = ascii_lower(needle[0]);
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen starts a step: a start is looked at only where the needle's first and last bytes stand, either case
  // (a letter's two cases differ in bit 5 alone, so setting it folds them; other bytes are compared as they are).
  const char end = ascii_lower(needle[n - 1]);
  const auto fold_of = [](char c) { return _mm_set1_epi8(c >= 'a' && c <= 'z' ? 0x20 : 0); };
  const __m128i fold_first = fold_of(first), fold_end = fold_of(end);
  const __m128i want_first = _mm_set1_epi8(first), want_end = _mm_set1_epi8(end);
  for (; i + 16 <= last + 1; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)), fold_first);
    const __m128i b =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + n - 1)), fold_end);
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_end))));
    for (; mask != 0; mask &= mask - 1)
      if (eq_ignore_ascii_case(s.substr(i + static_cast<size_t>(__builtin_ctz(mask)), n), needle)) return true;
  }
#endif
  for (; i <= last; ++i)
    if (ascii_lower(s[i]) == first && eq_ignore_ascii_case(s.substr(i, n), needle)) return true;
  return false;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_line(s, [&](std::string_view l) { out.push_back(l); });
  return out;
}

std::vector<std::string_view> lines_crlf(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_line_crlf(s, [&](std::string_view l) { out.push_back(l); });
  return out;
}

std::vector<std::string_view> lines_keep_cr(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_line_keep_cr(s, [&](std::string_view l) { out.push_back(l); });
  return out;
}

std::string_view first_non_empty_line(std::string_view s) {
  std::string_view found;
  for_each_line_crlf(s, [&](std::string_view line) {
    if (trim(line).empty()) return true;
    found = line;
    return false;
  });
  return found;
}

std::vector<std::string_view> split_char(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, at - pos));
    pos = at + 1;
  }
}

bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!is_ascii_digits(s)) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  auto v = parse_u64(s);
  if (!v || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!is_ascii_digits(s)) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (neg) {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(v);
}

namespace {
template <typename T>
std::optional<T> parse_float(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::string low = to_ascii_lower(s);
  if (low == "inf" || low == "infinity") return neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  if (low == "nan") return std::numeric_limits<T>::quiet_NaN();
  // Digits, one optional point, optional exponent; at least one digit in the mantissa.
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++e;
    if (e == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow goes to infinity, underflow to zero, as a correctly rounded parse would. Which one it is follows
    // from the decimal exponent of the first significant digit ("0.000...1" is tiny, "1000...0e-1" is huge).
    size_t epos = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, epos);
    long long exp10 = 0;
    if (epos != std::string_view::npos) {
      std::string_view ex = s.substr(epos + 1);
      bool ex_neg = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.remove_prefix(1);
      constexpr long long EXP_BOUND = 1LL << 40;  // far beyond any digit count; adding to it cannot overflow
      if (std::from_chars(ex.data(), ex.data() + ex.size(), exp10).ec != std::errc() || exp10 > EXP_BOUND)
        exp10 = EXP_BOUND;
      if (ex_neg) exp10 = -exp10;
    }
    size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    size_t first = mantissa.find_first_not_of("0.");  // a zero mantissa is never out of range
    long long magnitude = first < point ? static_cast<long long>(point - first) - 1
                                        : -static_cast<long long>(first - point);
    v = magnitude + exp10 > 0 ? std::numeric_limits<T>::infinity() : T(0);
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}
}  // namespace

std::optional<double> parse_f64(std::string_view s) { return parse_float<double>(s); }
std::optional<float> parse_f32(std::string_view s) { return parse_float<float>(s); }

PairSet::PairSet() {
  std::fill(std::begin(bytes_), std::end(bytes_), ~uint64_t{0});
  std::fill(std::begin(pairs_), std::end(pairs_), ~uint64_t{0});
}

PairSet::PairSet(std::string_view text) : bytes_{}, pairs_{} {
  unsigned char prev = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(ascii_lower(text[i]));
    bytes_[c >> 6] |= uint64_t{1} << (c & 63);
    if (i > 0) {
      const uint32_t p = pair_index(prev, c);
      pairs_[p >> 6] |= uint64_t{1} << (p & 63);
    }
    prev = c;
  }
}

bool PairSet::may_contain(std::string_view needle) const {
  unsigned char prev = 0;
  for (size_t i = 0; i < needle.size(); ++i) {
    const auto c = static_cast<unsigned char>(ascii_lower(needle[i]));
    if (!has_byte(c)) return false;
    if (i > 0) {
      const uint32_t p = pair_index(prev, c);
      if (!((pairs_[p >> 6] >> (p & 63)) & 1)) return false;
    }
    prev = c;
  }
  return true;
}

KeywordSet::KeywordSet(const std::vector<std::string_view>& words) : words_(words.begin(), words.end()) {
  bool used[256] = {};
  for (std::string_view w : words) {
    has_empty_ = has_empty_ || w.empty();
    for (unsigned char c : w) used[c] = true;
  }
  for (int c = 0; c < 256; ++c)
    if (used[c]) class_of_[c] = static_cast<uint16_t>(classes_++);
  auto cell = [&](int node, size_t k) -> int& { return next_[static_cast<size_t>(node) * classes_ + k]; };
  auto add_node = [&] {
    nodes_.emplace_back();
    next_.resize(next_.size() + classes_, -1);
    return static_cast<int>(nodes_.size() - 1);
  };
  add_node();
  for (size_t w = 0; w < words.size(); ++w) {
    int cur = 0;
    for (unsigned char c : words[w]) {
      if (cell(cur, class_of_[c]) < 0) {
        const int n = add_node();
        cell(cur, class_of_[c]) = n;
      }
      cur = cell(cur, class_of_[c]);
    }
    if (nodes_[cur].out < 0) nodes_[cur].out = static_cast<int>(w);
  }
  // Breadth-first: fail links and full goto table.
  std::vector<int> queue;
  for (size_t k = 0; k < classes_; ++k) {
    int n = cell(0, k);
    if (n < 0) {
      cell(0, k) = 0;
    } else {
      nodes_[n].fail = 0;
      queue.push_back(n);
    }
  }
  for (size_t qi = 0; qi < queue.size(); ++qi) {
    int u = queue[qi];
    int f = nodes_[u].fail;
    nodes_[u].out_link = nodes_[f].out >= 0 ? f : nodes_[f].out_link;
    for (size_t k = 0; k < classes_; ++k) {
      int v = cell(u, k);
      if (v < 0) {
        cell(u, k) = cell(f, k);
      } else {
        nodes_[v].fail = cell(f, k);
        queue.push_back(v);
      }
    }
  }
}

bool KeywordSet::contains_any(std::string_view text) const {
  if (nodes_.size() == 1) return false;
  int cur = 0;
  for (unsigned char c : text) {
    cur = step(cur, c);
    if (nodes_[cur].out >= 0 || nodes_[cur].out_link >= 0) return true;
  }
  return false;
}

bool KeywordSet::contains_any(std::string_view text, const PairSet& pairs) const {
  // A few words left in: search for each; more: one pass of the automaton.
  constexpr size_t FEW = 3;
  if (has_empty_) return contains_any(text);
  const std::string* left[FEW];
  size_t n = 0;
  for (const std::string& w : words_) {
    if (!pairs.may_contain(w)) continue;
    if (n == FEW) return contains_any(text);
    left[n++] = &w;
  }
  for (size_t i = 0; i < n; ++i)
    if (text.find(*left[i]) != std::string_view::npos) return true;
  return false;
}

std::vector<size_t> KeywordSet::which(std::string_view text, const PairSet& pairs) const {
  if (has_empty_) return which(text);
  for (const std::string& w : words_)
    if (pairs.may_contain(w)) return which(text);
  return {};
}

std::vector<size_t> KeywordSet::which(std::string_view text) const {
  std::vector<char> seen;
  std::vector<size_t> out;
  int cur = 0;
  for (unsigned char c : text) {
    cur = step(cur, c);
    for (int n = nodes_[cur].out >= 0 ? cur : nodes_[cur].out_link; n >= 0; n = nodes_[n].out_link) {
      size_t w = static_cast<size_t>(nodes_[n].out);
      if (seen.size() <= w) seen.resize(w + 1, 0);
      if (!seen[w]) {
        seen[w] = 1;
        out.push_back(w);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

WordMarks::WordMarks(const std::vector<Word>& words) {
  // Classes: one per distinct byte of the words, a letter's two cases sharing one; every other byte class 0.
  bool used[256] = {};
  for (const Word& w : words)
    if (w.text.size() > 1)
      for (unsigned char c : w.text) used[static_cast<unsigned char>(ascii_lower(static_cast<char>(c)))] = true;
  uint32_t classes = 1;
  for (int c = 0; c < 256; ++c)
    if (used[c]) class_of_[c] = static_cast<uint8_t>(classes++);
  for (int c = 'A'; c <= 'Z'; ++c) class_of_[c] = class_of_[c - 'A' + 'a'];
  row_ = classes;
  const size_t row = classes;

  // The trie, each node's children as (class, node) pairs: a full row per node is made only for the final table.
  std::vector<std::vector<std::pair<uint8_t, uint32_t>>> children(1);
  std::vector<std::vector<Out>> own(1);
  auto child_of = [&](uint32_t node, uint8_t k) {
    for (const auto& [c, n] : children[node])
      if (c == k) return n;
    return NONE;
  };
  for (const Word& w : words) {
    if (w.text.size() == 1) {
      const char c = w.text[0];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      singles_.push_back({static_cast<uint8_t>(letter && !w.exact ? ascii_lower(c) : c), letter && !w.exact, w.bit});
    }
    if (w.text.size() <= 1) continue;
    uint32_t cur = 0;
    for (unsigned char c : w.text) {
      const uint8_t k = class_of_[c];
      uint32_t next = child_of(cur, k);
      if (next == NONE) {
        next = static_cast<uint32_t>(own.size());
        children[cur].push_back({k, next});
        children.emplace_back();
        own.emplace_back();
      }
      cur = next;
    }
    // A word without letters reads the same in any case: nothing to check.
    const bool letters =
        std::any_of(w.text.begin(), w.text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    uint32_t exact = NONE;
    if (w.exact && letters) {
      exact = static_cast<uint32_t>(exact_.size());
      exact_.emplace_back(w.text);
    }
    own[cur].push_back({w.bit, exact});
  }
  const size_t nodes = own.size();
  if (nodes * row > UINT32_MAX) throw std::length_error("WordMarks: too many words");
  // Breadth first: fail links and the full goto table (a row is complete before any deeper node reads it), and each
  // node's words with those of its fail chain.
  std::vector<uint32_t> fail(nodes, 0), order;
  order.reserve(nodes);
  next_.assign(nodes * row, 0);
  for (const auto& [k, n] : children[0]) {
    next_[k] = n;
    order.push_back(n);
  }
  for (size_t qi = 0; qi < order.size(); ++qi) {
    const uint32_t u = order[qi];
    const size_t at = size_t{u} * row, via = size_t{fail[u]} * row;
    for (size_t k = 0; k < row; ++k) next_[at + k] = next_[via + k];
    for (const auto& [k, v] : children[u]) {
      fail[v] = next_[via + k];
      next_[at + k] = v;
      order.push_back(v);
    }
  }
  std::vector<std::vector<Out>> all(nodes);
  for (uint32_t u : order) {  // a fail link points to a shallower node, already complete
    all[u] = own[u];
    all[u].insert(all[u].end(), all[fail[u]].begin(), all[fail[u]].end());
  }
  // Nodes that end a word are numbered after all others, so that the walk tells them by one comparison of the
  // offset it already holds. The root (no word ends there) stays node 0.
  std::vector<uint32_t> renumbered(nodes);
  uint32_t quiet = 0;
  for (size_t u = 0; u < nodes; ++u)
    if (all[u].empty()) renumbered[u] = quiet++;
  uint32_t ending = quiet;
  for (size_t u = 0; u < nodes; ++u)
    if (!all[u].empty()) renumbered[u] = ending++;
  std::vector<uint32_t> node_of(nodes);
  for (size_t u = 0; u < nodes; ++u) node_of[renumbered[u]] = static_cast<uint32_t>(u);
  ends_from_ = quiet * row_;
  out_begin_.reserve(nodes + 1);
  for (size_t n = 0; n < nodes; ++n) {
    out_begin_.push_back(static_cast<uint32_t>(outs_.size()));
    const std::vector<Out>& outs = all[node_of[n]];
    outs_.insert(outs_.end(), outs.begin(), outs.end());
  }
  out_begin_.push_back(static_cast<uint32_t>(outs_.size()));
  // Rows moved in place, a cycle of the renumbering at a time: a second table would be as large as the first and
  // raise what the process holds.
  std::vector<uint32_t> held(row);
  std::vector<char> moved(nodes, 0);
  for (size_t u = 0; u < nodes; ++u) {
    if (moved[u] || renumbered[u] == u) continue;
    std::copy_n(next_.begin() + static_cast<ptrdiff_t>(u * row), row, held.begin());
    for (size_t from = u;;) {  // the row of node `from` (in `held`) goes where node renumbered[from]'s row was
      const size_t to = renumbered[from];
      moved[from] = 1;
      if (to == u) {
        std::copy_n(held.begin(), row, next_.begin() + static_cast<ptrdiff_t>(to * row));
        break;
      }
      std::swap_ranges(held.begin(), held.end(), next_.begin() + static_cast<ptrdiff_t>(to * row));
      from = to;
    }
  }
  for (uint32_t& cell : next_) cell = renumbered[cell] * row_;
  for (int c = 0; c < 256; ++c) root_stays_[c] = next_[class_of_[c]] == 0;
}

void WordMarks::record(uint32_t cell, std::string_view text, size_t end, uint64_t* found) const {
  const uint32_t node = cell / row_;  // here rather than in the walk, which then keeps its offset where it is
  for (uint32_t k = out_begin_[node], e = out_begin_[node + 1]; k < e; ++k) {
    const Out& o = outs_[k];
    const uint64_t mask = uint64_t{1} << (o.bit & 63);
    if (found[o.bit >> 6] & mask) continue;
    if (o.exact != NONE) {
      const std::string& w = exact_[o.exact];
      if (text.substr(end + 1 - w.size(), w.size()) != w) continue;
    }
    found[o.bit >> 6] |= mask;
  }
}

namespace {

// WordMarks' walk of `text`: `record(cell, end)` for every cell at or past `ends_from` (a node that ends a word).
template <typename Record>
void walk_words(std::string_view text, const uint32_t* next, size_t ends_from, const uint8_t* class_of,
                const bool* root_stays, Record&& record) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* p = begin;
  // Row offsets held at the width of a pointer: the step adds the class without widening the offset first.
  size_t cur = 0;
  // One step: a word ends seldom; the root is looked for once every eight bytes, to skip the bytes that leave
  // it where it is.
  const auto step = [&](size_t k) {
    cur = next[cur + class_of[p[k]]];
    if (cur >= ends_from) [[unlikely]] {
      // Copied here, not before the test: left to itself the compiler copies the offset on every byte.
      size_t cell = cur;
      asm("" : "+r"(cell));
      record(static_cast<uint32_t>(cell), static_cast<size_t>(p - begin) + k);
    }
  };
  constexpr ptrdiff_t BLOCK = 8;
  for (;;) {
    if (cur == 0) {
      // Four bytes a test of the end: most runs at the root are short, and a byte costs a load and a test.
      while (end - p >= 4) {
        if (!root_stays[p[0]]) goto left_root;
        if (!root_stays[p[1]]) { p += 1; goto left_root; }
        if (!root_stays[p[2]]) { p += 2; goto left_root; }
        if (!root_stays[p[3]]) { p += 3; goto left_root; }
        p += 4;
      }
      while (p != end && root_stays[*p]) ++p;
      if (p == end) return;
    }
  left_root:
    if (end - p < BLOCK) {
      for (size_t k = 0, left = static_cast<size_t>(end - p); k < left; ++k) step(k);
      return;
    }
    const auto* const last_block = end - BLOCK;
    do {
      step(0);
      step(1);
      step(2);
      step(3);
      step(4);
      step(5);
      step(6);
      step(7);
      p += BLOCK;
    } while (cur != 0 && p <= last_block);
  }
}

}  // namespace

void WordMarks::mark(std::string_view text, uint64_t* found) const {
  const auto record_at = [&](uint32_t cell, size_t end) { record(cell, text, end, found); };
  walk_words(text, next_.data(), ends_from_, class_of_, root_stays_, record_at);
  for (const Single& s : singles_) {
    if (text.empty()) break;
    const bool held = std::memchr(text.data(), s.byte, text.size()) != nullptr ||
                      (s.either_case && std::memchr(text.data(), s.byte - 'a' + 'A', text.size()) != nullptr);
    if (held) found[s.bit >> 6] |= uint64_t{1} << (s.bit & 63);
  }
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace mossglint::core::utils
