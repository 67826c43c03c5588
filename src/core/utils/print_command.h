// Echoed command lines of a shell transcript: the prompt forms ("$ ", "user@host:~/src$ ", "PS C:\> ", "❯ ",
// a root "# ") and whether the command prints a file, a listing or search hits (cat, nl, head, tail, sed -n,
// grep, rg, git show REV:path, batcat, ls, find, tree, du, ...). Looks at the first blank-free run of the line
// only; no state, any thread.
#pragma once

#include <optional>
#include <string_view>

namespace mossglint::core::utils {

// The command after a prompt, or none when the line has no prompt. `with_loose_marks` also takes "# ", "% " and
// "> " prompts, which a comment or a quoted line reads as too.
std::optional<std::string_view> command_after_prompt(std::string_view line, bool with_loose_marks);

// What a line's command is, its prompt read once (the slicer asks for every line).
struct CommandLine {
  bool prints = false;         // is_print_command
  bool patches = false;        // is_patch_command
  bool dollar_prompt = false;  // is_dollar_prompt_command
};
CommandLine read_command_line(std::string_view line);

// True for a prompt line whose command prints a file's text, a listing or search hits.
bool is_print_command(std::string_view line);

// True for a version-control command whose output holds history or patches (git log, show, diff, am,
// format-patch, stash; hg log, diff, export; svn diff, log), bare as the tool's own transcript echoes it or after
// a "$ "-style prompt: its later paragraphs (a commit's message, the diff after a blank line) are its output
// too, and keep their text.
bool is_patch_command(std::string_view line);

// True for a "$ "-style prompt line with a command (never "# ", "% " or "> ", which files hold as comments).
bool is_dollar_prompt_command(std::string_view line);

}  // namespace mossglint::core::utils
