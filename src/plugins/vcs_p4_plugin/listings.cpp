// Change listings, revision histories, labels, describe, and the listing compactors (fstat, dirs, info,
// where, depot, users, workspaces, context diffs).
#include <algorithm>
#include <array>
#include <string>

#include "core/utils/text.h"
#include "plugins/vcs_p4_plugin/types.h"

namespace mossglint::plugins::vcs_p4_plugin {
namespace {

namespace ut = core::utils;

using vcs_kit::contains;
using vcs_kit::cut_at;
using vcs_kit::is_ascii_digit;
using vcs_kit::is_ascii_space;

// Kept lines are joined with newlines, or the input is used as it stands when none were kept, so
// an output never comes back empty; finish_entry then puts the input's first non-empty line back
// on top.
std::string finish(std::string_view text, const std::vector<std::string>& out) {
  return finish_entry(text, out.empty() ? std::string(text) : vcs_kit::join(out, "\n"));
}

// Every leading and every trailing apostrophe is removed, not just one pair, so "''fix''" gives
// "fix"; apostrophes inside stay, and a string of apostrophes alone comes back empty.
std::string_view strip_apostrophes(std::string_view s) {
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  return s;
}

// "Change 123 on ..." -> ("123", " on ...").
std::pair<std::string_view, std::string_view> split_change_header(std::string_view line) {
  // Both callers check the "Change " prefix first, so skipping seven characters stays in range.
  // For "Change 123 on 2024/01/15 by alice@ws" the number ends at index 3 and the tail starts
  // after that one space, as "on 2024/01/15 by alice@ws"; extract_change_field_on accepts a tail
  // with or without the leading space.
  std::string_view rest = line.substr(7);
  size_t i = 0;
  while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
  // A header with nothing after the number gives an empty tail, which the field extractors turn
  // into empty fields.
  if (i == rest.size()) return {ut::trim(rest), {}};
  return {ut::trim(rest.substr(0, i)), rest.substr(i + 1)};
}

// Perforce indents change and revision descriptions with a tab.
bool is_description_line(std::string_view raw) { return raw.starts_with('\t'); }

// "Change 12 on 2024/01/15 by alice@ws ...": a header of a change listing.
bool is_change_header(std::string_view line) {
  return line.starts_with("Change ") && contains(line, " on ") && contains(line, " by ");
}

// The first n characters must follow "dd:dd:dd", a digit for each d; n is 8 for "hh:mm:ss" or 5
// for "hh:mm", and it is read against the eight-character shape, so it must not exceed 8.
bool time_of_day(std::string_view s, size_t n) {
  static constexpr std::string_view SHAPE = "dd:dd:dd";
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (SHAPE[i] == 'd' ? !is_ascii_digit(s[i]) : s[i] != ':') return false;
  return true;
}

}  // namespace

// For "on 2024/01/15 10:20:30 by alice@ws 'fix'" the word after "on" loses its slashes and the
// time is dropped, giving ("20240115", "by alice@ws 'fix'"). Any text before " on " is glued to
// what follows the date. Without "on" the date is empty and the trimmed tail comes back whole.
std::pair<std::string, std::string> extract_change_field_on(std::string_view tail) {
  std::string_view t = ut::trim(tail);
  std::string_view prefix, date_part;
  if (t.starts_with("on ")) {
    date_part = ut::trim(t.substr(3));
  } else {
    size_t p = t.find(" on ");
    if (p == std::string_view::npos) return {std::string(), std::string(t)};
    prefix = t.substr(0, p);
    date_part = ut::trim(t.substr(p + 4));
  }
  size_t i = 0;
  while (i < date_part.size() && !is_ascii_space(date_part[i])) ++i;
  std::string date;
  for (char c : date_part.substr(0, i))
    if (c != '/') date += c;
  std::string_view rest = ut::trim_start(date_part.substr(i));
  // The eight-character form is tried first so "10:20:30" is removed whole; testing five first
  // would match "10:20" and leave ":30" behind.
  if (time_of_day(rest, 8)) rest = ut::trim_start(rest.substr(8));
  else if (time_of_day(rest, 5)) rest = ut::trim_start(rest.substr(5));
  return {date, std::string(ut::trim(std::string(prefix) + std::string(rest)))};
}

// The owner is the text after "by" up to the first space, apostrophe, asterisk or '@'. For "by
// alice@ws 'fix'" the user is "alice", and "@ws" is skipped up to the next space or asterisk,
// giving ("alice", "'fix'"). Without "by" the user is empty and the trimmed input comes back.
std::pair<std::string, std::string> extract_change_field_by(std::string_view rest_in) {
  std::string_view t = ut::trim(rest_in);
  std::string_view prefix, owner_part;
  if (t.starts_with("by ")) {
    owner_part = t.substr(3);
  } else {
    size_t p = t.find(" by ");
    if (p == std::string_view::npos) return {std::string(), std::string(t)};
    prefix = t.substr(0, p);
    owner_part = t.substr(p + 4);
  }
  size_t u = owner_part.find_first_of(" '*@");
  if (u == std::string_view::npos) u = owner_part.size();
  std::string user(owner_part.substr(0, u));
  std::string_view after = owner_part.substr(u);
  if (after.starts_with("@")) {
    size_t e = after.find_first_of("* ");
    // A workspace name that runs to the end of the text leaves nothing behind it.
    after = e == std::string_view::npos ? std::string_view() : after.substr(e);
  }
  return {user, std::string(ut::trim(std::string(prefix) + std::string(after)))};
}

// ---------------------------------------------------------------- change listings

std::string compact_p4_changes_for_ai(std::string_view text) {
  // Each change header opens an entry "CH:<n> CR:<date> OW:@<owner> ST:<status> CM:<comment>",
  // held in open until the next header or the end of input; lines before the first header are kept
  // on their own.
  std::vector<std::string> out;
  std::optional<std::string> open;
  for (std::string_view raw : p4_lines(text)) {
    std::string_view line = ut::trim(raw);
    if (line.empty()) continue;
    // A description line (indented with a tab under its change) is the author's text: it joins the entry
    // whatever it says, also "Updated files are listed first." or "Change the lexer".
    if (open && is_description_line(raw)) {
      // Appended text gets a space unless the entry ends in ':', so a header with no comment,
      // ending in "CM:", takes its description as "CM:Fix lexer".
      if (!open->ends_with(":")) *open += ' ';
      *open += line;
      continue;
    }
    // A listing header carries the description's first words: it is never read as noise.
    if (line.starts_with("p4 ") || (!is_change_header(line) && is_p4_narrative_noise(line))) continue;
    if (!line.starts_with("Change ")) {
      if (!open) {
        out.emplace_back(line);
      } else {
        if (!open->ends_with(":")) *open += ' ';
        *open += line;
      }
      continue;
    }
    // A new header closes the previous entry before its own fields are read.
    if (open) out.push_back(std::move(*open));
    auto [number, tail] = split_change_header(line);
    auto [date, rest] = extract_change_field_on(tail);
    auto [owner, trailer_s] = extract_change_field_by(rest);
    std::string_view trailer = ut::trim(trailer_s);
    std::optional<std::string_view> status;
    std::string_view source = trailer;
    // A status between asterisks may lead the trailer: "*pending* 'fix lexer'" gives status
    // "pending" and leaves "'fix lexer'" for the comment test; a lone asterisk leaves the trailer
    // whole.
    if (trailer.starts_with("*")) {
      size_t s2 = trailer.find('*', 1);
      if (s2 != std::string_view::npos) {
        status = ut::trim(trailer.substr(1, s2 - 1));
        source = ut::trim(trailer.substr(s2 + 1));
      }
    }
    std::optional<std::string_view> comment;
    std::string_view after = source;
    // The comment runs from the first to the last apostrophe; when the opening apostrophe is the
    // only one, last is 0 and the fallback below strips it instead.
    if (source.starts_with("'")) {
      size_t last = source.rfind('\'');
      if (last > 0) {
        comment = ut::trim(source.substr(1, last - 1));
        after = ut::trim(source.substr(last + 1));
      }
    }
    // A status may also follow the comment, as in "'fix' *pending*".
    if (!status && after.starts_with("*")) {
      size_t s2 = after.find('*', 1);
      if (s2 != std::string_view::npos) status = ut::trim(after.substr(1, s2 - 1));
    }
    if (!comment) comment = strip_apostrophes(ut::trim(after));
    // An absent or empty status reads as "submitted", so "Change 12 on 2024/01/15 by alice@ws 'Fix
    // lexer'" becomes "CH:12 CR:20240115 OW:@alice ST:submitted CM:Fix lexer".
    std::string st = status && !status->empty() ? std::string(*status) : std::string("submitted");
    std::string entry = "CH:" + std::string(number) + " CR:" + date + " OW:@" + owner + " ST:" + st + " CM:" +
                        std::string(*comment);
    open = std::string(ut::trim(entry));
  }
  // The last entry has no following header to close it, so it is stored here.
  if (open) out.push_back(std::move(*open));
  return finish(text, out);
}

// ---------------------------------------------------------------- revision histories

std::string compact_p4_filelog_for_ai(std::string_view text) {
  // Action words are matched lowercased; a word missing from this table is kept as written.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ACTIONS = {{
      {"add", "A"}, {"edit", "M"}, {"delete", "D"}, {"branch", "B"}, {"integrate", "I"}}};
  std::vector<std::string> out;
  for (std::string_view raw : p4_lines(text)) {
    std::string_view line = ut::trim(raw);
    if (line.empty()) continue;
    // Tab-indented descriptions are tested before the noise filter, so wording that would read as
    // noise still reaches the output.
    if (is_description_line(raw)) {
      out.emplace_back(line);  // a revision's description: never noise
      continue;
    }
    if (line.starts_with("p4 ") || is_p4_narrative_noise(line)) continue;
    // Turns "... #3 change 1234 edit 2024/01/15 by bob@ws (text)" into
    // "#3|CH:1234|M|2024-01-15|@bob@ws". The words after "change " must number at least five, with
    // "by" fourth, and are read as change, action, date and owner. A line of any other shape
    // yields nullopt and is kept as written.
    auto revision_line = [&]() -> std::optional<std::string> {
      if (!line.starts_with("... ")) return std::nullopt;
      std::string_view r = ut::trim(line.substr(4));
      if (!r.starts_with("#")) return std::nullopt;
      r.remove_prefix(1);
      size_t i = 0;
      while (i < r.size() && !is_ascii_space(r[i])) ++i;
      std::string_view rev = r.substr(0, i);
      std::string_view rest = i < r.size() ? ut::trim(r.substr(i + 1)) : std::string_view();
      if (!rest.starts_with("change ")) return std::nullopt;
      auto w = ws_words(rest.substr(7));
      if (w.size() < 5 || w[3] != "by") return std::nullopt;
      std::string code(w[1]);
      const std::string lower = ut::to_ascii_lower(w[1]);
      for (auto [word, c] : ACTIONS)
        if (lower == word) code = c;
      std::string date(w[2]);
      for (char& c : date)
        if (c == '/') c = '-';
      return "#" + std::string(rev) + "|CH:" + std::string(w[0]) + "|" + code + "|" + date + "|@" + std::string(w[4]);
    }();
    out.push_back(revision_line ? std::move(*revision_line) : std::string(line));
  }
  return finish(text, out);
}

