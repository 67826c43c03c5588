#include <array>

#include "core/utils/text.h"
#include "plugins/vcs_darcs_plugin/types.h"

namespace mossglint::plugins::vcs_darcs_plugin {

namespace u = core::utils;
namespace tk = vcs_plugin::tool_kit;
using tk::RecordKind;

namespace {
constexpr std::array<std::string_view, 1> AMEND = {"darcs amend"};
constexpr std::array<std::string_view, 1> RECORD = {"darcs record"};
constexpr std::array<std::string_view, 1> OBLITERATE = {"darcs obliterate"};
constexpr std::array<std::string_view, 2> STATUS = {"darcs status", "darcs whatsnew"};
constexpr std::array<std::string_view, 1> WHATSNEW = {"darcs whatsnew"};
}  // namespace

std::optional<VcsDocument> DarcsAmendParser::parse(std::string_view t) const { return tk::parse_generic_log_for_tool(t, AMEND); }
std::optional<VcsDocument> DarcsRecordParser::parse(std::string_view t) const {
  return tk::parse_generic_log_for_tool(t, RECORD);
}
std::optional<VcsDocument> DarcsObliterateParser::parse(std::string_view t) const {
  return tk::parse_generic_log_for_tool(t, OBLITERATE);
}
std::optional<VcsDocument> DarcsStatusParser::parse(std::string_view t) const {
  return tk::parse_generic_status_for_tool(t, STATUS, true);
}
std::optional<VcsDocument> DarcsWhatsnewParser::parse(std::string_view t) const {
  return tk::parse_generic_status_for_tool(t, WHATSNEW, true);
}

std::optional<VcsDocument> DarcsDiffParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    if (t.size() > 2 && t.find_first_not_of("-=") == std::string_view::npos) return;
    if (u::starts_with_ignore_ascii_case(t, "darcs diff")) return;
    if (t.starts_with("Index: ")) {
      std::string_view path = u::trim(t.substr(7));
      if (!path.empty()) {
        VcsRecord r = VcsRecord::of(RecordKind::DiffHeader, std::string(path));
        r.b = std::string(path);
        records.push_back(std::move(r));
        return;
      }
    }
    if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("@@")) {
      records.push_back(VcsRecord::line(std::string(t)));
    } else if ((line.starts_with(' ') || line.starts_with('+') || line.starts_with('-')) && !t.starts_with("+++") &&
               !t.starts_with("---")) {
      records.push_back(VcsRecord::raw(std::string(line)));
    } else if (auto hunk = tk::parse_darcs_hunk_record(t)) {
      records.push_back(std::move(*hunk));
    } else if (t.size() <= 219 && t.find(':') == std::string_view::npos && tk::looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::line(std::string(t)));
    }
  });
  return tk::to_doc_if_any(std::move(records));
}

}  // namespace mossglint::plugins::vcs_darcs_plugin
