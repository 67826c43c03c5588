// The Perforce compact back end, a library of the version-control plugin (vcs_plugin calls compact_p4 in
// compact mode; this is no registered plugin): record parsers for listings and per-file reports (parser.cpp),
// the narrative-noise test, the routers and the compactors (methods.cpp, listings.cpp). Every function is pure text in, text
// out; none fails. The echoed command line stays first (prepend_header_line), a pass that keeps nothing gives
// its input back, so a run never comes back empty, and no entry gives back more than it was given. Conflict
// lines are never dropped as noise, and change descriptions are never read as noise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_kit/fields.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/record.h"
#include "plugins/vcs_p4_plugin/detect.h"

namespace mossglint::plugins::vcs_p4_plugin {

using vcs_kit::RecordKind;
using vcs_kit::VcsDocument;
using vcs_kit::VcsParser;
using vcs_kit::VcsRecord;

MOSSGLINT_VCS_PARSER(P4DirsParser);
MOSSGLINT_VCS_PARSER(P4InfoParser);
MOSSGLINT_VCS_PARSER(P4WhereParser);
MOSSGLINT_VCS_PARSER(P4LabelsParser);
MOSSGLINT_VCS_PARSER(P4RevertParser);
MOSSGLINT_VCS_PARSER(P4ResolveParser);

// --- Line helpers (parser.cpp) ---
// Lines cut at "\n"; carriage returns at a line's end removed; no empty line after a final "\n".
std::vector<std::string_view> p4_lines(std::string_view text);
// Maximal runs of non-white-space characters.
std::vector<std::string_view> ws_words(std::string_view text);
// First word of the start-trimmed text and the start-trimmed rest; none for a blank text.
std::optional<std::pair<std::string_view, std::string_view>> split_first_token(std::string_view text);
// From the first "//" up to white space.
std::optional<std::string> parse_p4_depot_spec(std::string_view text);
// "path - action" (the action may be empty).
std::optional<std::pair<std::string, std::string>> parse_p4_action_path_line(std::string_view line);
// The words joined by single blanks (the shared line kit's).
using core::utils::collapse_white_space;
// "2024/03/05 14:22:07 -0800 PST" -> "2024/03/05 14:22:07"; other values trimmed (the kit's).
using vcs_kit::compact_info_timestamp;
// "3 files reverted." -> "3 reverted" for the noun "reverted".
std::optional<std::string> compact_p4_files_summary(std::string_view text, std::string_view noun);
// Byte counts of size-like keys: "2048 bytes" -> "2K".
std::optional<std::string> compact_size_metadata_value(std::string_view key, std::string_view value);
// One record's display text (the record kit's P4 style).
std::string render_p4_record(const VcsRecord& record);

// --- Detectors beyond detect.h (methods.cpp); each first asks the echoed sub-command ---
bool is_p4_add_block(std::string_view text, const CommandWords& words);
bool is_p4_edit_block(std::string_view text, const CommandWords& words);
bool is_p4_delete_block(std::string_view text, const CommandWords& words);
bool is_p4_revert_block(std::string_view text, const CommandWords& words);
bool is_p4_copy_block(std::string_view text, const CommandWords& words);
bool is_p4_move_block(std::string_view text, const CommandWords& words);
bool is_p4_sync_block(std::string_view text, const CommandWords& words);
bool is_p4_files_block(std::string_view text, const CommandWords& words);
bool is_p4_filelog_block(std::string_view text, const CommandWords& words);
bool is_p4_resolve_block(std::string_view text, const CommandWords& words);
bool is_p4_shelve_block(std::string_view text, const CommandWords& words);
bool is_p4_context_diff_block(std::string_view text);

// --- Shared line operations (methods.cpp) ---
// Renders the parser's records one per line, trimmed; the input when nothing was recognised or all is blank.
std::string process_parser(const VcsParser& parser, std::string_view text);
// Progress and summary chatter (trimmed line in); a line naming a conflict is never noise.
bool is_p4_narrative_noise(std::string_view line);
// The action code from the action word of an opened or describe entry (the word after " - ", else the word
// after the depot path): "D", "A", "R" or "M". Paths are never read for it.
std::string detect_p4_opened_action_from_line(std::string_view line);
// "==== //depot/a.c#3 - /ws/a.c ====" -> "DIFF://depot/a.c"; two depot paths give "DIFF2:...".
std::optional<std::string> compact_p4_diff_head(std::string_view line);
// Puts the input's first non-empty line, trimmed, in front of a non-empty result that lacks it.
std::string prepend_header_line(std::string_view input, std::string result);
// The end of every entry: the header rule, then the input itself when the result would be longer.
std::string finish_entry(std::string_view input, std::string result);

// --- Compactors ---
std::string compact_p4_generic(std::string_view text);
std::string compact_p4_files_for_ai(std::string_view text);
std::string compact_p4_opened_for_ai(std::string_view text);
std::string compact_p4_changes_for_ai(std::string_view text);
std::string compact_p4_filelog_for_ai(std::string_view text);
std::string compact_p4_labels_for_ai(std::string_view text);
std::string compact_p4_describe_for_ai(std::string_view text);
std::pair<std::string, std::string> extract_change_field_on(std::string_view tail);
std::pair<std::string, std::string> extract_change_field_by(std::string_view rest);
std::string compact_p4_simple_status(std::string_view text);
std::string compact_p4_copy_cmd(std::string_view text);
std::string compact_p4_submit_cmd(std::string_view text);
std::string compact_p4_edit_for_ai(std::string_view text);
std::string compact_p4_add_for_ai(std::string_view text);
std::string compact_p4_delete_for_ai(std::string_view text);
std::string compact_p4_copy_for_ai(std::string_view text);
std::string compact_p4_integrate_for_ai(std::string_view text);
std::string compact_p4_shelve_for_ai(std::string_view text);
std::string compact_p4_submit_for_ai(std::string_view text);
std::string compact_p4_revert_for_ai(std::string_view text);
std::string compact_p4_resolve_for_ai(std::string_view text);
std::string compact_p4_move_for_ai(std::string_view text);
std::string compact_p4_sync_for_ai(std::string_view text);
std::string compact_p4_fstat_for_ai(std::string_view text);
std::string compact_p4_dirs_for_ai(std::string_view text);
std::string compact_p4_info_for_ai(std::string_view text);
std::string compact_p4_where_for_ai(std::string_view text);
std::string compact_p4_depot_for_ai(std::string_view text);
std::string compact_p4_users_for_ai(std::string_view text);
std::string compact_p4_workspaces_for_ai(std::string_view text);
std::string compact_p4_context_diff_for_ai(std::string_view text);
// Fstat key abbreviation; none drops the field.
std::optional<std::string_view> abbreviate_fstat_key(std::string_view key);

// --- Family routers ---
std::string compact_p4_log_family_for_ai(std::string_view text);
std::string compact_p4_status_for_ai(std::string_view text);
std::string compact_p4_other_for_ai(std::string_view text);

// The back end the version-control plugin calls in compact mode.
std::string compact_p4(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);

}  // namespace mossglint::plugins::vcs_p4_plugin
