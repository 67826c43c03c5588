/*
 * Keeps a compacted text only if it grows neither in full nor without trailing line ends;
 * otherwise returns a copy of the input.
 */
#include "core/utils/roi.h"

namespace mossglint::core::utils::roi {
namespace {
// Strips trailing "\n"s, then "\r"s: "a\r\n" gives length 1.
size_t trimmed_len(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == '\n') --n;
  while (n > 0 && s[n - 1] == '\r') --n;
  return n;
}
}  // namespace

std::string prefer_non_expanding(std::string_view input, std::string candidate) {
  if (trimmed_len(candidate) <= trimmed_len(input) && candidate.size() <= input.size()) return candidate;
  std::string{}.swap(candidate);
  return std::string(input);
}

}  // namespace mossglint::core::utils::roi
