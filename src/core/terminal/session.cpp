#include "core/terminal/session.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/terminal/command_checks.h"
#include "core/terminal/counts.h"
#include "core/terminal/drawing.h"
#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

namespace u = core::utils;

// The prompt text a line shows before its command (`command` views `line` or `storage`, as shown_prompt gives it),
// without the carriage returns and a runner's timestamp before it; empty when the command stands elsewhere.
std::string_view prompt_text(std::string_view line, std::string_view storage, std::string_view command) {
  const auto at = reinterpret_cast<uintptr_t>(command.data());
  const auto offset_in = [&](std::string_view buffer) {
    const auto start = reinterpret_cast<uintptr_t>(buffer.data());
    return at >= start && at <= start + buffer.size() ? std::optional<size_t>(at - start) : std::nullopt;
  };
  std::string_view before;
  if (const std::optional<size_t> k = offset_in(line)) before = line.substr(0, *k);
  else if (const std::optional<size_t> k2 = offset_in(storage)) before = storage.substr(0, *k2);
  while (before.starts_with('\r')) before.remove_prefix(1);
  before.remove_prefix(stamp_length(before));
  return u::trim(before);
}

// A prompt that is one mark ("$", "#", "%", "❯"): documents show it before their examples.
bool bare_mark(std::string_view text) {
  if (text.size() == 1) return true;
  if (text.empty() || text.size() > 4 || static_cast<unsigned char>(text[0]) < 0xC0) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

// A fence that opens a block: its marks, then an info string ("```console"); a closing fence has none.
bool opens_block(std::string_view line) {
  line = u::trim(line);
  const size_t marks = std::min(line.find_first_not_of(line[0]), line.size());
  return marks < line.size();
}

// A fence line's marks: its mark byte * 256 + their count.
size_t fence_marks(std::string_view line) {
  line = u::trim(line);
  const size_t marks = std::min(line.find_first_not_of(line[0]), line.size());
  return static_cast<size_t>(static_cast<unsigned char>(line[0])) * 256 + std::min<size_t>(marks, 255);
}

// Whether a fence line inside the block `open` opened (0: unknown) may end that block or open another: one of the
// same marks, at least as many. A shorter one, or one of the other mark, is the block's text ("```go" inside
// "````markdown").
bool ends_block(std::string_view line, size_t open) {
  const size_t marks = fence_marks(line);
  return open == 0 || (marks / 256 == open / 256 && marks % 256 >= open % 256);
}

}  // namespace

void take_body_line(std::string_view drawn_line, const std::vector<Heredoc>& bodies, size_t& body, size_t& lines) {
  if (body >= bodies.size()) return;
  std::string_view d = without_continuation_prompt(drawn_line);
  const Heredoc& open = bodies[body];
  if (open.strip_tabs) d = d.substr(std::min(d.find_first_not_of('\t'), d.size()));
  if (u::trim_end(d) == open.delimiter || ++lines >= MAX_BODY_LINES) {
    ++body;
    lines = 0;
  }
}

void Session::reset() {
  continuing_ = false;
  bodies_.clear();
  body_ = 0;
  lines_ = 0;
  command_.clear();
  kind_ = CommandKind();
  fence_ = false;
  held_ = PrintStart::FileStart;
  whole_ = false;
  loose_typed_ = false;
  loose_mark_.clear();
  prompt_.clear();
  print_ = false;
  print_traced_ = false;
  count_ = 0;
  count_ends_file_ = false;
}

namespace {

// The flags of a saved session (two bytes).
constexpr unsigned CONTINUING = 1, MARKDOWN = 2, FENCE = 4, BODIES = 8, COUNTING = 16, RUNNER_JOB = 32,
                   HELD_INSIDE = 64, HELD_HITS = 128, WHOLE = 256, LOOSE_MARK = 512, FILE_COUNT = 1024,
                   PRINTING = 2048, PRINT_TRACED = 4096, TRACES = 8192, PRINTS = 16384, PATCHES = 32768;

void put_number(std::string& out, uint64_t n) { out.append(std::to_string(n)).push_back('\n'); }

// The number a saved session holds at `at`, up to its line feed (moved past it).
uint64_t get_number(std::string_view saved, size_t& at) {
  uint64_t n = 0;
  for (; at < saved.size() && saved[at] != '\n'; ++at) n = n * 10 + static_cast<uint64_t>(saved[at] - '0');
  ++at;
  return n;
}

}  // namespace

