/*
 * Re-reads a diff's raw output line by line, turns the lines that name the compared revisions into
 * short scope lines, and splices back into the compacted text any it does not already hold.
 * scope_line_of maps one trimmed raw line to at most one scope line. lowered_line_set gives the
 * compacted lines to compare against. insert_scope_lines places the kept lines after the line
 * equivalent to the echoed command, or after the first line. Both public repairs share this path;
 * the Perforce one reads only the first pair line, and only under an echoed "p4 diff2".
 */
#include "plugins/vcs_plugin/diff_scopes.h"

#include <unordered_set>
#include <vector>

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace ut = core::utils;

// Every run of two or more blanks or tabs made one blank.
std::string squeeze_blank_runs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != ' ' && s[i] != '\t') {
      out += s[i++];
      continue;
    }
    size_t j = i;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    // A lone blank or tab is kept as it was: "a\t\tb c" becomes "a b c", while "a\tb" stays.
    if (j - i >= 2)
      out += ' ';
    else
      out += s[i];
    i = j;
  }
  return out;
}

std::string revs_line(std::string_view old_rev, std::string_view new_rev) {
  std::string out = "revs: ";
  out.append(old_rev).append(" -> ").append(new_rev);
  return out;
}

// The "-r" revisions of a "diff ..." header, old then new; none unless there are two.
std::optional<std::string> diff_header_revisions(std::string_view t) {
  std::vector<std::string_view> revs;
  const std::vector<std::string_view> words = ut::split_white_space(t);
  // Only the first two revision options count: "-r" takes the next word and "-r1.5" its own tail,
  // so "diff -r 1.4 -r1.5 a.c" gives "revs: 1.4 -> 1.5". A bare "-r" as the last word ends the
  // scan.
  for (size_t i = 0; i < words.size() && revs.size() < 2; ++i) {
    std::string_view w = words[i];
    if (w == "-r") {
      if (i + 1 >= words.size()) break;
      revs.push_back(words[++i]);
    } else if (w.size() > 2 && w.starts_with("-r")) {
      revs.push_back(w.substr(2));
    }
  }
  if (revs.size() < 2) return std::nullopt;
  return revs_line(revs[0], revs[1]);
}

std::optional<std::string> prefixed(std::string_view label, std::string_view value) {
  value = ut::trim(value);
  // A value that trims to nothing yields no line, so a label is never written alone.
  if (value.empty()) return std::nullopt;
  std::string out(label);
  out.append(value);
  return out;
}

// The scope line that one trimmed, non-empty raw line yields, if any (first rule that yields decides).
std::optional<std::string> scope_line_of(std::string_view t) {
  // ASCII lowering keeps the length, so offsets found in `l` index the same characters of `t`.
  const std::string l = ut::to_ascii_lower(t);
  if (l.starts_with("diff "))
    if (auto revs = diff_header_revisions(t)) return revs;
  if (auto pair = parse_p4_diff_pair_marker(t)) return revs_line(pair->first, pair->second);
  // These length checks keep the fixed-offset substr calls below inside the line.
  if (t.size() < 4) return std::nullopt;
  const bool old_header = t.starts_with("--- ");
  const bool new_header = t.starts_with("+++ ");
  if ((old_header || new_header) && l.ends_with(")")) {
    // "--- a.c (revision 120)" gives "old-rev: 120": the text after the last "(revision ", with
    // its closing parentheses removed.
    const size_t at = l.rfind("(revision ");
    if (at != std::string::npos) {
      std::string_view rev = t.substr(at + 10);
      while (rev.ends_with(')')) rev.remove_suffix(1);
      if (auto line = prefixed(old_header ? "old-rev: " : "new-rev: ", rev)) return line;
    }
  }
  if (new_header && t.size() > 13 && l.ends_with("(working copy)")) return std::string("new-rev: working-copy");
  if (t.size() < 7) return std::nullopt;
  // The labels are 13 characters ("old revision:") and 20 ("retrieving revision "), so the value
  // starts right after each one.
  if (t.size() > 12) {
    if (l.starts_with("old revision:"))
      if (auto line = prefixed("old-rev: ", t.substr(13))) return line;
    if (l.starts_with("new revision:"))
      if (auto line = prefixed("new-rev: ", t.substr(13))) return line;
    if (t.size() >= 20 && l.starts_with("retrieving revision "))
      if (auto line = prefixed("rev: ", t.substr(20))) return line;
  }
  // A change header is kept whole; only its runs of blanks are squeezed.
  if (l.starts_with("change ") && l.find(" on ") != std::string::npos && l.find(" by ") != std::string::npos)
    return squeeze_blank_runs(t);
  return std::nullopt;
}

// The compacted text's lines, trimmed and ASCII-lowered, empty ones left out.
std::unordered_set<std::string> lowered_line_set(std::string_view text) {
  std::unordered_set<std::string> out;
  size_t start = 0;
  // The "<=" lets the piece after a final line feed, or an empty text, be read; empty pieces are
  // then skipped.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view t = ut::trim(text.substr(start, nl - start));
    if (!t.empty()) out.insert(ut::to_ascii_lower(t));
    start = nl + 1;
  }
  return out;
}

bool only_white_space(std::string_view s) { return ut::trim(s).empty(); }

