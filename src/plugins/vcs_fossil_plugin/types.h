// The Fossil compact back end, a library of the version-control plugin (vcs_plugin calls compact_fossil in
// compact mode; this is no registered plugin): the sub-command dispatcher with its line filter, the per-command
// compactors, the diff entry and the parsers compact_fossil hands to the record driver. Pure text in, text out;
// nothing fails.
//
// Failures are never lost: sync and undo keep only their summary lines, plus every error or refusal line. No
// entry gives back more than it was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plugins/vcs_fossil_plugin/detect.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_kit/tool_kit.h"

namespace mossglint::plugins::vcs_fossil_plugin {

using vcs_kit::VcsDocument;
using vcs_kit::VcsParser;
using vcs_kit::VcsRecord;

MOSSGLINT_VCS_PARSER(FossilSyncParser);
MOSSGLINT_VCS_PARSER(FossilUndoParser);
MOSSGLINT_VCS_PARSER(FossilMergeParser);
MOSSGLINT_VCS_PARSER(FossilStashParser);
MOSSGLINT_VCS_PARSER(FossilTimelineParser);
MOSSGLINT_VCS_PARSER(FossilChangesParser);
MOSSGLINT_VCS_PARSER(FossilDiffParser);

bool is_fossil_narrative(std::string_view line);
bool is_fossil_meta_noise(std::string_view line);
// A status line of fossil ("EDITED     a.c", "MISSING  src/gone.c"): its code and the rest, trimmed. Whole words
// only, case-sensitive, the line untrimmed; each word has its own code ("M", "A", "D", "R", "!" for a conflict,
// the word itself where there is no common letter, as "MISSING").
std::optional<std::pair<std::string_view, std::string_view>> fossil_status_word(std::string_view line);
// "EDITED a.c" -> "ST:M a.c", "MISSING a.c" -> "ST:MISSING a.c".
std::optional<std::string> map_fossil_status(std::string_view line);
// The same as a raw record, for the parsers of status and diff output.
std::optional<VcsRecord> fossil_status_record(std::string_view line);

std::string compact_fossil_dispatch(std::string_view text);
std::string compact_fossil_timeline(std::string_view text);
std::string compact_fossil_sync(std::string_view text);
std::string compact_fossil_undo(std::string_view text);
std::string compact_fossil_merge(std::string_view text);
std::string compact_fossil_stash(std::string_view text);
std::string compact_fossil_status_cmd(std::string_view text);

std::string process_parser(const VcsParser& parser, std::string_view text);
std::string compact_fossil_log_for_ai(std::string_view text);
std::string compact_fossil_log_family_for_ai(std::string_view text);
std::string compact_fossil_status_for_ai(std::string_view text);
std::string compact_fossil_other_for_ai(std::string_view text);
std::string compact_fossil_diff_for_ai(std::string_view text);

// The plugin's entry: the family's router ("" for the generic family).
std::string compact_fossil(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);

}  // namespace mossglint::plugins::vcs_fossil_plugin
