// Darcs command detectors of the darcs back end: they read only the echoed "darcs" command's sub-command (through a
// "vcs" run-route capability that lists "darcs"; exact, case kept) and have no content test, so without such a
// capability they are false. The forms taking CommandWords use words the caller parsed once; the others parse
// the text's first non-blank line themselves. Pure functions; nothing fails.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_darcs_plugin {

using vcs_kit::CommandWords;

// The echoed command is "darcs" and its sub-command is one of `words`.
bool darcs_subcommand_is(const CommandWords& command, std::span<const std::string_view> words);
bool darcs_subcommand_is(std::string_view text, std::span<const std::string_view> words);

// "log", "record", "amend", "obliterate", "changes".
bool is_darcs_log_block(const CommandWords& command);
bool is_darcs_log_block(std::string_view text);
// "status", "whatsnew".
bool is_darcs_status_block(const CommandWords& command);
bool is_darcs_status_block(std::string_view text);

}  // namespace mossglint::plugins::vcs_darcs_plugin