// ---------------------------------------------------------------- labels

std::string compact_p4_labels_for_ai(std::string_view text) {
  // The labels parser runs first, and the time shortening below works on its output.
  const std::string working = process_parser(P4LabelsParser{}, text);
  std::string result;
  for (std::string_view line : p4_lines(working)) {
    // A line whose second word holds '/' and whose third word is eight characters with two colons
    // gets that word cut to five, so "12:34:56" becomes "12:34"; the line's words are rejoined
    // with single spaces.
    auto w = ws_words(line);
    if (w.size() >= 4 && contains(w[1], "/") && w[2].size() == 8 &&
        std::count(w[2].begin(), w[2].end(), ':') == 2) {
      // A multi-byte character never gets split by the cut.
      w[2] = ut::truncate_utf8(w[2], 5);
      result += vcs_kit::join(w, " ");
    } else {
      result += line;
    }
    result += '\n';
  }
  // The loop ends every line with a newline; the last one is removed when the input did not end
  // with one.
  if (!text.ends_with("\n") && !result.empty()) result.pop_back();
  // A rewrite that is not shorter than the raw input gives way to the input itself.
  if (result.size() >= text.size()) result = std::string(text);
  return finish_entry(text, std::move(result));
}

// ---------------------------------------------------------------- describe

