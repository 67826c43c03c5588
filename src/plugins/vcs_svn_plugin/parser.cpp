/*
 * Turns the text output of svn commands into VcsRecord lists and passes each list to
 * vcs_kit::to_doc_if_any. Each parser goes through the lines from for_each_trimmed, which gives
 * each line both with its leading blanks and trimmed, and sorts it by prefix, column layout or
 * path shape into Field, Status, Raw, Hunk, Line, Stat or Message records. The working-copy
 * parsers share walk, which drops the echoed command, keeps diagnostics from the rules and keeps
 * unclaimed lines raw. The log, diff and property parsers carry state between lines and flush it
 * at block boundaries and at the end.
 */
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <type_traits>

#include "core/utils/text.h"
#include "plugins/vcs_kit/status_columns.h"
#include "plugins/vcs_svn_plugin/types.h"

namespace mossglint::plugins::vcs_svn_plugin {

namespace u = core::utils;
using vcs_kit::RecordKind;

namespace {

using Records = std::vector<VcsRecord>;

// Builds a Field record whose label and value fill the two text members; the optional member stays
// empty and the last two members are value-initialised.
VcsRecord field(std::string label, std::string value) {
  VcsRecord r{RecordKind::Field, std::nullopt, std::move(label), std::move(value), {}, {}};
  return r;
}

// An empty code becomes nullopt, so callers write status({}, path) for a path that carries no
// letter; a non-empty code is kept as given, whether one letter or several.
VcsRecord status(std::string_view code, std::string path) {
  return VcsRecord::status(code.empty() ? std::nullopt : std::optional<std::string>(code), std::move(path));
}

// Every trimmed, non-empty line of a back-end text, carriage returns at its end removed.
template <typename F>
void for_each_trimmed(std::string_view text, F&& f) {
  // Trailing carriage returns go before trimming, so a CRLF line meets the same rules as an LF
  // one; raw keeps its leading blanks, which column readers and indent checks need, while t is the
  // trimmed form.
  u::for_each_line(text, [&](std::string_view line) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    f(line, u::trim(line));
  });
}

// Decodes the first code point instead of testing one byte, so a multi-byte leading character is
// classified as a whole; an empty view never counts as white space here.
bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  size_t len = 0;
  return u::is_white_space(u::decode_utf8(s, 0, &len));
}

// Removes every trailing copy of c, not just one: trim_chars_end("a.c..", '.') gives "a.c".
std::string_view trim_chars_end(std::string_view s, char c) {
  while (s.ends_with(c)) s.remove_suffix(1);
  return s;
}

// Strips c from both ends, as many times as it repeats: trim_chars("''a.c''", '\'') yields "a.c".
std::string_view trim_chars(std::string_view s, char c) {
  while (s.starts_with(c)) s.remove_prefix(1);
  return trim_chars_end(s, c);
}

// The number written as the last word before `at` in `n`.
std::optional<uint64_t> number_before(std::string_view n, size_t at) {
  // Only the text before at is split, and its last word must parse as an unsigned number: for "3
  // files changed, 10 insertions(+)" with at on " insertions(+)" the words end in "10", giving 10;
  // a last word such as "changed," gives nullopt.
  std::vector<std::string_view> words = u::split_white_space(n.substr(0, at));
  if (words.empty()) return std::nullopt;
  return u::parse_u64(words.back());
}

std::optional<uint64_t> count_before(std::string_view n, std::string_view l, std::string_view one,
                                     std::string_view many) {
  // The singular needle is tried first, then the plural; neither is a substring of the other, so a
  // plural count is never read through the singular needle. A position found in the lowercased l
  // is used on n, which holds because ASCII lowercasing keeps every byte in place.
  for (std::string_view needle : {one, many}) {
    size_t at = l.find(needle);
    if (at == std::string_view::npos) continue;
    if (auto v = number_before(n, at)) return v;
  }
  return std::nullopt;
}

std::string lower(std::string_view s) { return u::to_ascii_lower(s); }

