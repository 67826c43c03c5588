// A terminal session read line by line: which lines are prompt lines, which continue a command (its "\"
// continuation lines, the lines of a quote or compound command left open, each perhaps behind bash's "> "), which
// are a heredoc's body, and which are output. Where an output ends: at the next prompt line with a command
// (`ends_output`), whatever wrote the output before it; a line inside a command's continuation or heredoc body, or
// inside a fenced block of a Markdown file a command prints ("```" to "```"), never ends one, though it may look
// like a prompt. A print with a count ("head -n 40 README.md", "sed -n '12,312p' x.md": counts.h) ends after its
// count: a fence the file left open there goes with it. Whatever fence is open, the prompt the print was typed
// behind ("dev@box:~/app$ ", "bash-5.2# ", "(venv) $ "), with a command, ends it; a bare mark ("$ ", "# ", "% ")
// is what documents show, so behind one the print goes on. Where no count says where it ends, a fenced line showing
// the print's own bare mark or a form documents seldom show is a fenced_prompt (any form, where the print may have
// started inside a fence); a print of whole files keeps its fences as the file's. A print that
// may start inside a fenced block (tail, a range, search hits: counts.h) holds prompts off from its first line, up
// to a fence that opens a block ("```console"), where the file's fences are known again; search hits hold them off
// to the print's end (at most MAX_FENCE_LINES lines, as a fence).
// Cost: a line that no prompt can open and no command continues costs a few byte tests. A continuation stops
// after MAX_CONTINUATION_LINES lines and a heredoc body after MAX_BODY_LINES (an unclosed quote or a body without
// its delimiter line then ends). One thread uses a Session at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal/commands.h"
#include "core/terminal/counts.h"
#include "core/terminal/prompts.h"

namespace mossglint::core::terminal {

inline constexpr size_t MAX_CONTINUATION_LINES = 64;
inline constexpr size_t MAX_BODY_LINES = 10000;
inline constexpr size_t MAX_FENCE_LINES = 2000;

// Reads a line of the heredoc bodies a command reads, `body` the one being read and `lines` its lines so far: the
// drawn line (perhaps behind bash's "> ") ends that body when it is its delimiter line (its tabs gone for "<<-") or
// its MAX_BODY_LINES-th line.
void take_body_line(std::string_view drawn_line, const std::vector<Heredoc>& bodies, size_t& body, size_t& lines);

class Session {
 public:
  enum class Kind : uint8_t {
    Output,
    Prompt,        // a prompt line the session's forms take (with or without a command)
    Continuation,  // a further line of the command
    Body,          // a line of a heredoc body (its delimiter line included)
  };
  struct Line {
    Kind kind = Kind::Output;
    Prompt prompt;          // Prompt: the prompt as read (its command views the line or the session)
    bool complete = false;  // Prompt, Continuation: the command is whole with this line
    bool in_runner_log = false;  // Prompt: a CI runner echoed it inside one of its log's sections
    // Output: a printed file's fenced line that shows the bare prompt the print was typed behind, with a command
    // (`prompt`): the file's text, or the next command where the print's end is unknown.
    bool fenced_prompt = false;
    // And it shows a bare mark other than the print's own prompt ("# equate" in a print typed behind "(venv) $ "):
    // the next command would show that prompt, so the line is the file's, though a print that started inside the
    // file does not say which of its lines are.
    bool other_mark = false;
    // A prompt line with a command in a strict form: the output before it has ended. Inside a CI runner's section
    // (GitLab's "section_start:" to "section_end:", GitHub's "##[group]" to "##[endgroup]"), and inside a GitLab
    // job log from its "Running with gitlab-runner" line to its verdict ("Job succeeded", "ERROR: Job failed"),
    // the runner's log goes on: the commands it echoes there are its own lines.
    bool ends_output() const {
      return kind == Kind::Prompt && prompt.strict && !prompt.command.empty() && !in_runner_log;
    }
    // The same without a command (a pane's text ending at its prompt): the output before it has ended too.
    bool bare_prompt() const {
      return kind == Kind::Prompt && prompt.strict && prompt.command.empty() && !in_runner_log;
    }
  };

  // `heredocs`: whether heredoc bodies are read as the command's (off, each of their lines is read as any line).
  // `after_carriage_returns`: whether a prompt is looked for after each carriage return inside a line too (a value
  // printed without a line end, then the next prompt); else only at the line's start, after the carriage returns it
  // opens with.
  explicit Session(PromptForms forms = PromptForms::Strict, bool heredocs = true, bool after_carriage_returns = false)
      : forms_(forms), heredocs_(heredocs), after_carriage_returns_(after_carriage_returns) {}

