/*
 * Backs the darcs detectors with fixed sub-command lists. The text forms parse the command words
 * from the text and call the CommandWords forms, which ask cfg::subcommand_in whether the echoed
 * tool is "darcs" and its sub-command is in the given list.
 */
#include "plugins/vcs_darcs_plugin/detect.h"

#include <array>

namespace mossglint::plugins::vcs_darcs_plugin {
namespace {

namespace cfg = core::plugin_config_loader;

// Record, amend and obliterate count as log blocks alongside log and changes; status and whatsnew
// are the status blocks.
constexpr std::array<std::string_view, 5> LOG_WORDS = {"log", "record", "amend", "obliterate", "changes"};
constexpr std::array<std::string_view, 2> STATUS_WORDS = {"status", "whatsnew"};

}  // namespace

bool darcs_subcommand_is(const CommandWords& command, std::span<const std::string_view> words) {
  return cfg::subcommand_in(command, "darcs", words);
}

bool darcs_subcommand_is(std::string_view text, std::span<const std::string_view> words) {
  return darcs_subcommand_is(cfg::parse_vcs_command_words_from_text(text), words);
}

bool is_darcs_log_block(const CommandWords& command) { return darcs_subcommand_is(command, LOG_WORDS); }
bool is_darcs_log_block(std::string_view text) { return darcs_subcommand_is(text, LOG_WORDS); }
bool is_darcs_status_block(const CommandWords& command) { return darcs_subcommand_is(command, STATUS_WORDS); }
bool is_darcs_status_block(std::string_view text) { return darcs_subcommand_is(text, STATUS_WORDS); }

}  // namespace mossglint::plugins::vcs_darcs_plugin
