// Output-block detectors of the plugin: each tells from content alone whether a text looks like one kind of
// output of one tool. A detector is true when the lowered text contains one of its marker texts (as a rule the
// tool and sub-command of an echoed command line), otherwise its line test decides. The per-tool back ends have
// detectors of the same names with rules of their own; these are the plugin's.
//
// Lines are cut at "\n" with one "\r" before it removed; white space is Unicode White_Space; "lowered" means
// ASCII letters only. Every detector reads the slice's shared VcsText, so the lowered copy is made once.
// Pure functions; nothing fails.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/text_slicer/detect_words.h"
#include "core/utils/regex.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {

// "^\s*(?:modified|new file|deleted|renamed|copied):\s+(?P<path>.+)$"
const core::utils::Regex& STATUS_PATH_RE();
// "^(?:[ MADRCU?!~I]{1,2})\s+(?P<path>.+)$"
const core::utils::Regex& SHORT_STATUS_RE();

// Whether the lowered text holds one of `words` (a folded list): a slice's answer comes from its keyword pass.
bool holds_any(const VcsText& in, const core::text_slicer::DetectWords& words);

// At least `min_count` lines whose trimmed form starts with one of `prefixes`.
bool has_prefixed_lines(std::string_view text, std::span<const std::string_view> prefixes, size_t min_count);
// Whether one token reads as a file path (no "@", no web address, no code punctuation, not a bare dotted
// name such as "README.md" unless it is one of a few well-known file names).
bool looks_like_vcs_path(std::string_view token);
// A one- or two-letter git status code ("M", "??", ...) followed by a path.
bool looks_like_git_name_status_line(std::string_view line);
// Every non-blank line is a name-status line or a path, and there is at least one.
bool is_git_name_only_or_status_block(std::string_view text);

bool is_git_status_block(const VcsText& in);
bool is_git_status_fragment(const VcsText& in);
bool is_git_log_block(const VcsText& in);
// A ref listing ("git for-each-ref"): in a format that names each ref's object type, "commit <id> refs/..."
// lines are refs, no commits.
bool is_git_ref_listing(const VcsText& in);
bool is_git_show_block(const VcsText& in);
bool is_git_diff_block(const VcsText& in);

bool is_svn_log_block(const VcsText& in);
bool is_svn_diff_block(const VcsText& in);
bool is_svn_info_block(const VcsText& in);
bool is_svn_list_block(const VcsText& in);
bool is_svn_prop_block(const VcsText& in);
bool is_svn_blame_block(const VcsText& in);
bool is_svn_status_block(const VcsText& in);

bool is_hg_log_block(const VcsText& in);
bool is_hg_diff_block(const VcsText& in);
bool is_hg_status_block(const VcsText& in);

bool is_p4_changes_block(const VcsText& in);
bool is_p4_describe_block(const VcsText& in);
bool is_p4_labels_block(const VcsText& in);
bool is_p4_fstat_block(const VcsText& in);
bool is_p4_where_block(const VcsText& in);
bool is_p4_info_block(const VcsText& in);
bool is_p4_dirs_block(const VcsText& in);
bool is_p4_opened_block(const VcsText& in);

bool is_cvs_log_block(const VcsText& in);
bool is_cvs_diff_block(const VcsText& in);
bool is_cvs_status_block(const VcsText& in);

bool is_bzr_log_block(const VcsText& in);
bool is_bzr_diff_block(const VcsText& in);
bool is_bzr_status_block(const VcsText& in);

bool is_fossil_log_block(const VcsText& in);
bool is_fossil_diff_block(const VcsText& in);
bool is_fossil_status_block(const VcsText& in);

bool is_darcs_log_block(const VcsText& in);
bool is_darcs_diff_block(const VcsText& in);
// False under an echoed "darcs log" or "darcs changes" whatever follows.
bool is_darcs_status_block(const VcsText& in);

}  // namespace mossglint::plugins::vcs_plugin
