// Presence of up to 64 fixed needles (each at least two bytes) in one forward pass: a table of the needles'
// first two bytes skips most positions, so ordinary text costs about one table look-up per byte. Built once
// (a function-local static) and shared between threads. Byte-exact: lower-case the text for a case-blind test.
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
  std::vector<std::string_view> needles_;
  std::array<uint64_t, 1024> pairs_{};             // bit (b0 << 8 | b1) of every needle start
  std::array<std::vector<uint8_t>, 256> by_first_;  // needle indexes by first byte
};

}  // namespace mossglint::plugins::cloud_log_plugin
