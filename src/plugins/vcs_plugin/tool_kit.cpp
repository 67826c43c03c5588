/*
 * Turns version-control output into VcsRecords and prints them back in a compact form. The line
 * readers (log, status, diff) walk the text line by line, skip blank lines, rule lines and lines
 * led by a caller's label, and try their record kinds in a fixed order; the first that matches
 * wins. render prints one record in the style of a ToolStyle, and process_parser joins the two
 * steps, giving back the input itself when the parser declines or yields nothing. anchor_guard,
 * mark_error and the failure-word tests are separate finishing helpers for callers.
 */
#include "plugins/vcs_plugin/tool_kit.h"

#include <array>

namespace mossglint::plugins::vcs_plugin::tool_kit {

namespace u = core::utils;

namespace {

// Removes every leading "Author:" in exact case, then trims: "Author:Author: Ann" gives "Ann". A
// line led by "Committer:", "User:" or a lower-case "author:" keeps its label.
std::string author_value(std::string_view text) {
  while (text.starts_with("Author:")) text.remove_prefix(7);
  return std::string(u::trim(text));
}


// Removes all trailing carriage returns, not just one.
std::string_view strip_cr_end(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// `lower` is already ASCII-lowered and the labels are compared as written, so only lower-case
// labels can match.
bool starts_with_label(std::string_view lower, std::span<const std::string_view> labels) {
  for (std::string_view l : labels)
    if (lower.starts_with(l)) return true;
  return false;
}

// A line with a colon is never read as a path, so field lines such as "Date: x" stay out. Lines
// longer than 219 bytes are also refused.
bool is_plain_path_line(std::string_view l) {
  return l.size() <= 219 && l.find(':') == std::string_view::npos && looks_like_vcs_path(l);
}

// "M path", "?? path": one or two status characters, white space, a path.
std::optional<VcsRecord> parse_simple_status_path(std::string_view l) {
  size_t ws = 0;
  while (ws < l.size() && !u::is_white_space(static_cast<unsigned char>(l[ws]))) ++ws;
  if (ws == l.size() || ws == 0 || ws > 2) return std::nullopt;
  for (size_t i = 0; i < ws; ++i)
    if (std::string_view("?ACDIMR~!").find(l[i]) == std::string_view::npos) return std::nullopt;
  std::string_view rest = u::trim_start(l.substr(ws + 1));
  if (rest.empty()) return std::nullopt;
  return VcsRecord::status(std::string(1, l[0]), std::string(rest));
}

std::optional<VcsRecord> parse_status_word_and_path(std::string_view l, std::string_view lower) {
  // Matched on `lower` but cut from `l`. ASCII lowering keeps the length, so word.size() is the
  // right offset in both. "removed:" and "deleted:" both become D.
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

// Darcs style uses words ("branch: ", "au:", "commit "), and every other style uses the short
// tags. For example, Branch "main" gives "branch: main" or "BR:main". A DiffHeader gives two
// lines, and any other kind prints its a field bare.
std::string render(const VcsRecord& r, ToolStyle style) {
  const bool darcs = style == ToolStyle::Darcs;
  switch (r.kind) {
    case RecordKind::Tag: return "[" + r.a + "]";
    case RecordKind::Branch: return (darcs ? "branch: " : "BR:") + r.a;
    case RecordKind::Status: return r.code ? *r.code + " " + r.a : r.a;
    case RecordKind::Field: return darcs ? r.a + ": " + r.b : "ST:" + r.a + " " + r.b;
    case RecordKind::DiffHeader: return "--- " + r.a + "\n+++ " + r.b;
    case RecordKind::Author: return (darcs ? "au:" : "OW:@") + author_value(r.a);
    case RecordKind::Date: return "Date: " + r.a;
    case RecordKind::Hash: return (darcs ? "commit " : "CH:") + r.a;
    default: return r.a;
  }
}

// Each record ends in a line feed, and the trim then drops the last one. When no text is left,
// BzrClean gives the first non-blank input line followed by "ST:[CLEAN]"; otherwise the input
// comes back as it was.
std::string process_parser(const VcsParser& parser, std::string_view text, ToolStyle style, EmptyResult empty) {
  std::optional<VcsDocument> doc = parser.parse(text);
  if (!doc) return std::string(text);
  std::string out;
  for (const VcsRecord& r : doc->records) {
    out += render(r, style);
    out += '\n';
  }
  std::string_view trimmed = u::trim(out);
  if (!trimmed.empty()) return std::string(trimmed);
  if (empty == EmptyResult::BzrClean) return std::string(first_line(text)) + "\nST:[CLEAN]";
  return std::string(text);
}

// No records means no document, which makes process_parser return its input unchanged.
std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records) {
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records)};
}

// found holds the trimmed line last looked at, and the callback answers whether it was blank. The
// result is the first non-blank line, trimmed, or an empty view when every line is blank.
std::string_view first_line(std::string_view text) {
  std::string_view found;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    found = u::trim(line);
    return found.empty();
  });
  return found;
}

// Only tabs and spaces are folded. "a\t\t b " becomes "a b"; other white space such as "\r" is
// kept.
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

