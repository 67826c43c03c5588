/*
 * Turns the output of several Perforce commands into VcsRecord lists, and supplies the line
 * helpers the compactors share. Each parser runs the text through each_line, which trims lines,
 * skips blank ones and the echoed command, and passes the rest to a per-command lambda. That
 * lambda appends field, status or raw records, and lines of no known shape are kept as raw
 * records. P4InfoParser differs: it first gathers "key: value" lines into fixed slots and emits
 * them in a set order once the whole input is read. Helpers that return string_views point into
 * the caller's text, so that text must outlive them.
 */
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/utils/text.h"
#include "plugins/vcs_p4_plugin/types.h"

namespace mossglint::plugins::vcs_p4_plugin {
namespace {

namespace ut = core::utils;

using vcs_kit::contains;
using vcs_kit::is_ascii_digit;
using vcs_kit::is_ascii_space;

// Used by P4InfoParser, whose labelled() gives an empty string for an absent field. Blank entries
// are dropped and the rest are joined with " | " into one raw record, so {"User: bob", "", "Host:
// h"} becomes "User: bob | Host: h". When every entry is blank, no record is added at all.
void push_compact_raw_line(std::vector<VcsRecord>& records, const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& t : texts)
    if (!ut::trim(t).empty()) kept.push_back(t);
  if (!kept.empty()) records.push_back(VcsRecord::raw(vcs_kit::join(kept, " | ")));
}

// Builds a Field-kind record that carries only the two strings. Every other slot is left empty.
VcsRecord pair_record(std::string first, std::string second) {
  VcsRecord r{RecordKind::Field, std::nullopt, std::move(first), std::move(second), {}, {}};
  return r;
}

// The common line loop: trimmed, non-empty lines without the echoed command.
template <typename Echo, typename F>
void each_line(std::string_view text, Echo&& echo, F&& f) {
  for (std::string_view raw : p4_lines(text)) {
    std::string_view line = ut::trim(raw);
    // The echo predicate sees the trimmed line, so an indented echo such as "  p4 dirs //..." is
    // still skipped.
    if (line.empty() || echo(line)) continue;
    f(line);
  }
}

// Matches case-insensitively as a prefix, so the echo line may carry arguments after the command.
// The lambda captures the view, so the prefix must outlive it; callers pass literals.
auto starts_lower(std::string_view prefix) {
  return [prefix](std::string_view line) { return ut::starts_with_ignore_ascii_case(line, prefix); };
}
// Equal length plus a case-insensitive prefix match amounts to a case-insensitive equality test.
// Only a bare "p4 revert" or "p4 resolve" line counts as the echo; an echo with arguments goes on
// to the parser's own rules.
auto equals_lower(std::string_view word) {
  return [word](std::string_view line) {
    return line.size() == word.size() && ut::starts_with_ignore_ascii_case(line, word);
  };
}

}  // namespace

std::vector<std::string_view> p4_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // An input ending in "\n" leaves start equal to size, so no empty last line is produced. Empty
  // lines inside the text are kept, and "a\r\n\nb" gives "a", "", "b".
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Without a newline this is the last piece; breaking here keeps start + 1 from running past
    // npos.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string_view> ws_words(std::string_view text) { return ut::split_white_space(text); }

std::optional<std::pair<std::string_view, std::string_view>> split_first_token(std::string_view text) {
  std::string_view t = ut::trim_start(text);
  if (t.empty()) return std::nullopt;
  size_t i = 0;
  while (i < t.size() && !is_ascii_space(t[i])) ++i;
  // The rest is trimmed only at the front. For "  //a  //b c", the result is ("//a", "//b c").
  return std::make_pair(t.substr(0, i), ut::trim_start(t.substr(i)));
}

std::optional<std::string> parse_p4_depot_spec(std::string_view text) {
  // The first "//" anywhere in the text is used, so "edit //depot/a.c#3 x" gives "//depot/a.c#3",
  // with the revision suffix kept.
  size_t p = text.find("//");
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(p);
  size_t i = 0;
  while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
  std::string_view depot_path = ut::trim(rest.substr(0, i));
  if (depot_path.empty()) return std::nullopt;
  return std::string(depot_path);
}

