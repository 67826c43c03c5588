/*
 * Decides whether the echoed command is cvs with one of a fixed set of sub-commands. It hands the
 * command words, parsed once by the caller or here from the text, to subcommand_in with the tool
 * name "cvs".
 */
#include "plugins/vcs_cvs_plugin/detect.h"

#include <array>

namespace mossglint::plugins::vcs_cvs_plugin {
namespace {

namespace cfg = core::plugin_config_loader;

// The log and status sets share no word, so no sub-command counts as both kinds of block.
constexpr std::array<std::string_view, 5> LOG_WORDS = {"log", "commit", "history", "tag", "annotate"};
constexpr std::array<std::string_view, 3> STATUS_WORDS = {"status", "update", "edit"};

}  // namespace

bool cvs_subcommand_is(const CommandWords& command, std::span<const std::string_view> words) {
  return cfg::subcommand_in(command, "cvs", words);
}

bool cvs_subcommand_is(std::string_view text, std::span<const std::string_view> words) {
  return cvs_subcommand_is(cfg::parse_vcs_command_words_from_text(text), words);
}

bool is_cvs_log_block(const CommandWords& command) { return cvs_subcommand_is(command, LOG_WORDS); }
bool is_cvs_log_block(std::string_view text) { return cvs_subcommand_is(text, LOG_WORDS); }
bool is_cvs_status_block(const CommandWords& command) { return cvs_subcommand_is(command, STATUS_WORDS); }
bool is_cvs_status_block(std::string_view text) { return cvs_subcommand_is(text, STATUS_WORDS); }

}  // namespace mossglint::plugins::vcs_cvs_plugin
