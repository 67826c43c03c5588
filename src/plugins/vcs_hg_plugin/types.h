// The Mercurial compact back end: one parser per hg command reads its output into one-line records (record
// kit of vcs_plugin), the entries run them, and the routers pick a parser from the detectors (detect.h) and
// the echoed sub-command. Changeset blocks become "CH:rev:hash BR:.. OW:@user DT:date CM:summary" lines.
// Pure text in, text out; where nothing is recognised the input comes back unchanged, no entry gives back more
// than it was given, and "abort:", "warning:" and integrity-error lines are always kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs_hg_plugin/detect.h"
#include "plugins/vcs_plugin/line_kit.h"
#include "plugins/vcs_plugin/record_kit.h"
#include "plugins/vcs_plugin/routing.h"

namespace mossglint::plugins::vcs_hg_plugin {

using vcs_plugin::record_kit::VcsDocument;
using vcs_plugin::record_kit::VcsParser;
using vcs_plugin::record_kit::VcsRecord;
using vcs_plugin::record_kit::collapse_inline_whitespace;
using vcs_plugin::record_kit::looks_like_vcs_path;
using vcs_plugin::record_kit::parse_generic_patch_or_stat_line;
using vcs_plugin::record_kit::parse_simple_status_path;
using vcs_plugin::record_kit::split_on_repeated_whitespace;
using vcs_plugin::record_kit::to_doc_if_any;

#define MOSSGLINT_HG_PARSER(Name)                                            \
  struct Name final : VcsParser {                                            \
    std::optional<VcsDocument> parse(std::string_view text) const override; \
  }
MOSSGLINT_HG_PARSER(HgLogParser);
MOSSGLINT_HG_PARSER(HgHeadsParser);
MOSSGLINT_HG_PARSER(HgParentsParser);
MOSSGLINT_HG_PARSER(HgIncomingParser);
MOSSGLINT_HG_PARSER(HgOutgoingParser);
MOSSGLINT_HG_PARSER(HgTagParser);
MOSSGLINT_HG_PARSER(HgPullParser);
MOSSGLINT_HG_PARSER(HgPushParser);
MOSSGLINT_HG_PARSER(HgCloneParser);
MOSSGLINT_HG_PARSER(HgMergeParser);
MOSSGLINT_HG_PARSER(HgPhaseParser);
MOSSGLINT_HG_PARSER(HgCommitParser);
MOSSGLINT_HG_PARSER(HgShelveParser);
MOSSGLINT_HG_PARSER(HgBackoutParser);
MOSSGLINT_HG_PARSER(HgBranchesParser);
MOSSGLINT_HG_PARSER(HgRollbackParser);
MOSSGLINT_HG_PARSER(HgBookmarksParser);
MOSSGLINT_HG_PARSER(HgStatusParser);
MOSSGLINT_HG_PARSER(HgUpdateParser);
MOSSGLINT_HG_PARSER(HgDiffParser);
MOSSGLINT_HG_PARSER(HgCopyParser);
MOSSGLINT_HG_PARSER(HgMoveParser);
MOSSGLINT_HG_PARSER(HgPathsParser);
MOSSGLINT_HG_PARSER(HgPurgeParser);
MOSSGLINT_HG_PARSER(HgConfigParser);
MOSSGLINT_HG_PARSER(HgVerifyParser);
MOSSGLINT_HG_PARSER(HgArchiveParser);
MOSSGLINT_HG_PARSER(HgIdentifyParser);
MOSSGLINT_HG_PARSER(HgSummarizeParser);
MOSSGLINT_HG_PARSER(HgTransplantParser);
#undef MOSSGLINT_HG_PARSER

// --- Changeset records (parser.cpp) ---
// Changeset blocks to one line each; other lines kept (diff headers, markers and paths shortened). Lines
// whose lowered trimmed form starts with a skip prefix are dropped.
std::vector<VcsRecord> parse_hg_changeset_like_records(std::string_view text, const std::vector<std::string_view>& skip);
// Splits "changeset:" blocks run together on one line.
std::string enforce_hg_changeset_boundaries(std::string_view text);
std::optional<std::string_view> strip_hg_field_prefix(std::string_view line, std::string_view prefix);
// "Ann Dev <ann@example.com>" -> "@ann"; a bare name stays.
std::string extract_hg_author(std::string_view value);
// "Thu Jan 04 10:20:30 2024 +0100" -> "2024-01-04 10:20:30".
std::optional<std::string> compact_hg_date_value(std::string_view value);
std::optional<unsigned> hg_month_number(std::string_view word);
bool looks_like_hg_weekday(std::string_view word);
bool looks_like_hg_year(std::string_view word);
bool looks_like_hg_time_token(std::string_view word);
// "default 12:1a2b3c (inactive)" -> "default 12:1a2b3c~".
std::string compact_hg_branch_line(std::string_view line);
std::optional<std::string> compact_hg_update_summary_line(std::string_view line);

// --- Detectors beyond detect.h, routers and entries (methods.cpp) ---
std::string_view first_non_empty_line(std::string_view text);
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
std::string compact_hg(std::string_view raw, const vcs_plugin::CommandWords& words, vcs_plugin::Family family);

}  // namespace mossglint::plugins::vcs_hg_plugin
