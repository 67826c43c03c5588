// Fossil command detectors of the fossil back end: they read only the echoed "fossil" command's sub-command (through a
// "vcs" run-route capability that lists "fossil"; exact, case kept) and have no content test, so without such a
// capability they are false. The forms taking CommandWords use words the caller parsed once; the others parse
// the text's first non-blank line themselves. Pure functions; nothing fails.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_fossil_plugin {

using vcs_kit::CommandWords;

// The echoed command is "fossil" and its sub-command is one of `words`.
bool fossil_subcommand_is(const CommandWords& command, std::span<const std::string_view> words);
bool fossil_subcommand_is(std::string_view text, std::span<const std::string_view> words);

// "log", "timeline", "undo", "stash", "merge", "sync".
bool is_fossil_log_block(const CommandWords& command);
bool is_fossil_log_block(std::string_view text);
// "status", "changes".
bool is_fossil_status_block(const CommandWords& command);
bool is_fossil_status_block(std::string_view text);

}  // namespace mossglint::plugins::vcs_fossil_plugin