  Line take(std::string_view line);
  // Whether the next line continues a command or a heredoc body (it is read even if no prompt can open it).
  bool pending() const { return continuing_ || body_ < bodies_.size(); }
  // Whether the lines of a print with a count are being counted: each line of the output, blank or not, is taken or
  // passed over (pass), so the print ends after its count.
  bool counting() const { return count_ > 0; }
  // A line of the output the caller does not read (a blank line, a diff hunk's line): only counted.
  void pass() {
    if (count_ > 0 && !pending() && --count_ == 0) end_print();
  }
  // The command of the last prompt line with its continuation lines (each without its "> "), joined by "\n".
  std::string_view command() const { return command_; }
  // What the last command prints (command_kind), once it is whole; nothing printed before.
  const CommandKind& kind() const { return kind_; }
  // Whether the next lines are a printed Markdown file's fenced block (or may be).
  bool in_fence() const { return fence_; }
  // Whether what the last command printed (a file, a listing, a patch) goes on past `prompt`: a trace line inside
  // it is the printed text ("+ printenv" in a printed CI log), and take reads it as output. A print a trace opened
  // ends at the next trace, as a bash -x log runs on; every other prompt form ends any print, but a loose one ("# ",
  // "% ", "> ") only when the print was typed behind that same loose mark (or runs a listing command): else such a
  // line is the printed file's comment, heading or quote. A blank line ends it, as it ends a listing, unless a trace line
  // was printed before it (a printed log's "+ echo" prints one, and its "+ printenv" follows) or no command of the
  // list may trace ("cat buffer.h && cat ci.log", CommandKind::traces).
  bool print_holds_against(const Prompt& prompt) const { return print_ && prompt.trace; }
  // Whether that print holds past a blank line: a printed trace log (a trace line was read inside it), or a list no
  // command of which may trace.
  bool holds_past_blank_lines() const { return print_ && (print_traced_ || !kind_.traces); }
  // Whether a line may open or close a CI runner's section or job log: no other line changes what the session knows
  // of them.
  static bool may_mark_runner_log(std::string_view line);
  // Forgets any command under way.
  void reset();
  // Reads a line take gave back as a fenced prompt as the prompt line it shows: the next command, not the file's text
  // (a caller that knows better, as the masks do for a list that prints files before a listing).
  Line take_as_prompt(std::string_view line);
  // Reads a line that echoes a command without a prompt (a transcript's bare "head -n 15 README.md; git diff") as
  // that command where it prints a Markdown file: the file's fences hold prompts off as a prompt's print's do (its
  // "$ go get" is its text). Whether it did.
  bool take_bare_print(std::string_view line);
  // What the session leaves open for a text that continues this one (a command under way, the heredoc bodies still
  // to come, a printed Markdown file with its open fence and the lines its count has left, a GitLab job log before
  // its verdict), as text; empty when nothing. A session over the continuing text goes on from it, and reads the
  // text's lines as this one would. With `print_state`, also a print open with nothing else to carry (for a reader
  // that carries its own state past the cut anyway: a print holds against traces there too).
  std::string save(bool print_state = false) const;
  void restore(std::string_view saved);

 private:
  Line take_prompt(std::string_view line, const ShownPrompt& shown);
  // A loose prompt's print of a Markdown file ("% grep -A2 '^```' docs/cli.md"; the forms read take no loose one):
  // it ends no output, but the file's fences hold prompts off as a strict prompt's print's do. Whether it opened.
  bool open_loose_print(std::string_view line, const ShownPrompt& shown);
  // Opens the print of a Markdown file `reader` read (its command `command`), typed behind `mark` (none: bare).
  bool open_markdown_print(CommandReader reader, std::string_view command, std::string_view mark);
  void command_whole();
  Line output_line();
  void end_print();
  Line fenced_line(std::string_view line);
  void track_runner_sections(std::string_view line);

