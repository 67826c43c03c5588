#include "plugins/vcs_plugin/compact_conventions.h"

#include "core/utils/regex.h"
#include "plugins/vcs_kit/annotate_lines.h"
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

std::string normalize_compact_vcs_conventions(std::string text, std::optional<vcs_kit::VcsTool> tool) {
  if (text.empty()) return text;
  if (!tool) return rewrite_lines_outside_diff_bodies(text, normalize_line);
  // On an annotate line only the annotation's date is shortened: the file's text is content.
  return rewrite_lines_outside_diff_bodies(text, [&](std::string_view line) {
    const std::optional<size_t> text_start = vcs_kit::annotate_text_start(*tool, line);
    if (!text_start) return normalize_line(line);
    std::string out = normalize_line(line.substr(0, *text_start));
    out.append(line.substr(*text_start));
    return out;
  });
}

}  // namespace mossglint::plugins::vcs_plugin
