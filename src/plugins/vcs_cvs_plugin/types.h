// The CVS compact back end, a library of the version-control plugin (vcs_plugin calls compact_cvs in compact
// mode; this is no registered plugin): the sub-command dispatcher with its line filters, the per-command
// compactors, the diff entry and the parsers compact_cvs hands to the record driver. Pure text in, text out;
// nothing fails.
//
// Failures are never lost: error and abort lines ("cvs [commit aborted]", "Up-to-date check failed") and refusals
// in cvs's own words ("nothing known about", "is in the way") stay in every compactor's output, also where a
// compactor otherwise keeps only its own records. No entry gives back more than it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_cvs_plugin/detect.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_kit/tool_kit.h"

namespace mossglint::plugins::vcs_cvs_plugin {

using vcs_kit::VcsDocument;
using vcs_kit::VcsParser;
using vcs_kit::VcsRecord;

MOSSGLINT_VCS_PARSER(CvsTagParser);
MOSSGLINT_VCS_PARSER(CvsCommitParser);
MOSSGLINT_VCS_PARSER(CvsEditParser);
MOSSGLINT_VCS_PARSER(CvsUpdateParser);

// --- Line tests (methods.cpp) ---
bool is_cvs_noise(std::string_view line);
bool is_cvs_log_boilerplate(std::string_view line);
// An error or abort line of cvs; kept by every compactor.
bool is_cvs_failure(std::string_view line);
// "M a.c" -> "ST:M a.c".
std::optional<std::string> map_cvs_status(std::string_view line);

// Tells the author's text of a "cvs log" (revision messages, the file description) from the lines cvs writes
// around it. Fed every trimmed non-empty line in order; true for a line of that text.
class CvsLogText {
 public:
  bool is_text(std::string_view trimmed_line);

 private:
  // Text runs from the line after a revision's "date: ...; author: ..." line (past a "branches:" line) or after
  // "description:" up to the next row of "-" or "=".
  enum class State : uint8_t { Header, AfterDate, Text };
  State state_ = State::Header;
};

// "/repo/a.c,v  <--  a.c" -> "a.c".
std::optional<std::string> cvs_rcs_line_file(std::string_view line);
// "new revision: 1.6; previous revision: 1.5" or "initial revision: 1.1" -> the committed revision.
std::optional<std::string> cvs_committed_revision(std::string_view line);

// --- Parser helpers (parser.cpp) ---
std::optional<std::pair<char, std::string>> parse_single_char_status_path(std::string_view line,
                                                                          std::string_view chars);
std::optional<std::string> parse_cvs_quoted_path(std::string_view line);

// --- Compactors ---
std::string compact_cvs_dispatch(std::string_view text);
std::string compact_cvs_log_cmd(std::string_view text);
std::string compact_cvs_status(std::string_view text);
std::string compact_cvs_tag(std::string_view text);
std::string compact_cvs_commit(std::string_view text);
std::string compact_cvs_unedit(std::string_view text);
std::string compact_cvs_update_filter(std::string_view text);
std::string compact_cvs_history_lines(std::string_view text);

// --- Entries ---
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string compact_cvs_log_for_ai(std::string_view text);
std::string compact_cvs_log_family_for_ai(std::string_view text);
std::string compact_cvs_status_for_ai(std::string_view text);
std::string compact_cvs_other_for_ai(std::string_view text);
// Never longer than the input.
std::string compact_cvs_diff_for_ai(std::string_view text);

// The plugin's entry: the family's router ("" for the generic family).
std::string compact_cvs(std::string_view raw, const vcs_kit::CommandWords& words, vcs_kit::Family family);

}  // namespace mossglint::plugins::vcs_cvs_plugin