std::optional<std::pair<std::string, std::string>> parse_p4_action_path_line(std::string_view line) {
  std::string_view t = ut::trim(line);
  // The text is cut at the first " - ", and everything after it is the action, even when it
  // contains another " - ".
  size_t p = t.find(" - ");
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view before = t.substr(0, p);
  std::optional<std::string> path = parse_p4_depot_spec(before);
  // When the part before the separator holds no "//", the whole line is searched. That search may
  // then find a depot path that sits after the separator.
  if (!path) path = parse_p4_depot_spec(t);
  // A local path such as "/ws/a.c - reverted" has no depot spec. The trimmed text before the
  // separator is then taken as the path, giving ("/ws/a.c", "reverted").
  if (!path && !ut::trim(before).empty()) path = std::string(ut::trim(before));
  if (!path) return std::nullopt;
  return std::make_pair(std::move(*path), std::string(ut::trim(t.substr(p + 3))));
}

std::optional<std::string> compact_p4_files_summary(std::string_view text, std::string_view noun) {
  std::string lower = ut::to_ascii_lower(text);
  std::string a = " files " + std::string(noun);
  std::string b = a + ".";
  // The suffix is tested on a lower-cased copy, so the noun must be passed in lower case to match.
  // "1 file reverted" does not match, because it lacks " files ".
  if (!std::string_view(lower).ends_with(a) && !std::string_view(lower).ends_with(b)) return std::nullopt;
  auto words = ws_words(text);
  if (words.empty()) return std::nullopt;
  // The first word must be all digits. "All files reverted." is rejected, and "12 files reverted."
  // gives "12 reverted".
  for (char c : words[0])
    if (!is_ascii_digit(c)) return std::nullopt;
  return std::string(words[0]) + " " + std::string(noun);
}

std::optional<std::string> compact_size_metadata_value(std::string_view key, std::string_view value) {
  std::string k = ut::to_ascii_lower(ut::trim(key));
  std::string_view v = ut::trim(value);
  // The key must contain "size" or end with "bytes" after trimming and lower-casing. A blank value
  // is rejected, so other keys keep their text untouched.
  if ((!contains(k, "size") && !std::string_view(k).ends_with("bytes")) || v.empty()) return std::nullopt;
  std::string lower = ut::to_ascii_lower(v);
  std::string_view lv = lower;
  std::string_view num = v;
  // The unit is found on the lower-cased copy but cut from the original, which has the same length
  // for ASCII. So "512 Bytes", "512 byte" and "512b" all reduce to "512".
  if (lv.ends_with(" bytes")) num = ut::trim(v.substr(0, v.size() - 6));
  else if (lv.ends_with(" byte")) num = ut::trim(v.substr(0, v.size() - 5));
  else if (lv.ends_with("b")) num = ut::trim(v.substr(0, v.size() - 1));
  if (num.empty()) return std::nullopt;
  for (char c : num)
    if (!is_ascii_digit(c)) return std::nullopt;
  uint64_t n = 0;
  // After the digit check, the only failure left is a number too large for uint64_t, which
  // from_chars reports instead of wrapping. Such a value is left uncompacted.
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  if (ec != std::errc() || ptr != num.data() + num.size()) return std::nullopt;
  // Values below 1024 come back as bare digits, without their unit word.
  if (n <= 1023) return std::string(num);
  static constexpr std::array<char, 4> UNITS = {'K', 'M', 'G', 'T'};
  double x = static_cast<double>(n) / 1024.0;
  size_t u = 0;
  // The first division has already produced kilobytes. The loop stops at T, so larger values stay
  // in T with a large mantissa.
  while (x >= 1024.0 && u + 1 < UNITS.size()) {
    x /= 1024.0;
    ++u;
  }
  double whole = static_cast<double>(static_cast<uint64_t>(x));
  // fmt ignores the locale: the decimal mark is always ".".
  if (x - whole < 0.05) return fmt::format("{:.0f}{}", whole, UNITS[u]);
  return fmt::format("{:.1f}{}", x, UNITS[u]);
}

std::string render_p4_record(const VcsRecord& r) { return vcs_kit::render(r, vcs_kit::RecordStyle::P4); }

