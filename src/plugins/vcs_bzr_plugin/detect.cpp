/*
 * Sub-command tests for echoed bzr commands. The text forms parse the command words first, and
 * every form defers to subcommand_in with "bzr" and a fixed word list.
 */
#include "plugins/vcs_bzr_plugin/detect.h"

#include <array>

namespace mossglint::plugins::vcs_bzr_plugin {
namespace {

namespace cfg = core::plugin_config_loader;

constexpr std::array<std::string_view, 6> LOG_WORDS = {"log", "pull", "push", "merge", "branch", "commit"};
// The short alias "st" is listed beside "status", so both select the status block.
constexpr std::array<std::string_view, 3> STATUS_WORDS = {"status", "st", "resolve"};

}  // namespace

bool bzr_subcommand_is(const CommandWords& command, std::span<const std::string_view> words) {
  return cfg::subcommand_in(command, "bzr", words);
}

bool bzr_subcommand_is(std::string_view text, std::span<const std::string_view> words) {
  return bzr_subcommand_is(cfg::parse_vcs_command_words_from_text(text), words);
}

// Both log forms share LOG_WORDS, so pull, push, merge, branch and commit all count as log blocks.
bool is_bzr_log_block(const CommandWords& command) { return bzr_subcommand_is(command, LOG_WORDS); }
bool is_bzr_log_block(std::string_view text) { return bzr_subcommand_is(text, LOG_WORDS); }
bool is_bzr_status_block(const CommandWords& command) { return bzr_subcommand_is(command, STATUS_WORDS); }
bool is_bzr_status_block(std::string_view text) { return bzr_subcommand_is(text, STATUS_WORDS); }

}  // namespace mossglint::plugins::vcs_bzr_plugin