// The rest of the walk shared by the working-copy parsers: echo dropped, fallback folded. A warning or an
// error is never read by the rules: "svn: E195013: 'a.c' is not locked" names a path it did not unlock.
// A rule takes the trimmed line, and the line as written when it reads columns.
template <typename Rule>
std::optional<VcsDocument> walk(std::string_view text, std::string_view echo, Rule&& rule) {
  Records out;
  for_each_trimmed(text, [&](std::string_view raw, std::string_view t) {
    // The echo is compared case-insensitively with the whole trimmed line, so "SVN UPDATE" goes
    // but "svn update a.c" reaches the rule; the switch and relocate rules drop such longer echoes
    // themselves.
    if (t.empty() || u::eq_ignore_ascii_case(t, echo)) return;
    bool kept = false;
    // A diagnostic line skips the rule entirely, so a path quoted in an error never becomes a
    // Field or Status record; it falls through to the raw record below.
    if (!vcs_kit::is_svn_diagnostic(t)) {
      // The rule's signature picks the call: a rule that also takes the untrimmed line, for
      // reading columns, gets three arguments; any other rule gets the trimmed line and the
      // records only.
      if constexpr (std::is_invocable_v<Rule&, std::string_view, std::string_view, Records&>)
        kept = rule(t, raw, out);
      else
        kept = rule(t, out);
    }
    // A line no rule claimed is still kept, its runs of white space collapsed, so nothing the
    // command printed is lost.
    if (!kept) out.push_back(VcsRecord::raw(core::utils::collapse_white_space(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// A notice in the update layout whose letters stand in more than one column ("UU   a.c", " U   .", "   C x"):
// every letter keeps its column, as svn wrote it ("U" updated, "G" merged). One-letter notices are read by the
// rules that come after.
std::optional<VcsRecord> update_columns(std::string_view raw) {
  // The untrimmed line goes in because a blank first column is part of a code such as " U"; what
  // follows the columns, trimmed, becomes the path.
  auto columns = vcs_kit::read_status_columns(vcs_kit::ColumnLayout::SvnUpdate, raw);
  if (!columns || columns->code.size() < 2) return std::nullopt;
  return status(std::move(columns->code), std::string(u::trim(columns->rest)));
}

// "Updating 'trunk/src':" opens the notices of one target of the update: a line of its own, no modified path.
// "Updating '.':" names nothing beyond the working copy and goes.
bool update_target_line(std::string_view t, Records& out) {
  // Returns true for the kept and the dropped target line alike, so walk adds no second raw copy;
  // a line parse_svn_update_path rejects returns false and the calling rule goes on. Trace:
  // "Updating 'trunk/src':" loses its ":" and quotes, leaving "trunk/src", which has a slash and
  // passes as a path.
  if (!parse_svn_update_path(t)) return false;
  // The record keeps the whole line as printed, not the extracted path; only the two quoted-dot
  // spellings are matched, and with exact case.
  if (t != "Updating '.':" && t != "Updating \".\":") out.push_back(VcsRecord::raw(std::string(t)));
  return true;
}

}  // namespace

// Decides by shape alone whether a token names a file: surrounding double quotes are ignored;
// tokens holding '@', http(s) URLs, code punctuation and bare domain endings are rejected; then a
// separator, a known extension, a single dotted word with a letter, or a leading dot accepts it.
// "a.c" and "v1.2" pass, while "1.2", "foo" and "x@y" fail.
bool looks_like_vcs_path(std::string_view token) {
  std::string_view t = token;
  while (t.starts_with('"')) t.remove_prefix(1);
  while (t.ends_with('"')) t.remove_suffix(1);
  if (t.find('@') != std::string_view::npos) return false;
  if (t.starts_with("http://") || t.starts_with("https://")) return false;
  if (t.find_first_of("();=<>") != std::string_view::npos) return false;
  // The domain endings are compared with the whole token, so ".com" alone is rejected before the
  // leading-dot rule could accept it, while a longer token ending in one is not rejected here.
  for (std::string_view tld : {".com", ".org", ".net", ".io", ".edu", ".gov", ".mil", ".int"})
    if (u::eq_ignore_ascii_case(t, tld)) return false;
  if (t.find_first_of("/\\") != std::string_view::npos) return true;
  if (t.ends_with(".rs") || t.ends_with(".md") || t.ends_with(".lock")) return true;
  bool letter = false;
  for (char c : t) letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Only a token without spaces qualifies here, so a sentence such as "see the notes." is no path
  // unless it starts with a dot.
  if (t.find(' ') == std::string_view::npos && t.find('.') != std::string_view::npos && letter) return true;
  return t.starts_with('.');
}

// --- Log ---

std::string strip_seconds(std::string_view text) {
  // Needs at least two characters after the last colon and checks only those two, so "10:00:30"
  // and "10:00:30.5" both pass this step.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 2 > text.size()) return std::string(text);
  if (!u::is_ascii_digits(text.substr(colon + 1, 2))) return std::string(text);
  // Only a time with seconds loses its last part: "10:00" keeps its minutes.
  std::string_view before = text.substr(0, colon);
  // The part between the two last colons must be all digits: "10:00:30" becomes "10:00", while
  // "a:30" or "x:y:30" has no such part and comes back unchanged.
  size_t prev = before.rfind(':');
  if (prev == std::string_view::npos || !u::is_ascii_digits(before.substr(prev + 1))) return std::string(text);
  return std::string(before);
}

// Drops a parenthesised suffix after " (" and returns compact_hg_date_value's result when it gives
// one; otherwise seconds and fraction go and a zone stays. Trace for a value ending
// "T10:00:30.123456Z" when that call gives nothing: the Z goes, ".123456" is all digits and goes,
// strip_seconds leaves "...T10:00", and "Z" is put back.
std::string compact_log_date_value(std::string_view value) {
  std::string_view d = value;
  if (size_t p = d.find(" ("); p != std::string_view::npos) d = d.substr(0, p);
  d = u::trim(d);
  if (auto hg = vcs_kit::compact_hg_date_value(d)) return *hg;
  // The seconds and their fraction go; the zone stays ("+0000", "-0500", "Z").
  if (d.empty() || !d.ends_with('Z')) {
    std::string_view zone;
    // A zone is split off at the last " +", or at the last " -" only when it sits at index 16 or
    // later; the fraction's dot is likewise only cut when found at index 16 or later.
    if (size_t p = d.rfind(" +"); p != std::string_view::npos) {
      zone = u::trim(d.substr(p));
      d = u::trim(d.substr(0, p));
    } else if (size_t m = d.rfind(" -"); m != std::string_view::npos && m >= 16) {
      zone = u::trim(d.substr(m));
      d = u::trim(d.substr(0, m));
    }
    if (size_t dot = d.rfind('.'); dot != std::string_view::npos && dot >= 16) d = d.substr(0, dot);
    std::string out = strip_seconds(d);
    if (!zone.empty()) {
      out += ' ';
      out += zone;
    }
    return out;
  }
  d.remove_suffix(1);
  // The dot is cut only when digits follow it, so a value like "a.bZ" keeps its dot when
  // strip_seconds runs.
  if (size_t dot = d.rfind('.'); dot != std::string_view::npos && dot + 1 < d.size() &&
                                 u::is_ascii_digits(d.substr(dot + 1)))
    d = d.substr(0, dot);
  return strip_seconds(d) + "Z";
}

// Each revision header becomes one raw record "rN | author | date" carrying its message, its
// changed paths follow as Line records, and lines before the first header are read as status, path
// or message lines. State across lines: in_entry after the first header, changed_paths while a
// "Changed paths:" list runs, and pending message lines and collected paths until the next flush.
std::optional<VcsDocument> SvnLogParser::parse(std::string_view text) const {
  Records out;
  std::vector<std::string> pending, paths;
  bool in_entry = false, changed_paths = false;
  // The message joins its revision's record; the changed paths (and "Merged via:") follow it as written.
  auto flush = [&] {
    // Message lines attach only when the last record is Raw; inside an entry that is the header or
    // a kept dashed line, since nothing else is pushed there. Example: header "r12 | x | ..." with
    // message "rework docs" becomes "r12 | x | ... | CM:rework docs", several message lines joined
    // by single blanks.
    if (!out.empty() && out.back().kind == RecordKind::Raw && !pending.empty()) {
      out.back().a += " | CM:";
      out.back().a += vcs_kit::join(pending, " ");
    }
    pending.clear();
    // Paths are emitted after the header in the order they were listed, and the list is emptied so
    // the next entry starts clean.
    for (std::string& p : paths) out.push_back(VcsRecord::line(std::move(p)));
    paths.clear();
  };
  // Inside an entry every line that reaches here is message text; before the first header a
  // path-shaped line becomes a status record without a code and anything else a Message record.
  auto other = [&](std::string_view t) {
    if (in_entry) {
      pending.emplace_back(t);
    } else if (looks_like_vcs_path(t)) {
      out.push_back(status({}, std::string(t)));
    } else {
      out.push_back(VcsRecord::of(RecordKind::Message, std::string(t)));
    }
  };
  for_each_trimmed(text, [&](std::string_view raw, std::string_view t) {
    // Before the first entry a status line with a blank column keeps its columns (" M      a.c").
    if (!in_entry && !t.empty())
      if (auto columns = vcs_kit::status_line_with_blank_column(vcs_kit::VcsTool::Svn, raw))
        return out.push_back(status(columns->code, std::string(u::trim(columns->rest))));
    // Blank lines never reach pending, so a message of several paragraphs is joined without its
    // blank lines.
    if (t.empty()) {
      // `svn log -v`: the blank line after the path list ends it; the message follows.
      changed_paths = false;
      return;
    }
    // A line of dashes only ends a path list and is dropped, but in_entry stays set, so text after
    // it still counts as message; a line that starts with four dashes and holds anything else is
    // kept raw.
    if (t.starts_with("----")) {
      if (t.find_first_not_of('-') == std::string_view::npos) {
        changed_paths = false;
      } else {
        out.push_back(VcsRecord::raw(std::string(t)));
      }
      return;
    }
    // The length test is a cheap check before the case-insensitive compare; 14 is the length of
    // "changed paths:".
    if (t.size() == 14 && u::eq_ignore_ascii_case(t, "changed paths:")) {
      changed_paths = true;
      return;
    }
    // While the list runs, each non-empty line is a path entry, whatever it reads like.
    if (changed_paths) {
      paths.emplace_back(t);
      return;
    }
    // The header is split on "|" after the leading "r"; only the first three fields are read, so a
    // trailing field such as "1 line" is dropped: "r12 | x | <date> | 1 line" gives "r12 | x | "
    // followed by the compacted date.
    if (t.starts_with('r')) {
      std::vector<std::string_view> f = u::split_char(t.substr(1), '|');
      if (f.size() >= 3) {
        std::string_view rev = u::trim(f[0]), author = u::trim(f[1]), date = u::trim(f[2]);
        // A message line such as "rework | parser | docs" is no header: the revision is digits. Any other
        // line that starts with "r" ("remove the old loop") is message text like the rest.
        if (u::is_ascii_digits(rev) && !author.empty() && !date.empty()) {
          // The flush comes before the new header, so the previous entry's message joins the
          // previous header and not this one.
          flush();
          out.push_back(VcsRecord::raw(fmt::format("r{} | {} | {}", rev, author, compact_log_date_value(date))));
          in_entry = true;
          changed_paths = false;
          return;
        }
      }
    }
    other(t);
  });
  // The last entry has no following header, so this final flush attaches its message and paths.
  flush();
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- Info ---

std::optional<std::string> compact_human_size_token(std::string_view token) {
  // A token that is not an unsigned number gives nullopt, and values up to 1023 stay as written;
  // larger ones are divided by 1024 per unit up to T, beyond which the number just grows. A
  // quotient within 0.05 above a whole number prints with no decimal: 2048 gives "2K", 1536 gives
  // "1.5K", 1048576 climbs once more to "1M", and 2047 gives 1.999, which lies 0.999 above its
  // floor and prints as "2.0K".
  auto v = u::parse_u64(token);
  if (!v) return std::nullopt;
  if (*v <= 1023) return std::string(token);
  static constexpr std::array<const char*, 4> UNITS = {"K", "M", "G", "T"};
  double q = static_cast<double>(*v) / 1024.0;
  size_t unit = 0;
  while (q >= 1024.0 && unit + 1 < UNITS.size()) {
    q /= 1024.0;
    ++unit;
  }
  if (std::fabs(q - std::floor(q)) < 0.05) return fmt::format("{:.0f}{}", q, UNITS[unit]);
  return fmt::format("{:.1f}{}", q, UNITS[unit]);
}

namespace {

// Blank parts are dropped before joining with " | ", so missing fields leave no empty slots; when
// every part is blank no record is pushed.
void push_compact_raw_line(Records& out, const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const std::string& p : parts)
    if (!u::trim(p).empty()) kept.push_back(p);
  if (!kept.empty()) out.push_back(VcsRecord::raw(vcs_kit::join(kept, " | ")));
}

// Expects a lowercased key; a bare "date" or a suffix joined by a blank, "_" or "-" counts, so
// "last changed date" does and "update" does not.
bool is_timestamp_key(std::string_view k) {
  if (k == "date") return true;
  for (std::string_view e : {" date", "_date", "-date", " timestamp", "_timestamp", "-timestamp"})
    if (k.ends_with(e)) return true;
  return false;
}

// The key is lowercased before every test. Size-like keys, holding "size" or ending in "bytes",
// have a " bytes", " byte" or "b" suffix cut from the lowercased value, and a digits-only rest is
// compacted: "2048 bytes" becomes "2K", while "2048kb" leaves "2048k", which is not digits, so the
// value comes back as written.
std::string compact_other_value(std::string_view key, std::string_view value) {
  std::string k = lower(key);
  if (is_timestamp_key(k)) return compact_info_timestamp(value);
  if ((k.find("size") != std::string::npos || k.ends_with("bytes")) && !value.empty()) {
    std::string l = lower(value);
    std::string_view s = l;
    if (s.ends_with(" bytes")) s.remove_suffix(6);
    else if (s.ends_with(" byte")) s.remove_suffix(5);
    else if (s.ends_with('b')) s.remove_suffix(1);
    s = u::trim(s);
    if (u::is_ascii_digits(s))
      if (auto h = compact_human_size_token(s)) return *h;
  }
  return std::string(value);
}

// Gathers the known "key: value" lines into one slot each and every other line into further, then
// writes at most two Field records (Path, WCRoot) and three raw lines: location, revision details
// and the rest.
Records compact_svn_info_records(std::string_view text) {
  std::optional<std::string> path, root, url, rel_url, repo, rev, kind, sched, author, last_rev, date;
  std::vector<std::string> further;
  for_each_trimmed(text, [&](std::string_view, std::string_view t) {
    // Echo lines are matched as a case-insensitive prefix, so "svn info a.c" is skipped too.
    if (t.empty() || u::starts_with_ignore_ascii_case(t, "svn info")) return;
    // A line starting with a URL scheme would otherwise split at the scheme's colon, so it goes to
    // further whole.
    for (std::string_view scheme : {"http://", "https://", "svn://", "ssh://", "file://"})
      if (t.starts_with(scheme)) {
        further.emplace_back(t);
        return;
      }
    size_t colon = t.find(':');
    std::string_view key = colon == std::string_view::npos ? std::string_view{} : u::trim(t.substr(0, colon));
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : u::trim(t.substr(colon + 1));
    // A line without a colon, or with an empty key or value, is kept whole in further.
    if (key.empty() || value.empty()) {
      further.emplace_back(t);
      return;
    }
    std::string v(value);
    // Each known key fills its own slot, and a key seen twice keeps its last value; "Repository
    // UUID" returns without storing anything, so it appears nowhere in the output.
    if (key == "Path") path = v;
    else if (key == "Working Copy Root Path") root = v;
    else if (key == "URL") url = v;
    else if (key == "Relative URL") rel_url = v;
    else if (key == "Repository Root") repo = v;
    else if (key == "Repository UUID") return;
    else if (key == "Revision") rev = v;
    else if (key == "Node Kind") {
      // The common kinds shorten to "dir" and "link"; "file" becomes an empty string, which part()
      // below leaves out, and any other kind is kept lowercased.
      std::string k = lower(value);
      if (k == "directory" || k == "dir") kind = "dir";
      else if (k == "symlink" || k == "link") kind = "link";
      else if (k == "file") kind = std::string();
      else kind = k;
    } else if (key == "Schedule") {
      // A "normal" schedule also becomes empty and so is not printed.
      sched = u::eq_ignore_ascii_case(value, "normal") ? std::string() : v;
    } else if (key == "Last Changed Author") author = v;
    else if (key == "Last Changed Rev") last_rev = v;
    else if (key == "Last Changed Date") date = compact_info_timestamp(value);
    else further.push_back(fmt::format("{}: {}", key, compact_other_value(key, value)));
  });
  Records out;
  if (path) out.push_back(field("Path", *path));
  if (root) out.push_back(field("WCRoot", *root));
  // A missing or empty value gives an empty string, which push_compact_raw_line then drops.
  auto part = [](std::string_view label, const std::optional<std::string>& v) {
    return v && !v->empty() ? std::string(label) + *v : std::string();
  };
  // With a relative URL present the full URL is left out; the repository root follows on the same
  // line.
  push_compact_raw_line(out, {rel_url ? part("RelURL: ", rel_url) : part("URL: ", url), part("Repo: ", repo)});
  push_compact_raw_line(out, {part("Rev: ", rev), part("Kind: ", kind), part("Sched: ", sched),
                              part("Author: ", author), part("LastRev: ", last_rev), part("Date: ", date)});
  // Lines no key claimed close the output, joined with " | " on one raw line.
  push_compact_raw_line(out, further);
  return out;
}

}  // namespace

std::optional<VcsDocument> SvnInfoParser::parse(std::string_view text) const {
  return vcs_kit::to_doc_if_any(0, compact_svn_info_records(text));
}

// --- Diff ---

std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line) {
  // Reads "<code> <path>" lines: the code is the run up to the first white space, and only its
  // first character is returned. Accepted codes are one letter from "?ACDIMR~!", two such letters,
  // or R or C followed by digits: "M  a.c" and "MM a.c" both give ("M", "a.c"), "R100 a.c" gives
  // ("R", "a.c").
  if (line.empty() || starts_with_white_space(line)) return std::nullopt;
  size_t end = 0;
  while (end < line.size()) {
    size_t len = 1;
    if (u::is_white_space(u::decode_utf8(line, end, &len))) break;
    // The decoder's length steps over a whole code point; a reported length of zero still advances
    // one byte, so the loop always ends.
    end += len ? len : 1;
  }
  // No white space means a single word, not a status line; trailing blanks with nothing after them
  // fail at the empty-path check below.
  if (end >= line.size()) return std::nullopt;
  std::string_view token = line.substr(0, end);
  std::string_view path = u::trim_start(line.substr(end));
  if (path.empty()) return std::nullopt;
  static constexpr std::string_view LETTERS = "?ACDIMR~!";
  auto letter = [](char c) { return LETTERS.find(c) != std::string_view::npos; };
  bool has_digit = token.find_first_of("0123456789") != std::string_view::npos;
  bool ok = false;
  if (token.size() == 1) {
    ok = letter(token[0]);
  } else if (token.size() == 2 && !has_digit) {
    ok = letter(token[0]) && letter(token[1]);
  } else {
    ok = (token[0] == 'R' || token[0] == 'C') && u::is_ascii_digits(token.substr(1));
  }
  if (!ok) return std::nullopt;
  return std::make_pair(std::string(token.substr(0, 1)), std::string(path));
}

// Per-file lines ("a.c | 12 ++--") match by their " | ", summary lines by their ending or their
// insertion and deletion counts.
bool looks_like_diff_stat_line(std::string_view line) {
  return line.find(" | ") != std::string_view::npos || line.ends_with("files changed") ||
         line.ends_with("file changed") ||
         u::contains_any(line, {"insertion(+)", "insertions(+)", "deletion(-)", "deletions(-)"});
}

// White space is collapsed first, so the steps below see single blanks. A per-file line "src/a.c |
// 12 ++++--" becomes "src/a.c:12"; a summary "3 files changed, 10 insertions(+), 2 deletions(-)"
// becomes "3 files changed +10 -2"; any other line comes back collapsed.
std::string compact_diff_stat_line(std::string_view line) {
  std::string n = core::utils::collapse_white_space(line);
  if (size_t bar = n.find('|'); bar != std::string::npos) {
    std::string_view left = u::trim(std::string_view(n).substr(0, bar));
    std::string_view right = u::trim(std::string_view(n).substr(bar + 1));
    std::vector<std::string_view> rw = u::split_white_space(right);
    if (!left.empty() && !rw.empty() && u::is_ascii_digits(rw[0])) return fmt::format("{}:{}", left, rw[0]);
  }
  std::string l = lower(n);
  if (l.find("file changed") != std::string::npos || l.find("files changed") != std::string::npos) {
    std::vector<std::string_view> words = u::split_white_space(n);
    // The summary needs its first word to be the file count; a missing insertion or deletion count
    // is written as 0, and the noun follows the count, so "1 file changed" stays singular.
    std::optional<uint64_t> files = words.empty() ? std::nullopt : u::parse_u64(words[0]);
    if (files) {
      uint64_t ins = count_before(n, l, " insertion(+)", " insertions(+)").value_or(0);
      uint64_t del = count_before(n, l, " deletion(-)", " deletions(-)").value_or(0);
      return fmt::format("{} {} changed +{} -{}", *files, *files == 1 ? "file" : "files", ins, del);
    }
  }
  return n;
}

// "Index:" lines become "DIFF:" markers, hunk headers and their content become Hunk records, and
// status, stat and path lines around them are read by the same helpers the other parsers use.
// in_header runs from an "Index:" line to the next "@@"; in_hunk runs from an "@@" line until an
// empty line or a line that is neither content, "\" nor "@@".
std::optional<VcsDocument> SvnDiffParser::parse(std::string_view text) const {
  Records out;
  bool in_header = false, in_hunk = false;
  static constexpr std::array<std::string_view, 12> RAW_PREFIXES = {
      "index ",   "new file mode ", "deleted file mode ", "old mode ", "new mode ", "similarity index ",
      "rename from ", "rename to ", "Binary files ", "--- ", "+++ ", "*** "};
  for_each_trimmed(text, [&](std::string_view raw, std::string_view t) {
    // Content is told apart on the untrimmed line, because trimming would strip the leading blank
    // of a context line.
    const bool body_start = raw.starts_with(' ') || raw.starts_with('+') || raw.starts_with('-');
    // Inside a hunk a line led by a blank, "+" or "-" is content, whatever it reads like; an empty context
    // line is " " and stays one.
    if (in_hunk && body_start) {
      out.push_back(VcsRecord::of(RecordKind::Hunk, std::string(raw)));  // as written, trailing blanks too
      return;
    }
    // A line of blanks only keeps the hunk open; one led by a space was already taken as content
    // above when inside a hunk, and otherwise it is dropped here without a record.
    if (t.empty()) {
      // A truly empty line closes the hunk (svn log --diff puts one before its separator).
      if (raw.empty()) in_hunk = false;
      return;
    }
    // A "\" note or a new hunk header keeps in_hunk set; any other line ends the hunk before it is
    // classified.
    if (in_hunk && !t.starts_with('\\') && !t.starts_with("@@")) in_hunk = false;
    const bool dashes = t.find_first_not_of("-=") == std::string_view::npos;
    // Rules of "-" and "=" longer than two characters, such as the one under an Index line, are
    // dropped; a short run such as "--" goes on to the checks below.
    if (dashes && t.size() > 2) return;
    if (!dashes) {
      if (t.starts_with("Index: ")) {
        out.push_back(VcsRecord::raw("DIFF:" + std::string(u::trim(t.substr(7)))));
        in_header = true;
        return;
      }
      // Within a file header the "---" and "+++" lines are dropped, since the DIFF record already
      // carries the path.
      if (in_header && (t.starts_with("--- ") || t.starts_with("+++ "))) return;
    }
    // A status listing printed beside the diff ("svn status && svn diff") keeps its columns as the status
    // records do: " M" is a property change, "MM" both.
    if (auto columns = vcs_kit::read_status_columns(vcs_kit::ColumnLayout::SvnStatus, raw);
        columns && columns->code.size() > 1) {
      out.push_back(status(columns->code, std::string(u::trim(columns->rest))));
      return;
    }
    if (auto sp = parse_simple_status_path(t)) {
      out.push_back(status(sp->first, std::move(sp->second)));
      return;
    }
    // Only lines of two or more characters are tested as headers; a one-character line such as "+"
    // goes on to the content check.
    if (t.size() > 1) {
      // Any "@@" line ends the file header, before it is recorded as a hunk below.
      if (t.starts_with("@@")) in_header = false;
      for (std::string_view p : RAW_PREFIXES) {
        if (!t.starts_with(p)) continue;
        std::string_view kept = t;
        // File lines are cut at the first tab, dropping what follows it: "--- a.c\t(revision 12)"
        // becomes "--- a.c".
        if (p == "--- " || p == "+++ " || p == "*** ") kept = t.substr(0, t.find('\t'));
        out.push_back(VcsRecord::raw(std::string(kept)));
        return;
      }
      if (t.starts_with("@@")) {
        out.push_back(VcsRecord::of(RecordKind::Hunk, std::string(t)));
        in_hunk = true;
        return;
      }
    }
    // Outside a hunk, lines led by a blank, "+" or "-" are kept as written in Line records,
    // leaving out those starting "+++" or "---".
    if (body_start && !t.starts_with("+++") && !t.starts_with("---")) {
      out.push_back(VcsRecord::line(std::string(raw)));
      return;
    }
    if (looks_like_diff_stat_line(t)) {
      out.push_back(VcsRecord::of(RecordKind::Stat, compact_diff_stat_line(t)));
      return;
    }
    // Last fallbacks: a path-shaped line becomes a status record without a code, anything else
    // stays raw.
    if (looks_like_vcs_path(t)) {
      out.push_back(status({}, std::string(t)));
      return;
    }
    out.push_back(VcsRecord::raw(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- List and properties ---

std::optional<std::string> parse_svn_first_quoted_path(std::string_view line) {
  // Takes the text between the first two single quotes, trimmed, only when it looks like a path:
  // "'a.c' locked by user 'x'." gives "a.c"; a missing closing quote or a non-path gives nullopt.
  size_t open = line.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = line.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view c = u::trim(line.substr(open + 1, close - open - 1));
  if (c.empty() || !looks_like_vcs_path(c)) return std::nullopt;
  return std::string(c);
}

namespace {

// Matches a word shaped as four digits, "-", two digits, "-", two digits, without checking the
// ranges of the numbers.
bool is_list_date(std::string_view w) {
  return w.size() == 10 && w[4] == '-' && w[7] == '-' && u::is_ascii_digits(w.substr(0, 4)) &&
         u::is_ascii_digits(w.substr(5, 2)) && u::is_ascii_digits(w.substr(8, 2));
}

bool is_list_time(std::string_view w) {
  return w.size() == 5 && w[2] == ':' && u::is_ascii_digits(w.substr(0, 2)) && u::is_ascii_digits(w.substr(3, 2));
}

// The path is taken and reset on every call, so a new block never inherits it; a block is written
// as "PROPS:a.c | svn:eol-style=native; svn:ignore=x" only when it has both a path and properties.
void flush_prop_block(Records& out, std::optional<std::string>& path, std::vector<std::string>& props) {
  std::optional<std::string> p = std::move(path);
  path.reset();
  if (!p || props.empty()) return;
  out.push_back(VcsRecord::raw(fmt::format("PROPS:{} | {}", *p, vcs_kit::join(props, "; "))));
  props.clear();
}

}  // namespace

// Dated lines keep all their words with the size shortened, plain entries become status records
// for the whole line or its last word, and anything else stays raw.
std::optional<VcsDocument> SvnListParser::parse(std::string_view text) const {
  Records out;
  for_each_trimmed(text, [&](std::string_view, std::string_view t) {
    if (t.empty()) return;
    // The echo is matched as a case-insensitive prefix, so arguments after "svn list" do not keep
    // the line.
    if (t.size() >= 8 && u::starts_with_ignore_ascii_case(t, "svn list")) return;
    std::vector<std::string_view> w = u::split_white_space(t);
    // w is never empty here, as t is trimmed and non-empty. A dated line starts with "-" followed
    // by more words, or with a date-shaped word and has at least four words.
    const bool dated = (w[0] == "-" && w.size() >= 2) || (w.size() >= 4 && is_list_date(w[0]));
    if (dated) {
      std::optional<size_t> size_at;
      // The size is the fourth word when the second is a time and there are five words or more,
      // otherwise the third: "- 10:00 x 4096 a.c" has its "4096" turned into "4K". A non-numeric
      // word in that slot is kept as it is, and the words are rejoined with single blanks.
      if (w.size() >= 5 && is_list_time(w[1])) size_at = 3;
      else if (w.size() >= 4) size_at = 2;
      std::vector<std::string> words(w.begin(), w.end());
      if (size_at)
        if (auto h = compact_human_size_token(words[*size_at])) words[*size_at] = *h;
      out.push_back(status({}, vcs_kit::join(words, " ")));
      return;
    }
    // A trailing "/" marks a directory; when the whole line fails, its last word alone is tried,
    // and only then is the line kept raw.
    if (t.ends_with('/') || looks_like_vcs_path(t)) {
      out.push_back(status({}, std::string(t)));
    } else if (w.back().ends_with('/') || looks_like_vcs_path(w.back())) {
      out.push_back(status({}, std::string(w.back())));
    } else {
      out.push_back(VcsRecord::raw(std::string(t)));
    }
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

namespace {

// Where "name: value" splits: the first ":" followed by white space or the end. A property name holds no
// blank, so a ":" inside it ("svn:eol-style") is part of the name.
size_t prop_key_separator(std::string_view t) {
  for (size_t at = t.find(':'); at != std::string_view::npos; at = t.find(':', at + 1))
    if (at + 1 == t.size() || starts_with_white_space(t.substr(at + 1))) return at;
  return std::string_view::npos;
}

}  // namespace

// A "Properties on" line opens a block for its quoted path, indented lines add "name=value"
// entries or continue the last one, and each block becomes one "PROPS:" record when the next block
// opens or the text ends; "property ... set on ..." lines become Field records of their own.
std::optional<VcsDocument> SvnPropParser::parse(std::string_view text) const {
  Records out;
  std::optional<std::string> path;
  std::vector<std::string> props;
  // The indentation of the block's property names (the first indented line's); a line indented deeper holds
  // the value of the name before it (proplist -v writes each name, then its value lines, one level deeper).
  std::optional<size_t> name_indent;
  bool last_has_value = false;
  for_each_trimmed(text, [&](std::string_view raw, std::string_view t) {
    if (t.empty()) return;
    // The length guard skips short lines; substr(0, 12) is clamped by string_view, so an
    // 11-character line is read whole.
    if (t.size() >= 11) {
      std::string l = lower(t.substr(0, 12));
      if (l.starts_with("svn propget") || l.starts_with("svn propset") || l.starts_with("svn proplist")) return;
    }
    // Opening a block writes the previous one first; the path comes from the first quoted text and
    // the name indentation is learned again from this block.
    if (t.size() >= 14 && t.starts_with("Properties on ")) {
      flush_prop_block(out, path, props);
      path = parse_svn_first_quoted_path(t);
      name_indent.reset();
      return;
    }
    constexpr std::string_view SET = "property '", ON = "' set on '";
    if (t.size() >= SET.size() && t.starts_with(SET)) {
      size_t marker = t.find(ON, SET.size());
      if (marker != std::string_view::npos) {
        std::string_view name = t.substr(SET.size(), marker - SET.size());
        // Example: "property 'svn:ignore' set on 'dir'" gives the field "set svn:ignore" with the
        // value "dir", its closing quote trimmed.
        out.push_back(field(fmt::format("set {}", name), std::string(trim_chars_end(t.substr(marker + ON.size()), '\''))));
        return;
      }
    }
    if (starts_with_white_space(raw)) {
      const size_t indent = raw.size() - u::trim_start(raw).size();
      // Trace within a block: "  svn:eol-style" has no separator, so it is pushed as a bare name
      // and fixes name_indent at 2; "    native" lies deeper and is appended with "=", giving
      // "svn:eol-style=native"; a further value line would be joined with a blank.
      if (!props.empty() && name_indent && indent > *name_indent) {
        props.back() += last_has_value ? ' ' : '=';
        props.back() += t;
        last_has_value = true;
        return;
      }
      const size_t colon = prop_key_separator(t);
      std::string_view key = colon == std::string_view::npos ? std::string_view{} : u::trim(t.substr(0, colon));
      if (!key.empty()) {
        // A name with its value on the same line ("svn:eol-style: native") is stored as
        // "svn:eol-style=native".
        props.push_back(fmt::format("{}={}", key, u::trim(t.substr(colon + 1))));
        last_has_value = true;
      } else if (path || !props.empty()) {
        props.emplace_back(t);
        last_has_value = false;
      } else {
        return;
      }
      // The first indented line of a block, of whichever kind, sets the indentation later lines
      // are measured against.
      if (!name_indent) name_indent = indent;
      return;
    }
    // Unindented lines that match nothing above are kept raw and do not close the block.
    out.push_back(VcsRecord::raw(std::string(t)));
  });
  // The last block has no following header, so it is written here.
  flush_prop_block(out, path, props);
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- Working-copy commands ---

std::optional<std::string> parse_svn_path_after_prefix(std::string_view line, std::string_view prefix) {
  // The prefix is matched with its case. Trailing dots, then trailing colons, then single and
  // double quotes at both ends are removed before the path test: "Reverted 'a.c'." gives "a.c",
  // and "Updating '.':" gives ".".
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view s = u::trim(line.substr(prefix.size()));
  s = u::trim(trim_chars_end(trim_chars_end(s, '.'), ':'));
  s = u::trim(trim_chars(trim_chars(s, '\''), '"'));
  if (s.empty() || !looks_like_vcs_path(s)) return std::nullopt;
  return std::string(s);
}

// "Updated to revision 12." gives "r12", and "At revision r12" gives the same, the optional "r"
// being dropped and added back; any non-digit in the number gives nullopt.
std::optional<std::string> parse_svn_revision_line(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view s = u::trim(trim_chars_end(u::trim(line.substr(prefix.size())), '.'));
  if (s.empty()) return std::nullopt;
  if (s.starts_with('r')) s.remove_prefix(1);
  if (!s.empty() && !u::is_ascii_digits(s)) return std::nullopt;
  return "r" + std::string(s);
}

// Takes the user from the last " locked by user '" up to a closing "'.": "'a.c' locked by user
// 'x'." gives "lock(x)". Any other shape, or an empty user, gives plain "lock".
std::string parse_svn_lock_label(std::string_view line) {
  constexpr std::string_view MARK = " locked by user '";
  size_t at = line.rfind(MARK);
  if (at == std::string_view::npos) return "lock";
  std::string_view rest = line.substr(at + MARK.size());
  if (rest.size() < 2 || !rest.ends_with("'.")) return "lock";
  std::string_view user = u::trim(rest.substr(0, rest.size() - 2));
  return user.empty() ? "lock" : fmt::format("lock({})", user);
}

// Each line naming a quoted path becomes a Field labelled "lock" or "lock(user)" with the path as
// its value; other lines are kept raw by walk.
std::optional<VcsDocument> SvnLockParser::parse(std::string_view text) const {
  return walk(text, "svn lock", [](std::string_view t, Records& out) {
    auto p = parse_svn_first_quoted_path(t);
    if (!p) return false;
    out.push_back(field(parse_svn_lock_label(t), std::move(*p)));
    return true;
  });
}

std::optional<VcsDocument> SvnUnlockParser::parse(std::string_view text) const {
  return walk(text, "svn unlock", [](std::string_view t, Records& out) {
    auto p = parse_svn_first_quoted_path(t);
    if (!p) return false;
    out.push_back(field("unlock", std::move(*p)));
    return true;
  });
}

// "Reverted" lines become "reverted" Fields and bare path lines become status records without a
// code; everything else is left to walk.
std::optional<VcsDocument> SvnRevertParser::parse(std::string_view text) const {
  return walk(text, "svn revert", [](std::string_view t, Records& out) {
    // Not "R", Subversion's letter for a replaced item.
    if (auto p = parse_svn_path_after_prefix(t, "Reverted ")) {
      out.push_back(field("reverted", std::move(*p)));
    } else if (looks_like_vcs_path(t)) {
      out.push_back(status({}, std::string(t)));
    } else {
      return false;
    }
    return true;
  });
}

// The three prefixes are tried in order and the first that yields a path wins; the path may be
// quoted and may end in "." or ":".
std::optional<VcsDocument> SvnResolveParser::parse(std::string_view text) const {
  return walk(text, "svn resolve", [](std::string_view t, Records& out) {
    for (std::string_view prefix : {"Resolved conflict at ", "Resolved: ", "Resolved conflicted state of "})
      if (auto p = parse_svn_path_after_prefix(t, prefix)) {
        out.push_back(field("resolved", std::move(*p)));
        return true;
      }
    return false;
  });
}

// state makes "ST:[CLEANED]" appear once however many completion lines are printed, while each
// such line is still claimed so none is kept raw. The rule captures state by reference, which
// holds because walk calls it before parse returns.
std::optional<VcsDocument> SvnCleanupParser::parse(std::string_view text) const {
  bool state = false;
  return walk(text, "svn cleanup", [&](std::string_view t, Records& out) {
    if (!u::eq_ignore_ascii_case(t, "cleaned up.") && !u::eq_ignore_ascii_case(t, "cleanup completed.")) return false;
    if (!state) out.push_back(VcsRecord::raw("ST:[CLEANED]"));
    state = true;
    return true;
  });
}

// As in cleanup, "ST:[EXPORTED]" is written once; "Exported revision 12." becomes "r12", and
// "Exporting" lines become status records for their path.
std::optional<VcsDocument> SvnExportParser::parse(std::string_view text) const {
  bool state = false;
  return walk(text, "svn export", [&](std::string_view t, Records& out) {
    if (u::eq_ignore_ascii_case(t, "Export complete.")) {
      if (!state) out.push_back(VcsRecord::raw("ST:[EXPORTED]"));
      state = true;
    } else if (auto r = parse_svn_revision_line(t, "Exported revision ")) {
      out.push_back(VcsRecord::raw(std::move(*r)));
    } else if (auto p = parse_svn_path_after_prefix(t, "Exporting ")) {
      out.push_back(status({}, std::move(*p)));
    } else {
      return false;
    }
    return true;
  });
}

// Tries, in order: multi-column status codes, update notices, lines with columns svn does not
// write, simple "<code> <path>" lines, progress notes (dropped), bare paths, and raw text.
std::optional<VcsDocument> SvnStatusParser::parse(std::string_view text) const {
  Records out;
  for_each_trimmed(text, [&](std::string_view raw, std::string_view t) {
    if (t.empty() || u::eq_ignore_ascii_case(t, "svn status")) return;
    // Seven columns, each letter in its own (" M" is a property change, "     K" a lock): a code of more than
    // one column keeps them all. Update notices that reach this parser keep theirs too.
    if (auto columns = vcs_kit::read_status_columns(vcs_kit::ColumnLayout::SvnStatus, raw);
        columns && columns->code.size() > 1) {
      out.push_back(status(columns->code, std::string(u::trim(columns->rest))));
      return;
    }
    // update_columns accepts only codes of two or more columns, so one-letter notices go on to
    // parse_simple_status_path.
    if (auto notice = update_columns(raw)) return out.push_back(std::move(*notice));
    // A column that holds no letter svn writes leaves its line as written.
    if (vcs_kit::foreign_status_columns(vcs_kit::ColumnLayout::SvnStatus, raw) ||
        vcs_kit::foreign_status_columns(vcs_kit::ColumnLayout::SvnUpdate, raw))
      return out.push_back(VcsRecord::raw(std::string(raw)));
    if (auto sp = parse_simple_status_path(t)) {
      out.push_back(status(sp->first, std::move(sp->second)));
      return;
    }
    std::string l = lower(t);
    // A progress note a failure rode in on is no progress note.
    if (!vcs_kit::carries_error_signal(t) &&
        (u::contains_any(l, {"svn status:", "checked out revision", "transmitting file data"}) ||
         l.starts_with("updating '.':") || l.starts_with("merged") || l.starts_with("switched to ") ||
         l.starts_with("relocated ") || l == "cleanup completed." || l == "export complete." || l == "cleaned up."))
      return;
    // A line holding a colon, or longer than 199 characters, is kept raw even when it is
    // path-shaped.
    if (looks_like_vcs_path(t) && t.find(':') == std::string_view::npos && t.size() <= 199) {
      out.push_back(status({}, std::string(t)));
      return;
    }
    out.push_back(VcsRecord::raw(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- Update, switch, relocate, merge ---

std::optional<std::string> parse_svn_update_path(std::string_view line) {
  return parse_svn_path_after_prefix(line, "Updating ");
}

// Only "Updated <digits> file" or "files", with an optional trailing dot, matches: "Updated 3
// files." gives "3 files"; any extra word gives nullopt.
std::optional<std::string> compact_svn_file_count_line(std::string_view line) {
  if (!line.starts_with("Updated ")) return std::nullopt;
  std::string_view s = u::trim(trim_chars_end(u::trim(line.substr(8)), '.'));
  std::vector<std::string_view> w = u::split_white_space(s);
  if (w.size() != 2 || !u::is_ascii_digits(w[0]) || (w[1] != "file" && w[1] != "files")) return std::nullopt;
  return fmt::format("{} {}", w[0], w[1]);
}

namespace {

// The update letter of a line in the status-column layout ("U    a/b.c", "G    a/b.c"), as svn wrote it. Other
// lines ("Updated to revision 12") have no letter.
std::optional<std::pair<char, std::string_view>> update_letter(std::string_view t) {
  // The first letter must be one of ACDGU in either case, and up to three more from "ACDGUERB" may
  // follow before a blank or tab; only the first letter is returned. "G    src/x.c" gives ('G',
  // "src/x.c").
  if (t.empty() || std::string_view("ACDGUacdgu").find(t[0]) == std::string_view::npos) return std::nullopt;
  size_t i = 1;
  while (i < t.size() && std::string_view("ACDGUERB").find(t[i]) != std::string_view::npos) ++i;
  if (i >= t.size() || i > 4 || (t[i] != ' ' && t[i] != '\t')) return std::nullopt;
  std::string_view rest = u::trim_start(t.substr(i));
  if (rest.empty()) return std::nullopt;
  // A rest with a dot but no slash is refused here, so "A    a.c" is left to
  // parse_simple_status_path, which reads it as ("A", "a.c"); a double blank, a double quote, "("
  // or ":" in the rest also refuses it.
  if (rest.find('.') != std::string_view::npos && rest.find('/') == std::string_view::npos) return std::nullopt;
  if (rest.find("  ") != std::string_view::npos || rest.find_first_of("\"(:") != std::string_view::npos)
    return std::nullopt;
  return std::make_pair(t[0], rest);
}

std::string_view after_prefix_trimmed(std::string_view t, size_t n) { return u::trim(t.substr(n)); }

}  // namespace

// "Merging r5 through r9." gives "merge r5..r9"; the text on either side of " through " is kept as
// written, and trailing dots go.
std::optional<std::string> compact_svn_merge_revision_line(std::string_view line) {
  if (!line.starts_with("Merging ")) return std::nullopt;
  std::string_view s = u::trim(trim_chars_end(u::trim(line.substr(8)), '.'));
  size_t at = s.find(" through ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view from = u::trim(s.substr(0, at)), to = u::trim(s.substr(at + 9));
  if (from.empty() || to.empty()) return std::nullopt;
  return fmt::format("merge {}..{}", from, to);
}

// The action before the colon is lowercased and mapped ("merged" or "merging" to "merge",
// "conflict" or "conflicted" to "conflict", "non-conflicting" to "ok"); any other action is kept
// lowercased. "-- Merging: a/b.c" gives ("merge", "a/b.c").
std::optional<std::pair<std::string, std::string>> parse_svn_merge_path_line(std::string_view line) {
  if (!line.starts_with("-- ")) return std::nullopt;
  std::string_view m = u::trim(line.substr(3));
  size_t colon = m.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view path = u::trim(trim_chars(trim_chars(u::trim(m.substr(colon + 1)), '\''), '"'));
  if (path.empty() || !looks_like_vcs_path(path)) return std::nullopt;
  std::string action = lower(u::trim(m.substr(0, colon)));
  std::string label = action;
  if (action == "merged" || action == "merging") label = "merge";
  else if (action == "conflict" || action == "conflicted") label = "conflict";
  else if (action == "non-conflicting") label = "ok";
  return std::make_pair(std::move(label), std::string(path));
}

// Takes the last word after a case-insensitive command prefix on the first non-empty line: "svn
// switch ^/branches/b" gives "^/branches/b". Only t is lowered, so lower_prefix must already be
// lowercase; text that does not start with the command gives nullopt.
std::optional<std::string> extract_svn_cmd_target(std::string_view text, std::string_view lower_prefix) {
  std::string_view t = u::trim(core::utils::first_non_empty_line(text));
  if (t.empty() || t.size() < lower_prefix.size()) return std::nullopt;
  if (lower(t.substr(0, lower_prefix.size())) != lower_prefix) return std::nullopt;
  std::vector<std::string_view> w = u::split_white_space(u::trim(t.substr(lower_prefix.size())));
  if (w.empty()) return std::nullopt;
  return std::string(w.back());
}

// The first matching branch claims the line; the foreign-column test comes before update_columns,
// so a line with letters svn does not write stays as printed. Revision lines and file counts
// become short raw records such as "r12" and "3 files".
std::optional<VcsDocument> SvnUpdateParser::parse(std::string_view text) const {
  return walk(text, "svn update", [](std::string_view t, std::string_view raw, Records& out) {
    if (update_target_line(t, out)) return true;
    if (vcs_kit::foreign_status_columns(vcs_kit::ColumnLayout::SvnUpdate, raw)) {
      out.push_back(VcsRecord::raw(std::string(raw)));
    } else if (auto notice = update_columns(raw)) {
      out.push_back(std::move(*notice));
    } else if (auto l = update_letter(t)) {
      out.push_back(status(std::string(1, l->first), std::string(l->second)));
    } else if (auto sp = parse_simple_status_path(t)) {
      out.push_back(status(sp->first, std::move(sp->second)));
    } else if (auto r = parse_svn_revision_line(t, "Updated to revision ")) {
      out.push_back(VcsRecord::raw(std::move(*r)));
    } else if (auto a = parse_svn_revision_line(t, "At revision ")) {
      out.push_back(VcsRecord::raw(std::move(*a)));
    } else if (auto c = compact_svn_file_count_line(t)) {
      out.push_back(VcsRecord::raw(std::move(*c)));
    } else {
      return false;
    }
    return true;
  });
}

std::optional<VcsDocument> SvnSwitchParser::parse(std::string_view text) const {
  // The target read from the echoed first line lets the "Switched to new URL" line shrink to
  // "switched" when it names the same location.
  std::optional<std::string> target = extract_svn_cmd_target(text, "svn switch");
  return walk(text, "svn switch", [&](std::string_view t, std::string_view raw, Records& out) {
    // Echoes with arguments are claimed and dropped here, since walk only drops the bare "svn
    // switch".
    if (t.size() > 10 && u::starts_with_ignore_ascii_case(t, "svn switch ")) return true;
    constexpr std::string_view NEW_URL = "Switched to new URL: ";
    if (update_target_line(t, out)) return true;
    if (auto notice = update_columns(raw)) {
      out.push_back(std::move(*notice));
    } else if (auto sp = parse_simple_status_path(t)) {
      out.push_back(status(sp->first, std::move(sp->second)));
    } else if (auto r = parse_svn_revision_line(t, "Updated to revision ")) {
      out.push_back(VcsRecord::raw(std::move(*r)));
    } else if (t.size() > 20 && t.starts_with(NEW_URL)) {
      std::string_view loc = after_prefix_trimmed(t, NEW_URL.size());
      out.push_back(VcsRecord::raw(target && *target == loc ? std::string("switched")
                                                            : fmt::format("switch-url: {}", loc)));
    } else {
      return false;
    }
    return true;
  });
}

std::optional<VcsDocument> SvnRelocateParser::parse(std::string_view text) const {
  // As for switch, the echoed target lets a relocation to that same URL shrink to "relocated:
  // <old>"; otherwise "relocate: <old> -> <new>" is written.
  std::optional<std::string> target = extract_svn_cmd_target(text, "svn relocate");
  return walk(text, "svn relocate", [&](std::string_view t, Records& out) {
    if (t.size() > 12 && u::starts_with_ignore_ascii_case(t, "svn relocate ")) return true;
    constexpr std::string_view OPEN = "Relocated '", MARK = "' to new URL ";
    // The old location is the text between "Relocated '" and "' to new URL ", the new one
    // everything after it; a line of any other shape is left to walk.
    if (t.size() < OPEN.size() || !t.starts_with(OPEN)) return false;
    size_t at = t.find(MARK, OPEN.size());
    if (at == std::string_view::npos) return false;
    std::string_view old_loc = u::trim(t.substr(OPEN.size(), at - OPEN.size()));
    std::string_view new_loc = u::trim(t.substr(at + MARK.size()));
    out.push_back(VcsRecord::raw(target && *target == new_loc ? fmt::format("relocated: {}", old_loc)
                                                              : fmt::format("relocate: {} -> {}", old_loc, new_loc)));
    return true;
  });
}

// A multi-column notice is tried first, then the repository-URL note, the revision range, "--
// action: path" lines and bare paths; anything else is kept raw by walk.
std::optional<VcsDocument> SvnMergeParser::parse(std::string_view text) const {
  return walk(text, "svn merge", [](std::string_view t, std::string_view raw, Records& out) {
    if (auto notice = update_columns(raw)) {
      out.push_back(std::move(*notice));
    } else if (u::eq_ignore_ascii_case(t, "Merging differences between repository URLs")) {
      out.push_back(VcsRecord::raw("repo-merge"));
    } else if (auto r = compact_svn_merge_revision_line(t)) {
      out.push_back(VcsRecord::raw(std::move(*r)));
    } else if (auto p = parse_svn_merge_path_line(t)) {
      out.push_back(field(std::move(p->first), std::move(p->second)));
    } else if (looks_like_vcs_path(t)) {
      out.push_back(status({}, std::string(t)));
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace mossglint::plugins::vcs_svn_plugin
