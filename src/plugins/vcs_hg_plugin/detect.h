// Mercurial output detectors of the hg back end. A detector is true when the echoed "hg" command's sub-command
// (read through a "vcs" run-route capability that lists "hg"; exact, case kept) is one of its words; otherwise
// its marker test on the ASCII-lowered text decides. The two-argument forms take the lowered text and the
// echoed command's words, both made once by the caller; the one-argument forms take the raw text and make them.
// Pure functions; nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_hg_plugin {

using vcs_kit::CommandWords;

// The sub-command of an echoed "hg" line, as written.
std::optional<std::string> hg_subcommand_from_raw(std::string_view text);
std::optional<std::string_view> hg_subcommand(const CommandWords& words);
// The echoed command is "hg" with exactly this sub-command.
bool hg_subcommand_is(const CommandWords& words, std::string_view word);

// "log", or the text contains "changeset:".
bool is_hg_log_block(std::string_view lowered, const CommandWords& words);
// "diff", or the text contains "diff -r ".
bool is_hg_diff_block(std::string_view lowered, const CommandWords& words);
// "heads", or the text starts with "changeset:".
bool is_hg_heads_block(std::string_view lowered, const CommandWords& words);
// "parents", or the text starts with "changeset:".
bool is_hg_parents_block(std::string_view lowered, const CommandWords& words);
// "incoming", or the text contains "comparing with ".
bool is_hg_incoming_block(std::string_view lowered, const CommandWords& words);
// "outgoing", or the text contains "searching for changes".
bool is_hg_outgoing_block(std::string_view lowered, const CommandWords& words);
// "st", "status", "update", "summary", "summarize", or the text starts with "m ", "a " or "? "; and in both
// cases not a diff block.
bool is_hg_status_block(std::string_view lowered, const CommandWords& words);

bool is_hg_log_block(std::string_view text);
bool is_hg_diff_block(std::string_view text);
bool is_hg_heads_block(std::string_view text);
bool is_hg_parents_block(std::string_view text);
bool is_hg_incoming_block(std::string_view text);
bool is_hg_outgoing_block(std::string_view text);
bool is_hg_status_block(std::string_view text);

}  // namespace mossglint::plugins::vcs_hg_plugin
