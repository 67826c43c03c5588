/*
 * Finds where a version-control tool's annotate line stops its annotation and the file's text
 * begins, and rewrites the annotation more compactly. annotate_text_start picks one parser per
 * tool layout. Each parser walks the line with small field tests (hex, digits, date, clock, zone)
 * and the skip_blanks/word_end cursors, and returns an offset or NONE. Git tries the plain blame
 * layout first and then the record layout. compact_annotate_line takes that offset, folds the
 * blank runs before it and copies the rest unchanged; is_git_porcelain_header tests a porcelain
 * header line on its own.
 */
#include "plugins/vcs_kit/annotate_lines.h"

#include <algorithm>
#include <vector>

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"

namespace mossglint::plugins::vcs_kit {

namespace u = core::utils;

namespace {

using sv = std::string_view;
// Every parser answers NONE for "not this layout"; since it equals npos, results of find compare
// against it directly.
constexpr size_t NONE = sv::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool digits(sv s) { return !s.empty() && u::is_ascii_digits(s); }
bool hex(sv s, size_t min) { return s.size() >= min && is_hex_digits(s); }
// "2026-12-13"
bool iso_date(sv s) {
  return s.size() == 10 && digits(s.substr(0, 4)) && s[4] == '-' && digits(s.substr(5, 2)) && s[7] == '-' &&
         digits(s.substr(8, 2));
}
// "20:18" or "20:18:37"
bool clock(sv s) {
  if (s.size() != 5 && s.size() != 8) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i % 3 == 2 ? s[i] != ':' : !is_ascii_digit(s[i])) return false;
  return true;
}
// "+0100", "-0700"
bool zone(sv s) { return s.size() == 5 && (s[0] == '+' || s[0] == '-') && digits(s.substr(1)); }

size_t skip_blanks(sv s, size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}
size_t word_end(sv s, size_t i) {
  while (i < s.size() && !is_blank(s[i])) ++i;
  return i;
}
// The text starts after the separator's blank, or at the end of a line that stops at the separator.
size_t after_separator(sv line, size_t end_of_separator) {
  // Only one blank is taken, so text written as "  x" after ") " keeps one of its own leading
  // blanks.
  return end_of_separator < line.size() && line[end_of_separator] == ' ' ? end_of_separator + 1 : end_of_separator;
}

// "^abc1234 (Ann Dev 2024-01-05 10:00:00 +0100  12) text", "abc1234 old/a.c (Ann ... 12) text" and the -s form
// "abc1234  12) text": the annotation ends at the first ")" that follows a line number.
size_t git_raw(sv line) {
  size_t i = line.starts_with('^') ? 1 : 0;
  const size_t hash_end = word_end(line, i);
  // The hash needs at least 7 hex digits and something after it; a lone hash is no annotate line.
  if (!hex(line.substr(i, hash_end - i), 7) || hash_end >= line.size()) return NONE;
  const size_t open = line.find('(', hash_end);
  // Trace "abc1234  12) text": close is 11, d backs up to 9, line[8] is blank, no '(' precedes,
  // skip_blanks(7) is 9, so the text starts at 13.
  for (size_t close = line.find(')', hash_end); close != NONE; close = line.find(')', close + 1)) {
    size_t d = close;
    while (d > hash_end && is_ascii_digit(line[d - 1])) --d;
    // A ')' with no digits before it, or digits glued to a non-blank, belongs to a name, and the
    // next ')' is tried.
    if (d == close || !is_blank(line[d - 1])) continue;
    const bool parenthesised = open != NONE && open < d;
    // Without a '(' before the number, only blanks may separate hash and number (the -s form);
    // anything else rejects the line outright.
    if (!parenthesised && skip_blanks(line, hash_end) != d) return NONE;
    return after_separator(line, close + 1);
  }
  return NONE;
}

// The blame parser's records: "^ 13 text" and "abc1234 @Ann Dev 2024-01-05 10:00:00 +0100 12 text".
size_t git_record(sv line) {
  if (line.starts_with("^ ")) {
    const size_t end = word_end(line, 2);
    return digits(line.substr(2, end - 2)) ? after_separator(line, end) : NONE;
  }
  size_t i = line.starts_with('^') ? 1 : 0;
  const size_t hash_end = word_end(line, i);
  // This form needs at least 4 hex digits, followed directly by " @".
  if (!hex(line.substr(i, hash_end - i), 4) || line.substr(hash_end, 2) != " @") return NONE;
  // The author may hold blanks: the date is the first word that reads as one.
  for (size_t at = line.find(' ', hash_end + 2); at != NONE; at = line.find(' ', at + 1)) {
    size_t w = at + 1, e = word_end(line, w);
    if (!iso_date(line.substr(w, e - w))) continue;
    w = e + 1;
    e = word_end(line, std::min(w, line.size()));
    // Once a date is found, a clock must follow it, or the line is rejected rather than searched
    // further.
    if (w > line.size() || !clock(line.substr(w, e - w))) return NONE;
    w = e + 1;
    e = word_end(line, std::min(w, line.size()));
    // The zone is optional; the line number after it is not.
    if (w < line.size() && zone(line.substr(w, e - w))) {
      w = e + 1;
      e = word_end(line, std::min(w, line.size()));
    }
    if (w > line.size() || !digits(line.substr(w, e - w))) return NONE;
    return after_separator(line, e);
  }
  return NONE;
}

// "     2      alice text": a revision right-aligned in six columns (or "-"), a blank, an author right-aligned
// in ten, a blank; with -v the date "2026-12-13 21:34:23 +0000 (Sun, 13 Dec 2026)" and a blank. A line some
// back end trimmed ("2      alice text") keeps the author's ten columns.
size_t svn(sv line) {
  const size_t lead = skip_blanks(line, 0);
  size_t rev_end = lead;
  while (rev_end < line.size() && is_ascii_digit(line[rev_end])) ++rev_end;
  if (rev_end == lead && line.substr(lead, 1) == "-") ++rev_end;
  // rev_end is an index from the line start, so leading blanks count toward the six columns; a
  // blank must follow.
  if (rev_end == lead || rev_end > 6 || rev_end >= line.size() || line[rev_end] != ' ') return NONE;
  // Trace "     2      alice text": rev_end 6, author_end 17, line[16] is 'e', line[17] is blank,
  // so the text starts at 18.
  const size_t author_end = rev_end + 11;  // the blank, then ten columns
  if (line.size() < author_end || is_blank(line[author_end - 1])) return NONE;
  // A source line with no text ends right after the author.
  if (line.size() == author_end) return author_end;
  if (line[author_end] != ' ') return NONE;
  const size_t text = author_end + 1;
  // 10 date, blank, 8 clock, blank, 5 zone, " (", 16 for "Sun, 13 Dec 2026", ")" gives 44.
  constexpr size_t DATE = 44;
  if (line.size() >= text + DATE) {
    const sv d = line.substr(text, DATE);
    if (iso_date(d.substr(0, 10)) && d[10] == ' ' && clock(d.substr(11, 8)) && d[19] == ' ' &&
        zone(d.substr(20, 5)) && d.substr(25, 2) == " (" && d.ends_with(')'))
      return after_separator(line, text + DATE);
  }
  // Without a complete -v date, the text starts right after the author's blank.
  return text;
}

// "alice 0: text", "  bob 1: text", "0: text", "alice ec8362416db7: text", "alice 0 Sun Dec 13 20:18:37 2026
// +0000: text", "0 src/main.c: text": fields up to the first ": ", one of them a revision (or a date).
size_t hg(sv line) {
  size_t colon = line.find(": ");
  if (colon == NONE) {
    // A line whose text is empty ends at the ':' with no blank after it.
    if (!line.ends_with(':')) return NONE;
    colon = line.size() - 1;
  }
  const std::vector<sv> words = u::split_white_space(line.substr(0, colon));
  if (words.empty() || words.size() > 10) return NONE;
  bool revision = false;
  for (sv w : words) {
    // Any word holding ':' that is not a clock rules the line out.
    if (w.find(':') != NONE && !clock(w)) return NONE;
    // At least one word must read as a revision: decimal, 12 or more hex digits, or a date.
    revision = revision || digits(w) || hex(w, 12) || iso_date(w);
  }
  const sv last = words.back();
  // The last field before the colon must be a revision, date or zone, or look like a path by
  // holding '/' or '.'.
  const bool last_ok = digits(last) || hex(last, 12) || iso_date(last) || zone(last) ||
                       last.find_first_of("/.") != NONE;
  return revision && last_ok ? after_separator(line, colon + 1) : NONE;
}

// "1   alice@e | text", "            | text", "2   bob@example.org   20261213 | text"; "| text" once trimmed.
size_t bzr(sv line) {
  const sv t = u::trim_start(line);
  const size_t lead = line.size() - t.size();
  // These two checks cover trimmed lines, where the revision and author columns were cut away.
  if (t == "|") return line.size();
  if (t.starts_with("| ")) return lead + 2;
  const size_t bar = line.find(" | ");
  if (bar == NONE) return NONE;
  const std::vector<sv> words = u::split_white_space(line.substr(0, bar));
  // No words means a continuation row with blank columns; otherwise the first word must be a
  // digit-led dotted revision.
  if (words.size() > 3) return NONE;
  if (!words.empty()) {
    const sv rev = words.front();
    if (rev.empty() || !is_ascii_digit(rev.front()) || rev.find_first_not_of("0123456789.") != NONE) return NONE;
  }
  // Exactly " | " is consumed, so one blank after the bar is dropped and the rest belong to the
  // text.
  return bar + 3;
}

// "1.1          (root     13-Dec-26): text"
size_t cvs(sv line) {
  const size_t rev_end = word_end(line, 0);
  const sv rev = line.substr(0, rev_end);
  if (rev.find('.') == NONE || !is_ascii_digit(rev.front()) || rev.find_first_not_of("0123456789.") != NONE)
    return NONE;
  const size_t open = skip_blanks(line, rev_end);
  // At least one blank must separate the revision from '('.
  if (open == rev_end || open >= line.size() || line[open] != '(') return NONE;
  const size_t close = line.find("):", open);
  if (close == NONE) return NONE;
  const std::vector<sv> words = u::split_white_space(line.substr(open + 1, close - open - 1));
  if (words.empty()) return NONE;
  const sv d = words.back();  // "13-Dec-26"
  // Only the digits and dashes of "13-Dec-26" are checked; the month letters are not.
  if (d.size() != 9 || !digits(d.substr(0, 2)) || d[2] != '-' || d[6] != '-' || !digits(d.substr(7))) return NONE;
  return after_separator(line, close + 2);
}

// " 1:    alice@example.org   #1 | text", " 2:                           | text"
size_t darcs(sv line) {
  const size_t n = skip_blanks(line, 0);
  size_t e = n;
  while (e < line.size() && is_ascii_digit(line[e])) ++e;
  if (e == n || e >= line.size() || line[e] != ':') return NONE;
  size_t bar = line.find(" |", e + 1);
  if (bar == NONE) return NONE;
  const std::vector<sv> words = u::split_white_space(line.substr(e + 1, bar - e - 1));
  // At most an author and a "#n" patch word may sit between the ':' and the bar.
  if (words.size() > 2 || (words.size() == 2 && !words[1].starts_with('#'))) return NONE;
  return after_separator(line, bar + 2);
}

// "5729fd844b 2026-12-13     1: text", "5729fd844b 2026-12-13         alice: text"
size_t fossil(sv line) {
  const size_t hash_end = word_end(line, 0);
  if (!hex(line.substr(0, hash_end), 8) || hash_end >= line.size() || line[hash_end] != ' ') return NONE;
  const size_t date_end = word_end(line, hash_end + 1);
  if (!iso_date(line.substr(hash_end + 1, date_end - hash_end - 1))) return NONE;
  const size_t w = skip_blanks(line, date_end);
  if (w == date_end) return NONE;
  const size_t e = word_end(line, w);
  // The word must be at least one byte before its ':', so a bare ':' does not qualify.
  if (e - w < 2 || line[e - 1] != ':') return NONE;
  return after_separator(line, e);
}

}  // namespace

