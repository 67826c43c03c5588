#include "core/utils/error_signal.h"

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "core/utils/text.h"

namespace mossglint::core::utils {
namespace {

// The words: ERROR_SIGNAL_WORDS (the header), each tested by word_starts_at.
constexpr size_t SHORTEST = 5;  // "error", "fatal", "panic"

// The two bytes that end each word's first SHORTEST bytes ("err|or", "exc|ep", "fai|le", "fai|lu", "fat|al",
// "pan|ic", "tra|ce"), lower case: every occurrence of a word has one of these pairs three bytes after its start.
bool is_end_pair(uint8_t a, uint8_t b) {
  a |= 0x20;
  b |= 0x20;
  return (a == 'o' && b == 'r') || (a == 'e' && b == 'p') || (a == 'l' && (b == 'e' || b == 'u')) ||
         (a == 'a' && b == 'l') || (a == 'i' && b == 'c') || (a == 'c' && b == 'e');
}

// `word` (lower case) at `p`, in any ASCII case: OR-ing 0x20 maps only 'A'..'Z' onto the lower-case letters.
bool word_at(const char* p, size_t left, std::string_view word) {
  if (left < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if ((static_cast<uint8_t>(p[k]) | 0x20) != static_cast<uint8_t>(word[k])) return false;
  return true;
}

bool word_starts_at(const char* p, size_t left) {
  switch (static_cast<uint8_t>(p[0]) | 0x20) {
    case 'e': return word_at(p, left, "error") || word_at(p, left, "exception");
    case 'f': return word_at(p, left, "failed") || word_at(p, left, "failure") || word_at(p, left, "fatal");
    case 'p': return word_at(p, left, "panic");
    case 't': return word_at(p, left, "traceback");
    default: return false;
  }
}

}  // namespace

size_t find_error_signal(std::string_view text, size_t from) {
  const char* s = text.data();
  const size_t n = text.size();
  if (from >= n || n - from < SHORTEST) return std::string_view::npos;
  constexpr size_t BACK = SHORTEST - 2;  // from an end pair back to its word's start
  size_t p = from + BACK;                // the first place an end pair can stand
  // Sixteen places at a time: the byte at p + k is compared with the one its word starts with three places before
  // ("e" before "o" and "e", "f" before "l" and "a", "p" before "i", "t" before "c": "err|o|r", "exc|e|ption",
  // "fai|l|ed", "fat|a|l", "pan|i|c", "tra|c|eback"), ASCII case folded by OR 0x20 (which maps only 'A'..'Z' onto
  // lower-case letters); the few places that match are tested word by word.
  const __m128i fold = _mm_set1_epi8(0x20);
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  for (; p + 17 <= n; p += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p)), fold);
    const __m128i c = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p - BACK)), fold);
    __m128i hit = _mm_and_si128(eq(c, 'e'), _mm_or_si128(eq(a, 'o'), eq(a, 'e')));
    hit = _mm_or_si128(hit, _mm_and_si128(eq(c, 'f'), _mm_or_si128(eq(a, 'l'), eq(a, 'a'))));
    hit = _mm_or_si128(hit, _mm_and_si128(eq(c, 'p'), eq(a, 'i')));
    hit = _mm_or_si128(hit, _mm_and_si128(eq(c, 't'), eq(a, 'c')));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
      const size_t start = p + static_cast<size_t>(__builtin_ctz(mask)) - BACK;
      if (word_starts_at(s + start, n - start)) return start;
    }
  }
  for (; p + 1 < n; ++p) {
    if (!is_end_pair(static_cast<uint8_t>(s[p]), static_cast<uint8_t>(s[p + 1]))) continue;
    if (word_starts_at(s + p - BACK, n - p + BACK)) return p - BACK;
  }
  return std::string_view::npos;
}

bool carries_error_signal(std::string_view line) { return find_error_signal(line) != std::string_view::npos; }

void append_letters_and_digits(std::string_view text, std::string& out) {
  static constexpr auto ALNUM = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 128; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return t;
  }();
  const size_t at = out.size();
  out.resize(at + text.size());  // never more than the text's own bytes
  char* w = out.data() + at;
  for (size_t i = 0; i < text.size();) {
    // Eight ASCII bytes at once, each written and kept by table: no branch a byte.
    if (text.size() - i >= 8) {
      uint64_t eight;
      std::memcpy(&eight, text.data() + i, sizeof eight);
      if ((eight & 0x8080808080808080ULL) == 0) {
        for (size_t k = 0; k < 8; ++k) {
          const unsigned char b = static_cast<unsigned char>(text[i + k]);
          *w = static_cast<char>(b);
          w += ALNUM[b];
        }
        i += 8;
        continue;
      }
    }
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      *w = static_cast<char>(b);
      w += ALNUM[b];
      ++i;
      continue;
    }
    size_t len = 1;
    const char32_t c = decode_utf8(text, i, &len);
    if (c != 0xFFFD && (is_letter(c) || is_number(c))) {
      std::memcpy(w, text.data() + i, len);
      w += len;
    }
    i += len;
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

}  // namespace mossglint::core::utils
