/*
 * Turns the log, status and diff output of the small back ends into records, and supplies the line
 * tests, error marking and anchor guard their dispatchers share. All three parsers use the
 * three-argument for_each_parser_line, so hunk body lines become Hunk records before any other
 * test runs. Each remaining line goes through an ordered chain of forms, and the first form that
 * matches decides its record. A tool adds its own line forms through a ToolLineReader, which is
 * tried after the shared forms.
 */
#include "plugins/vcs_kit/tool_kit.h"

#include <array>

namespace mossglint::plugins::vcs_kit {

namespace u = core::utils;

namespace {

// "M path", "?? path": one or two status characters, white space, a path.
std::optional<VcsRecord> parse_short_status_record(std::string_view l) {
  size_t ws = 0;
  while (ws < l.size() && !u::is_white_space(static_cast<unsigned char>(l[ws]))) ++ws;
  if (ws == l.size() || ws == 0 || ws > 2) return std::nullopt;
  for (size_t i = 0; i < ws; ++i)
    if (std::string_view("?ACDIMR~!").find(l[i]) == std::string_view::npos) return std::nullopt;
  std::string_view rest = u::trim_start(l.substr(ws + 1));
  if (rest.empty()) return std::nullopt;
  return VcsRecord::status(std::string(1, l[0]), std::string(rest));
}

// The word is matched on the lower-cased line, but the path is cut from the line as written so its
// case survives: "Modified:   Src/A.c" gives "M" and "Src/A.c". "removed:" and "deleted:" both
// give "D".
std::optional<VcsRecord> parse_status_word_and_path(std::string_view l, std::string_view lower) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> WORDS = {
      {{"modified:", "M"}, {"added:", "A"}, {"removed:", "D"}, {"deleted:", "D"}, {"renamed:", "R"}}};
  for (auto [word, letter] : WORDS) {
    if (!lower.starts_with(word)) continue;
    std::string_view rest = u::trim(l.substr(word.size()));
    if (rest.empty()) return std::nullopt;
    return VcsRecord::status(std::string(letter), std::string(rest));
  }
  return std::nullopt;
}

}  // namespace

bool is_plain_path_line(std::string_view l) {
  // A line with a colon is never a plain path, so labelled lines such as "Date: ..." fall through
  // to the other forms.
  return l.size() <= 219 && l.find(':') == std::string_view::npos && looks_like_vcs_path(l);
}

// Example: "a\t\t b " becomes "a b", because each tab is turned into a blank before the run test
// and so joins its run.
std::string collapse_ws(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return std::string(u::trim(out));
}

bool is_rule_of(std::string_view line, char c, size_t min) {
  return line.size() >= min && line.find_first_not_of(c) == std::string_view::npos;
}

bool is_separator_rule(std::string_view line) {
  return line.size() > 2 && line.find_first_not_of("-=") == std::string_view::npos;
}

std::optional<VcsRecord> parse_darcs_hunk_record(std::string_view line) {
  std::string_view t = u::trim(line);
  if (t.size() <= 4 || !t.starts_with("hunk ")) return std::nullopt;
  std::vector<std::string_view> words = u::split_white_space(t.substr(5));
  if (words.empty()) return std::nullopt;
  // A whole hunk header stays as written: its line number tells the hunks of one file apart, and the passes
  // after the parser read the lines below it as the hunk's.
  if (words.size() == 2 && u::is_ascii_digits(words[1])) return VcsRecord::line(std::string(t));
  // Any other word count ("hunk ./a.c", or three words) keeps only the first word, as a path
  // record with no letter.
  return VcsRecord::status(std::nullopt, std::string(words[0]));
}

// The first matching test wins. An indented "Author:" line is an Author record, not message text,
// because the author test comes first. The indentation test reads the raw line `r`, since `l` is
// trimmed.
std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text, std::span<const std::string_view> labels) {
  std::vector<VcsRecord> records;
  auto hunk_line = [&](std::string_view line) { records.push_back(hunk_line_record(line)); };
  for_each_parser_line(text, hunk_line, [&](std::string_view r, std::string_view l) {
    if (is_separator_rule(l)) return;
    const std::string lower = u::to_ascii_lower(l);
    if (starts_with_any(lower, labels)) return;
    if (lower.starts_with("author:") || lower.starts_with("committer:") || lower.starts_with("user:")) {
      records.push_back(VcsRecord::of(RecordKind::Author, std::string(l)));
    } else if (lower.starts_with("date:") || lower.starts_with("timestamp:")) {
      records.push_back(VcsRecord::of(RecordKind::Date, std::string(u::trim(l.substr(l.find(':') + 1)))));
    } else if (r.starts_with("    ") || r.starts_with('\t')) {
      records.push_back(VcsRecord::of(RecordKind::Message, std::string(l)));
    } else if (is_plain_path_line(l)) {
      records.push_back(VcsRecord::status(std::nullopt, std::string(l)));
    } else {
      records.push_back(VcsRecord::line(std::string(l)));
    }
  });
  return to_doc_if_any(0, std::move(records));
}

