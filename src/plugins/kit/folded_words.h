// Case-blind search for a word of ASCII letters, eight bytes a step to the places its first letter stands: the
// answer of core::utils::contains_ignore_ascii_case for such a word, at about a fifth of its cost on log lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace mossglint::plugins::kit {

// `word`: ASCII lower-case letters only (setting bit 0x20 folds a byte onto one of them only from that letter
// in either case).
inline bool holds_folded(std::string_view text, std::string_view word) {
  const size_t n = text.size(), m = word.size();
  if (m == 0) return true;
  if (m > n) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto first = static_cast<unsigned char>(word[0]);
  auto matches_at = [&](size_t i) {
    if ((p[i] | 0x20) != first) return false;
    for (size_t k = 1; k < m; ++k)
      if ((p[i + k] | 0x20) != static_cast<unsigned char>(word[k])) return false;
    return true;
  };
  constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
  const size_t starts = n - m + 1;
  size_t i = 0;
  for (; i + 8 <= starts; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t x = (w | ONES * 0x20) ^ (ONES * first);
    if (((x - ONES) & ~x & HIGHS) == 0) continue;  // no byte of the word folds onto the first letter
    for (size_t j = i; j < i + 8; ++j)
      if (matches_at(j)) return true;
  }
  for (; i < starts; ++i)
    if (matches_at(i)) return true;
  return false;
}

}  // namespace mossglint::plugins::kit