std::optional<VcsDocument> P4DirsParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  each_line(text, starts_lower("p4 dirs"), [&](std::string_view line) {
    // Lines starting with "//" become status records with no action code. Anything else, such as
    // an error message, is kept as a raw record.
    records.push_back(line.starts_with("//") ? VcsRecord::status(std::nullopt, std::string(line))
                                             : VcsRecord::raw(std::string(line)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

std::optional<VcsDocument> P4WhereParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  each_line(text, starts_lower("p4 where"), [&](std::string_view line) {
    auto first = split_first_token(line);
    auto second = first ? split_first_token(first->second) : std::nullopt;
    // Both of the first two words must be "//" paths. The local path is everything after them, so
    // a local path containing spaces stays whole. For example, "//depot/a.c //ws/a.c
    // /home/u/ws/a.c" yields the fields depot, client and local.
    if (first && second && first->first.size() >= 2 && first->first.starts_with("//") &&
        second->first.size() >= 2 && second->first.starts_with("//") && !second->second.empty()) {
      records.push_back(pair_record("depot", std::string(first->first)));
      records.push_back(pair_record("client", std::string(second->first)));
      records.push_back(pair_record("local", std::string(second->second)));
    } else {
      records.push_back(VcsRecord::raw(std::string(line)));
    }
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

namespace {
// A time of day such as "12:34:56": ":" present, only digits and "+-.:", at least 4 digits.
bool is_time_word(std::string_view w) {
  if (w.size() <= 3 || !contains(w, ":")) return false;
  size_t digits = 0;
  for (char c : w) {
    if (is_ascii_digit(c)) ++digits;
    else if (c != '+' && c != '-' && c != '.' && c != ':') return false;
  }
  return digits >= 4;
}
}  // namespace

std::optional<VcsDocument> P4LabelsParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  each_line(text, starts_lower("p4 labels"), [&](std::string_view line) {
    // The match is case-sensitive and needs the trailing blank; other lines pass through as raw
    // records.
    if (!line.starts_with("Label ")) {
      records.push_back(VcsRecord::raw(std::string(line)));
      return;
    }
    std::string_view rem = ut::trim(line.substr(6));
    std::string_view head = rem;
    std::optional<std::string_view> desc;
    // The description runs from the first to the last apostrophe, so apostrophes inside it
    // survive. "Label rel1 2024/01/02 'It's done'" keeps "It's done".
    size_t q1 = rem.find('\'');
    size_t q2 = rem.rfind('\'');
    // A single apostrophe has nothing to close it: the line reads as one without a description.
    if (q1 != std::string_view::npos && q2 != q1) {
      head = ut::trim(rem.substr(0, q1));
      desc = ut::trim(rem.substr(q1 + 1, q2 - q1 - 1));
    }
    auto words = ws_words(head);
    // At least a name and one more word are required, or the whole line is kept raw.
    if (words.size() < 2) {
      records.push_back(VcsRecord::raw(std::string(line)));
      return;
    }
    std::string out = "Label " + std::string(words[0]) + " " + std::string(words[1]);
    // A third word is kept only when it looks like a time of day. The fourth word is kept whether
    // or not the third was, and later words before the description are dropped.
    if (words.size() > 2 && is_time_word(words[2])) out += " " + std::string(words[2]);
    if (words.size() > 3) out += " " + std::string(words[3]);
    if (desc && !desc->empty()) out += " " + std::string(*desc);
    records.push_back(VcsRecord::raw(std::move(out)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

std::optional<VcsDocument> P4RevertParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  each_line(text, equals_lower("p4 revert"), [&](std::string_view line) {
    auto split = parse_p4_action_path_line(line);
    // The action must be exactly "reverted", in any letter case, for the line to become an "R"
    // status record. "//depot/a.c#3 - reverted" gives status R with path "//depot/a.c#3".
    if (split && split->second.size() == 8 && ut::starts_with_ignore_ascii_case(split->second, "reverted")) {
      records.push_back(VcsRecord::status(std::string("R"), split->first));
    } else if (auto s = compact_p4_files_summary(line, "reverted")) {
      records.push_back(VcsRecord::raw(std::move(*s)));
    } else {
      // The fallback still collapses white-space runs, so even unmatched lines come out no longer
      // than they went in.
      records.push_back(VcsRecord::raw(core::utils::collapse_white_space(line)));
    }
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

std::optional<VcsDocument> P4ResolveParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  each_line(text, equals_lower("p4 resolve"), [&](std::string_view line) {
    if (auto split = parse_p4_action_path_line(line)) {
      std::string_view action = split->second;
      // The prefix is matched case-insensitively. It is cut off only when it matches in exact
      // case; otherwise the whole action becomes the label.
      if (action.size() >= 15 && ut::starts_with_ignore_ascii_case(action, "resolved using ")) {
        std::string_view v = action.starts_with("resolved using ") ? action.substr(15) : action;
        v = ut::trim(v);
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
        while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
        records.push_back(pair_record(v.empty() ? "resolve" : std::string(v), split->first));
        return;
      }
      if (action.size() >= 7 && ut::starts_with_ignore_ascii_case(action, "skipped")) {
        records.push_back(pair_record("skip", split->first));
        return;
      }
    }
    std::string lower = ut::to_ascii_lower(line);
    // The test runs on a lower-cased copy, but the replacements below are case-sensitive. For
    // example, "3 files resolved, 1 conflict remaining." becomes "3 resolved, 1 conflict".
    if (contains(lower, "resolved") && contains(lower, "conflict")) {
      std::string_view t = line;
      while (!t.empty() && t.back() == '.') t.remove_suffix(1);
      std::string s = vcs_kit::replace_all(t, " files ", " ");
      s = vcs_kit::replace_all(s, " conflict remaining", " conflict");
      s = vcs_kit::replace_all(s, " conflicts remaining", " conflicts");
      records.push_back(VcsRecord::raw(std::move(s)));
      return;
    }
    records.push_back(VcsRecord::raw(core::utils::collapse_white_space(line)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

std::optional<VcsDocument> P4InfoParser::parse(std::string_view text) const {
  enum Field { User, Client, Host, Root, Cwd, Server, SRoot, SDate, Ver, Case, Unicode, COUNT };
  // Keys must match exactly, case included. Entries mapped to -1 are recognised and then dropped,
  // so they appear nowhere in the output.
  static constexpr std::array<std::pair<std::string_view, int>, 15> KEYS = {{
      {"User name", User},         {"Client name", Client},     {"Client host", Host},
      {"Client root", Root},       {"Current directory", Cwd},  {"Server address", Server},
      {"Server root", SRoot},      {"Server date", SDate},      {"Server version", Ver},
      {"Case Handling", Case},     {"Unicode enabled", Unicode}, {"Server uptime", -1},
      {"Client address", -1},      {"Server license", -1},      {"Client unknown", -1},
  }};
  // One slot per Field, indexed by the enum value, with COUNT as the size. A repeated key
  // overwrites its earlier value.
  std::array<std::optional<std::string>, COUNT> f;
  std::vector<std::string> others;
  bool any = false;
  each_line(text, starts_lower("p4 info"), [&](std::string_view line) {
    // Set for every non-echo line, including ones without a colon. Only output made entirely of
    // blank or echo lines returns none.
    any = true;
    // The split is at the first colon, so "Server address: host:1666" keeps "host:1666" as its
    // value.
    size_t c = line.find(':');
    std::string_view key = c == std::string_view::npos ? std::string_view() : ut::trim(line.substr(0, c));
    std::string_view value = c == std::string_view::npos ? std::string_view() : ut::trim(line.substr(c + 1));
    if (key.empty() || value.empty()) {
      others.emplace_back(line);
      return;
    }
    for (auto [k, field] : KEYS) {
      if (k != key) continue;
      if (field == SDate) f[SDate] = compact_info_timestamp(value);
      else if (field >= 0) f[static_cast<size_t>(field)] = std::string(value);
      return;
    }
    std::string lk = ut::to_ascii_lower(key);
    std::string_view l = lk;
    // A key counts as a date when it is "date" itself or ends in one of these date or timestamp
    // suffixes. Such values are shortened as timestamps; other values get the byte-size compaction
    // when their key qualifies.
    bool date_like = l == "date";
    for (std::string_view suf : {" date", "_date", "-date", " timestamp", "_timestamp", "-timestamp"})
      date_like = date_like || l.ends_with(suf);
    std::string v;
    if (date_like) v = compact_info_timestamp(value);
    else if (auto s = compact_size_metadata_value(key, value)) v = std::move(*s);
    else v = std::string(value);
    others.push_back(std::string(key) + ": " + v);
  });
  if (!any) return std::nullopt;
  std::vector<VcsRecord> records;
  auto labelled = [&](std::string_view label, Field field) {
    return f[field] ? std::string(label) + ": " + *f[field] : std::string();
  };
  // The output order is fixed regardless of input order. First comes a User/Client/Host line, then
  // Root and Cwd as field records, then Server/SRoot, then SDate/Ver/Case/Unicode. Last, every
  // unrecognised line is joined into a single " | " line.
  push_compact_raw_line(records, {labelled("User", User), labelled("Client", Client), labelled("Host", Host)});
  if (f[Root]) records.push_back(pair_record("Root", *f[Root]));
  if (f[Cwd]) records.push_back(pair_record("Cwd", *f[Cwd]));
  push_compact_raw_line(records, {labelled("Server", Server), labelled("SRoot", SRoot)});
  push_compact_raw_line(records, {labelled("SDate", SDate), labelled("Ver", Ver), labelled("Case", Case),
                                  labelled("Unicode", Unicode)});
  push_compact_raw_line(records, others);
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

}  // namespace mossglint::plugins::vcs_p4_plugin
