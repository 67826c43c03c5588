// Reads an echoed version-control command line ("git -C repo log -n 5") into the normalised tool word and the
// words from the sub-command on (("git", ["log", "-n", "5"])). Words are split shell-like (single and double
// quotes; backslash escapes only inside double quotes). The tool must be listed by an enabled, non-fallback
// capability of the "vcs" route; its parse hints say which options take a value. Capabilities are reloaded
// from run_route_dir() on every call. Any problem (unclosed quote, no words, unknown tool, no sub-command)
// gives nullopt.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_config_loader/types.h"

namespace mossglint::core::plugin_config_loader {

using ParsedCommand = std::pair<std::string, std::vector<std::string>>;  // keyword, words (never empty)

std::optional<ParsedCommand> parse_vcs_command_words_from_line(std::string_view line);

// The same over capabilities the caller loaded once (load_run_route_capabilities), so a caller that parses many
// lines reads the directory once. Without any capability that could answer, no word of the line is split.
std::optional<ParsedCommand> parse_vcs_command_words_with(std::string_view line,
                                                          std::span<const RunRouteCapability> capabilities);

// The same for a command's words already read (the tool word first).
std::optional<ParsedCommand> parse_vcs_command_words_of(std::vector<std::string> words,
                                                        std::span<const RunRouteCapability> capabilities);

// The echoed command of a whole text: its first line that is not blank, trimmed, read as above.
std::optional<ParsedCommand> parse_vcs_command_words_from_text(std::string_view text);
std::optional<ParsedCommand> parse_vcs_command_words_from_text(std::string_view text,
                                                               std::span<const RunRouteCapability> capabilities);

// True when `words` is a command of `keyword` (exact) whose sub-command is one of `subcommands` (exact, case kept).
bool subcommand_in(const std::optional<ParsedCommand>& words, std::string_view keyword,
                   std::span<const std::string_view> subcommands);

// Shell-like word split; nullopt for an unclosed quotation or a line without words.
std::optional<std::vector<std::string>> split_command_words(std::string_view line);

// The tool word: surrounding '"' removed, last "/" component, ASCII lower case, one Windows program suffix
// (.exe .cmd .bat .com .ps1) removed. "\" is not a separator.
std::string command_keyword_for_route(std::string_view word);

std::optional<size_t> find_subcommand_index_for_route(const RunRouteCapability& capability, std::string_view tool,
                                                      const std::vector<std::string>& args);

bool has_inline_option_value_for_tool(const RunRouteCapability& capability, std::string_view tool,
                                      std::string_view arg);

}  // namespace mossglint::core::plugin_config_loader
