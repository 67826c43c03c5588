// The Bazaar compact back end, a library of the version-control plugin (vcs_plugin calls compact_bzr in compact
// mode; this is no registered plugin): the sub-command dispatcher with its line filter, the per-command
// compactors (the long log folded into one line per revision), the clean marker of an empty status, and the
// parsers compact_bzr hands to the record driver. Pure text in, text out; nothing fails; no entry gives back more
// than it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_bzr_plugin/detect.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_kit/tool_kit.h"

namespace mossglint::plugins::vcs_bzr_plugin {

using vcs_kit::VcsDocument;
using vcs_kit::VcsParser;
using vcs_kit::VcsRecord;

MOSSGLINT_VCS_PARSER(BzrDiffParser);
MOSSGLINT_VCS_PARSER(BzrPullParser);
MOSSGLINT_VCS_PARSER(BzrPushParser);
MOSSGLINT_VCS_PARSER(BzrMergeParser);
MOSSGLINT_VCS_PARSER(BzrBranchParser);
MOSSGLINT_VCS_PARSER(BzrResolveParser);

bool is_bzr_noise(std::string_view line);
// "modified:" section words and their one-line forms -> "ST:M rest".
std::optional<std::string> map_bzr_long_status(std::string_view line);
std::optional<uint64_t> parse_bzr_revision_count_line(std::string_view line, std::string_view prefix);
std::optional<uint64_t> parse_bzr_total_revisions_line(std::string_view line);

std::string compact_bzr_dispatch(std::string_view text);
std::string compact_bzr_log_cmd(std::string_view text);
std::optional<std::string> compact_bzr_log_structured(std::string_view text);
std::string compact_bzr_pull(std::string_view text);
std::string compact_bzr_push(std::string_view text);
std::string compact_bzr_merge(std::string_view text);
std::string compact_bzr_commit(std::string_view text);
std::string compact_bzr_revert(std::string_view text);
std::string compact_bzr_status_cmd(std::string_view text);

bool should_append_bzr_clean_marker(std::string_view text);
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string compact_bzr_log_for_ai(std::string_view text);
std::string compact_bzr_log_family_for_ai(std::string_view text);
std::string compact_bzr_status_for_ai(std::string_view text);
std::string compact_bzr_diff_for_ai(std::string_view text);
std::string compact_bzr_other_for_ai(std::string_view text);

// The plugin's entry: the family's router ("" for the generic family).
std::string compact_bzr(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);

}  // namespace mossglint::plugins::vcs_bzr_plugin
