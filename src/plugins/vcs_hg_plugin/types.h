// The Mercurial compact back end, a library of the version-control plugin (vcs_plugin calls compact_hg in
// compact mode; this is no registered plugin). One parser per hg command reads its output into one-line records
// (vcs_kit's record kit), the entries run them, and the routers pick a parser from the detectors (detect.h) and
// the echoed sub-command. Changeset blocks become "CH:rev:hash BR:.. OW:@user DT:date CM:summary" lines.
// Pure text in, text out; where nothing is recognised the input comes back unchanged, no entry gives back more
// than it was given, and "abort:", "warning:" and integrity-error lines are always kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs_hg_plugin/detect.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_kit/fields.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/record.h"

namespace mossglint::plugins::vcs_hg_plugin {

using vcs_kit::VcsDocument;
using vcs_kit::VcsParser;
using vcs_kit::VcsRecord;
using core::utils::collapse_white_space;
using vcs_kit::looks_like_vcs_path;
using vcs_kit::parse_generic_patch_or_stat_line;
using vcs_kit::parse_simple_status_path;
using vcs_kit::split_on_repeated_whitespace;
using vcs_kit::to_doc_if_any;

MOSSGLINT_VCS_PARSER(HgLogParser);
MOSSGLINT_VCS_PARSER(HgHeadsParser);
MOSSGLINT_VCS_PARSER(HgParentsParser);
MOSSGLINT_VCS_PARSER(HgIncomingParser);
MOSSGLINT_VCS_PARSER(HgOutgoingParser);
MOSSGLINT_VCS_PARSER(HgTagParser);
MOSSGLINT_VCS_PARSER(HgPullParser);
MOSSGLINT_VCS_PARSER(HgPushParser);
MOSSGLINT_VCS_PARSER(HgCloneParser);
MOSSGLINT_VCS_PARSER(HgMergeParser);
MOSSGLINT_VCS_PARSER(HgPhaseParser);
MOSSGLINT_VCS_PARSER(HgCommitParser);
MOSSGLINT_VCS_PARSER(HgShelveParser);
MOSSGLINT_VCS_PARSER(HgBackoutParser);
MOSSGLINT_VCS_PARSER(HgBranchesParser);
MOSSGLINT_VCS_PARSER(HgRollbackParser);
MOSSGLINT_VCS_PARSER(HgBookmarksParser);
MOSSGLINT_VCS_PARSER(HgStatusParser);
MOSSGLINT_VCS_PARSER(HgUpdateParser);
MOSSGLINT_VCS_PARSER(HgDiffParser);
MOSSGLINT_VCS_PARSER(HgCopyParser);
MOSSGLINT_VCS_PARSER(HgMoveParser);
MOSSGLINT_VCS_PARSER(HgPathsParser);
MOSSGLINT_VCS_PARSER(HgPurgeParser);
MOSSGLINT_VCS_PARSER(HgConfigParser);
MOSSGLINT_VCS_PARSER(HgVerifyParser);
MOSSGLINT_VCS_PARSER(HgArchiveParser);
MOSSGLINT_VCS_PARSER(HgIdentifyParser);
MOSSGLINT_VCS_PARSER(HgSummarizeParser);
MOSSGLINT_VCS_PARSER(HgTransplantParser);

// --- Changeset records (parser.cpp) ---
// Changeset blocks to one line each; other lines kept (diff headers, markers and paths shortened). Lines
// whose lowered trimmed form starts with a skip prefix are dropped.
std::vector<VcsRecord> parse_hg_changeset_like_records(std::string_view text, const std::vector<std::string_view>& skip);
// Splits "changeset:" blocks run together on one line.
std::string enforce_hg_changeset_boundaries(std::string_view text);
std::optional<std::string_view> strip_hg_field_prefix(std::string_view line, std::string_view prefix);
// "Ann Dev <ann@example.com>" -> "@ann"; a bare name stays.
std::string extract_hg_author(std::string_view value);
// "Thu Jan 04 10:20:30 2024 +0100" -> "2024-01-04 10:20:30", and its word tests (the kit's; the Subversion log
// reads the same form).
using vcs_kit::compact_hg_date_value;
using vcs_kit::hg_month_number;
using vcs_kit::looks_like_hg_time_token;
using vcs_kit::looks_like_hg_weekday;
using vcs_kit::looks_like_hg_year;
// "default 12:1a2b3c (inactive)" -> "default 12:1a2b3c~".
std::string compact_hg_branch_line(std::string_view line);
std::optional<std::string> compact_hg_update_summary_line(std::string_view line);

// --- Detectors beyond detect.h, routers and entries (methods.cpp) ---
using core::utils::first_non_empty_line;
bool is_hg_tag_like_block(std::string_view text);
bool is_hg_merge_like_block(std::string_view text);
bool is_hg_phase_like_block(std::string_view text);
bool is_hg_shelve_like_block(std::string_view text);
bool is_hg_backout_like_block(std::string_view text);
bool is_hg_rollback_like_block(std::string_view text);
bool is_hg_bookmarks_like_block(std::string_view text);
bool is_hg_other_like_block(std::string_view text);

std::string process_parser(const VcsParser& parser, std::string_view text);

std::string compact_hg_log_family_for_ai(std::string_view text);
std::string compact_hg_other_for_ai(std::string_view text);
std::string compact_hg_log_for_ai(std::string_view text);
std::string compact_hg_diff_for_ai(std::string_view text);
std::string compact_hg_status_for_ai(std::string_view text);
std::string compact_hg_heads_for_ai(std::string_view text);
std::string compact_hg_parents_for_ai(std::string_view text);
std::string compact_hg_incoming_for_ai(std::string_view text);
std::string compact_hg_outgoing_for_ai(std::string_view text);

// The back end the version-control plugin calls in compact mode.
std::string compact_hg(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);

}  // namespace mossglint::plugins::vcs_hg_plugin
