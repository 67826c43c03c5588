// Unified-diff hunk bodies, counted the same way by the back ends and by the plugin's compact passes.
#pragma once

#include <string_view>

#include "core/utils/hunk_counts.h"

namespace mossglint::plugins::vcs_kit {

// A hunk header: "@@ " or, in a combined diff, "@@@ " (one more '@' per further parent) first.
bool is_hunk_header(std::string_view line);

// The body of a unified-diff hunk, from its "@@ -a,b +c,d @@" line on: with the line counts read (combined
// "@@@" headers included), exactly the lines the hunk holds; otherwise every following line that starts with
// " ", "+" or "-". A body line is a body line whatever its text ("-- comment", "+++x", " diff --git ...",
// "-----------").
class HunkBody {
 public:
  // Opens a hunk at its header line.
  void start(std::string_view header);
  void close() { open_ = false; }
  bool open() const { return open_; }
  // Whether `line` (as written, line end removed; an empty line counts as blank context) belongs to the open
  // hunk; a line that does not ends it.
  bool take(std::string_view line);
  // Columns a body line starts with: 1, or one per parent in a combined diff.
  size_t columns() const { return counted_ ? counts_.columns() : 1; }

 private:
  bool open_ = false, counted_ = false;
  core::utils::HunkCounts counts_;
};

}  // namespace mossglint::plugins::vcs_kit
