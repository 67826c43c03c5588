// The Subversion compact back end, a library of the version-control plugin (vcs_plugin calls compact_svn in
// compact mode; this is no registered plugin). Parsers read one svn command's output into one-line records
// (vcs_kit's record kit), the entry functions run them, the blame summary counts authors, and the router picks
// an entry by family and echoed sub-command. Every function is pure text in, text out; none fails, and where
// nothing is recognised the input comes back unchanged.
//
// Failures are never lost: "svn: E..." lines, conflict letters ("C path") and the "Summary of conflicts"
// block of update, switch and merge stay as records of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_kit/fields.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/record.h"
#include "plugins/vcs_svn_plugin/detect.h"

namespace mossglint::plugins::vcs_svn_plugin {

using vcs_kit::VcsDocument;
using vcs_kit::VcsParser;
using vcs_kit::VcsRecord;

MOSSGLINT_VCS_PARSER(SvnLogParser);
MOSSGLINT_VCS_PARSER(SvnInfoParser);
MOSSGLINT_VCS_PARSER(SvnDiffParser);
MOSSGLINT_VCS_PARSER(SvnListParser);
MOSSGLINT_VCS_PARSER(SvnPropParser);
MOSSGLINT_VCS_PARSER(SvnLockParser);
MOSSGLINT_VCS_PARSER(SvnUnlockParser);
MOSSGLINT_VCS_PARSER(SvnRevertParser);
MOSSGLINT_VCS_PARSER(SvnResolveParser);
MOSSGLINT_VCS_PARSER(SvnCleanupParser);
MOSSGLINT_VCS_PARSER(SvnExportParser);
MOSSGLINT_VCS_PARSER(SvnStatusParser);
MOSSGLINT_VCS_PARSER(SvnUpdateParser);
MOSSGLINT_VCS_PARSER(SvnSwitchParser);
MOSSGLINT_VCS_PARSER(SvnRelocateParser);
MOSSGLINT_VCS_PARSER(SvnMergeParser);

// --- Line helpers (parser.cpp) ---
// The Subversion path test of the record kit.
bool looks_like_vcs_path(std::string_view token);

// Log dates: "2024-01-02 10:00:00 +0000 (Tue, 02 Jan 2024)" -> "2024-01-02 10:00"; "[Wkd] Mon D HH:MM:SS YYYY"
// -> "YYYY-MM-DD HH:MM:SS".
std::string compact_log_date_value(std::string_view value);
// Drops the seconds of a time that has them ("10:00:00" -> "10:00"); any other text comes back unchanged.
std::string strip_seconds(std::string_view text);

// Info: "YYYY-MM-DD HH:MM:SS..." -> its first 19 characters; anything else trimmed (the kit's).
using vcs_kit::compact_info_timestamp;
// A plain decimal byte count in power-of-1024 units ("2048" -> "2K", "1536" -> "1.5K"); none for other words.
std::optional<std::string> compact_human_size_token(std::string_view token);

// "M  path", "AM path", "R100 old new": the first status letter and the path.
std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line);
bool looks_like_diff_stat_line(std::string_view line);
// "a.c | 12 +++--" -> "a.c:12"; "3 files changed, 10 insertions(+)" -> "3 files changed +10 -0".
std::string compact_diff_stat_line(std::string_view line);

// The first single-quoted text of a line when it looks like a path.
std::optional<std::string> parse_svn_first_quoted_path(std::string_view line);
// The words joined by single blanks (the kit's).
using core::utils::collapse_white_space;
std::optional<std::string> parse_svn_path_after_prefix(std::string_view line, std::string_view prefix);
// "Exported revision 42." with the prefix "Exported revision " -> "r42".
std::optional<std::string> parse_svn_revision_line(std::string_view line, std::string_view prefix);
// "lock(user)" from "... locked by user 'user'.", else "lock".
std::string parse_svn_lock_label(std::string_view line);
std::optional<std::string> parse_svn_update_path(std::string_view line);
std::optional<std::string> compact_svn_file_count_line(std::string_view line);
std::optional<std::string> compact_svn_merge_revision_line(std::string_view line);
std::optional<std::pair<std::string, std::string>> parse_svn_merge_path_line(std::string_view line);
// The last word after `lower_prefix` on the first non-empty line ("svn switch ^/b" -> "^/b").
std::optional<std::string> extract_svn_cmd_target(std::string_view text, std::string_view lower_prefix);

// --- Entry points (methods.cpp) ---
std::string process_parser(const VcsParser& parser, std::string_view text);
// Applies `compactor` to `body` and puts the trimmed first non-empty line of `raw` in front of a non-empty result
// that does not already start with it (the result's leading white space then removed).
template <typename F>
std::string anchor_guard(std::string_view raw, std::string_view body, F&& compactor);
std::string anchor_guard_join(std::string_view raw, std::string result);
// svn commit output as "M path", "A path", "D path", "rN"; errors, warnings and conflict notes are kept as
// they stand, and so is every line after the first error (a hook's message), so that a failed commit never
// reads as a finished one. The input when nothing is kept.
std::string rewrite_svn_commit_lines(std::string_view text);
std::string compact_svn_log_for_ai(std::string_view text);
std::string compact_svn_diff_for_ai(std::string_view text);
std::string compact_svn_info_for_ai(std::string_view text);
std::string compact_svn_list_for_ai(std::string_view text);
std::string compact_svn_prop_for_ai(std::string_view text);
// Blame output as it is: each line is an annotation and the file's text, which only the line pass may
// shorten (the annotation alone).
std::string compact_svn_blame_for_ai(std::string_view text);
std::string compact_svn_commit_for_ai(std::string_view text);
// Blame, list, property or info output by the detectors; anything else unchanged.
std::string compact_svn_other_for_ai(std::string_view text);

// What the version-control plugin calls: the family and the echoed sub-command pick the entry. Like every entry
// here, it never gives back more than it was given (the input then).
std::string compact_svn(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);
// The same without that rule.
std::string route_svn(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);

template <typename F>
std::string anchor_guard(std::string_view raw, std::string_view body, F&& compactor) {
  return anchor_guard_join(raw, std::string(compactor(body)));
}

}  // namespace mossglint::plugins::vcs_svn_plugin
