// The transcript splitter behind the shell session plugin.
//
// parse_command_type: the command word of a command line, after leading "NAME=value " assignments, looked up
// case-insensitively ("ls", "ll", "la", "dir" are listings, "env"/"set"/"export" environment listings, ...);
// anything else is Other.
//
// compress_shell_session_blocks: one block per prompt line with a command (core::terminal's strict forms and "+ "
// traces), holding that line, the command's continuation and heredoc lines as typed and the output up to the next
// such prompt; lines before the first one form a block of their own. Empty prompts are kept (one) or
// folded into "<prompt> [N empty prompts skipped]" (several). Line ends come out as "\n"; a last line without one
// stays without. Output treatment per command type:
//   - listings, disk usage: runs of blanks become one blank (escape sequences removed);
//   - process lists: the same up to the command column their heading row names (CMD, COMMAND, ARGS, COMM,
//     ProcessName, the last column), which stays as written (a tree's indentation); without that heading row
//     (`ps -ef | grep x`) the rows stay as written;
//   - robocopy per-file progress, curl/wget meter rows, tar/zip entry lines: dropped and counted, the count
//     written as "  [... N ...]" before the next kept line, prompt or the end;
//   - commands that print the environment (masking::prints_environment): their listing lines are masked as the
//     roads mask them (masking.h); values shorter than 12 characters are masked whole ("NAME=[REDACTED]"),
//     longer ones keep their first four characters ("NAME=abcd[REDACTED]");
//   - Windows "Volume in drive"/"Volume Serial Number" header lines are dropped everywhere, "N File(s)"/"N Dir(s)"
//     summary lines everywhere but under listings and robocopy;
//   - everything else is kept byte for byte.
// Never fails; the patterns are process-wide and compiled once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/shell_session_plugin/types.h"

namespace mossglint::plugins::shell_session_plugin::parser {

CommandType parse_command_type(std::string_view command);

// "$ ", "# ", "> ", "PS ", "~$" or "C:\" somewhere in the text: what detection looks for.
bool has_prompt_mark(std::string_view text);

std::vector<std::string> compress_shell_session_blocks(std::string_view text);

}  // namespace mossglint::plugins::shell_session_plugin::parser
