// Bazaar command detectors of the bzr back end: they read only the echoed "bzr" command's sub-command (through a
// "vcs" run-route capability that lists "bzr"; exact, case kept) and have no content test, so without such a
// capability they are false. The forms taking CommandWords use words the caller parsed once; the others parse
// the text's first non-blank line themselves. Pure functions; nothing fails.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_bzr_plugin {

using vcs_kit::CommandWords;

// The echoed command is "bzr" and its sub-command is one of `words`.
bool bzr_subcommand_is(const CommandWords& command, std::span<const std::string_view> words);
bool bzr_subcommand_is(std::string_view text, std::span<const std::string_view> words);

// "log", "pull", "push", "merge", "branch", "commit".
bool is_bzr_log_block(const CommandWords& command);
bool is_bzr_log_block(std::string_view text);
// "status", "st", "resolve".
bool is_bzr_status_block(const CommandWords& command);
bool is_bzr_status_block(std::string_view text);

}  // namespace mossglint::plugins::vcs_bzr_plugin