// The scope lines put after the echoed command line of the compacted text (or after its first line when the raw
// text has none; first of all when the compacted text lost its command line).
std::string insert_scope_lines(std::string compacted, const std::vector<std::string>& scope,
                               const std::optional<std::string>& command) {
  const std::string block = vcs_kit::join(scope, "\n");
  size_t after = std::string::npos;  // end of the piece the block follows
  size_t start = 0;
  while (start <= compacted.size()) {
    size_t nl = compacted.find('\n', start);
    if (nl == std::string::npos) nl = compacted.size();
    // Without a command line, the block goes after the first line.
    if (!command) {
      after = nl;
      break;
    }
    if (vcs_kit::command_lines_equivalent(ut::trim(std::string_view(compacted).substr(start, nl - start)), *command)) {
      after = nl;
      break;
    }
    start = nl + 1;
  }
  // When no line matches the command, the block goes before everything.
  if (after == std::string::npos) return block + '\n' + compacted;
  std::string out;
  out.reserve(compacted.size() + block.size() + 1);
  // `after` is a line feed or the end, so the block becomes lines of its own: "$ svn diff\n-x"
  // with "rev: 1.2" gives "$ svn diff\nrev: 1.2\n-x".
  out.append(compacted, 0, after).append(1, '\n').append(block).append(compacted, after);
  return out;
}

std::optional<std::string> trimmed_command_line(std::string_view raw) {
  std::optional<std::string> command = vcs_kit::first_explicit_command_line(raw);
  if (command) command = std::string(ut::trim(*command));
  return command;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_p4_diff_pair_marker(std::string_view line) {
  std::string_view t = ut::trim(line);
  // The "=" runs are stripped from both ends, then the text splits at the first " - ". For
  // example, "==== //depot/a.c#3 - //depot/a.c#4 ====" gives ("//depot/a.c#3", "//depot/a.c#4").
  if (t.size() < 4 || !t.starts_with("====")) return std::nullopt;
  while (!t.empty() && t.front() == '=') t.remove_prefix(1);
  while (!t.empty() && t.back() == '=') t.remove_suffix(1);
  t = ut::trim(t);
  const size_t dash = t.find(" - ");
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view left = ut::trim(t.substr(0, dash));
  std::string_view right = ut::trim(t.substr(dash + 3));
  if (left.empty() || right.empty()) return std::nullopt;
  // A pair with no "#" on either side is not read as revisions.
  if (left.find('#') == std::string_view::npos && right.find('#') == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(left), std::string(right)};
}

std::string preserve_diff_scope_metadata(std::string_view raw, std::string compacted) {
  const std::optional<std::string> command = trimmed_command_line(raw);
  std::vector<std::string> scope;
  std::unordered_set<std::string> seen;
  size_t start = 0;
  while (start < raw.size()) {
    size_t nl = raw.find('\n', start);
    if (nl == std::string_view::npos) nl = raw.size();
    const std::string_view t = ut::trim(raw.substr(start, nl - start));
    start = nl + 1;
    // The echoed command line is not read for scope lines.
    if (t.empty() || (command && vcs_kit::command_lines_equivalent(t, *command))) continue;
    std::optional<std::string> line = scope_line_of(t);
    // Duplicates are dropped by exact text; the first one is kept, in raw order.
    if (line && seen.insert(*line).second) scope.push_back(std::move(*line));
  }
  if (scope.empty()) return compacted;

  const std::unordered_set<std::string> present = lowered_line_set(compacted);
  std::vector<std::string> kept;
  for (std::string& s : scope)
    if (!present.contains(ut::to_ascii_lower(s))) kept.push_back(std::move(s));
  if (kept.empty()) return compacted;
  // A compacted text of only white space is replaced by the scope lines alone.
  if (only_white_space(compacted)) return vcs_kit::join(kept, "\n");
  return insert_scope_lines(std::move(compacted), kept, command);
}

std::string preserve_p4_diff_revision_scope(std::string_view raw, std::string compacted) {
  // A "#" left anywhere in the compacted text is taken as the revisions still being shown.
  if (compacted.find('#') != std::string::npos) return compacted;
  // The sub-command is one of the echoed line's words as written: without "diff2" in it the capabilities need
  // not be read.
  if (core::utils::first_non_empty_line(raw).find("diff2") == std::string_view::npos) return compacted;
  const std::optional<ParsedCommand> parsed = vcs_kit::parse_command_from_raw(raw);
  if (!parsed || parsed->tool != "p4" || parsed->subcommand != "diff2") return compacted;

  std::optional<std::pair<std::string, std::string>> pair;
  size_t start = 0;
  // Only the first pair line of the raw text is used.
  while (!pair && start < raw.size()) {
    size_t nl = raw.find('\n', start);
    if (nl == std::string_view::npos) nl = raw.size();
    pair = parse_p4_diff_pair_marker(raw.substr(start, nl - start));
    start = nl + 1;
  }
  if (!pair) return compacted;
  std::string scope = revs_line(pair->first, pair->second);
  if (lowered_line_set(compacted).contains(ut::to_ascii_lower(scope))) return compacted;
  if (only_white_space(compacted)) return scope;
  return insert_scope_lines(std::move(compacted), {scope}, trimmed_command_line(raw));
}

}  // namespace mossglint::plugins::vcs_plugin
