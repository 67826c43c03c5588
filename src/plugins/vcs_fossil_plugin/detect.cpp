/*
 * Backs the fossil detectors with fixed sub-command lists. The text forms parse the command words
 * and call the CommandWords forms, which ask cfg::subcommand_in whether the echoed tool is
 * "fossil" and its sub-command is one of the listed words.
 */
#include "plugins/vcs_fossil_plugin/detect.h"

#include <array>

namespace mossglint::plugins::vcs_fossil_plugin {
namespace {

namespace cfg = core::plugin_config_loader;

// Undo, stash, merge and sync count as log blocks along with log and timeline; status and changes
// are the status blocks.
constexpr std::array<std::string_view, 6> LOG_WORDS = {"log", "timeline", "undo", "stash", "merge", "sync"};
constexpr std::array<std::string_view, 2> STATUS_WORDS = {"status", "changes"};

}  // namespace

bool fossil_subcommand_is(const CommandWords& command, std::span<const std::string_view> words) {
  return cfg::subcommand_in(command, "fossil", words);
}

bool fossil_subcommand_is(std::string_view text, std::span<const std::string_view> words) {
  return fossil_subcommand_is(cfg::parse_vcs_command_words_from_text(text), words);
}

bool is_fossil_log_block(const CommandWords& command) { return fossil_subcommand_is(command, LOG_WORDS); }
bool is_fossil_log_block(std::string_view text) { return fossil_subcommand_is(text, LOG_WORDS); }
bool is_fossil_status_block(const CommandWords& command) { return fossil_subcommand_is(command, STATUS_WORDS); }
bool is_fossil_status_block(std::string_view text) { return fossil_subcommand_is(text, STATUS_WORDS); }

}  // namespace mossglint::plugins::vcs_fossil_plugin
