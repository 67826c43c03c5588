#include "core/terminal/outputs.h"

#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

// The flags byte that opens a saved reading; the session's own state follows it.
constexpr unsigned PRINTING = 1, STARTED = 2, STRICT = 4, COMMAND = 8, PRINTS = 16, PATCHES = 32, MARKDOWN = 64,
                   AWAITING_KIND = 128;

// A print behind a loose prompt ("# cat x"): it opens a print as a strict one does, though such a line ends no
// output (a printed file holds "# " comments and "> " quotes).
bool loose_print(std::string_view line) {
  if (line.size() < 3 || (line[0] != '#' && line[0] != '%' && line[0] != '>') || line[1] != ' ') return false;
  const CommandLine command = read_command_line(line);
  return !command.strict && command.kind.prints;
}

unsigned flags_of(std::string_view saved) { return saved.empty() ? 0 : static_cast<unsigned char>(saved[0]); }

}  // namespace

OutputReader::Step OutputReader::take(std::string_view line) {
  Step step;
  step.in_hunk = hunk_.open() && hunk_.take(line);
  step.blank = !step.in_hunk && utils::trim(line).empty();
  // A blank context line inside a hunk's announced counts is part of the hunk, not a paragraph break.
  if (!step.in_hunk && (!step.blank || session_.pending())) {
    const Session::Line read = session_.take(line);
    step.read = true;
    step.opens = read.ends_output();
    step.typed = read.kind == Session::Kind::Continuation || read.kind == Session::Kind::Body;
    step.body = read.kind == Session::Kind::Body;
    if (step.opens) {
      printing_ = false;
      started_ = false;
      opened_any_ = true;
      command_ = CommandLine{true, true, {}};
      awaiting_kind_ = true;
    } else if (read.kind == Session::Kind::Prompt) {
      awaiting_kind_ = false;  // a runner's echoed command, inside its log: not this output's
    }
    if (read.complete && awaiting_kind_) {
      command_.kind = session_.kind();
      awaiting_kind_ = false;
    }
    if (read.complete && (session_.kind().prints || session_.kind().patches)) {
      printing_ = true;
    } else if (read.kind == Session::Kind::Output && !printing_) {
      const bool bare = bare_patch_list(line);
      printing_ = bare || loose_print(line);
      // A bare list before any prompt that prints a Markdown file: its fences are the file's.
      if (bare && !command_.command) session_.take_bare_print(line);
    }
  } else {
    session_.pass();
  }
  if (!step.in_hunk && utils::HunkCounts::may_be_header(line)) hunk_.start(line);
  step.continues = started_ && !step.opens;
  started_ = true;
  return step;
}

std::string OutputReader::save() const {
  const unsigned flags = (printing_ ? PRINTING : 0) | (started_ ? STARTED : 0) | (command_.strict ? STRICT : 0) |
                         (command_.command ? COMMAND : 0) | (command_.kind.prints ? PRINTS : 0) |
                         (command_.kind.patches ? PATCHES : 0) | (command_.kind.markdown ? MARKDOWN : 0) |
                         (awaiting_kind_ ? AWAITING_KIND : 0);
  std::string out(1, static_cast<char>(flags));
  out.append(session_.save());
  return out;
}

void OutputReader::restore(std::string_view saved) {
  const unsigned flags = flags_of(saved);
  printing_ = (flags & PRINTING) != 0;
  started_ = (flags & STARTED) != 0;
  command_ = CommandLine{(flags & STRICT) != 0, (flags & COMMAND) != 0,
                         CommandKind{(flags & PRINTS) != 0, (flags & PATCHES) != 0, (flags & MARKDOWN) != 0}};
  awaiting_kind_ = (flags & AWAITING_KIND) != 0;
  session_.restore(saved.empty() ? saved : saved.substr(1));
  opened_any_ = false;
}

bool OutputReader::reads_as_fresh(std::string_view saved) { return saved.size() <= 1; }

std::string OutputReader::after(std::string_view before) const {
  if (opened_any_) return save();
  // No output opened: the one `before` had goes on, and what a bare or loose print line opened in it stays open.
  const unsigned kept = flags_of(before) & ~PRINTING;
  const unsigned flags = kept | ((flags_of(before) | (printing_ ? PRINTING : 0)) & PRINTING) | (started_ ? STARTED : 0);
  std::string out(1, static_cast<char>(flags));
  out.append(session_.save());
  return out;
}

}  // namespace mossglint::core::terminal