std::string compact_p4_describe_for_ai(std::string_view text) {
  // header holds the current change's entry until a section heading, another change, an accepted
  // diff head or a file entry flushes it. in_diff is set by an accepted "==== ... ====" head and
  // cleared by a section heading or a change header.
  std::vector<std::string> out;
  std::optional<std::string> header;
  bool in_diff = false;
  bool in_hunk = false;  // past an "@@" line: body lines stay exactly as written
  auto flush = [&] {
    if (header) out.push_back(std::move(*header));
    header.reset();
  };
  for (std::string_view raw : p4_lines(text)) {
    std::string_view line = ut::trim(raw);
    // Hunk body lines are tested on the raw line, before trimming, so their leading space, '+' or
    // '-' is kept.
    if (in_hunk && !raw.empty() && (raw[0] == ' ' || raw[0] == '+' || raw[0] == '-')) {
      out.emplace_back(raw);
      continue;
    }
    // Any other line, an empty one included, ends the hunk.
    in_hunk = false;
    if (line.empty()) continue;
    // The change's description (indented with a tab) joins its header; no section or header test reads it.
    if (!in_diff && is_description_line(raw)) {
      if (header) *header += " " + std::string(line);
      else out.emplace_back(line);
      continue;
    }
    if (line.starts_with("p4 ")) continue;
    const std::string lower = ut::to_ascii_lower(line);
    const std::string_view l = lower;
    // Section headings are matched lowercased. Each one closes the open header, leaves diff mode
    // and is itself dropped.
    if (l.starts_with("affected files") || l.starts_with("differences") || l.starts_with("shelved files") ||
        l.starts_with("updated files")) {
      flush();
      in_diff = false;
      continue;
    }
    // Either field order works. "Change 12 by alice@ws on 2024/01/15 10:00:00" first yields date
    // "20240115" with "by alice@ws" left over, then owner "alice", giving "CH:12 CR:20240115
    // OW:@alice CM:".
    if (line.starts_with("Change ")) {
      flush();
      auto [number, tail] = split_change_header(line);
      auto [date, rest] = extract_change_field_on(tail);
      auto [owner, left] = extract_change_field_by(rest);
      std::string_view comment = strip_apostrophes(ut::trim(left));
      header = std::string(ut::trim("CH:" + std::string(number) + " CR:" + date + " OW:@" + owner + " CM:" +
                                    std::string(comment)));
      in_diff = false;
      continue;
    }
    const bool diff_file = line.size() >= 5 && line.starts_with("==== ") && line.ends_with(" ====");
    if (in_diff) {
      // Inside a diff the "--- " and "+++ " lines are dropped, and a new file head is replaced by
      // its short form; a head that compact_p4_diff_head rejects is dropped.
      if (line.size() >= 4 && (line.starts_with("--- ") || line.starts_with("+++ "))) continue;
      if (diff_file) {
        if (auto h = compact_p4_diff_head(line)) out.push_back(std::move(*h));
        continue;
      }
      // Other diff lines are kept trimmed; an "@@" line switches on the untrimmed hunk handling
      // for the lines after it.
      if (line.starts_with("@@")) in_hunk = true;
      out.emplace_back(line);
      continue;
    }
    // Outside a diff, only a head that compact_p4_diff_head accepts closes the header and enters
    // diff mode; a rejected head is dropped.
    if (diff_file) {
      if (auto h = compact_p4_diff_head(line)) {
        flush();
        out.push_back(std::move(*h));
        in_diff = true;
      }
      continue;
    }
    if ((line.starts_with("//") || (line.size() > 5 && line.starts_with("... //"))) &&
        !contains(ut::to_ascii_lower(line), "conflict")) {
      flush();
      std::string_view entry = line;
      while (entry.starts_with("...")) entry.remove_prefix(3);
      entry = ut::trim(entry);
      std::string_view path = entry;
      if (size_t h = entry.find('#'); h != std::string_view::npos) path = entry.substr(0, h);
      else if (size_t b = entry.find(' '); b != std::string_view::npos) path = entry.substr(0, b);
      out.push_back(detect_p4_opened_action_from_line(line) + ":" + std::string(path));
      continue;
    }
    // Anything else continues the open header, or stands alone when no header is open.
    if (header) *header += " " + std::string(line);
    else out.emplace_back(line);
  }
  flush();
  return finish(text, out);
}

