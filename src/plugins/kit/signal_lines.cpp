/*
 * Keeps each distinct line once, in first-seen order, in lines_, while index_ maps the line's text
 * to its position there, so a repeat only raises that line's count.
 */
#include "plugins/kit/signal_lines.h"

#include "core/utils/saturating.h"

namespace mossglint::plugins::kit {

void DistinctLines::add(std::string_view line) {
  auto [it, added] = index_.try_emplace(std::string(line), lines_.size());
  if (added) {
    lines_.emplace_back(std::string(line), 1);
  } else {
    core::utils::saturating_inc(lines_[it->second].second);
  }
}

void DistinctLines::append_to(std::string& out) const {
  for (const auto& [line, n] : lines_) {
    out.append(line);
    // A line added three times is written as "line [x3]".
    if (n > 1) out.append(" [x").append(std::to_string(n)).push_back(']');
    out.push_back('\n');
  }
}

void DistinctLines::append_to(std::vector<std::string>& out) const {
  for (const auto& [line, n] : lines_) {
    out.push_back(line);
    if (n > 1) out.back().append(" [x").append(std::to_string(n)).push_back(']');
  }
}

}  // namespace mossglint::plugins::kit
