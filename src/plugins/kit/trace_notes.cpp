/*
 * Finds JVM-style and Python stack traces by fixed cue strings, either from a slice's keyword
 * matches or by direct searches of plain text, and writes the note lines the trace plugins share.
 * FrameFold counts one trace's frames into a LineList. frame copies the first `shown` frames and
 * reserves a slot at the first frame past them. close fills that slot and resets the count, so
 * close must follow each trace. exception_summary ranks name counts into one line.
 */
#include "plugins/kit/trace_notes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/utils/text.h"

namespace mossglint::plugins::kit {

using core::utils::contains;

namespace {

constexpr std::string_view JVM_FILE_CUES[] = {".java:", ".kt:"};
constexpr std::string_view JVM_HEAD_CUES[] = {"Exception in thread", "Caused by:"};
constexpr std::string_view PYTHON_TRACE_CUES[] = {"Traceback (most recent call last):", ".py\", line "};

using core::text_slicer::DetectWords;
const DetectWords JVM_AT(DetectWords::Case::Exact, {"at "});
const DetectWords JVM_FILES(DetectWords::Case::Exact, JVM_FILE_CUES);
const DetectWords JVM_HEADS(DetectWords::Case::Exact, JVM_HEAD_CUES);
const DetectWords PYTHON_CUES(DetectWords::Case::Exact, PYTHON_TRACE_CUES);

}  // namespace

std::optional<float> jvm_trace_confidence(const core::text_slicer::Slice& slice) {
  // The frame test comes before the header test, so a slice with frames and a header scores 0.9,
  // not 0.95.
  if (slice.found(JVM_AT) && slice.found(JVM_FILES)) return 0.9f;
  if (slice.found(JVM_HEADS)) return 0.95f;
  return std::nullopt;
}

bool holds_python_traceback(const core::text_slicer::Slice& slice) { return slice.found(PYTHON_CUES); }

bool holds_stack_trace(const core::text_slicer::Slice& slice) {
  return jvm_trace_confidence(slice).has_value() || holds_python_traceback(slice);
}

// A text that is no slice: a few searches of its own.
std::optional<float> jvm_trace_confidence(std::string_view text) {
  if (contains(text, "at ") && core::utils::contains_any(text, JVM_FILE_CUES)) return 0.9f;
  if (core::utils::contains_any(text, JVM_HEAD_CUES)) return 0.95f;
  return std::nullopt;
}

bool holds_python_traceback(std::string_view text) { return core::utils::contains_any(text, PYTHON_TRACE_CUES); }

bool holds_stack_trace(std::string_view text) {
  return jvm_trace_confidence(text).has_value() || holds_python_traceback(text);
}

void FrameFold::frame(std::string_view line) {
  ++frames_;
  // With shown = 3, frames 1 to 3 are added, frame 4 reserves the note's slot, and frame 5 onwards
  // is only counted.
  if (frames_ <= shown_)
    out_.add(line);
  else if (frames_ == shown_ + 1)
    note_ = out_.add_slot();
}

void FrameFold::close() {
  // A slot exists only if frames exceeded `shown`. For 10 frames with shown 3 the note reads "10
  // frames (first 3 shown, 7 omitted)".
  if (note_) {
    out_.fill(*note_, "[STACK] " + std::to_string(frames_) + " frames (first " + std::to_string(shown_) +
                          " shown, " + std::to_string(frames_ - shown_) + " omitted)");
    note_.reset();
  }
  frames_ = 0;
}

std::string exception_summary(const std::map<std::string_view, size_t>& counts, size_t total) {
  std::vector<std::pair<std::string_view, size_t>> ranked(counts.begin(), counts.end());
  // The sort is stable over the map's name order, so equal counts stay sorted by name.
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