// ---------------------------------------------------------------- fstat

std::optional<std::string_view> abbreviate_fstat_key(std::string_view key) {
  // Keys match exactly, with case kept. "action" and "clientFile" return nullopt so that callers
  // drop them, seven known keys get short names, and any other key comes back unchanged.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> KEYS = {{
      {"depotFile", "DF"}, {"headRev", "REV"}, {"haveRev", "HAVE"}, {"headType", "TYPE"},
      {"headTime", "TIME"}, {"headAction", "ACT"}, {"headChange", "CHANGE"}}};
  if (key == "action" || key == "clientFile") return std::nullopt;
  for (auto [k, a] : KEYS)
    if (k == key) return a;
  return key;
}

namespace {
// The fields gathered for one file, written as one line when the next depotFile arrives or the
// input ends.
struct FstatBlock {
  std::optional<std::string> depot;
  std::vector<std::string> fields;
};

// Without a depot path nothing is written and the gathered fields stay in the block. A path with
// no fields is written bare, otherwise as "DF:<path> KEY:value ...", and the block is then
// emptied.
void flush_fstat_block(std::vector<std::string>& out, FstatBlock& block) {
  if (!block.depot) return;
  if (block.fields.empty()) {
    out.push_back(std::move(*block.depot));
  } else {
    std::string line = "DF:" + *block.depot;
    for (const std::string& f : block.fields) line += " " + f;
    out.push_back(std::move(line));
  }
  block.depot.reset();
  block.fields.clear();
}

// The key runs to the first whitespace: "headRev 3" gives ("headRev", "3"), and a single word
// gives no value.
std::pair<std::string_view, std::optional<std::string_view>> split_key_value(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !is_ascii_space(s[i])) ++i;
  if (i == s.size()) return {s, std::nullopt};
  return {s.substr(0, i), ut::trim(s.substr(i))};
}
}  // namespace

