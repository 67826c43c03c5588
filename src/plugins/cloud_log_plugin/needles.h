// Presence of up to 64 fixed needles (each at least two bytes) in one forward pass. A window as long as the shortest
// needle slides over the text; the byte pair at its end says how far it may move before a needle could end there,
// so ordinary text is passed over a few bytes at a time. Built once (a function-local static) and shared between
// threads. Byte-exact: lower-case the text for a case-blind test.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mossglint::plugins::cloud_log_plugin {

class NeedleScanner {
 public:
  explicit NeedleScanner(std::span<const std::string_view> needles);
  // Bit i set when needle i occurs. With `groups` (masks of needle bits), the scan stops once every group has
  // a hit, so later needles of a group already seen may be missing from the result.
  uint64_t found(std::string_view text, std::span<const uint64_t> groups = {}) const;

 private:
  static constexpr size_t BUCKETS = 2048;  // byte pairs, hashed
  static size_t bucket(uint8_t a, uint8_t b) { return ((static_cast<size_t>(a) << 3) ^ b) & (BUCKETS - 1); }

  std::vector<std::string_view> needles_;
  size_t window_ = 0;                       // the shortest needle's length
  std::array<uint8_t, BUCKETS> shift_{};    // least move from a window ending in the pair to a needle's window end
  std::array<uint64_t, BUCKETS> ending_{};  // needles whose window ends in the pair
};

}  // namespace mossglint::plugins::cloud_log_plugin
