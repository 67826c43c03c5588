// Unified-diff hunk bodies, counted the same way by the back ends and by the plugin's compact passes.
#pragma once

#include <string_view>

namespace mossglint::plugins::vcs_kit {

// The body of a unified-diff hunk, from its "@@ -a,b +c,d @@" line on: with the line counts read, exactly the
// lines the hunk holds; otherwise every following line that starts with " ", "+" or "-". A body line is a body
// line whatever its text ("-- comment", "+++x", " diff --git ...", "-----------").
class HunkBody {
 public:
  // Opens a hunk at its header line.
  void start(std::string_view header);
  void close() { open_ = false; }
  bool open() const { return open_; }
  // Whether `line` (as written, line end removed; an empty line counts as blank context) belongs to the open
  // hunk; a line that does not ends it.
  bool take(std::string_view line);

 private:
  bool open_ = false, counted_ = false;
  long old_left_ = 0, new_left_ = 0;
};

}  // namespace mossglint::plugins::vcs_kit
