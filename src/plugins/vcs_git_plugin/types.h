// The git compact back end, a library of the version-control plugin (vcs_plugin calls compact_git in compact
// mode; this is no registered plugin). Parsers read one git command's output into one-line records (vcs_kit's
// record kit), the entry functions run them with their post-passes, and the router picks an entry from the
// echoed sub-command. Every function is pure text in, text out; none fails, and where nothing is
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

#include "core/utils/text.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_kit/fields.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/record.h"

namespace mossglint::plugins::vcs_git_plugin {

using vcs_kit::VcsDocument;
using vcs_kit::VcsParser;
using vcs_kit::VcsRecord;

MOSSGLINT_VCS_PARSER(GitStatusParser);
MOSSGLINT_VCS_PARSER(GitResetParser);
MOSSGLINT_VCS_PARSER(GitCleanParser);
MOSSGLINT_VCS_PARSER(GitLogParser);
MOSSGLINT_VCS_PARSER(GitShowParser);
MOSSGLINT_VCS_PARSER(GitDiffParser);
MOSSGLINT_VCS_PARSER(GitBlameParser);
MOSSGLINT_VCS_PARSER(GitMergeParser);
MOSSGLINT_VCS_PARSER(GitStashParser);
MOSSGLINT_VCS_PARSER(GitRebaseParser);
MOSSGLINT_VCS_PARSER(GitRevertParser);
MOSSGLINT_VCS_PARSER(GitCherryPickParser);
MOSSGLINT_VCS_PARSER(GitBisectParser);
MOSSGLINT_VCS_PARSER(GitSwitchParser);
MOSSGLINT_VCS_PARSER(GitCheckoutParser);
MOSSGLINT_VCS_PARSER(GitRestoreParser);
MOSSGLINT_VCS_PARSER(GitRmParser);
MOSSGLINT_VCS_PARSER(GitTagParser);
MOSSGLINT_VCS_PARSER(GitBranchParser);
MOSSGLINT_VCS_PARSER(GitRemoteParser);
MOSSGLINT_VCS_PARSER(GitPullParser);
MOSSGLINT_VCS_PARSER(GitPushParser);
MOSSGLINT_VCS_PARSER(GitFetchParser);
MOSSGLINT_VCS_PARSER(GitSubmoduleParser);

// --- Line helpers (line_helpers.cpp) ---
// Contains "/" or "\", or ends (any case) with ".rs", ".md", ".txt".
bool looks_like_vcs_path(std::string_view token);
// Starts with "hint: " or `(use "git`.
bool is_git_hint_line(std::string_view line);
// Object-count and progress lines of a transfer.
bool is_git_transfer_noise(std::string_view line);
// A frame of one of git's own progress meters: the line (trimmed, a "remote:" before it removed) opens with a
// meter's name and colon ("Receiving objects:  42% (205/488)", "remote: Counting objects: 6, done."), or, under a
// title in another language, has the exact form of git's frames ("Zähle Objekte:  50% (3/6)": the percentage in
// three columns is the floor of the counts'). A remote's own words are none, whatever they hold ("remote: Coverage
// 85% (170/200 lines) is below the required 90%", "remote: Repository storage quota 101% (10.1/10 GB) exceeded").
bool is_git_meter_frame(std::string_view line);
// The last frame of a transfer's progress meter (trimmed line, "remote: " or not): "Counting objects: 100%
// (5/5), done.", "Total 5 (delta 1), reused 0 (delta 0), pack-reused 0".
bool is_git_progress_last_frame(std::string_view line);
// One short-status line (as written, line end removed): a two-column code "XY path" keeps the path as written
// and both letters of an unmerged pair; a one-column "X path" needs an ASCII letter and a path-like path.
std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line);
// "fatal: x" -> "!fatal:x", "error: x" -> "!error:x", "CONFLICT (content): Merge conflict in a.c" -> "!CONFLICT:a.c".
std::string normalize_error_line(std::string_view line);
// "N file(s) changed, ..." only.
bool is_git_summary_line(std::string_view line);
// " 3 files changed, 10 insertions(+), 2 deletions(-)" -> "3 files, 10 ins, 2 del".
std::string compact_git_summary_line(std::string_view line);
std::string compact_diff_stat_line(std::string_view line);
// A --stat line: a path (blanks allowed), " | ", then a count and its bar ("33 +++--") or "Bin ...".
bool is_diff_stat_line(std::string_view line);
// "HEAD@{2}: checkout: moving from main to x" -> "HEAD@{2}: co:main->x".
std::string compact_git_reflog_line(std::string_view line);

// Hash-like first words of a log, in order, with repeats.
std::vector<std::string> collect_git_log_hash_candidates(std::string_view text);
// Each distinct candidate to its first 10 bytes, or to the shortest prefix (from 7) no other candidate shares
// when that is longer; one sort, so neighbours alone are compared.
std::unordered_map<std::string, std::string> build_shortest_unique_prefix_map(const std::vector<std::string>& candidates);

// --- Entries (methods.cpp) ---
std::string process_parser(const VcsParser& parser, std::string_view text);
using core::utils::first_non_empty_line;

// Reads the echoed command itself: through a run-route capability, else as typed.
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
std::string route_git_other(std::string_view text, const vcs_kit::CommandWords& words);

// The back end the version-control plugin calls in compact mode: picks the entry of the family and sub-command.
std::string compact_git(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);

}  // namespace mossglint::plugins::vcs_git_plugin