std::string Session::save(bool print_state) const {
  const bool bodies = body_ < bodies_.size();
  if (!continuing_ && !bodies && !kind_.markdown && !runner_job_ && !(print_state && print_)) return {};
  // Two flag bytes, then the print's prompt, the loose mark it was typed behind, the fence's lines, the count's lines, the bodies (lines read of the
  // first, then each delimiter, "-" before one whose tabs go), each on a line; then the command under way.
  const unsigned flags = (continuing_ ? CONTINUING : 0) | (kind_.markdown ? MARKDOWN : 0) | (fence_ ? FENCE : 0) |
                         (bodies ? BODIES : 0) | (count_ > 0 ? COUNTING : 0) | (runner_job_ ? RUNNER_JOB : 0) |
                         (held_ == PrintStart::Inside ? HELD_INSIDE : 0) | (held_ == PrintStart::Hits ? HELD_HITS : 0) |
                         (whole_ ? WHOLE : 0) | (loose_typed_ ? LOOSE_MARK : 0) |
                         (count_ > 0 && count_ends_file_ ? FILE_COUNT : 0) | (print_ ? PRINTING : 0) |
                         (print_traced_ ? PRINT_TRACED : 0) | (kind_.traces ? TRACES : 0) | (kind_.prints ? PRINTS : 0) |
                         (kind_.patches ? PATCHES : 0);
  std::string out{static_cast<char>(flags & 0xFF), static_cast<char>(flags >> 8)};
  if (kind_.markdown) out.append(prompt_).push_back('\n');
  if (loose_typed_) out.append(loose_mark_).push_back('\n');
  if (fence_) {
    put_number(out, fence_lines_);
    put_number(out, fence_open_);
  }
  if (count_ > 0) put_number(out, count_);
  if (bodies) {
    put_number(out, lines_);
    put_number(out, bodies_.size() - body_);
    for (size_t b = body_; b < bodies_.size(); ++b)
      out.append(bodies_[b].strip_tabs ? "-" : "+").append(bodies_[b].delimiter).push_back('\n');
  }
  if (continuing_) out.append(command_);
  return out;
}

void Session::restore(std::string_view saved) {
  reset();
  runner_job_ = false;
  if (saved.size() < 2) return;
  const unsigned flags =
      static_cast<unsigned char>(saved[0]) | static_cast<unsigned>(static_cast<unsigned char>(saved[1])) << 8;
  size_t at = 2;
  whole_ = (flags & WHOLE) != 0;
  runner_job_ = (flags & RUNNER_JOB) != 0;
  kind_.prints = kind_.markdown = (flags & MARKDOWN) != 0;
  // Whether the print holds against traces and past blank lines, as it did before the cut.
  print_ = (flags & PRINTING) != 0;
  print_traced_ = (flags & PRINT_TRACED) != 0;
  kind_.traces = (flags & TRACES) != 0;
  kind_.prints = kind_.prints || (flags & PRINTS) != 0;  // its lines behind another mark are its text
  kind_.patches = (flags & PATCHES) != 0;
  if (kind_.markdown) {
    const size_t nl = std::min(saved.find('\n', at), saved.size());
    prompt_.assign(saved.substr(at, nl - at));
    at = nl + 1;
  }
  loose_typed_ = (flags & LOOSE_MARK) != 0;
  if (loose_typed_) {
    const size_t nl = std::min(saved.find('\n', at), saved.size());
    loose_mark_.assign(saved.substr(at, nl - at));
    at = nl + 1;
  }
  fence_ = (flags & FENCE) != 0;
  held_ = (flags & HELD_HITS) != 0     ? PrintStart::Hits
          : (flags & HELD_INSIDE) != 0 ? PrintStart::Inside
                                       : PrintStart::FileStart;
  if (fence_) {
    fence_lines_ = get_number(saved, at);
    fence_open_ = get_number(saved, at);
  }
  if ((flags & COUNTING) != 0) count_ = get_number(saved, at);
  count_ends_file_ = (flags & FILE_COUNT) != 0;
  if ((flags & BODIES) != 0) {
    lines_ = get_number(saved, at);
    for (uint64_t b = get_number(saved, at); b > 0 && at < saved.size(); --b) {
      const size_t nl = std::min(saved.find('\n', at), saved.size());
      bodies_.push_back(Heredoc{std::string(saved.substr(at + 1, nl - at - 1)), saved[at] == '-'});
      at = nl + 1;
    }
  }
  if ((flags & CONTINUING) == 0) return;
  command_.assign(saved.substr(std::min(at, saved.size())));
  reader_ = CommandReader();
  u::for_each_line(command_, [&](std::string_view line) { reader_.add_line(line); });
  continuing_ = reader_.continues();
}

