/*
 * Reports which of up to 64 byte strings occur in a text, as a bitmask with one bit per needle.
 * The constructor fills two tables indexed by hashed byte pairs taken from each needle's first
 * window_ bytes. found reads those tables to skip ahead, then confirms each candidate by a full
 * comparison.
 */
#include "plugins/cloud_log_plugin/needles.h"

#include <algorithm>
#include <bit>

namespace mossglint::plugins::cloud_log_plugin {

NeedleScanner::NeedleScanner(std::span<const std::string_view> needles)
    : needles_(needles.begin(), needles.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(needles.size(), 64))) {
  if (needles_.empty()) return;
  window_ = needles_.front().size();
  for (std::string_view n : needles_) window_ = std::min(window_, n.size());
  // A pair found nowhere in a needle's window moves the window past it; one ending a needle's window stops it.
  shift_.fill(static_cast<uint8_t>(std::min<size_t>(window_ - 1, 255)));
  for (size_t i = 0; i < needles_.size(); ++i) {
    const std::string_view w = needles_[i].substr(0, window_);
    for (size_t q = 1; q < window_; ++q) {
      const size_t h = bucket(static_cast<uint8_t>(w[q - 1]), static_cast<uint8_t>(w[q]));
      // Two pairs that share a bucket keep the smaller shift, so a collision only slows the scan
      // and never skips a match. Example: needle "fail" with window 4 gives fa 2, ai 1, il 0.
      shift_[h] = static_cast<uint8_t>(std::min<size_t>(shift_[h], window_ - 1 - q));
    }
    ending_[bucket(static_cast<uint8_t>(w[window_ - 2]), static_cast<uint8_t>(w[window_ - 1]))] |= uint64_t{1} << i;
  }
}

uint64_t NeedleScanner::found(std::string_view text, std::span<const uint64_t> groups) const {
  auto all_groups_hit = [&](uint64_t hits) {
    for (uint64_t g : groups)
      if ((hits & g) == 0) return false;
    return true;
  };
  uint64_t hits = 0;
  if (window_ < 2 || text.size() < window_) return hits;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  for (size_t end = window_ - 1; end < n;) {
    const size_t h = bucket(p[end - 1], p[end]);
    if (const size_t s = shift_[h]; s != 0) {
      end += s;
      continue;
    }
    const size_t start = end + 1 - window_;
    // Needles already hit are masked out, and c &= c - 1 clears the lowest bit, so each candidate
    // is tried once per stop.
    for (uint64_t c = ending_[h] & ~hits; c != 0; c &= c - 1) {
      const int i = std::countr_zero(c);
      const std::string_view needle = needles_[static_cast<size_t>(i)];
      if (n - start >= needle.size() && text.compare(start, needle.size(), needle) == 0) {
        hits |= uint64_t{1} << i;
        if (!groups.empty() && all_groups_hit(hits)) return hits;
      }
    }
    ++end;
  }
  return hits;
}

}  // namespace mossglint::plugins::cloud_log_plugin