std::string compact_p4_fstat_for_ai(std::string_view text) {
  std::vector<std::string> out;
  FstatBlock block;
  for (std::string_view raw : p4_lines(text)) {
    std::string_view line = ut::trim(raw);
    if (line.empty() || line.starts_with("p4 ") || is_p4_narrative_noise(line)) continue;
    // Tagged lines start with "... " or with the three-byte prefix tested beside it, which is why
    // 4 or 3 bytes are skipped; a tag with no value or a dropped key adds nothing.
    if (line.starts_with("... ") || line.starts_with("\xE2\x80\xA6")) {
      std::string_view rest = ut::trim_start(line.substr(line.starts_with("... ") ? 4 : 3));
      auto [key, value] = split_key_value(rest);
      if (!value) continue;
      auto abbr = abbreviate_fstat_key(key);
      if (!abbr) continue;
      // Each depotFile begins a new file, so the previous block is written first.
      if (*abbr == "DF") {
        flush_fstat_block(out, block);
        block.depot = std::string(*value);
      } else {
        block.fields.push_back(std::string(*abbr) + ":" + std::string(*value));
      }
      continue;
    }
    if (size_t p = line.find(" ... "); p != std::string_view::npos) {
      flush_fstat_block(out, block);
      block.depot = std::string(ut::trim(line.substr(0, p)));
      auto w = ws_words(ut::trim(line.substr(p + 5)));
      for (size_t i = 0; i + 1 < w.size(); i += 2) {
        if (w[i] == "depotFile") continue;
        auto abbr = abbreviate_fstat_key(w[i]);
        if (!abbr) continue;
        block.fields.push_back(std::string(*abbr) + ":" + std::string(w[i + 1]));
      }
      flush_fstat_block(out, block);
      continue;
    }
    // A bare depot path with no spaces is kept as it stands.
    if (line.starts_with("//") && !contains(line, " ")) {
      out.emplace_back(line);
      continue;
    }
    // Other "key value" lines become "KEY: value", with a space after the colon; a single word is
    // kept.
    auto [key, value] = split_key_value(line);
    if (!value) {
      out.emplace_back(line);
      continue;
    }
    auto abbr = abbreviate_fstat_key(key);
    if (!abbr) continue;
    out.push_back(std::string(*abbr) + ": " + std::string(*value));
  }
  flush_fstat_block(out, block);
  return finish(text, out);
}

// ---------------------------------------------------------------- dirs, info, where

