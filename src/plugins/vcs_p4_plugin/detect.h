// Perforce output detectors of the p4 back end. A detector is true when the echoed "p4" command's sub-command
// (read through a "vcs" run-route capability that lists "p4"; exact, case kept) is its word; otherwise its line
// test decides (lines cut at "\n" with one "\r" before it removed, trimmed unless said otherwise). The
// two-argument forms take the echoed command's words, parsed once by the caller; the one-argument forms parse
// them. Fixed string tests only; pure functions; nothing fails.
#pragma once

#include <optional>
#include <string_view>

#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_p4_plugin {

using vcs_kit::CommandWords;

// The echoed command is "p4" with exactly this sub-command.
bool p4_subcommand_is(const CommandWords& words, std::string_view word);
bool p4_subcommand_is(std::string_view text, std::string_view word);

// "info"; or a start-trimmed line starting "User name:", "Client name:" or "Server address:".
bool is_p4_info_block(std::string_view text, const CommandWords& words);
// "fstat"; or a line starting "... depotFile".
bool is_p4_fstat_block(std::string_view text, const CommandWords& words);
// "labels"; or a line starting "Label " that contains "by".
bool is_p4_labels_block(std::string_view text, const CommandWords& words);
// "opened"; or a line that, past a leading "... ", starts with "//", holds "#" and " edit ", " add " or " delete ".
bool is_p4_opened_block(std::string_view text, const CommandWords& words);
// "changes"; or a line starting "Change " that holds " on " and " by ".
bool is_p4_changes_block(std::string_view text, const CommandWords& words);

bool is_p4_info_block(std::string_view text);
bool is_p4_fstat_block(std::string_view text);
bool is_p4_labels_block(std::string_view text);
bool is_p4_opened_block(std::string_view text);
bool is_p4_changes_block(std::string_view text);

}  // namespace mossglint::plugins::vcs_p4_plugin
