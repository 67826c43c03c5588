/*
 * Decides whether a text is the output of a given p4 command: info, fstat, labels, opened or
 * changes. Each test first asks whether the parsed command words name that sub-command after "p4".
 * Only when they don't does it scan the lines for a shape that this output prints. The
 * one-argument overloads parse the command words from the text itself and then defer to the
 * two-argument form.
 */
#include "plugins/vcs_p4_plugin/detect.h"

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/tool_kit.h"

namespace mossglint::plugins::vcs_p4_plugin {
namespace {

namespace cfg = core::plugin_config_loader;
namespace ut = core::utils;

using vcs_kit::contains;

}  // namespace

bool p4_subcommand_is(const CommandWords& words, std::string_view word) {
  std::optional<std::string_view> sub = vcs_kit::tool_subcommand("p4", words);
  // The word must equal the sub-command exactly; ASCII case is not ignored.
  return sub && *sub == word;
}

bool p4_subcommand_is(std::string_view text, std::string_view word) {
  return p4_subcommand_is(cfg::parse_vcs_command_words_from_text(text), word);
}

bool is_p4_info_block(std::string_view text, const CommandWords& words) {
  if (p4_subcommand_is(words, "info")) return true;
  return ut::any_line_crlf(text, [](std::string_view line) {
    std::string_view t = ut::trim_start(line);
    return t.starts_with("User name:") || t.starts_with("Client name:") || t.starts_with("Server address:");
  });
}

bool is_p4_fstat_block(std::string_view text, const CommandWords& words) {
  if (p4_subcommand_is(words, "fstat")) return true;
  return ut::any_line_crlf(text, [](std::string_view line) { return ut::trim(line).starts_with("... depotFile"); });
}

bool is_p4_labels_block(std::string_view text, const CommandWords& words) {
  if (p4_subcommand_is(words, "labels")) return true;
  return ut::any_line_crlf(text, [](std::string_view line) {
    std::string_view t = ut::trim(line);
    return t.starts_with("Label ") && contains(t, "by");
  });
}

bool is_p4_opened_block(std::string_view text, const CommandWords& words) {
  if (p4_subcommand_is(words, "opened")) return true;
  return ut::any_line_crlf(text, [](std::string_view line) {
    std::string_view t = ut::trim(line);
    // The "... " prefix of tagged output is dropped, so "... //depot/a.c#3 - edit default change"
    // and its untagged form both match the depot path, the "#" revision and the blank-bounded
    // action.
    if (t.starts_with("... ")) t.remove_prefix(4);
    return t.starts_with("//") && contains(t, "#") &&
           (contains(t, " edit ") || contains(t, " add ") || contains(t, " delete "));
  });
}

bool is_p4_changes_block(std::string_view text, const CommandWords& words) {
  if (p4_subcommand_is(words, "changes")) return true;
  return ut::any_line_crlf(text, [](std::string_view line) {
    std::string_view t = ut::trim(line);
    // A changes line such as "Change 12 on D by user@client" needs both " on " and " by ", bounded
    // by blanks.
    return t.starts_with("Change ") && contains(t, " on ") && contains(t, " by ");
  });
}

// These overloads parse the command words once per call, so a caller that already holds the words
// should use the two-argument form.
bool is_p4_info_block(std::string_view text) {
  return is_p4_info_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_p4_fstat_block(std::string_view text) {
  return is_p4_fstat_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_p4_labels_block(std::string_view text) {
  return is_p4_labels_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_p4_opened_block(std::string_view text) {
  return is_p4_opened_block(text, cfg::parse_vcs_command_words_from_text(text));
}
bool is_p4_changes_block(std::string_view text) {
  return is_p4_changes_block(text, cfg::parse_vcs_command_words_from_text(text));
}

}  // namespace mossglint::plugins::vcs_p4_plugin
