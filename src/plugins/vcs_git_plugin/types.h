// The git compact back end: parsers that read one git command's output into one-line records (record kit of
// vcs_plugin), the entry functions that run them with their post-passes, and the router that picks an entry
// from the echoed sub-command. Every function is pure text in, text out; none fails, and where nothing is
// recognised the input comes back unchanged.
//
// Errors are never lost: "fatal:", "error:" and "CONFLICT" lines of every history-changing and transfer
// command survive (as "!fatal:...", "!error:...", "!CONFLICT:path" where rewritten), rejected pushes keep
// their "!" lines, and a failed stash pop keeps its conflict notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugins/vcs_plugin/record_kit.h"
#include "plugins/vcs_plugin/routing.h"

namespace mossglint::plugins::vcs_git_plugin {

using vcs_plugin::record_kit::VcsDocument;
using vcs_plugin::record_kit::VcsParser;
using vcs_plugin::record_kit::VcsRecord;

#define MOSSGLINT_GIT_PARSER(Name)                                                 \
  struct Name final : VcsParser {                                                  \
    std::optional<VcsDocument> parse(std::string_view text) const override;       \
  }
MOSSGLINT_GIT_PARSER(GitStatusParser);
MOSSGLINT_GIT_PARSER(GitResetParser);
MOSSGLINT_GIT_PARSER(GitCleanParser);
MOSSGLINT_GIT_PARSER(GitLogParser);
MOSSGLINT_GIT_PARSER(GitShowParser);
MOSSGLINT_GIT_PARSER(GitDiffParser);
MOSSGLINT_GIT_PARSER(GitBlameParser);
MOSSGLINT_GIT_PARSER(GitMergeParser);
MOSSGLINT_GIT_PARSER(GitStashParser);
MOSSGLINT_GIT_PARSER(GitRebaseParser);
MOSSGLINT_GIT_PARSER(GitRevertParser);
MOSSGLINT_GIT_PARSER(GitCherryPickParser);
MOSSGLINT_GIT_PARSER(GitBisectParser);
MOSSGLINT_GIT_PARSER(GitSwitchParser);
MOSSGLINT_GIT_PARSER(GitCheckoutParser);
MOSSGLINT_GIT_PARSER(GitRestoreParser);
MOSSGLINT_GIT_PARSER(GitRmParser);
MOSSGLINT_GIT_PARSER(GitTagParser);
MOSSGLINT_GIT_PARSER(GitBranchParser);
MOSSGLINT_GIT_PARSER(GitRemoteParser);
MOSSGLINT_GIT_PARSER(GitPullParser);
MOSSGLINT_GIT_PARSER(GitPushParser);
MOSSGLINT_GIT_PARSER(GitFetchParser);
MOSSGLINT_GIT_PARSER(GitSubmoduleParser);
#undef MOSSGLINT_GIT_PARSER

// --- Line helpers (parser.cpp) ---
// Contains "/" or "\", or ends (any case) with ".rs", ".md", ".txt".
bool looks_like_vcs_path(std::string_view token);
// Starts with "hint: " or `(use "git`.
bool is_git_hint_line(std::string_view line);
// Object-count and progress lines of a transfer.
bool is_git_transfer_noise(std::string_view line);
// One short-status line (as written, line end removed): a two-column code "XY path" keeps the path as written
// and both letters of an unmerged pair; a one-column "X path" needs a path-like path.
std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line);
// "fatal: x" -> "!fatal:x", "error: x" -> "!error:x", "CONFLICT (content): Merge conflict in a.c" -> "!CONFLICT:a.c".
std::string normalize_error_line(std::string_view line);
// "N file(s) changed, ..." only.
bool is_git_summary_line(std::string_view line);
// " 3 files changed, 10 insertions(+), 2 deletions(-)" -> "3 files, 10 ins, 2 del".
std::string compact_git_summary_line(std::string_view line);
std::string compact_diff_stat_line(std::string_view line);
// "HEAD@{2}: checkout: moving from main to x" -> "HEAD@{2}: co:main->x".
std::string compact_git_reflog_line(std::string_view line);

// Hash-like first words of a log, in order, with repeats.
std::vector<std::string> collect_git_log_hash_candidates(std::string_view text);
// Each distinct candidate to its first 10 bytes, or to the shortest prefix (from 7) no other candidate shares
// when that is longer; one sort, so neighbours alone are compared.
std::unordered_map<std::string, std::string> build_shortest_unique_prefix_map(const std::vector<std::string>& candidates);

// --- Entries (methods.cpp) ---
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string_view first_non_empty_line(std::string_view text);

std::string compact_git_other_for_ai(std::string_view text);
std::string compact_git_log_for_ai(std::string_view text);
std::string compact_git_diff_for_ai(std::string_view text);
std::string compact_git_status_for_ai(std::string_view text);
std::string compact_git_show_for_ai(std::string_view text);
std::string compact_git_checkout_for_ai(std::string_view text);
std::string compact_git_blame_for_ai(std::string_view text);
std::string compact_git_help_for_ai(std::string_view text);
std::string compact_git_grep_for_ai(std::string_view text);
std::string compact_git_worktree_for_ai(std::string_view text);
std::string compact_git_rebase_todo_for_ai(std::string_view text);
std::string compact_redundant_git_tag_commands_for_ai(std::string_view text);

// The router over words the caller already read (keyword and words from the sub-command on).
std::string route_git_other(std::string_view text, const vcs_plugin::CommandWords& words);

// The back end the version-control plugin calls in compact mode: picks the entry of the family and sub-command.
std::string compact_git(std::string_view raw, const vcs_plugin::CommandWords& words, vcs_plugin::Family family);

}  // namespace mossglint::plugins::vcs_git_plugin
