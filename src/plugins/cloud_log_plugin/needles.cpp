#include "plugins/cloud_log_plugin/needles.h"

namespace mossglint::plugins::cloud_log_plugin {

NeedleScanner::NeedleScanner(std::span<const std::string_view> needles) : needles_(needles.begin(), needles.end()) {
  for (size_t i = 0; i < needles_.size() && i < 64; ++i) {
    auto a = static_cast<uint8_t>(needles_[i][0]);
    auto b = static_cast<uint8_t>(needles_[i][1]);
    size_t pair = static_cast<size_t>(a) << 8 | b;
    pairs_[pair >> 6] |= uint64_t{1} << (pair & 63);
    by_first_[a].push_back(static_cast<uint8_t>(i));
  }
}

uint64_t NeedleScanner::found(std::string_view text, std::span<const uint64_t> groups) const {
  auto all_groups_hit = [&](uint64_t hits) {
    for (uint64_t g : groups)
      if ((hits & g) == 0) return false;
    return true;
  };
  uint64_t hits = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    uint8_t a = p[i];
    size_t pair = static_cast<size_t>(a) << 8 | p[i + 1];
    if ((pairs_[pair >> 6] >> (pair & 63) & 1) == 0) continue;
    for (uint8_t n : by_first_[a]) {
      if (hits >> n & 1) continue;
      std::string_view needle = needles_[n];
      if (text.size() - i < needle.size()) continue;
      std::string_view here = text.substr(i, needle.size());
      if (here == needle) {
        hits |= uint64_t{1} << n;
        if (!groups.empty() && all_groups_hit(hits)) return hits;
      }
    }
  }
  return hits;
}

}  // namespace mossglint::plugins::cloud_log_plugin