void Session::command_whole() {
  lines_ = 0;
  kind_ = command_kind(reader_);
  print_ = (kind_.prints || kind_.patches) && !traced_;
  // A printed Markdown file's fences hold prompts off: its count says where the file's text ends (a loop's prints
  // have none), and one that may start inside a fenced block holds them off from its start.
  count_ = 0;
  count_ends_file_ = false;
  if (kind_.markdown && !traced_) {
    const std::vector<SimpleCommand> runs = run_commands(reader_.commands());
    // Where the Markdown file's print starts: a print of another file beside it ("git grep x -- '*.md'; tail -n 30
    // trace.log") starts that file's text, not the Markdown file's.
    std::vector<SimpleCommand> markdown_runs;
    size_t through = runs.size();  // the runs up to the end of the last Markdown print's pipeline
    for (size_t r = 0; r < runs.size(); ++r) {
      if (std::ranges::none_of(runs[r].words, [](const std::string& w) { return names_markdown_file(w); })) continue;
      markdown_runs.push_back(runs[r]);
      through = r + 1;
      while (through < runs.size() && !runs[through].starts_pipeline) ++through;
    }
    // Only the Markdown file's text can hold its fences: a count of the runs through its print says where it ends,
    // though commands after it print more ("head -n 15 README.md; printenv NAME").
    const std::vector<SimpleCommand> counted(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(through));
    count_ = reader_.loops() || names_files_from_input(reader_.commands()) ? 0 : printed_line_count(counted);
    count_ends_file_ = count_ > 0 && counted.size() < runs.size();
    // A whole file's fences are its own: its fenced prompts are its text (behind a bare mark, that mark's too).
    whole_ = prints_whole_files(runs);
    if (bare_mark(prompt_) && whole_) prompt_.clear();
    held_ = print_start(markdown_runs.empty() ? runs : markdown_runs);
    fence_ = held_ != PrintStart::FileStart;
    fence_lines_ = 0;
    fence_open_ = 0;
  }
  if (heredocs_) bodies_ = reader_.heredocs();
}

void Session::end_print() {
  if (count_ends_file_) {
    // The Markdown file's text has ended; what the list's later commands print is read as before.
    count_ends_file_ = false;
    kind_.markdown = false;
    fence_ = false;
    held_ = PrintStart::FileStart;
    return;
  }
  kind_ = CommandKind();
  fence_ = false;
  held_ = PrintStart::FileStart;
  print_ = false;
}

Session::Line Session::output_line() {
  if (count_ > 0 && --count_ == 0) end_print();
  return Line{};
}

bool Session::may_mark_runner_log(std::string_view line) {
  const char c = line.empty() ? ' ' : line[0];
  return c == 's' || c == '#' || c == '[' || c == 'R' || c == 'J' || c == 'E' || (c >= '0' && c <= '9');
}

void Session::track_runner_sections(std::string_view line) {
  if (!may_mark_runner_log(line)) return;
  line.remove_prefix(stamp_length(line));
  // Each mark opens with one of these bytes (a log line mostly opens with a digit).
  if (line.empty() || !(line[0] == 's' || line[0] == '#' || line[0] == 'R' || line[0] == 'E' || line[0] == 'J')) return;
  if (line.starts_with("section_start:")) ++runner_sections_;
  else if (line.starts_with("section_end:") && runner_sections_ > 0) --runner_sections_;
  else if (line.starts_with("##[group]")) runner_group_ = true;
  else if (line.starts_with("##[endgroup]")) runner_group_ = false;
  else if (line.starts_with("Running with gitlab-runner ")) runner_job_ = true;
  else if (runner_job_ && (line.starts_with("ERROR: Job failed") || u::trim_end(line) == "Job succeeded"))
    runner_job_ = false;
}