// Every line that is not a label yields exactly one record. Because the short form is tried first,
// the tool reader never sees a line like "M a.c".
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                         std::span<const std::string_view> labels,
                                                         ToolLineReader tool_line) {
  std::vector<VcsRecord> records;
  auto hunk_line = [&](std::string_view line) { records.push_back(hunk_line_record(line)); };
  for_each_parser_line(text, hunk_line, [&](std::string_view, std::string_view l) {
    const std::string lower = u::to_ascii_lower(l);
    if (starts_with_any(lower, labels)) return;
    std::optional<VcsRecord> rec = parse_short_status_record(l);
    if (!rec) rec = parse_status_word_and_path(l, lower);
    if (!rec && tool_line) rec = tool_line(l);
    if (!rec && is_plain_path_line(l)) rec = VcsRecord::status(std::nullopt, std::string(l));
    records.push_back(rec ? std::move(*rec) : VcsRecord::line(std::string(l)));
  });
  return to_doc_if_any(0, std::move(records));
}

std::optional<VcsDocument> parse_tool_diff(std::string_view text, const ToolDiff& tool) {
  std::vector<VcsRecord> records;
  auto hunk_line = [&](std::string_view line) { records.push_back(hunk_line_record(line)); };
  for_each_parser_line(text, hunk_line, [&](std::string_view line, std::string_view t) {
    if (is_separator_rule(t)) return;
    for (std::string_view command : tool.commands)
      if (u::starts_with_ignore_ascii_case(t, command)) return;
    if (t.starts_with("Index: ")) {
      std::string_view path = u::trim(t.substr(7));
      // An "Index:" line that fits neither branch, because its path is empty or not path-like,
      // falls through to the tests below.
      if (tool.index_as_header && !path.empty()) {
        VcsRecord r = VcsRecord::of(RecordKind::DiffHeader, std::string(path));
        r.b = std::string(path);
        records.push_back(std::move(r));
        return;
      }
      if (!tool.index_as_header && looks_like_vcs_path(path)) {
        records.push_back(VcsRecord::line("DIFF://" + std::string(path)));
        return;
      }
    }
    std::optional<VcsRecord> own;
    if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("@@")) {
      records.push_back(VcsRecord::line(std::string(t)));
    } else if ((line.starts_with(' ') || line.starts_with('+') || line.starts_with('-')) && !t.starts_with("+++") &&
               !t.starts_with("---")) {
      records.push_back(VcsRecord::raw(std::string(line)));
    } else if (tool.tool_line && (own = tool.tool_line(t))) {
      records.push_back(std::move(*own));
    } else if (is_plain_path_line(t)) {
      records.push_back(VcsRecord::status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::line(std::string(t)));
    }
  });
  return to_doc_if_any(0, std::move(records));
}

bool has_error_word(std::string_view line) {
  const std::string lower = u::to_ascii_lower(line);
  // Only "error:" with its colon counts here, so "0 errors" fails this test but passes
  // has_failure_word.
  return u::contains_any(lower, {"conflict", "error:", "failed", "rejected"});
}

bool has_failure_word(std::string_view line) {
  const std::string lower = u::to_ascii_lower(line);
  return u::contains_any(lower, {"conflict", "error", "failed", "rejected", "abort", "cannot ", "can't ",
                                 "no such ", "unable to", "not found", "permission denied", "fatal", "nothing to "});
}

std::string mark_error(std::string_view line) {
  // The test ignores leading white space, but the "!" is put before the line as written: "  x"
  // becomes "!  x", and "  !x" stays as it is, so marking twice changes nothing.
  if (u::trim_start(line).starts_with('!')) return std::string(line);
  std::string out(1, '!');
  out += line;
  return out;
}

// Example: raw "p4 opened\n//a.c#1 - edit" with result "//a.c#1 - edit" gives "p4 opened\n//a.c#1
// - edit". The result's leading white space is dropped only when the anchor is added.
std::string anchor_guard(std::string_view raw, std::string result) {
  std::string_view anchor = first_line_trimmed(raw);
  if (std::string_view(result).starts_with(anchor) || result.empty() || result == raw) return result;
  std::string out(anchor);
  out += '\n';
  out += u::trim_start(result);
  return out;
}

std::optional<std::string_view> tool_subcommand(std::string_view tool, const CommandWords& words) {
  // The tool match is exact and case-sensitive; the result is none when `words` is empty, names
  // another tool, or has nothing after the tool.
  if (!words || words->first != tool || words->second.empty()) return std::nullopt;
  return std::string_view(words->second.front());
}

}  // namespace mossglint::plugins::vcs_kit
