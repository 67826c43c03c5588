// What the stack-trace plugins (Java, Python) share: their detection cues and the notes they write into their
// folded traces, in one wording:
// - jvm_trace_confidence, holds_python_traceback: the cues of each kind of trace; holds_stack_trace, either,
//   for plugins that must leave such a slice to them (a lone "\r" in a trace ends a line, it redraws none).
// - FrameFold: a trace's frames past the first `shown` become one "[STACK] N frames (first S shown, M omitted)"
//   line where the first left-out frame stood, N being that trace's frame count.
// - exception_summary: "[SUMMARY] N exceptions: c1 Name1, c2 Name2, ...", most frequent first, ties by name.
// Plain values over a LineList pass; safe on any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/text_slicer/types.h"
#include "plugins/kit/marker_lines.h"

namespace mossglint::plugins::kit {

// 0.9 when the text has "at " and ".java:" or ".kt:"; else 0.95 with "Exception in thread" or "Caused by:";
// else none.
std::optional<float> jvm_trace_confidence(std::string_view text);
// True for a text with a traceback header or `.py", line `.
bool holds_python_traceback(std::string_view text);
bool holds_stack_trace(std::string_view text);
// The same for a slice, from its one keyword pass.
std::optional<float> jvm_trace_confidence(const core::text_slicer::Slice& slice);
bool holds_python_traceback(const core::text_slicer::Slice& slice);
bool holds_stack_trace(const core::text_slicer::Slice& slice);

class FrameFold {
 public:
  FrameFold(LineList& out, size_t shown) : out_(out), shown_(shown) {}

  // A frame line of the open trace: added while within the first `shown`; the first one past them leaves the
  // note's slot, the rest are counted only.
  void frame(std::string_view line);
  // Ends the open trace: the note written when frames were left out, and the count started again.
  void close();

 private:
  LineList& out_;
  size_t shown_;
  size_t frames_ = 0;
  std::optional<size_t> note_;
};

// The census line of `total` exceptions; `counts` maps each name to its count.
std::string exception_summary(const std::map<std::string_view, size_t>& counts, size_t total);

}  // namespace mossglint::plugins::kit