Session::Line Session::take_prompt(std::string_view line, const ShownPrompt& shown) {
  Line r{Kind::Prompt, shown.prompt};
  r.in_runner_log = runner_sections_ > 0 || runner_group_ || runner_job_;
  reset();
  traced_ = shown.prompt.trace;
  prompt_.assign(prompt_text(line, storage_, shown.prompt.command));
  loose_typed_ = !shown.prompt.strict && !shown.prompt.trace;
  if (loose_typed_) loose_mark_ = prompt_;
  command_.assign(shown.prompt.command);
  r.prompt.command = command_;
  r.complete = true;
  if (command_.empty()) return r;
  reader_ = CommandReader();
  reader_.add_line(command_);
  continuing_ = reader_.continues();
  r.complete = !continuing_;
  if (r.complete) command_whole();
  return r;
}

Session::Line Session::take_as_prompt(std::string_view line) {
  const std::optional<ShownPrompt> shown = shown_prompt(line, storage_);
  return shown ? take_prompt(line, *shown) : Line{};
}

Session::Line Session::fenced_line(std::string_view line) {
  // The prompt the print was typed behind, with a command, ends it. Where no count says where the print ends, a
  // prompt line with a command may be the file's or the next command's (a fenced prompt): the print's own bare mark,
  // or a form documents seldom show (not a bare mark). Where the print may have started inside a fenced block, its
  // fences are unknown: any form.
  std::optional<Prompt> fenced;
  bool other_mark = false;
  if (!prompt_.empty() && may_show_prompt(line)) {
    const std::optional<ShownPrompt> shown = shown_prompt(line, storage_);
    if (shown && takes(forms_, shown->prompt) && !shown->prompt.trace && !shown->prompt.command.empty()) {
      const std::string_view text = prompt_text(line, storage_, shown->prompt.command);
      if (!bare_mark(prompt_) && text == prompt_) return take_prompt(line, *shown);
      const bool end_unknown = count_ == 0 && !whole_ && (text == prompt_ || !bare_mark(text));
      if (end_unknown || held_ != PrintStart::FileStart) fenced = shown->prompt;
      other_mark = text != prompt_ && bare_mark(text);
    }
  }
  // A printed Markdown file's fenced block is its text, "$ " lines included. A fence with an info string never
  // closes one: where it could (as long as the block's own), the block was left open by a print cut short before
  // ("head -n 15 a.md && cat a.md") and it opens the next.
  if (is_fence(line)) {
    if (held_ == PrintStart::FileStart) {
      if (ends_block(line, fence_open_)) {
        if (opens_block(line)) {
          fence_open_ = fence_marks(line);
          fence_lines_ = 0;
        } else {
          fence_ = false;
        }
      }
    } else if (held_ == PrintStart::Inside && opens_block(line)) {
      held_ = PrintStart::FileStart;  // the block it opens is known
      fence_lines_ = 0;
      fence_open_ = fence_marks(line);
    }
  } else if (++fence_lines_ >= MAX_FENCE_LINES) {
    fence_ = false;
    held_ = PrintStart::FileStart;
  }
  Line r = output_line();
  if (fenced) {
    r.fenced_prompt = true;
    r.other_mark = other_mark;
    r.prompt = *fenced;
  }
  return r;
}

bool Session::open_loose_print(std::string_view line, const ShownPrompt& shown) {
  const Prompt& p = shown.prompt;
  if (p.strict || p.trace || p.command.empty()) return false;
  const std::string_view text = prompt_text(line, storage_, p.command);
  // A file under way keeps its reading: its own "# cat x.md" line is its text. Another print behind the same mark
  // reads its own file.
  if ((print_ || kind_.markdown) && !(kind_.markdown && text == prompt_)) return false;
  // A file's comment ("# Start a new process.") prints no Markdown file: not read as a command.
  if (!may_name_markdown_file(p.command) || !may_print(p.command)) return false;
  CommandReader reader;
  reader.add_line(p.command);
  return open_markdown_print(std::move(reader), p.command, text);
}

bool Session::take_bare_print(std::string_view line) {
  if (pending()) return false;
  CommandReader reader;
  reader.add_line(line);
  return open_markdown_print(std::move(reader), line, {});
}

bool Session::open_markdown_print(CommandReader reader, std::string_view command, std::string_view mark) {
  if (reader.continues() || !command_kind(reader).markdown) return false;
  const std::string typed(command), shown(mark);
  reset();
  traced_ = false;
  loose_typed_ = !shown.empty();
  loose_mark_ = shown;
  prompt_ = shown;
  command_ = typed;
  reader_ = std::move(reader);
  command_whole();
  return true;
}

