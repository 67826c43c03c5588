#include "core/terminal/outputs.h"

#include "core/terminal/command_checks.h"
#include "core/terminal/drawing.h"
#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

// The two flag bytes that open a saved reading; the session's own state follows them, and inside a recording, the
// session's size before it and the reading before the recording after it.
constexpr unsigned PRINTING = 1, STARTED = 2, STRICT = 4, COMMAND = 8, PRINTS = 16, PATCHES = 32, MARKDOWN = 64,
                   AWAITING_KIND = 128, SEVERAL = 256, RECORDING = 512;
constexpr size_t FLAG_BYTES = 2;

constexpr std::string_view RECORDING_STARTS = "Script started on ", RECORDING_ENDS = "Script done on ";

// A print behind a loose prompt ("# cat x"): it opens a print as a strict one does, though such a line ends no
// output (a printed file holds "# " comments and "> " quotes).
bool loose_print(std::string_view line) {
  if (line.size() < 3 || (line[0] != '#' && line[0] != '%' && line[0] != '>') || line[1] != ' ') return false;
  // A file's comment names no printing command: not read as one. (A loose prompt's command is the line's text from
  // a word's start to its end, unless the line is drawn.)
  if (!needs_drawing(line) && !may_print(line)) return false;
  const CommandLine command = read_command_line(line);
  return !command.strict && command.kind.prints;
}

// utils::trim(line).empty(), without reading past a line's first byte where it is plain ASCII (most lines).
bool blank(std::string_view line) {
  const auto first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
  return (first <= 0x20 || first >= 0x80) && utils::trim_start(line).empty();
}

unsigned flags_of(std::string_view saved) {
  return saved.size() < FLAG_BYTES
             ? 0
             : static_cast<unsigned char>(saved[0]) | static_cast<unsigned>(static_cast<unsigned char>(saved[1])) << 8;
}

// A saved reading's session state, and the reading before its recording (empty outside one).
std::pair<std::string_view, std::string_view> parts_of(std::string_view saved) {
  if (saved.size() <= FLAG_BYTES) return {};
  std::string_view rest = saved.substr(FLAG_BYTES);
  if ((flags_of(saved) & RECORDING) == 0) return {rest, {}};
  size_t size = 0, at = 0;
  for (; at < rest.size() && rest[at] >= '0' && rest[at] <= '9'; ++at) size = size * 10 + static_cast<size_t>(rest[at] - '0');
  rest = rest.substr(std::min(at + 1, rest.size()));
  size = std::min(size, rest.size());
  return {rest.substr(0, size), rest.substr(size)};
}

// The reading `reading` (made from a fresh start) gives where it continues `before`, which reads as fresh, and no
// output opened in it: the output `before` had goes on, and what a bare or loose print line opened in it stays open.
std::string continued(std::string_view before, std::string_view reading) {
  const unsigned was = flags_of(before), now = flags_of(reading);
  const unsigned flags = (was & ~(PRINTING | STARTED | RECORDING)) | ((was | now) & PRINTING) | (now & STARTED);
  std::string out{static_cast<char>(flags & 0xFF), static_cast<char>(flags >> 8)};
  out.append(parts_of(reading).first);
  return out;
}

}  // namespace

OutputReader::Step OutputReader::take(std::string_view line) {
  if (!recording_ && line.starts_with('S') && line.starts_with(RECORDING_STARTS)) {
    outer_ = save();
    outer_opened_ = opened_any_;
    recording_ = true;
  }
  const bool recording_ends = recording_ && line.starts_with(RECORDING_ENDS);
  Step step;
  step.in_hunk = hunk_.open() && hunk_.take(line);
  step.blank = !step.in_hunk && blank(line);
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
  if (recording_ends) {
    // The recorded session has ended: the output that held the recording goes on.
    const std::string outer = std::move(outer_);
    const bool outer_opened = outer_opened_;
    restore(outer);
    started_ = true;
    opened_any_ = outer_opened;  // else the output the text before this one had goes on (after)
  }
  return step;
}

std::string OutputReader::saved(unsigned flags, std::string_view outer) const {
  std::string session = session_.save();
  if (recording_) flags |= RECORDING;
  std::string out{static_cast<char>(flags & 0xFF), static_cast<char>(flags >> 8)};
  if (recording_) out.append(std::to_string(session.size())).push_back('\n');
  out.append(session);
  if (recording_) out.append(outer);
  return out;
}

std::string OutputReader::save() const {
  const unsigned flags = (printing_ ? PRINTING : 0) | (started_ ? STARTED : 0) | (command_.strict ? STRICT : 0) |
                         (command_.command ? COMMAND : 0) | (command_.kind.prints ? PRINTS : 0) |
                         (command_.kind.patches ? PATCHES : 0) | (command_.kind.markdown ? MARKDOWN : 0) |
                         (awaiting_kind_ ? AWAITING_KIND : 0) | (command_.kind.several ? SEVERAL : 0);
  return saved(flags, outer_);
}

void OutputReader::restore(std::string_view saved) {
  const unsigned flags = flags_of(saved);
  printing_ = (flags & PRINTING) != 0;
  started_ = (flags & STARTED) != 0;
  command_ = CommandLine{(flags & STRICT) != 0, (flags & COMMAND) != 0,
                         CommandKind{(flags & PRINTS) != 0, (flags & PATCHES) != 0, (flags & MARKDOWN) != 0}};
  command_.kind.several = (flags & SEVERAL) != 0;
  awaiting_kind_ = (flags & AWAITING_KIND) != 0;
  const auto [session, outer] = parts_of(saved);
  session_.restore(session);
  recording_ = (flags & RECORDING) != 0;
  outer_.assign(outer);
  outer_opened_ = true;  // the reading before the recording is whole
  opened_any_ = false;
}

bool OutputReader::reads_as_fresh(std::string_view saved) { return saved.size() <= FLAG_BYTES; }

std::string OutputReader::after(std::string_view before) const {
  // A recording that opened before any output did here was held by the output `before` had.
  const std::string outer = recording_ && !outer_opened_ ? continued(before, outer_) : outer_;
  if (opened_any_) return recording_ ? saved(flags_of(save()) & ~RECORDING, outer) : save();
  // No output opened: the one `before` had goes on.
  const std::string reading = continued(before, save());
  return recording_ ? saved(flags_of(reading), outer) : reading;
}

}  // namespace mossglint::core::terminal