  PromptForms forms_;
  bool heredocs_;
  bool after_carriage_returns_;
  CommandReader reader_;
  std::string command_;
  bool print_traced_ = false;  // the print holds trace lines: a printed bash -x log
  std::string storage_;
  bool continuing_ = false;
  size_t lines_ = 0;  // continuation or body lines so far
  std::vector<Heredoc> bodies_;
  size_t body_ = 0;  // the body being read
  size_t runner_sections_ = 0;  // open sections of a CI runner's log
  bool runner_group_ = false;
  bool runner_job_ = false;  // inside a GitLab job log, up to its verdict line
  CommandKind kind_;
  bool fence_ = false;
  size_t fence_lines_ = 0;
  size_t fence_open_ = 0;  // the open block's fence (its mark byte * 256 + its length), 0 where unknown
  // The print may have started inside a fenced block: Inside, up to a fence that opens one; Hits, to its end.
  PrintStart held_ = PrintStart::FileStart;
  bool whole_ = false;  // the print is of whole files (cat, less): its end is the file's
  bool loose_typed_ = false;  // the last command was typed behind a loose mark
  std::string loose_mark_;    // that mark ("#", "%"), when the line shows it before the command
  std::string prompt_;  // the text of the last command's prompt (a timestamp left out), when it shows on the line
  uint64_t count_ = 0;  // lines a printed Markdown file's count has left (0: none)
  bool count_ends_file_ = false;  // the count ends the Markdown file's text only: the list's later commands print on
  bool traced_ = false;  // the last command's prompt is a trace
  bool print_ = false;   // a print is open that a trace line does not end
};

// A Markdown fence: up to three blanks, then "```" or "~~~" (after the carriage returns the line opens with).
bool is_fence(std::string_view line);

// `text` (lines at "\n", read by a Session) cut before each line past the first that ends an output. A run views
// `text`, without the line end of its last line; a text without such a line is one run, the text as given.
struct Run {
  std::string_view text;
  // Its prompt line with the command's continuation and heredoc lines (without their last line end); empty when
  // the run does not open with a prompt line.
  std::string_view command;
};
std::vector<Run> command_runs(std::string_view text);

// A line read alone (no session before it): its prompt (any form but a trace) and what its command's first line
// prints; patches only behind a strict prompt, or as the bare line a tool's transcript echoes ("git log -p").
struct CommandLine {
  bool strict = false;   // behind a strict prompt
  bool command = false;  // the prompt has a command
  CommandKind kind;
  // A strict prompt with a command: the output before it has ended.
  bool ends_output() const { return strict && command; }
};
CommandLine read_command_line(std::string_view line);

// The command a text's first line echoes, read as a session reads it: behind the line's strict prompt (or the line
// itself, bare), over the continuation lines that follow it (each perhaps behind bash's "> "), at most
// MAX_CONTINUATION_LINES of them. The commands that run, wrappers looked through (run_commands); `quote_open` when
// a quote stays open to its last line (prose's apostrophe, as a rule).
struct EchoedCommand {
  std::vector<SimpleCommand> runs;
  bool quote_open = false;
  size_t read = 0;        // bytes of `text` read: its lines up to the command's last (without its line end)
  bool text_ended = false;  // the text ended while the command went on
};
EchoedCommand echoed_command(std::string_view text);

// Whether, of the commands a command line runs (EchoedCommand::runs), one runs after the first that `names_tool`
// takes (its words, from the program on) and prints something of its own: a later pipeline of its list ("gcc x.c;
// git status", "go test ./... && git diff"), not a stage the tool's output feeds ("| tail -60") nor a builtin that
// prints nothing ("; cd .."). That command's output then follows the tool's: the tool's own lines end it.
bool runs_after_tool(const std::vector<SimpleCommand>& runs, bool (*names_tool)(const std::vector<std::string>&));
// Whether several pipelines of them print something of their own and the first of those runs no command `names_tool`
// takes ("git status; gcc x.c", "./ci.sh; ./build.sh"): the output opens with another command's lines, and the tool's
// own lines, if any, say where its part starts.
bool runs_before_tool(const std::vector<SimpleCommand>& runs, bool (*names_tool)(const std::vector<std::string>&));
// Whether a shell tracing its own commands (set -x) may have written `line`, the first line below a command line
// (`command`): such a shell traces each command of the list before it runs, the first pipeline's first (any of its
// commands, or their assignments: "+ cat ci.log", "+ PYTHONPATH=."). Any other first line says it traces none of
// them: where none of them may trace (CommandKind::traces), a trace line below is printed by one of them. A word
// the shell expands ("$f", "*.log") or a compound command may trace as anything.
bool may_trace_list(std::string_view command, std::string_view line);
// read_command_line(line).ends_output(), and no more read.
bool ends_output(std::string_view line);

}  // namespace mossglint::core::terminal
