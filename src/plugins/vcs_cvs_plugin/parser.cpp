/*
 * Turns the text of cvs tag, commit, edit and update runs into VcsRecord lists. Each parser walks
 * the lines that vcs_kit::for_each_parser_line hands it and returns vcs_kit::to_doc_if_any of what
 * it gathered. Two shared helpers read a one-letter status with a path ("T a.c") and a path inside
 * one of three quote pairs. The tag and commit parsers carry state from line to line (the tag
 * name; the file and revision being committed), so their lines must arrive in cvs's output order.
 */
#include <array>

#include "core/utils/text.h"
#include "plugins/vcs_cvs_plugin/types.h"

namespace mossglint::plugins::vcs_cvs_plugin {

namespace u = core::utils;
using vcs_kit::RecordKind;

namespace {

// A Field record labelled `label` whose b member holds the path; the tag, commit and edit parsers
// all emit their path records through it.
VcsRecord pair(std::string label, std::string path) {
  VcsRecord r = VcsRecord::of(RecordKind::Field, std::move(label));
  r.b = std::move(path);
  return r;
}

// A line that passes is_plain_path_line becomes a status record with no status code. Any other
// line is kept as a plain line with its runs of white space collapsed.
VcsRecord path_or_raw(std::string_view t) {
  if (vcs_kit::is_plain_path_line(t))
    return VcsRecord::status(std::nullopt, std::string(t));
  return VcsRecord::line(core::utils::collapse_white_space(t));
}

}  // namespace

// The first character must be one of `chars` and the second a white space. With chars "T", "T
// a.c" gives ('T', "a.c"), while "Tx a.c", a lone "T" or "T" followed only by blanks give none.
// Only the blanks before the path are trimmed.
std::optional<std::pair<char, std::string>> parse_single_char_status_path(std::string_view line,
                                                                          std::string_view chars) {
  if (line.size() < 2 || chars.find(line[0]) == std::string_view::npos) return std::nullopt;
  if (!u::is_white_space(static_cast<unsigned char>(line[1]))) return std::nullopt;
  std::string_view rest = u::trim_start(line.substr(1));
  if (rest.empty()) return std::nullopt;
  return std::make_pair(line[0], std::string(rest));
}

// Tries backquote-to-quote first, then single quotes, then double quotes, each time from the first
// opening mark to the first closing mark after it. "U `src/a.c'" gives "src/a.c". If a pair's
// inner text is empty or fails looks_like_vcs_path, the next pair is tried, and none is returned
// when no pair yields a path.
std::optional<std::string> parse_cvs_quoted_path(std::string_view line) {
  static constexpr std::array<std::pair<char, char>, 3> PAIRS = {{{'`', '\''}, {'\'', '\''}, {'"', '"'}}};
  for (auto [open, close] : PAIRS) {
    size_t a = line.find(open);
    if (a == std::string_view::npos) continue;
    size_t b = line.find(close, a + 1);
    if (b == std::string_view::npos) continue;
    std::string_view inner = u::trim(line.substr(a + 1, b - a - 1));
    if (!inner.empty() && vcs_kit::looks_like_vcs_path(inner)) return std::string(inner);
  }
  return std::nullopt;
}

// An echoed "cvs tag NAME" line sets the name that labels every later path record ("tag(rel1)");
// path records seen before any name are labelled plain "tag". Words starting with '-' are skipped
// when looking for the name, so "cvs tag -F rel1" names "rel1". A "cvs tag" line with no name word
// falls through to the path tests below.
std::optional<VcsDocument> CvsTagParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> tag;
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    std::vector<std::string_view> w = u::split_white_space(t);
    if (w.size() >= 2 && u::eq_ignore_ascii_case(w[0], "cvs") && u::eq_ignore_ascii_case(w[1], "tag")) {
      size_t i = 2;
      while (i < w.size() && w[i].starts_with('-')) ++i;
      if (i < w.size()) {
        tag = std::string(w[i]);
        return;
      }
    }
    // Per-directory progress lines carry no file and are dropped.
    if (u::starts_with_ignore_ascii_case(t, "cvs tag: tagging ")) return;
    std::optional<std::string> path;
    // A "T a.c" status line is tried first and a quoted path second; both produce the same kind of
    // labelled record.
    if (auto st = parse_single_char_status_path(t, "T")) path = st->second;
    if (!path) path = parse_cvs_quoted_path(t);
    if (path) {
      records.push_back(pair(tag ? "tag(" + *tag + ")" : "tag", std::move(*path)));
      return;
    }
    records.push_back(VcsRecord::line(core::utils::collapse_white_space(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

// `file` is the file being committed and `revision` is its new revision. flush emits one Field
// record labelled with the revision, or "checkin" when none was seen, and then clears both. For
// "Checking in a.c;", "/repo/a.c,v <-- a.c" and "new revision: 1.6; previous revision: 1.5", the
// result is a single record ("1.6", "a.c").
std::optional<VcsDocument> CvsCommitParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> file, revision;
  auto flush = [&] {
    if (file) records.push_back(pair(revision.value_or("checkin"), std::move(*file)));
    file.reset();
    revision.reset();
  };
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    // "Checking in " is 12 characters, and trailing ';'s are removed, so "Checking in a.c;" gives
    // "a.c". A new file flushes the one before it. If the rest is not a path, the line goes on to
    // the later tests.
    if (t.size() >= 12 && t.starts_with("Checking in ")) {
      std::string_view f = t.substr(12);
      while (f.ends_with(';')) f.remove_suffix(1);
      f = u::trim(f);
      if (!f.empty() && vcs_kit::looks_like_vcs_path(f)) {
        flush();
        file = std::string(f);
        return;
      }
    }
    // "/repo/a.c,v  <--  a.c" names the file being committed (CVS 1.12 prints no "Checking in" line); under a
    // "Checking in" line it repeats that file.
    if (auto f = cvs_rcs_line_file(t)) {
      // An RCS line opens a new file only when none is open or the open one already has its
      // revision. While a file is open without a revision, the RCS line is dropped whatever file
      // it names.
      if (!file || revision) {
        flush();
        file = std::move(*f);
      }
      return;
    }
    // Only the first committed revision of an open file counts, and it closes that file at once.
    if (auto rev = cvs_committed_revision(t); rev && file && !revision) {
      revision = std::move(*rev);
      flush();
      return;
    }
    // Lines before any file, and lines between files, go through path_or_raw.
    if (!file) {
      records.push_back(path_or_raw(t));
      return;
    }
    // A bare revision line such as "1.6" (only digits, dots and underscores, with at least one
    // dot) sets the revision without flushing. The next line that matches no earlier test then
    // closes the file.
    if (!revision && t.find('.') != std::string_view::npos &&
        t.find_first_not_of("0123456789._") == std::string_view::npos) {
      revision = std::string(t);
      return;
    }
    // Any other line closes the open file first, so the message record follows that file's record.
    flush();
    records.push_back(VcsRecord::of(RecordKind::Message, std::string(t)));
  });
  // Emits the last file when the text ends before its revision or a closing line.
  flush();
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

// An echoed "cvs edit a.c" only remembers a.c as pending. A quoted-path line gives an "edited"
// record, labelled "edited(who)" from the text after the last "edited by " when that text is not
// empty. The search uses an ASCII-lowered copy, whose offsets match the original. The pending path
// is used only when no record of any kind was made.
std::optional<VcsDocument> CvsEditParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> pending;
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    // "cvs edit " is 9 characters. The echo line is never recorded, even when its rest is not a
    // path.
    if (t.size() > 8 && t.starts_with("cvs edit ")) {
      std::string_view p = u::trim(t.substr(9));
      if (!p.empty() && vcs_kit::looks_like_vcs_path(p)) pending = std::string(p);
      return;
    }
    if (auto path = parse_cvs_quoted_path(t)) {
      std::string label = "edited";
      const std::string lower = u::to_ascii_lower(t);
      size_t by = lower.rfind("edited by ");
      if (by != std::string::npos) {
        std::string_view who = u::trim(t.substr(by + 10));
        if (!who.empty()) label = "edited(" + std::string(who) + ")";
      }
      records.push_back(pair(std::move(label), std::move(*path)));
      // A quoted-path record already names the file, so the echoed path is not reported a second
      // time.
      pending.reset();
      return;
    }
    records.push_back(VcsRecord::line(core::utils::collapse_white_space(t)));
  });
  if (records.empty() && pending) records.push_back(pair("edit", std::move(*pending)));
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

// Drops the echo and the "cvs update: Updating dir" lines. A status letter from "UARMDC?!"
// followed by a path gives a status record with that letter as its code: "M src/a.c" becomes ("M",
// "src/a.c"). Every other line goes through path_or_raw.
std::optional<VcsDocument> CvsUpdateParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    if (u::eq_ignore_ascii_case(t, "cvs update") || u::starts_with_ignore_ascii_case(t, "cvs update: updating "))
      return;
    if (auto st = parse_single_char_status_path(t, "UARMDC?!")) {
      records.push_back(VcsRecord::status(std::string(1, st->first), std::move(st->second)));
      return;
    }
    records.push_back(path_or_raw(t));
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

}  // namespace mossglint::plugins::vcs_cvs_plugin
