// The line counts of a unified-diff hunk, read from its header and spent line by line, so that a blank context
// line (" ", or an empty line where git suppresses the blank) stays inside its hunk. Shared by the slicer, the
// parallel chunk cut and the version-control back ends, which must all agree on where a hunk ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mossglint::core::utils {

class HunkCounts {
 public:
  // Combined diffs ("@@@ -a,b -c,d +e,f @@@") of up to this many parents are counted; more are not hunks here.
  static constexpr size_t MAX_PARENTS = 7;

  // Whether `line` could open a hunk: two '@' first. One byte test, for the callers' hot loops.
  static bool may_be_header(std::string_view line) {
    return line.size() >= 9 && line[0] == '@' && line[1] == '@';
  }
  // Opens a hunk at a header "@@ -a[,b] +c[,d] @@" (or its combined form, one "-" range per parent and as
  // many '@' as parents plus one on each side); false, and nothing open, for any other line.
  bool start(std::string_view header);
  // Whether `line` (line end removed) is the next line of the open hunk: it fits the counts still left and
  // each of its first columns is " ", "+" or "-" (an empty or shorter line reads as blank columns), or it
  // starts with "\" ("\ No newline at end of file"). A line that is not ends the hunk, and so does the last
  // line the counts announce.
  // A "~" line makes the hunk a word diff in porcelain form ("git diff --word-diff=porcelain"): its " ", "+" and
  // "-" lines are pieces of a line and each "~" ends one. A line with a common piece (or with both a removed and
  // an added one) is a line of both sides, a line of "-" pieces only of the old side, any other of the new; the
  // hunk ends with the "~" that spends both counts.
  bool take(std::string_view line);
  bool open() const { return open_; }
  // Open with lines still announced.
  bool expects_more() const { return open_ && !spent(); }
  void close() { open_ = false; }
  // Number of columns a body line starts with (1 for a plain unified diff).
  size_t columns() const { return parents_; }
  // The counts as text (digits and commas; empty when no hunk is open), for a reader that goes on in another text.
  std::string save() const;
  static HunkCounts restore(std::string_view saved);

 private:
  bool spent() const;
  bool take_word_diff(std::string_view line);
  bool open_ = false;
  uint8_t parents_ = 0;
  uint32_t new_left_ = 0;
  std::array<uint32_t, MAX_PARENTS> old_left_{};
  // A word diff: the lines of both sides still announced, and the pieces of the line under way.
  bool word_diff_ = false;
  uint64_t sides_left_ = 0;
  uint32_t old_count_ = 0, new_count_ = 0;  // the header's
  bool common_piece_ = false, removed_piece_ = false, added_piece_ = false;
};

// Whether `line` may stand in a diff's file header between its "diff" line and its first hunk header.
bool file_header_like(std::string_view line);

// The file headers of a diff read line by line, in order: a "diff" line, the header lines after it, or a
// "--- " line whose next line is "+++ ", and the "+++ " after it. The parallel road keeps such lines as text:
// a line reference in their place cuts the header off its "diff --git" line or its hunks.
class FileHeaderLines {
 public:
  // Whether `line` (line end removed) is part of a file header; `next()` gives the line after it (or an empty
  // view), asked for only after a "--- " line outside a header.
  template <typename Next>
  bool take(std::string_view line, Next&& next) {
    if (line.starts_with("diff ")) return open_ = true;
    if (open_ && file_header_like(line)) {
      open_ = !line.starts_with("+++ ");
      return true;
    }
    open_ = line.starts_with("--- ") && std::string_view(next()).starts_with("+++ ");
    return open_;
  }

 private:
  bool open_ = false;
};

}  // namespace mossglint::core::utils
