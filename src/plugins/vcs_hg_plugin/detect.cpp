/*
 * Works out which Mercurial command printed a block of output. Each two-argument detector first
 * compares the echoed hg sub-command with its own word, and otherwise looks for a marker in the
 * ASCII-lowered text. The one-argument forms build the lowered text and the command words from the
 * raw text through on_raw, then delegate to the two-argument forms. Status detection also rejects
 * anything the diff test accepts.
 */
#include "plugins/vcs_hg_plugin/detect.h"

#include <array>

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/tool_kit.h"

namespace mossglint::plugins::vcs_hg_plugin {
namespace {

namespace cfg = core::plugin_config_loader;

using vcs_kit::contains;

// These sub-commands all route to the status test, so output of "update" and "summary" is judged
// as status. The declared size 5 must match the words listed.
constexpr std::array<std::string_view, 5> STATUS_WORDS = {"st", "status", "update", "summary", "summarize"};

// Runs a two-argument detector on raw text.
template <typename F>
bool on_raw(std::string_view text, F&& detector) {
  // Both inputs are rebuilt on every call. A caller that tries several detectors on one text
  // should lower and parse once and use the two-argument forms.
  return detector(core::utils::to_ascii_lower(text), cfg::parse_vcs_command_words_from_text(text));
}

}  // namespace

std::optional<std::string_view> hg_subcommand(const CommandWords& words) {
  return vcs_kit::tool_subcommand("hg", words);
}

bool hg_subcommand_is(const CommandWords& words, std::string_view word) {
  std::optional<std::string_view> sub = hg_subcommand(words);
  // An absent sub-command never matches, whatever word is asked for.
  return sub && *sub == word;
}

std::optional<std::string> hg_subcommand_from_raw(std::string_view text) {
  CommandWords words = cfg::parse_vcs_command_words_from_text(text);
  std::optional<std::string_view> sub = hg_subcommand(words);
  // With no echoed hg sub-command the result is nullopt, never an empty string.
  if (!sub) return std::nullopt;
  return std::string(*sub);
}

bool is_hg_log_block(std::string_view lowered, const CommandWords& words) {
  return hg_subcommand_is(words, "log") || contains(lowered, "changeset:");
}

bool is_hg_diff_block(std::string_view lowered, const CommandWords& words) {
  return hg_subcommand_is(words, "diff") || contains(lowered, "diff -r ");
}

bool is_hg_heads_block(std::string_view lowered, const CommandWords& words) {
  // The parents test uses the same marker, and any text starting with "changeset:" also passes the
  // log test, so the caller's order of tests decides which one wins.
  return hg_subcommand_is(words, "heads") || lowered.starts_with("changeset:");
}

bool is_hg_parents_block(std::string_view lowered, const CommandWords& words) {
  return hg_subcommand_is(words, "parents") || lowered.starts_with("changeset:");
}

bool is_hg_incoming_block(std::string_view lowered, const CommandWords& words) {
  return hg_subcommand_is(words, "incoming") || contains(lowered, "comparing with ");
}

bool is_hg_outgoing_block(std::string_view lowered, const CommandWords& words) {
  return hg_subcommand_is(words, "outgoing") || contains(lowered, "searching for changes");
}

bool is_hg_status_block(std::string_view lowered, const CommandWords& words) {
  // Example: "M src/a.c" lowers to "m src/a.c", which starts with "m ", so it looks like status
  // even without an echoed command.
  bool looks = cfg::subcommand_in(words, "hg", STATUS_WORDS) || lowered.starts_with("m ") ||
               lowered.starts_with("a ") || lowered.starts_with("? ");
  // A status-looking text that also contains "diff -r " is left to the diff test.
  return looks && !is_hg_diff_block(lowered, words);
}

bool is_hg_log_block(std::string_view text) {
  return on_raw(text, [](std::string_view l, const CommandWords& w) { return is_hg_log_block(l, w); });
}
bool is_hg_diff_block(std::string_view text) {
  return on_raw(text, [](std::string_view l, const CommandWords& w) { return is_hg_diff_block(l, w); });
}
bool is_hg_heads_block(std::string_view text) {
  return on_raw(text, [](std::string_view l, const CommandWords& w) { return is_hg_heads_block(l, w); });
}
bool is_hg_parents_block(std::string_view text) {
  return on_raw(text, [](std::string_view l, const CommandWords& w) { return is_hg_parents_block(l, w); });
}
bool is_hg_incoming_block(std::string_view text) {
  return on_raw(text, [](std::string_view l, const CommandWords& w) { return is_hg_incoming_block(l, w); });
}
bool is_hg_outgoing_block(std::string_view text) {
  return on_raw(text, [](std::string_view l, const CommandWords& w) { return is_hg_outgoing_block(l, w); });
}
bool is_hg_status_block(std::string_view text) {
  return on_raw(text, [](std::string_view l, const CommandWords& w) { return is_hg_status_block(l, w); });
}

}  // namespace mossglint::plugins::vcs_hg_plugin
