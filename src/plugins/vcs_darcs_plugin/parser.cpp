/*
 * Lists the echoed-command prefixes each darcs parser accepts and forwards every parse to a shared
 * vcs_kit reader. Amend, record and obliterate use the generic log reader; status and whatsnew use
 * the generic status reader with darcs hunk lines; diff uses the tool diff reader. The status
 * parser accepts both the status and whatsnew echoes, while the whatsnew parser accepts only its
 * own.
 */
#include <array>

#include "plugins/vcs_darcs_plugin/types.h"

namespace mossglint::plugins::vcs_darcs_plugin {

namespace {
constexpr std::array<std::string_view, 1> AMEND = {"darcs amend"};
constexpr std::array<std::string_view, 1> RECORD = {"darcs record"};
constexpr std::array<std::string_view, 1> OBLITERATE = {"darcs obliterate"};
constexpr std::array<std::string_view, 2> STATUS = {"darcs status", "darcs whatsnew"};
constexpr std::array<std::string_view, 1> WHATSNEW = {"darcs whatsnew"};
constexpr std::array<std::string_view, 1> DIFF = {"darcs diff"};
}  // namespace

std::optional<VcsDocument> DarcsAmendParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_log_for_tool(t, AMEND);
}
std::optional<VcsDocument> DarcsRecordParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_log_for_tool(t, RECORD);
}
std::optional<VcsDocument> DarcsObliterateParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_log_for_tool(t, OBLITERATE);
}
std::optional<VcsDocument> DarcsStatusParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_status_for_tool(t, STATUS, vcs_kit::parse_darcs_hunk_record);
}
std::optional<VcsDocument> DarcsWhatsnewParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_status_for_tool(t, WHATSNEW, vcs_kit::parse_darcs_hunk_record);
}

// With index_as_header set, an index line counts as a file header, and darcs hunk lines are read
// by parse_darcs_hunk_record.
std::optional<VcsDocument> DarcsDiffParser::parse(std::string_view text) const {
  return vcs_kit::parse_tool_diff(
      text, {.commands = DIFF, .index_as_header = true, .tool_line = vcs_kit::parse_darcs_hunk_record});
}

}  // namespace mossglint::plugins::vcs_darcs_plugin
