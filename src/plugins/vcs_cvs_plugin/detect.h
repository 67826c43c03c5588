// CVS command detectors of the cvs back end: they read only the echoed "cvs" command's sub-command (through a
// "vcs" run-route capability that lists "cvs"; exact, case kept) and have no content test, so without such a
// capability they are false. The forms taking CommandWords use words the caller parsed once; the others parse
// the text's first non-blank line themselves. Pure functions; nothing fails.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_cvs_plugin {

using vcs_kit::CommandWords;

// The echoed command is "cvs" and its sub-command is one of `words`.
bool cvs_subcommand_is(const CommandWords& command, std::span<const std::string_view> words);
bool cvs_subcommand_is(std::string_view text, std::span<const std::string_view> words);

// "log", "commit", "history", "tag", "annotate".
bool is_cvs_log_block(const CommandWords& command);
bool is_cvs_log_block(std::string_view text);
// "status", "update", "edit".
bool is_cvs_status_block(const CommandWords& command);
bool is_cvs_status_block(std::string_view text);

}  // namespace mossglint::plugins::vcs_cvs_plugin