// True when the line is `min` or more copies of c. An empty line counts when `min` is 0.
bool is_rule_of(std::string_view line, char c, size_t min) {
  return line.size() >= min && line.find_first_not_of(c) == std::string_view::npos;
}

// "hunk ./a.c 12" gives a status record with no code and the path "./a.c". The second word, the
// line number, is dropped.
std::optional<VcsRecord> parse_darcs_hunk_record(std::string_view line) {
  std::string_view t = u::trim(line);
  if (t.size() <= 4 || !t.starts_with("hunk ")) return std::nullopt;
  std::vector<std::string_view> words = u::split_white_space(t.substr(5));
  if (words.empty()) return std::nullopt;
  return VcsRecord::status(std::nullopt, std::string(words[0]));
}

// Check order matters. Indentation is tested on `r`, before trimming, so only lines indented by
// four spaces or a tab become Message records. Author lines keep their whole text, which render
// strips later. A Date record keeps only the text after the first colon.
std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text, std::span<const std::string_view> labels) {
  std::vector<VcsRecord> records;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view r = strip_cr_end(line);
    std::string_view l = u::trim(r);
    if (l.empty()) return;
    if (l.size() > 2 && l.find_first_not_of("-=") == std::string_view::npos) return;
    const std::string lower = u::to_ascii_lower(l);
    if (starts_with_label(lower, labels)) return;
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
  return to_doc_if_any(std::move(records));
}

// Each non-blank line that is not a label yields exactly one record. The tries run simple status
// letters, then a status word, then the tool's own reader, then a bare path, and fall back to a
// plain line.
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                         std::span<const std::string_view> labels,
                                                         ToolLineReader tool_line) {
  std::vector<VcsRecord> records;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view l = u::trim(strip_cr_end(line));
    if (l.empty()) return;
    const std::string lower = u::to_ascii_lower(l);
    if (starts_with_label(lower, labels)) return;
    std::optional<VcsRecord> rec = parse_simple_status_path(l);
    if (!rec) rec = parse_status_word_and_path(l, lower);
    if (!rec && tool_line) rec = tool_line(l);
    if (!rec && is_plain_path_line(l)) rec = VcsRecord::status(std::nullopt, std::string(l));
    records.push_back(rec ? std::move(*rec) : VcsRecord::line(std::string(l)));
  });
  return to_doc_if_any(std::move(records));
}

// Echoed command lines are matched ignoring ASCII case and dropped. Body lines (space, "+" or "-"
// first) are tested on the untrimmed line and kept raw, so their indentation survives. Lines led
// by "+++" or "---" stay headers.
std::optional<VcsDocument> parse_tool_diff(std::string_view text, const ToolDiff& tool) {
  std::vector<VcsRecord> records;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    line = strip_cr_end(line);
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    if (t.size() > 2 && t.find_first_not_of("-=") == std::string_view::npos) return;
    for (std::string_view command : tool.commands)
      if (u::starts_with_ignore_ascii_case(t, command)) return;
    if (t.starts_with("Index: ")) {
      std::string_view path = u::trim(t.substr(7));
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
    // Declared outside the chain so that the tool reader's result, assigned in the condition, can
    // be moved into the records.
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
  return to_doc_if_any(std::move(records));
}

// Narrower than has_failure_word: "error" counts only with a colon, so "0 errors" is no error here
// but is a failure there.
bool has_error_word(std::string_view line) {
  const std::string lower = u::to_ascii_lower(line);
  return u::contains_any(lower, {"conflict", "error:", "failed", "rejected"});
}

bool has_failure_word(std::string_view line) {
  const std::string lower = u::to_ascii_lower(line);
  return u::contains_any(lower, {"conflict", "error", "failed", "rejected", "abort", "cannot ", "can't ",
                                 "no such ", "unable to", "not found", "permission denied", "fatal", "nothing to "});
}

// A line whose first non-blank byte is already "!" is returned as is, so marking twice adds only
// one "!".
std::string mark_error(std::string_view line) {
  if (u::trim_start(line).starts_with('!')) return std::string(line);
  std::string out(1, '!');
  out += line;
  return out;
}

// Makes sure the result opens with the input's first non-blank line. A result that already starts
// with it, is empty or equals the input is returned untouched. An empty anchor always matches.
// Otherwise the result gets the anchor line in front, with its own leading white space removed.
std::string anchor_guard(std::string_view raw, std::string result) {
  std::string_view anchor = first_line(raw);
  if (std::string_view(result).starts_with(anchor) || result.empty() || result == raw) return result;
  std::string out(anchor);
  out += '\n';
  out += u::trim_start(result);
  return out;
}

// Gives the first word after the tool, only when the first command word equals the tool exactly;
// "git status" asked for "svn" gives none.
std::optional<std::string_view> tool_subcommand(std::string_view tool, const CommandWords& words) {
  if (!words || words->first != tool || words->second.empty()) return std::nullopt;
  return std::string_view(words->second.front());
}

}  // namespace mossglint::plugins::vcs_plugin::tool_kit
