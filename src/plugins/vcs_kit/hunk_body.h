// Diff hunk bodies, told line by line the same way by the back ends and by the plugin's compact passes, so that
// no step rewrites a line of a hunk.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/utils/hunk_counts.h"

namespace mossglint::plugins::vcs_kit {

// A hunk header: "@@ " or, in a combined diff, "@@@ " (one more '@' per further parent) first.
bool is_hunk_header(std::string_view line);

// A report of git's whitespace check ("git diff --check", and the pre-commit hook that runs it):
// "<path>:<line>: " and a problem git quotes the diff line of ("trailing whitespace.", "space before tab in
// indent.", "indent with spaces.", "tab in indent.", "leftover conflict marker").
bool is_whitespace_check_report(std::string_view line);

// The body of a unified-diff hunk, from its "@@ -a,b +c,d @@" line on: with the line counts read (combined
// "@@@" headers included), exactly the lines the hunk holds; otherwise every following line that starts with
// " ", "+" or "-". A body line is a body line whatever its text ("-- comment", "+++x", " diff --git ...",
// "-----------"), and so is a "~" line of a word diff in porcelain form (the counts read it). The line a
// whitespace check report quotes ("+" or "-" first, right after the report) is a body line of its own.
class HunkBody {
 public:
  // Opens a hunk at its header line.
  void start(std::string_view header);
  void close() { open_ = false; }
  bool open() const { return open_; }
  // Whether the header's line counts were read.
  bool counted() const { return counted_; }
  // Whether `line` (as written, line end removed; an empty line counts as blank context) belongs to the open
  // hunk, or is the line a check report just before it quotes; a line that does not ends the hunk.
  bool take(std::string_view line);

 private:
  bool take_open(std::string_view line);

  bool open_ = false, counted_ = false;
  bool quote_ = false;      // the line before was a whitespace check report
  core::utils::HunkCounts counts_;
};

enum class HunkLine : uint8_t {
  Other,   // no hunk line
  Header,  // opens a hunk
  Body,    // a line of the open hunk
};

// The hunks of any diff form the tools write, read line by line (line end removed):
// - unified: "@@ -a,b +c,d @@" (or combined "@@@ ... @@@") and the lines its counts announce (HunkBody);
// - Darcs: "hunk ./path 12" and the "-" and "+" lines after it, all at one indentation (four blanks in a
//   verbose log);
// - normal (CVS's default): "2c2", "4a5,6", "7,8d6" and the "< " and "> " lines its ranges announce, with the
//   "---" between the old and the new lines of a change.
class HunkLines {
 public:
  HunkLine take(std::string_view line);
  // Whether a hunk is open (its next line may be a body line).
  bool open() const { return unified_.open() || darcs_open_ || normal_open_; }

 private:
  bool take_darcs(std::string_view line);
  bool take_normal(std::string_view line);
  bool start_darcs(std::string_view line);
  bool start_normal(std::string_view line);

  HunkBody unified_;
  static constexpr size_t NO_INDENT = static_cast<size_t>(-1);
  bool darcs_open_ = false;
  size_t darcs_indent_ = NO_INDENT;  // of the hunk's body lines, set by the first
  char darcs_indent_char_ = ' ';
  bool normal_open_ = false, normal_separator_ = false;  // the "---" of a change is still to come
  uint32_t normal_old_ = 0, normal_new_ = 0;
};

}  // namespace mossglint::plugins::vcs_kit
