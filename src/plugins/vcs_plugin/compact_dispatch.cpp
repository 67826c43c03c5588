/*
 * Routes a tool's output to the compact back end that tool has, for one of four families: status,
 * diff, log or other. With no tool, or no back end for it, the text comes back unchanged, except
 * for log, which then still gets its size mentions compacted. The overloads without words take the
 * command words from the text itself, but only when the tool is known; diff never does.
 */
#include "plugins/vcs_plugin/compact_dispatch.h"

#include "plugins/vcs_plugin/routing.h"
#include "plugins/vcs_plugin/size_mentions.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

// A text that does not parse as a command gives no words.
CommandWords words_of(std::string_view text) { return command_words_of(vcs_kit::parse_command_from_raw(text)); }

std::string through_back_end(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words,
                             Family family) {
  // A tool without a back end gets a null one, so its text is copied back as is.
  CompactBackEnd back_end = tool ? compact_back_end(*tool) : nullptr;
  return back_end ? back_end(text, words, family) : std::string(text);
}

}  // namespace

CommandWords command_words_of(const std::optional<ParsedCommand>& command) {
  if (!command) return std::nullopt;
  std::vector<std::string> words;
  words.reserve(command->args.size() + 1);
  // The sub-command goes first, then the arguments: for example, "push" with {"origin","main"}
  // gives {"push","origin","main"}.
  words.push_back(command->subcommand);
  words.insert(words.end(), command->args.begin(), command->args.end());
  return core::plugin_config_loader::ParsedCommand{command->tool, std::move(words)};
}

std::string compact_status_for_tool(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words) {
  return through_back_end(tool, text, words, Family::Status);
}

std::string compact_diff_for_tool(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words) {
  return through_back_end(tool, text, words, Family::Diff);
}

std::string compact_log_for_tool(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words) {
  // Without a tool no back end runs, so only size mentions change.
  if (!tool) return compact_size_mentions_for_text(text);
  std::string out = through_back_end(tool, text, words, Family::Log);
  // Mercurial writes sizes into its transfer summaries.
  if (*tool == VcsTool::Hg) out = compact_size_mentions_for_text(out, tool);
  return out;
}

std::string compact_other_for_tool(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words) {
  return through_back_end(tool, text, words, Family::Other);
}

std::string compact_status_for_tool(std::optional<VcsTool> tool, std::string_view text) {
  // Words are parsed only when a tool is known, since a back end runs only then.
  return compact_status_for_tool(tool, text, tool ? words_of(text) : CommandWords{});
}

std::string compact_diff_for_tool(std::optional<VcsTool> tool, std::string_view text) {
  return compact_diff_for_tool(tool, text, CommandWords{});  // no sub-command tests
}

std::string compact_log_for_tool(std::optional<VcsTool> tool, std::string_view text) {
  return compact_log_for_tool(tool, text, tool ? words_of(text) : CommandWords{});
}

std::string compact_other_for_tool(std::optional<VcsTool> tool, std::string_view text) {
  return compact_other_for_tool(tool, text, tool ? words_of(text) : CommandWords{});
}

}  // namespace mossglint::plugins::vcs_plugin
