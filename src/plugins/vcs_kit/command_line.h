// Echoed command lines: the line a shell echoes above a command's output ("git status -sb"). core::terminal reads
// it (the one reader of command lines: behind its prompt, over its continuation lines, lists, subshells, assignments
// and wrappers looked through); the version-control command among the commands it runs, first or after set-up
// commands ("cd repo && git diff | head"), names the tool (aliases from the "vcs" run-route capability). Nothing here
// splits a line into words itself. The full command (tool, sub-command, arguments)
// is read through a run-route capability that lists the tool (its parse hints step over options), and git's
// also off the line as typed without one: its back end picks a parser for each history-changing, transfer and
// annotate command. The command's explicit intent is read only through a capability.
//
// VcsText is one slice's text with what the detectors share, each made at most once per slice: the ASCII-lowered
// copy, the command head and the parsed command words; the tool's command is read once per output (the last one
// read is kept per thread, so detection and the compact route share it). It views the text; it never changes anything. The run-route
// capabilities it reads the words through are one call's (LazyCapabilities), read on first use.
//
// The echoed line may stand behind a prompt (core::terminal's strict forms: "dev@box:~/repo$ git diff"): the
// command is read behind it, and the line as written stays the echoed line.
// Conventions: white space is Unicode White_Space; lines are cut at "\n" with one "\r" before it removed;
// lower-casing is ASCII only. Nothing here fails.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_config_loader/command_words.h"
#include "core/plugin_config_loader/types.h"
#include "core/text_slicer/types.h"
#include "plugins/vcs_kit/tools.h"

namespace mossglint::plugins::vcs_kit {

// Keyword and the words from the sub-command on, as the run-route parser gives them; the back ends' view.
using CommandWords = std::optional<core::plugin_config_loader::ParsedCommand>;

using Capabilities = std::vector<core::plugin_config_loader::RunRouteCapability>;

// The run-route capabilities of one call: read from the capability directory on the first get() of each call
// (core/utils/call_serial.h: the plugin serves every call), so a call whose slices never need a command's words
// never reads the directory, and each call that does sees the directory as it is then. Safe on any thread.
class LazyCapabilities {
 public:
  LazyCapabilities() = default;
  // Fixed capabilities, nothing read (tests).
  explicit LazyCapabilities(Capabilities fixed);
  std::shared_ptr<const Capabilities> get() const;

