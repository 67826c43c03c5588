#include "plugins/kit/trace_notes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/utils/text.h"

namespace mossglint::plugins::kit {

using core::utils::contains;

std::optional<float> jvm_trace_confidence(std::string_view text) {
  if (contains(text, "at ") && (contains(text, ".java:") || contains(text, ".kt:"))) return 0.9f;
  if (contains(text, "Exception in thread") || contains(text, "Caused by:")) return 0.95f;
  return std::nullopt;
}

bool holds_python_traceback(std::string_view text) {
  return contains(text, "Traceback (most recent call last):") || contains(text, ".py\", line ");
}

bool holds_stack_trace(std::string_view text) {
  return jvm_trace_confidence(text).has_value() || holds_python_traceback(text);
}

void FrameFold::frame(std::string_view line) {
  ++frames_;
  if (frames_ <= shown_)
    out_.add(line);
  else if (frames_ == shown_ + 1)
    note_ = out_.add_slot();
}

void FrameFold::close() {
  if (note_) {
    out_.fill(*note_, "[STACK] " + std::to_string(frames_) + " frames (first " + std::to_string(shown_) +
                          " shown, " + std::to_string(frames_ - shown_) + " omitted)");
    note_.reset();
  }
  frames_ = 0;
}

std::string exception_summary(const std::map<std::string_view, size_t>& counts, size_t total) {
  std::vector<std::pair<std::string_view, size_t>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string summary = "[SUMMARY] " + std::to_string(total) + " exceptions: ";
  for (size_t i = 0; i < ranked.size(); ++i) {
    if (i > 0) summary += ", ";
    summary += std::to_string(ranked[i].second);
    summary += ' ';
    summary.append(ranked[i].first);
  }
  return summary;
}

}  // namespace mossglint::plugins::kit
