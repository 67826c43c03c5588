// The notes the stack-trace plugins (Java, Python) write into their folded traces, in one wording:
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

#include "plugins/kit/marker_lines.h"

namespace mossglint::plugins::kit {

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
