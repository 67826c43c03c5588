#include "plugins/vcs_plugin/diff_end.h"

#include <string>

#include "core/terminal/session.h"
#include "core/utils/hunk_counts.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace u = core::utils;

// The line at `start` (line feed and the carriage returns before it removed), and the offset past its end.
std::string_view line_at(std::string_view text, size_t start, size_t& next) {
  const size_t nl = text.find('\n', start);
  next = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A rule of one character, as Subversion and CVS draw under "Index:" and "Property changes on:".
bool is_rule(std::string_view line, char c) {
  return line.size() >= 20 && line.find_first_not_of(c) == std::string_view::npos;
}

// A line of Subversion's property section that names a property's change ("Added: svn:ignore").
bool is_property_change(std::string_view line) {
  for (std::string_view p : {"Added: ", "Modified: ", "Deleted: ", "Name: "})
    if (line.starts_with(p)) return true;
  return false;
}

// A property hunk "## -0,0 +1 ##" read as the unified header it mirrors.
bool start_property_hunk(std::string_view line, u::HunkCounts& hunk) {
  if (line.size() < 9 || !line.starts_with("## ") || !line.ends_with(" ##")) return false;
  std::string header = "@@";
  header.append(line.substr(2, line.size() - 4));
  header += "@@";
  return hunk.start(header);
}

}  // namespace

std::optional<size_t> text_after_diff(std::string_view text) {
  u::HunkCounts hunk;
  u::FileHeaderLines headers;
  bool hunk_seen = false;
  bool property = false;  // inside a "Property changes on:" section
  bool ends = false;      // the last diff line read ends the diff
  size_t end = 0;         // past the last diff line read
  for (size_t start = 0, next = 0; start < text.size(); start = next) {
    const std::string_view line = line_at(text, start, next);
    if (hunk.open() && hunk.take(line)) {
      end = next;
      ends = !hunk.expects_more();
      continue;
    }
    const auto line_after = [&] {
      size_t after = 0;
      return next < text.size() ? line_at(text, next, after) : std::string_view();
    };
    if (headers.take(line, line_after)) {
      // A "diff" line and "---"/"+++" lead to hunks; the other header lines may end a hunkless file.
      property = false;
      ends = !line.starts_with("diff ") && !line.starts_with("--- ") && !line.starts_with("+++ ");
      end = next;
      continue;
    }
    const bool opens_hunk = hunk.start(line) || (property && start_property_hunk(line, hunk));
    hunk_seen = hunk_seen || opens_hunk;
    if (line.starts_with("Index: ")) property = false;
    if (line.starts_with("Property changes on: ")) property = true;
    const bool header = opens_hunk || line.starts_with("Index: ") || line.starts_with("Property changes on: ") ||
                        is_rule(line, '=') || (property && (is_rule(line, '_') || is_property_change(line)));
    if (!header) continue;  // text between two files' diffs (a stat, a note) ends nothing
    end = next;
    ends = false;
  }
  if (!hunk_seen || !ends || end >= text.size()) return std::nullopt;
  if (u::trim(text.substr(end)).empty()) return std::nullopt;
  return end;
}

bool runs_after_tool(std::string_view text) {
  const std::string_view first = u::first_non_empty_line(text);
  if (first.empty()) return false;
  const core::terminal::EchoedCommand echoed =
      core::terminal::echoed_command(text.substr(static_cast<size_t>(first.data() - text.data())));
  bool tool = false;
  for (const core::terminal::SimpleCommand& run : echoed.runs) {
    if (run.words.empty()) continue;
    if (tool && run.starts_pipeline) return true;
    const std::string keyword = vcs_kit::normalize_command_keyword(run.words.front());
    tool = tool || (!keyword.empty() && vcs_kit::vcs_tool_from_keyword(keyword));
  }
  return false;
}

}  // namespace mossglint::plugins::vcs_plugin