std::string compact_p4_dirs_for_ai(std::string_view text) {
  // Rewrites the listing as a "root: <dir>/" line followed by paths relative to it. The root is
  // the longest common prefix of the path lines, cut back to its last '/'.
  std::string working = process_parser(P4DirsParser{}, text);
  const auto lines = p4_lines(working);
  auto is_path = [](std::string_view l) {
    std::string_view t = ut::trim(l);
    return t.size() >= 2 && t.starts_with("//") && !contains(t, " ");
  };
  std::optional<std::string_view> prefix;
  size_t paths = 0;
  // For "//depot/src/a" and "//depot/src/b" the common prefix is "//depot/src/". For "//depot/src"
  // and "//depot/srcx" it is "//depot/src", which is cut back to "//depot/".
  for (std::string_view l : lines) {
    if (!is_path(l)) continue;
    ++paths;
    std::string_view t = ut::trim(l);
    if (!prefix) {
      prefix = t;
      continue;
    }
    size_t n = 0;
    while (n < prefix->size() && n < t.size() && (*prefix)[n] == t[n]) ++n;
    prefix = prefix->substr(0, n);
  }
  // At least two lines and two path lines are needed, and the last '/' must lie past the leading
  // "//".
  if (lines.size() >= 2 && paths >= 2 && prefix && !prefix->empty()) {
    size_t slash = prefix->rfind('/');
    if (slash != std::string_view::npos && slash >= 2) {
      std::string_view root = prefix->substr(0, slash + 1);
      std::string rewrite = "root: " + std::string(root) + "\n";
      for (std::string_view l : lines) {
        std::string_view t = ut::trim(l);
        if (is_path(l) && t.starts_with(root)) {
          std::string_view rel = t.substr(root.size());
          while (rel.starts_with("/")) rel.remove_prefix(1);
          // A path equal to the root prints as "."; non-path lines are written trimmed.
          rewrite += rel.empty() ? std::string_view(".") : rel;
        } else {
          rewrite += t;
        }
        rewrite += '\n';
      }
      // The rewrite is kept only when it is shorter than the parser's output.
      if (rewrite.size() < working.size()) working = std::move(rewrite);
    }
  }
  return finish_entry(text, std::move(working));
}

std::string compact_p4_info_for_ai(std::string_view text) {
  return finish_entry(text, process_parser(P4InfoParser{}, text));
}
std::string compact_p4_where_for_ai(std::string_view text) {
  return finish_entry(text, process_parser(P4WhereParser{}, text));
}

// ---------------------------------------------------------------- depot, users, workspaces, context diffs

namespace {
template <typename F>
std::string plain_pass(std::string_view text, F&& f) {
  std::vector<std::string> out;
  for (std::string_view raw : p4_lines(text)) {
    std::string_view line = ut::trim(raw);
    if (line.empty() || line.starts_with("p4 ")) continue;
    f(line, out);
  }
  return finish(text, out);
}
}  // namespace

std::string compact_p4_depot_for_ai(std::string_view text) {
  // Whitespace runs are collapsed, and the column heading row, once collapsed to "Depot depottype
  // description", is dropped.
  return plain_pass(text, [](std::string_view line, std::vector<std::string>& out) {
    std::string c = core::utils::collapse_white_space(line);
    if (c != "Depot depottype description") out.push_back(std::move(c));
  });
}

std::string compact_p4_users_for_ai(std::string_view text) {
  return plain_pass(text, [](std::string_view line, std::vector<std::string>& out) {
    auto w = ws_words(line);
    // Each word is cut at '@' by cut_at, and the words are rejoined with single spaces.
    for (std::string_view& word : w) word = cut_at(word, '@');
    out.push_back(vcs_kit::join(w, " "));
  });
}

std::string compact_p4_workspaces_for_ai(std::string_view text) {
  return plain_pass(text, [](std::string_view line, std::vector<std::string>& out) {
    out.push_back(core::utils::collapse_white_space(line));
  });
}

std::string compact_p4_context_diff_for_ai(std::string_view text) {
  return plain_pass(text, [](std::string_view line, std::vector<std::string>& out) {
    // Lines made only of five or more asterisks, and "*** ... ****" range headers, are dropped;
    // every other line is kept trimmed.
    if (line.size() >= 5 && line.find_first_not_of('*') == std::string_view::npos) return;
    if (line.size() >= 5 && line.starts_with("*** ") && line.ends_with(" ****")) return;
    out.emplace_back(line);
  });
}

}  // namespace mossglint::plugins::vcs_p4_plugin