 private:
  bool fixed_ = false;
  mutable std::mutex mutex_;
  mutable uint64_t call_ = 0;  // the call whose capabilities value_ holds
  mutable std::shared_ptr<const Capabilities> value_;
};

struct ParsedCommand {
  std::string tool;        // normalised keyword ("/usr/bin/git" and "GIT.EXE" give "git")
  std::string subcommand;  // as written
  std::vector<std::string> args;
};

enum class CommandIntent : uint8_t { Status = 0, Diff = 1, Log = 2, Other = 3, Unspecified = 4 };

// What the first word of the first non-blank line says.
struct CommandHead {
  std::optional<VcsTool> tool;  // the tool it names
  bool non_vcs = false;         // it is a word, but names no tool
};

// The line's words as core::terminal reads them (every simple command's, empty words left out); none when a quote
// is left open.
std::optional<std::vector<std::string>> parse_command_line_tokens(std::string_view line);
// Quotes at the ends removed, last "/" component, ASCII lower case, a ".exe" ".cmd" ".bat" ".com" ".ps1" removed.
std::string normalize_command_keyword(std::string_view word);
// A configured alias first, else the tool key.
std::optional<VcsTool> vcs_tool_from_keyword(std::string_view keyword);

// The head of a text's first non-blank line (a byte-order mark before it is skipped when `skip_bom`).
// The first word names a tool only when it is typed as a command is (no capital letters in its last path
// component), or when the word after it is an option or a sub-command of that tool's whitelist: prose such as
// "Git is a distributed system" names no tool. A line whose quotes never close ("It's done.") is judged by
// its first blank-separated words. When the first command names no tool, the version-control command the line
// runs after set-up commands (cd, true, export, printf, ...) does, judged the same way. A line indented as a page's
// body (a tab, or four blanks or more: a man page, a Markdown code block) shows a command in a text and names no
// tool; a line over 16 KiB is judged by its first blank-separated words alone.
CommandHead read_command_head(std::string_view text, const ToolLists& whitelists, bool skip_bom = true);
// The same for a text's first non-blank line, leading white space removed.
CommandHead head_of_line(std::string_view first_line, const ToolLists& whitelists, bool skip_bom = true);

// Process-wide tables of the "vcs" run-route capability (first one named or grouped "vcs"), loaded once.
const core::plugin_config_loader::RunRouteCapability* vcs_route_capability();
// alias (ASCII-lowered) -> tool, from a capability's run_tool_aliases; unknown tool keys skipped.
std::vector<std::pair<std::string, VcsTool>> build_tool_aliases(
    const core::plugin_config_loader::RunRouteCapability* route);

// Whether both lines are the same words, ignoring case and the amount of white space between them.
bool command_lines_equivalent(std::string_view a, std::string_view b);
// The words of an echoed command line read without a run-route capability: the normalised tool word, then the
// words from the sub-command on, the tool's global options and their values stepped over ("git -C repo grep -n
// x" gives "git" and "grep", "-n", "x"; so does "$ cd repo && git -C repo grep -n x | less"); none when the line
// runs no tool's command or no word follows the options.
CommandWords echoed_command_words(std::string_view line);
// The sub-command word of those words ("grep" above).
std::optional<std::string> echoed_subcommand(std::string_view line);
// The tool and sub-command word (read as above) of every version-control command that `text`'s echoed command line
// runs, in order, whatever runs before or between them: "svn resolve f && svn status && svn mergeinfo ^/b" gives
// svn's "resolve", "status" and "mergeinfo". Empty when a quote stays open.
std::vector<std::pair<VcsTool, std::string>> echoed_subcommands(std::string_view text);

// The explicit intent of a parsed command under a "vcs" capability's run_intents (null: Unspecified).
CommandIntent explicit_intent(const std::optional<ParsedCommand>& command,
                              const core::plugin_config_loader::RunRouteCapability* route);

// The same questions for a whole text on its own (the capability directory is read for each question that
// needs a command's words, and the built-in whitelists judge a capitalised first word); callers that ask
// several questions of one slice use a VcsText instead.
std::optional<VcsTool> infer_tool_from_explicit_command(std::string_view text);
bool has_non_vcs_explicit_command_head(std::string_view text);
std::optional<std::string> first_explicit_command_line(std::string_view text);
std::optional<ParsedCommand> parse_command_from_raw(std::string_view text);
bool command_is(std::string_view text, std::string_view tool, std::string_view subcommand);
bool command_first_arg_is(std::string_view text, std::string_view subcommand, std::string_view arg);
CommandIntent explicit_intent_from_command(std::string_view text);

class VcsText {
 public:
  VcsText(std::string_view text, const LazyCapabilities& capabilities, const ToolLists& whitelists);
  // A slice's text; its lowered copy is the slice's own, shared with every other plugin.
  VcsText(const core::text_slicer::Slice& slice, const LazyCapabilities& capabilities, const ToolLists& whitelists);
  // With `route` in place of the process-wide "vcs" capability for explicit intents (tests).
  VcsText(std::string_view text, const LazyCapabilities& capabilities, const ToolLists& whitelists,
          const core::plugin_config_loader::RunRouteCapability* route);
  VcsText(const VcsText&) = delete;
  VcsText& operator=(const VcsText&) = delete;

  std::string_view text() const { return text_; }
  // The slice the text is, if any.
  const core::text_slicer::Slice* slice() const { return slice_; }
  std::string_view lowered() const;
  std::string_view first_line() const;  // the first non-blank line, leading white space removed
  const CommandHead& head() const;
  // parse_vcs_command_words_from_text over this call's capabilities; for git without a capability that lists
  // it, echoed_command_words of the echoed command line.
  const CommandWords& words() const;
  // The parsed echoed command (first non-blank line, byte-order mark and trailing "\r" removed, trimmed).
  const std::optional<ParsedCommand>& command() const;

  // The echoed command line (first non-blank line, leading white space and trailing "\r" removed) when it runs a
  // tool's command (head()).
  std::optional<std::string_view> explicit_command_line() const;
  // command() has this tool keyword and sub-command (exact).
  bool command_is(std::string_view tool, std::string_view subcommand) const;
  // git only: command() has this sub-command and its first argument is `arg`.
  bool command_first_arg_is(std::string_view subcommand, std::string_view arg) const;
  CommandIntent explicit_intent() const;
  // Whether the first line holds a list operator ("&", ";", "|") or goes on past its end: it may run a list.
  bool echoes_a_list() const;
  // Whether the echoed line's list runs a version-control command anywhere, after any other command ("sed -i ...
  // && git diff", "make x; git diff"): echoed_subcommands, read only when echoes_a_list.
  bool list_runs_a_tool() const;

 private:
  // The version-control command among the commands the echoed line runs (core::terminal reads the line, its
  // continuation lines and wrappers), its words from the tool word on.
  const std::optional<std::vector<std::string>>& run() const;

  std::string_view text_;
  const core::text_slicer::Slice* slice_ = nullptr;
  const LazyCapabilities& capabilities_;
  const ToolLists& whitelists_;
  std::optional<const core::plugin_config_loader::RunRouteCapability*> route_;
  mutable std::optional<std::string> lowered_;
  mutable std::optional<std::string_view> first_line_;
  mutable std::optional<CommandHead> head_;
  mutable std::optional<CommandWords> words_;
  mutable std::optional<std::optional<std::vector<std::string>>> run_;  // the tool's command, read once
  mutable std::optional<std::optional<ParsedCommand>> command_;
};

}  // namespace mossglint::plugins::vcs_kit