std::optional<size_t> annotate_text_start(VcsTool tool, std::string_view line) {
  // An empty line is never an annotate line, whatever the tool.
  if (line.empty()) return std::nullopt;
  size_t at = NONE;
  switch (tool) {
    case VcsTool::Git:
      at = git_raw(line);
      if (at == NONE) at = git_record(line);
      break;
    case VcsTool::Svn: at = svn(line); break;
    case VcsTool::Hg: at = hg(line); break;
    case VcsTool::Bzr: at = bzr(line); break;
    case VcsTool::Cvs: at = cvs(line); break;
    case VcsTool::Darcs: at = darcs(line); break;
    case VcsTool::Fossil: at = fossil(line); break;
    // P4 has no parser here, so its lines always get nullopt.
    case VcsTool::P4: break;
  }
  if (at == NONE) return std::nullopt;
  return at;
}

bool is_git_porcelain_header(std::string_view line) {
  const size_t id_end = line.find(' ');
  // Only 40- or 64-digit ids, the SHA-1 and SHA-256 lengths, qualify.
  if (id_end != 40 && id_end != 64) return false;
  if (!is_hex_digits(line.substr(0, id_end))) return false;
  size_t numbers = 0;
  // Each pass consumes one " <digits>"; "<id> 12 14 3" counts 3, while a doubled or trailing blank
  // fails on the empty digits.
  for (size_t i = id_end; i < line.size(); ++numbers) {
    if (line[i] != ' ') return false;
    const size_t end = std::min(line.find(' ', i + 1), line.size());
    if (!digits(line.substr(i + 1, end - i - 1))) return false;
    i = end;
  }
  return numbers == 2 || numbers == 3;
}

// Trace "abc1234 (Ann   Dev 12) text": the annotation becomes "abc1234 (Ann Dev 12) " and "text"
// follows as written.
std::string compact_annotate_line(std::string_view line, size_t text_start) {
  const sv annotation = line.substr(0, text_start);
  std::string out;
  // The result is never longer than the input, so one reservation is enough.
  out.reserve(line.size());
  bool blank = false;
  for (char c : annotation) {
    if (is_blank(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  // A trailing blank run is kept as one blank so that the annotation and the text stay apart.
  if (blank && !out.empty()) out += ' ';
  out.append(line.substr(text_start));
  return out;
}

}  // namespace mossglint::plugins::vcs_kit
