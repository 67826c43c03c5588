#include <array>

#include "core/utils/text.h"
#include "plugins/vcs_fossil_plugin/types.h"

namespace mossglint::plugins::vcs_fossil_plugin {

namespace u = core::utils;
namespace tk = vcs_plugin::tool_kit;
using tk::RecordKind;

namespace {
constexpr std::array<std::string_view, 1> SYNC = {"fossil sync"};
constexpr std::array<std::string_view, 1> UNDO = {"fossil undo"};
constexpr std::array<std::string_view, 1> MERGE = {"fossil merge"};
constexpr std::array<std::string_view, 1> STASH = {"fossil stash"};
constexpr std::array<std::string_view, 1> TIMELINE = {"fossil timeline"};
constexpr std::array<std::string_view, 1> CHANGES = {"fossil changes"};
}  // namespace

std::optional<VcsDocument> FossilSyncParser::parse(std::string_view t) const { return tk::parse_generic_log_for_tool(t, SYNC); }
std::optional<VcsDocument> FossilUndoParser::parse(std::string_view t) const { return tk::parse_generic_log_for_tool(t, UNDO); }
std::optional<VcsDocument> FossilMergeParser::parse(std::string_view t) const {
  return tk::parse_generic_log_for_tool(t, MERGE);
}
std::optional<VcsDocument> FossilStashParser::parse(std::string_view t) const {
  return tk::parse_generic_log_for_tool(t, STASH);
}
std::optional<VcsDocument> FossilTimelineParser::parse(std::string_view t) const {
  return tk::parse_generic_log_for_tool(t, TIMELINE);
}
std::optional<VcsDocument> FossilChangesParser::parse(std::string_view t) const {
  return tk::parse_generic_status_for_tool(t, CHANGES, false);
}

std::optional<VcsDocument> FossilDiffParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    if (t.size() > 2 && t.find_first_not_of("-=") == std::string_view::npos) return;
    if (u::starts_with_ignore_ascii_case(t, "fossil diff") || u::starts_with_ignore_ascii_case(t, "fossil gdiff"))
      return;
    if (t.starts_with("Index: ")) {
      std::string_view path = u::trim(t.substr(7));
      if (tk::looks_like_vcs_path(path)) {
        records.push_back(VcsRecord::line("DIFF://" + std::string(path)));
        return;
      }
    }
    if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("@@")) {
      records.push_back(VcsRecord::line(std::string(t)));
    } else if ((line.starts_with(' ') || line.starts_with('+') || line.starts_with('-')) && !t.starts_with("+++") &&
               !t.starts_with("---")) {
      records.push_back(VcsRecord::raw(std::string(line)));
    } else if (t.size() <= 219 && t.find(':') == std::string_view::npos && tk::looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::line(std::string(t)));
    }
  });
  return tk::to_doc_if_any(std::move(records));
}

}  // namespace mossglint::plugins::vcs_fossil_plugin
