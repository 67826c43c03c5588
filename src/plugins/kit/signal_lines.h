// Error-signal lines that a summarising log plugin keeps as written beside its summary, so a reader still finds
// every distinct failure line (its time included) after the rest of the log was folded away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugins/kit/error_words.h"

namespace mossglint::plugins::kit {

// Distinct lines in first-seen order, each with its count.
class DistinctLines {
 public:
  void add(std::string_view line);
  bool empty() const { return lines_.empty(); }
  size_t size() const { return lines_.size(); }
  // Each line followed by a line feed; a line seen N > 1 times ends in " [xN]".
  void append_to(std::string& out) const;
  void append_to(std::vector<std::string>& out) const;

 private:
  std::vector<std::pair<std::string, uint64_t>> lines_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace mossglint::plugins::kit
