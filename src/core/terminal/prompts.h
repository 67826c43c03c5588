// Prompts: the one table of the prompt forms shells, themes and runners draw, read at column 0 of a drawn line
// (never indented), each also after a CI runner's timestamp ("2024-05-14T09:21:03.1234567Z ", GitLab's
// "... 00O "), after zsh's partial-line mark when carriage returns were removed ("%" or "#", then a row of
// blanks), and after one "(venv) " prefix:
//   - "user@host:dir$ ", zsh's "user@host dir % ", fish's "user@host dir> ", "[user@host dir]$ ", each perhaps
//     with a branch in parentheses after the directory ("dev@box:~/proj (main *)$ ");
//   - a path: "~$ ", "~/app$ ", "/srv/app# " (also with a branch); a shell's own "bash-5.2$ ", "sh-5.1# ";
//   - oh-my-zsh's "➜  proj git:(main) ✗ ", the "❯ " (or "❮ ") that ends starship's and pure's prompts;
//   - PowerShell's "PS C:\dir> " (and "PS /home/dev> "), cmd's "C:\dir>";
//   - a bare "$ ";
//   - loose forms, which a file's comments and quotes read as too: a bare "# ", "% " and "> ";
//   - traces: bash -x's "+ " (one "+" a nesting level).
// A form is strict unless loose or a trace: strict prompts are the ones that end a command's output or a print.
// The command is the rest of the line, white space removed at both ends; empty for an empty prompt.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::core::terminal {

struct Prompt {
  std::string_view command;  // views the line read
  bool strict = false;
  bool trace = false;
};

// Which forms a reader takes.
enum class PromptForms : uint8_t {
  Strict,      // strict forms only
  WithTraces,  // and traces
  All,         // and the loose forms
};

bool takes(PromptForms forms, const Prompt& prompt);

// The prompt a drawn line opens with (no control bytes left; see drawing.h), or nothing.
std::optional<Prompt> read_prompt(std::string_view drawn_line);

// The drawn line without bash's "> ", which it shows before a line it reads to go on with a command or a heredoc.
std::string_view without_continuation_prompt(std::string_view drawn_line);

// Whether a line as written may show a prompt at its start (after the carriage returns it opens with): a few byte
// tests; false means read_prompt finds none in its drawing. Lines holding codes are not looked into.
bool may_show_prompt(std::string_view line);
// The same, for a prompt other than a shell trace ("+ cmd"): false for a line whose prompt could only be a trace.
bool may_show_prompt_other_than_trace(std::string_view line);

// The prompt a line as written shows, read from its drawing. A carriage return starts the line again, so when the
// drawing shows none, each part the carriage returns cut is read too (zsh draws its prompt after its partial-line
// mark, fish the command line again after the prompt): the last part with a command gives it; else the first
// prompt without one, with the line's last drawn part as its command.
struct ShownPrompt {
  Prompt prompt;
  // Where the text before the line's first carriage return ends, when the prompt stands after it and other text
  // stands there (a value printed without a line end, then the next prompt); npos otherwise.
  size_t first_part_end = std::string_view::npos;
};
// The command may view `storage`.
std::optional<ShownPrompt> shown_prompt(std::string_view line, std::string& storage);

// The length of a CI runner's timestamp at the head of a line, its blank (and GitLab's stream mark) included; 0
// when there is none.
size_t stamp_length(std::string_view line);

}  // namespace mossglint::core::terminal
