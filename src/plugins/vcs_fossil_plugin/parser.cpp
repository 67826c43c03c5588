/*
 * Each Fossil sub-command parser hands the text to one of the generic vcs_kit readers, together
 * with the echoed command words that reader should expect. Sync, undo, merge, stash and timeline
 * share the log reader and differ only in their command word. Changes uses the status reader and
 * diff uses the tool-diff reader. Both pass fossil_status_record, so a Fossil status word such as
 * "EDITED a.c" becomes a record.
 */
#include <array>

#include "plugins/vcs_fossil_plugin/types.h"

namespace mossglint::plugins::vcs_fossil_plugin {

namespace {
constexpr std::array<std::string_view, 1> SYNC = {"fossil sync"};
constexpr std::array<std::string_view, 1> UNDO = {"fossil undo"};
constexpr std::array<std::string_view, 1> MERGE = {"fossil merge"};
constexpr std::array<std::string_view, 1> STASH = {"fossil stash"};
constexpr std::array<std::string_view, 1> TIMELINE = {"fossil timeline"};
constexpr std::array<std::string_view, 1> CHANGES = {"fossil changes"};
// Diff is the only command with two spellings. Output echoed as either "fossil diff" or "fossil
// gdiff" is read the same way.
constexpr std::array<std::string_view, 2> DIFF = {"fossil diff", "fossil gdiff"};
}  // namespace

std::optional<VcsDocument> FossilSyncParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_log_for_tool(t, SYNC);
}
std::optional<VcsDocument> FossilUndoParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_log_for_tool(t, UNDO);
}
std::optional<VcsDocument> FossilMergeParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_log_for_tool(t, MERGE);
}
std::optional<VcsDocument> FossilStashParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_log_for_tool(t, STASH);
}
std::optional<VcsDocument> FossilTimelineParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_log_for_tool(t, TIMELINE);
}
std::optional<VcsDocument> FossilChangesParser::parse(std::string_view t) const {
  return vcs_kit::parse_generic_status_for_tool(t, CHANGES, fossil_status_record);
}

std::optional<VcsDocument> FossilDiffParser::parse(std::string_view text) const {
  // The index_as_header flag is false here. The command list and the status-line hook are the only
  // Fossil-specific inputs.
  return vcs_kit::parse_tool_diff(text,
                                  {.commands = DIFF, .index_as_header = false, .tool_line = fossil_status_record});
}

}  // namespace mossglint::plugins::vcs_fossil_plugin
