// The Darcs compact back end, a library of the version-control plugin (vcs_plugin calls compact_darcs in compact
// mode; this is no registered plugin): the sub-command dispatcher with its line filter, the per-command
// compactors (the log folded into one line per patch), the diff parser and the parsers compact_darcs hands to
// the record driver. Pure text in, text out; nothing fails.
//
// Failures are never lost: the log keeps error lines outside patch blocks ("darcs failed", "Unable to ...") and
// the status compactor a failure line that starts like a second command line. No entry grows its input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_darcs_plugin/detect.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_kit/tool_kit.h"

namespace mossglint::plugins::vcs_darcs_plugin {

using vcs_kit::VcsDocument;
using vcs_kit::VcsParser;
using vcs_kit::VcsRecord;

MOSSGLINT_VCS_PARSER(DarcsAmendParser);
MOSSGLINT_VCS_PARSER(DarcsRecordParser);
MOSSGLINT_VCS_PARSER(DarcsObliterateParser);
MOSSGLINT_VCS_PARSER(DarcsStatusParser);
MOSSGLINT_VCS_PARSER(DarcsWhatsnewParser);
MOSSGLINT_VCS_PARSER(DarcsDiffParser);

bool is_darcs_noise(std::string_view line);
// An error or refusal line of darcs ("darcs failed:  Not a repository: /x", "Missing _darcs directory").
bool is_darcs_failure(std::string_view line);

std::string compact_darcs_dispatch(std::string_view text);
std::string compact_darcs_log_cmd(std::string_view text);
std::optional<std::string> compact_darcs_log_structured(std::string_view text);
std::string compact_darcs_amend_cmd(std::string_view text);
std::string compact_darcs_rebase_cmd(std::string_view text);
std::string compact_darcs_record_cmd(std::string_view text);
std::string compact_darcs_status_cmd(std::string_view text);
std::string compact_darcs_obliterate_cmd(std::string_view text);

std::string process_parser(const VcsParser& parser, std::string_view text);
std::string compact_darcs_log_for_ai(std::string_view text);
std::string compact_darcs_log_family_for_ai(std::string_view text);
std::string compact_darcs_status_for_ai(std::string_view text);
std::string compact_darcs_diff_for_ai(std::string_view text);
std::string compact_darcs_other_for_ai(std::string_view text);

// The plugin's entry: the family's router ("" for the generic family).
std::string compact_darcs(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);

}  // namespace mossglint::plugins::vcs_darcs_plugin