Session::Line Session::take(std::string_view line) {
  if (body_ < bodies_.size()) {
    take_body_line(drawn(line, storage_), bodies_, body_, lines_);
    Line r;
    r.kind = Kind::Body;
    return r;
  }
  track_runner_sections(line);
  if (continuing_) {
    // A prompt of the session's forms (bash's "> " aside) starts another command: the one before was left open.
    if (may_show_prompt(line) && !drawn(line, storage_).starts_with('>')) {
      if (const std::optional<ShownPrompt> shown = shown_prompt(line, storage_); shown && takes(forms_, shown->prompt))
        return take_prompt(line, *shown);
    }
    const std::string_view d = without_continuation_prompt(drawn(line, storage_));
    reader_.add_line(d);
    command_.push_back('\n');
    command_.append(d);
    continuing_ = reader_.continues() && ++lines_ < MAX_CONTINUATION_LINES;
    Line r;
    r.kind = Kind::Continuation;
    r.complete = !continuing_;
    if (r.complete) command_whole();
    return r;
  }
  // A blank line ends a print, as it ends a listing, unless it is a printed trace log ("+ echo" prints one and
  // "+ printenv" follows) or every command of the list prints files: that goes on to the next prompt of another form.
  if (print_ && !holds_past_blank_lines() && u::trim(line).empty()) print_ = false;
  if (fence_) return fenced_line(line);
  if (may_show_prompt(line) || (after_carriage_returns_ && u::contains(without_line_end_crs(line), '\r'))) {
    const std::optional<ShownPrompt> shown = shown_prompt(line, storage_);
    // What a command typed behind a strict prompt prints holds "# " comments and headings, "> " quotes: its lines,
    // unless the line runs a command that lists variables ("# env", "% printenv TOKEN": read as run, the lesser harm).
    // Behind a loose mark, its lines of another mark ("% cat README.md", then "# Usage") are its own.
    const bool printed = shown && (kind_.prints || kind_.patches) && !shown->prompt.strict && !shown->prompt.trace &&
                         !lists_variables(shown->prompt.command) &&
                         (!loose_typed_ ||
                          (!loose_mark_.empty() && prompt_text(line, storage_, shown->prompt.command) != loose_mark_));
    if (shown && takes(forms_, shown->prompt) && !print_holds_against(shown->prompt) && !printed)
      return take_prompt(line, *shown);
    if (shown && print_holds_against(shown->prompt)) print_traced_ = true;
    else if (shown && !takes(forms_, shown->prompt) && open_loose_print(line, *shown)) return Line{};
  }
  if (kind_.markdown && is_fence(line)) {
    fence_ = true;
    fence_lines_ = 0;
    fence_open_ = fence_marks(line);
  }
  return output_line();
}

bool is_fence(std::string_view line) {
  while (line.starts_with('\r')) line.remove_prefix(1);
  size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  return line.substr(i).starts_with("```") || line.substr(i).starts_with("~~~");
}

