// Echoed prompt lines in a tool's output: where a session runs the next command, the tool's output has ended.
// A summarising plugin handed a stretch of a terminal session summarises its own run and gives the other
// commands and their output back as written.
//
// prompt_command reads the prompts shells write by default (escape sequences already removed):
//   - a bare "$ ", "# " or "% " (not "> ": pytest and quoting continuations write it);
//   - "user@host:path$ ", "root@host:/# ", zsh's "user@host dir % ", a git branch before the mark
//     ("user@host:~/proj (main)$ ");
//   - "~/proj$ ", "/srv/app# ", "bash-5.2$ ", "[user@host dir]$ ";
//   - PowerShell's "PS C:\dir> " and cmd's "C:\dir>";
// each perhaps after one "(venv) " prefix. An empty prompt gives nothing: it ends no output.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace mossglint::plugins::kit {

// The command after the line's prompt, trimmed; nothing for a line without a prompt or without a command.
std::optional<std::string_view> prompt_command(std::string_view line);

// `text` (lines at "\n") cut before each line past the first that carries a prompt with a command. Each run is a
// view of `text` without the line end of its last line. A text without such a prompt past its first line is one
// run: the text as given.
std::vector<std::string_view> command_runs(std::string_view text);

}  // namespace mossglint::plugins::kit
