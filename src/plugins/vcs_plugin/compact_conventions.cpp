#include "plugins/vcs_plugin/compact_conventions.h"

#include "core/utils/regex.h"
#include "plugins/vcs_plugin/compact_lines.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

using core::utils::Captures;
using core::utils::Regex;

// Only "T" or blanks join the date and the time, so a date never pairs with a time on the next line. Seconds
// are two digits and no more: a longer run is not dropped in part.
const Regex& compactable_date_time_re() {
  static const Regex re(
      R"((?<!\d)(?P<y>\d{4})[-/](?P<m>\d{2})[-/](?P<d>\d{2})[T \t]++(?P<h>\d{2}):(?P<mi>\d{2})(?::\d{2}(?!\d)(?:\.\d+)?)?)");
  return re;
}

std::string normalize_line(std::string_view line) {
  if (line.find(':') == std::string_view::npos) return std::string(line);
  return compactable_date_time_re().replace_all(line, [](const Captures& m, std::string& out) {
    out += m.str("y");
    out += m.str("m");
    out += m.str("d");
    out += ' ';
    out += m.str("h");
    out += ':';
    out += m.str("mi");
  });
}

}  // namespace

std::string normalize_compact_vcs_conventions(std::string text) {
  if (text.empty()) return text;
  return rewrite_lines_outside_diff_bodies(text, normalize_line);
}

}  // namespace mossglint::plugins::vcs_plugin