std::vector<Run> command_runs(std::string_view text) {
  std::vector<Run> runs;
  Session session;
  size_t run = 0;                  // where the open run starts
  size_t command_end = 0;          // where its command ends (0: it opened with none)
  bool in_command = false;         // the lines read so far are its command's
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const Session::Line line = session.take(text.substr(start, end - start));
    if (line.ends_output() || (start == 0 && line.kind == Session::Kind::Prompt && !line.prompt.command.empty())) {
      if (start > 0) {
        runs.push_back(Run{text.substr(run, start - 1 - run), text.substr(run, command_end > run ? command_end - run : 0)});
        run = start;
      }
      in_command = true;
      command_end = end;
    } else if (in_command && (line.kind == Session::Kind::Continuation || line.kind == Session::Kind::Body)) {
      command_end = end;
    } else {
      in_command = false;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string_view last = text.substr(run);
  const std::string_view command = text.substr(run, command_end > run ? command_end - run : 0);
  if (!runs.empty() && last.ends_with('\n')) last.remove_suffix(1);
  runs.push_back(Run{last, command});
  return runs;
}

CommandLine read_command_line(std::string_view line) {
  CommandLine c;
  if (may_show_prompt(line)) {
    std::string storage;
    const std::optional<ShownPrompt> shown = shown_prompt(line, storage);
    if (shown && !shown->prompt.trace) {
      c.strict = shown->prompt.strict;
      c.command = !shown->prompt.command.empty();
      if (c.command) c.kind = command_kind(shown->prompt.command);
      c.kind.patches = c.kind.patches && c.strict;  // "# git log" is as often a comment
      return c;
    }
  }
  c.kind.patches = bare_patch_command(line);
  return c;
}

EchoedCommand echoed_command(std::string_view text) {
  size_t pos = 0;
  std::string storage;
  const auto next_line = [&]() {
    const size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return drawn(without_line_end_crs(line), storage);
  };
  std::string_view first = next_line();
  if (const std::optional<Prompt> prompt = read_prompt(first); prompt && prompt->strict && !prompt->command.empty())
    first = prompt->command;
  CommandReader reader;
  reader.add_line(first);
  for (size_t lines = 0; reader.continues() && pos < text.size() && lines < MAX_CONTINUATION_LINES; ++lines)
    reader.add_line(without_continuation_prompt(next_line()));
  EchoedCommand out;
  out.quote_open = reader.quote_open();
  out.text_ended = reader.continues() && pos >= text.size();
  out.read = pos > 0 && text[pos - 1] == '\n' ? pos - 1 : pos;
  reader.finish();
  out.runs = run_commands(reader.commands());
  return out;
}

bool runs_after_tool(const std::vector<SimpleCommand>& runs, bool (*names_tool)(const std::vector<std::string>&)) {
  bool tool = false;
  for (const SimpleCommand& run : runs) {
    if (tool && run.starts_pipeline && !prints_nothing(run.words)) return true;
    tool = tool || (!run.words.empty() && names_tool(run.words));
  }
  return false;
}

bool runs_before_tool(const std::vector<SimpleCommand>& runs, bool (*names_tool)(const std::vector<std::string>&)) {
  size_t printing = 0;
  bool first = false, first_names = false;  // inside the first pipeline that prints; one of its commands is the tool's
  for (const SimpleCommand& run : runs) {
    if (run.starts_pipeline) {
      first = !prints_nothing(run.words) && ++printing == 1;
      if (printing > 1 && !first_names) return true;
    }
    first_names = first_names || (first && !run.words.empty() && names_tool(run.words));
  }
  return false;
}

bool may_trace_list(std::string_view command, std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of('\r'), line.size()));
  line.remove_prefix(stamp_length(line));
  if (!line.starts_with('+')) return false;
  // A word the shell expands may trace as anything, and a compound command traces its clauses ("+ for f in a b",
  // "+ read -r l" of "cat x | while read -r l; ...") and a subshell its commands.
  if (command.find_first_of("$`*?[~{(") != std::string_view::npos) return true;
  static constexpr std::array<std::string_view, 7> COMPOUND = {"for", "while", "until", "if", "case", "select",
                                                               "function"};
  const auto letter = [&](size_t i) { return (command[i] | 0x20) >= 'a' && (command[i] | 0x20) <= 'z'; };
  for (size_t i = 0; i < command.size();) {
    while (i < command.size() && !letter(i)) ++i;
    const size_t start = i;
    while (i < command.size() && letter(i)) ++i;
    if (std::ranges::find(COMPOUND, command.substr(start, i - start)) != COMPOUND.end()) return true;
  }
  const std::optional<std::vector<std::string>> traced =
      line_words(line.substr(std::min(line.find_first_not_of('+'), line.size())));
  const std::vector<SimpleCommand> commands = simple_commands(command);
  if (!traced || traced->empty() || commands.empty()) return true;
  for (size_t i = 0; i < commands.size() && (i == 0 || !commands[i].starts_pipeline); ++i) {
    const std::vector<std::string>& words = commands[i].words;
    size_t assignments = 0;
    while (assignments < words.size() && is_assignment(words[assignments])) ++assignments;
    // Its assignments, traced first; or its words after the program, which an alias may have replaced.
    if (assignments > 0 && traced->size() <= assignments && std::ranges::equal(*traced, std::span(words).first(traced->size())))
      return true;
    const size_t args = words.size() - std::min(words.size(), assignments + 1);
    if (traced->size() >= args && std::ranges::equal(std::span(words).last(args), std::span(*traced).last(args)))
      return true;
  }
  return false;
}

bool ends_output(std::string_view line) {
  if (!may_show_prompt(line)) return false;
  std::string storage;
  const std::optional<ShownPrompt> shown = shown_prompt(line, storage);
  return shown && shown->prompt.strict && !shown->prompt.command.empty();
}

}  // namespace mossglint::core::terminal
