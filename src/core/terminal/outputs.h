// A text's outputs read line by line, as the slicer cuts them: an output is a prompt line with a command in a strict
// form (its continuation and heredoc lines after it) and what follows up to the next such line; the text before the
// first one is an output without a command. A line of an open diff hunk is a file's text ("+$ cat x" in a patched
// test); every other line goes through the session (session.h), which tells where an output starts, which lines are
// typed and which a printed Markdown file's fence holds.
// An output's reading is decided at its command line and kept for each of its lines, however a slicer or a chunk cut
// divides them: its command line (strict prompt, command, what it prints: read_command_line's answer for it) and
// whether its lines are printed material (what a print or patch command wrote, or what a bare "git log -p" or a loose
// "# cat x" line opened). The whole state goes with a text that continues this one (save, restore), so a reader over
// the continuing text reads it as the whole text would be read.
// A `script` recording (from its "Script started on " line to its "Script done on " line) holds a session of its own:
// its prompts open its outputs, and after its last line the output that held it goes on ("./show.sh; cat x.patch"
// printing a recording, then the patch).
// Cost: a few byte tests a line outside a command, a hunk or a printed Markdown file. One thread uses a reader at a
// time.
#pragma once

#include <string>
#include <string_view>

#include "core/terminal/session.h"
#include "core/utils/hunk_counts.h"

namespace mossglint::core::terminal {

class OutputReader {
 public:
  struct Step {
    bool blank = false;      // blank, and in no hunk
    bool in_hunk = false;    // a line of a diff hunk whose header came before it
    bool read = false;       // the session read the line (the fields below are its answer; a line it passed over,
                             // blank or in a hunk, is none of them)
    bool opens = false;      // the first line of an output: the one before has ended
    bool typed = false;      // a continuation or heredoc body line: the user's text
    bool body = false;       // a heredoc body's line
    bool continues = false;  // a line of an output whose first line came before it
  };

  // Every line, in order, without its line end.
  Step take(std::string_view line);

  // The output under way: its command line (none before the first prompt), and whether its lines are printed.
  const CommandLine& command() const { return command_; }
  bool printing() const { return printing_; }
  // Whether `line`, taken next, belongs to a diff hunk: a hunk header, or any line while the lines its header
  // announced are still coming.
  bool hunk_line(std::string_view line) const {
    return hunk_.expects_more() || (utils::HunkCounts::may_be_header(line) && utils::HunkCounts().start(line));
  }
  // The first line taken next continues `hunk`, whose header came before this reader's text.
  void continue_hunk(const utils::HunkCounts& hunk) { hunk_ = hunk; }
  const utils::HunkCounts& hunk() const { return hunk_; }

  // The reading at this point, for a reader over a text that continues this one (the diff hunk aside, which goes
  // with continue_hunk); restore starts from it.
  std::string save() const;
  void restore(std::string_view saved);
  // Whether a saved reading reads the next lines as a fresh reader would (no command under way, no heredoc body, no
  // printed Markdown file): the lines after such a reading are read alike whatever output is under way.
  static bool reads_as_fresh(std::string_view saved);
  // The reading after this reader's text, read from a fresh start, when the text continues one whose reading is
  // `before` (reads_as_fresh): this reader's, or, when no line opened an output, the output `before` had under way.
  std::string after(std::string_view before) const;

 private:
  Session session_;  // strict forms, heredoc bodies read as the command's
  utils::HunkCounts hunk_;
  CommandLine command_;
  bool printing_ = false;
  bool started_ = false;  // a line of the output under way was taken
  bool awaiting_kind_ = false;  // the output's command goes on over continuation lines
  bool opened_any_ = false;     // a line opened an output since the reader was made or restored
  // Inside a `script` recording: the reading before its first line (saved), and whether an output had opened in
  // this reader's text by then.
  bool recording_ = false;
  std::string outer_;
  bool outer_opened_ = false;

  std::string saved(unsigned flags, std::string_view outer) const;
};

}  // namespace mossglint::core::terminal
