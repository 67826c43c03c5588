/*
 * Decides, from text alone, whether a block of output looks like it came from a git, svn, hg, p4,
 * cvs, bzr, fossil or darcs command, each test answering yes or no. Most tests first search the
 * ASCII-lowered text for a telling substring such as the echoed command name, then fall back to
 * line-shape checks run through any_line. Shared helpers split words, count prefixed lines and
 * guess whether a token is a path; looks_like_vcs_path and looks_like_git_name_status_line are
 * reused by the git, svn and hg tests. Git status tests can use a slice's precomputed keyword pass
 * through holds_any instead of searching the text again. A few tests exclude others: a block
 * command_is reports as git for-each-ref is never a log or show block, and darcs log or changes
 * output is never a darcs status block.
 */
#include "plugins/vcs_plugin/detectors.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_plugin/line_scan.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace ut = core::utils;
using core::utils::Regex;

using Markers = std::initializer_list<std::string_view>;

using vcs_kit::contains;
using vcs_kit::starts_with_any;

// The git status markers, read for most slices that echo a git command: found in the slice's keyword pass.
const core::text_slicer::DetectWords GIT_STATUS_MARKS(core::text_slicer::DetectWords::Case::Folded,
                                                      {"on branch ", "changes not staged for commit:",
                                                       "untracked files:"});
// Matched by is_git_status_fragment before its per-line tests, so a block holding any of these
// phrases needs no regex work.
const core::text_slicer::DetectWords GIT_FRAGMENT_MARKS(core::text_slicer::DetectWords::Case::Folded,
                                                        {"untracked files:", "changes not staged for commit:",
                                                         "changes to be committed:", "(use \"git add",
                                                         "(use \"git restore", "updating files:", "restored files:"});

// Markers are compared against the lowered text, so each must be written in lower case to match; a
// mixed-case marker would never be found.
bool has_marker(const VcsText& in, Markers markers) {
  std::string_view lowered = in.lowered();
  return std::any_of(markers.begin(), markers.end(), [&](std::string_view m) { return contains(lowered, m); });
}

// ASCII-lowered form of `s` starts with `prefix` (given in lower case).
bool lowered_starts_with(std::string_view s, std::string_view prefix) {
  return ut::starts_with_ignore_ascii_case(s, prefix);
}

// A line test in two parts: some line passes `a`, and some line (the same one may do) passes `b`.
template <typename A, typename B>
bool two_part(std::string_view text, A&& a, B&& b) {
  return any_line(text, a) && any_line(text, b);
}

// Calls f(word) for each white-space separated word until f returns false.
template <typename F>
void for_each_word(std::string_view s, F&& f) {
  size_t start = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    // decode_utf8 reports the code point's byte length in len, so i steps over whole characters
    // and each word is a byte slice of s.
    bool space = ut::is_white_space(ut::decode_utf8(s, i, &len));
    if (space && in_word) {
      in_word = false;
      if (!f(s.substr(start, i - start))) return;
    } else if (!space && !in_word) {
      in_word = true;
      start = i;
    }
    i += len;
  }
  // The word that runs to the end of s is passed even with nothing after it; its callback's return
  // value is not used.
  if (in_word) f(s.substr(start));
}

// The first `n` words of `s` (fewer when it has fewer); `count` receives how many, up to n.
template <size_t N>
size_t first_words(std::string_view s, std::array<std::string_view, N>& out) {
  size_t count = 0;
  for_each_word(s, [&](std::string_view w) {
    // The callback stops the walk once count reaches N, so out is never written past its end.
    // Example: "M  src/a.rs extra" with N = 2 fills {"M", "src/a.rs"} and returns 2.
    out[count++] = w;
    return count < N;
  });
  return count;
}

// Used for svn blame, whose first column is a revision number or "-".
bool is_dash_or_digits(std::string_view w) { return w == "-" || ut::is_ascii_digits(w); }

// "YYYY-MM-DD": four digits, two digits, two digits, between exactly two hyphens.
bool is_iso_date(std::string_view w) {
  return w.size() == 10 && w[4] == '-' && w[7] == '-' && ut::is_ascii_digits(w.substr(0, 4)) &&
         ut::is_ascii_digits(w.substr(5, 2)) && ut::is_ascii_digits(w.substr(8, 2));
}

// Counted on trimmed lines with a case-sensitive prefix test; the info tests need two such lines,
// the status tests one.
constexpr std::array<std::string_view, 5> P4_INFO_PREFIXES = {"User name:", "Client name:", "Client root:",
                                                              "Server address:", "Server version:"};
constexpr std::array<std::string_view, 5> SVN_INFO_PREFIXES = {"Path:", "URL:", "Repository Root:", "Revision:",
                                                               "Node Kind:"};
constexpr std::array<std::string_view, 3> BZR_STATUS_PREFIXES = {"modified:", "added:", "removed:"};
constexpr std::array<std::string_view, 3> DARCS_STATUS_PREFIXES = {"A ", "M ", "R "};
constexpr std::array<std::string_view, 4> FOSSIL_STATUS_PREFIXES = {"ADDED", "EDITED", "DELETED", "MISSING"};

// Allowed letters of the one- or two-letter code in a name-status line, e.g. "M" or "AM" before a
// path.
constexpr std::string_view GIT_STATUS_LETTERS = "?ACDMRTUX";
// Allowed first letters of a short status code; the regex then checks the whole code and the path.
constexpr std::string_view SHORT_STATUS_FIRST = "MADRCU?!~I";
// What may follow the first letter of a short status code: a second letter or an ASCII blank (a byte of 0x80 and
// up may start a blank of another script).
constexpr std::string_view SHORT_STATUS_SECOND = " MADRCU?!~I\t\n\v\f\r";

// STATUS_PATH_RE needs one of its words right before a ':'.
bool may_name_a_status_path(std::string_view line) {
  // Acts only as a cheap prefilter: the regex needs the word right before the colon, so every line
  // the regex accepts passes here. Example: "Resolving deltas: 100%" is dropped because 's'
  // precedes the colon.
  for (size_t colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    // Each word ends with "d" or "e": a progress line's many other colons are passed by one byte.
    if (colon == 0 || (line[colon - 1] != 'd' && line[colon - 1] != 'e')) continue;
    const std::string_view head = line.substr(0, colon);
    // head.ends_with also lets through words like "unmodified:"; STATUS_PATH_RE makes the final
    // decision.
    for (std::string_view word : {"modified", "new file", "deleted", "renamed", "copied"})
      if (head.ends_with(word)) return true;
  }
  return false;
}

}  // namespace

bool holds_any(const VcsText& in, const core::text_slicer::DetectWords& words) {
  // A slice already scanned for these words answers from that pass; without a slice each word is
  // searched for in the lowered text.
  if (const core::text_slicer::Slice* slice = in.slice()) return slice->found(words);
  const std::string_view lowered = in.lowered();
  for (size_t i = 0; i < words.size(); ++i)
    if (contains(lowered, words[i])) return true;
  return false;
}

// Compiled once, on first use, and shared by every later call.
const Regex& STATUS_PATH_RE() {
  static const Regex re(R"(^\s*(?:modified|new file|deleted|renamed|copied):\s+(?P<path>.+)$)", Regex::NONE,
                        "E_VCS_REGEX_COMPILE");
  return re;
}

const Regex& SHORT_STATUS_RE() {
  static const Regex re(R"(^(?:[ MADRCU?!~I]{1,2})\s+(?P<path>.+)$)", Regex::NONE, "E_VCS_REGEX_COMPILE");
  return re;
}

// The count runs across lines and the test turns true at the line where the min_count-th prefixed
// line is seen. Example: "Path: ." then "URL: ..." with min_count 2 is true at the second line.
bool has_prefixed_lines(std::string_view text, std::span<const std::string_view> prefixes, size_t min_count) {
  size_t count = 0;
  return any_line(text, [&](std::string_view line) {
    std::string_view t = ut::trim(line);
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return t.starts_with(p); }))
      ++count;
    return count >= min_count;
  });
}

// Quotes around a token are stripped first so quoted paths are judged by their content.
bool looks_like_vcs_path(std::string_view token) {
  std::string_view t = token;
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);

  // Tokens with '@', web URLs or code punctuation such as '(' or '=' are never taken as paths.
  if (contains(t, "@")) return false;
  if (t.starts_with("http://") || t.starts_with("https://")) return false;
  if (t.find_first_of("();=<>") != std::string_view::npos) return false;
  bool has_separator = core::utils::find_any_of(t, "/\\") != std::string_view::npos;
  // A bare dot-word such as ".env" or "." alone (no separator, only letters, digits and '_' after
  // the dot) is rejected.
  if (t.starts_with(".") && !has_separator &&
      std::all_of(t.begin() + 1, t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      }))
    return false;
  // A bare name with exactly one dot, such as "main.rs", is rejected unless it is one of the two
  // listed file names; with a separator, as in "src/main.rs", the next line accepts it.
  if (std::count(t.begin(), t.end(), '.') == 1 && !has_separator && t != "Cargo.toml" && t != "package.json")
    return false;
  if (has_separator) return true;
  if (t.ends_with(".rs") || t.ends_with(".md") || t.ends_with(".lock")) return true;
  if (t == "Makefile" || t == "Dockerfile" || t == "Cargo.toml" || t == "package.json") return true;
  // Reached only by names with no separator and zero or two or more dots; "foo.test.rs" passes
  // here or above, while "foo" with no dot falls through.
  if (!contains(t, " ") && contains(t, ".") &&
      std::any_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
    return true;
  // Left over are names with a space or no letters; those starting with '.', e.g. "...", count as
  // paths.
  return t.starts_with(".");
}

bool looks_like_git_name_status_line(std::string_view line) {
  std::array<std::string_view, 2> w;
  if (first_words(line, w) < 2) return false;
  // The first word must be a one- or two-letter code; a rename score like "R100" is too long and
  // fails.
  if (w[0].empty() || w[0].size() > 2) return false;
  if (!std::all_of(w[0].begin(), w[0].end(), [](char c) { return GIT_STATUS_LETTERS.find(c) != std::string_view::npos; }))
    return false;
  return looks_like_vcs_path(w[1]);
}

// True only when every nonblank trimmed line is a name-status line or a path itself; empty or
// all-blank text gives false.
bool is_git_name_only_or_status_block(std::string_view text) {
  bool any = false;
  bool failed = any_line(text, [&](std::string_view line) {
    std::string_view t = ut::trim(line);
    if (t.empty()) return false;
    any = true;
    return !(looks_like_git_name_status_line(t) || looks_like_vcs_path(t));
  });
  return any && !failed;
}

// --- git ---

bool is_git_status_block(const VcsText& in) {
  return holds_any(in, GIT_STATUS_MARKS);
}

bool is_git_status_fragment(const VcsText& in) {
  if (holds_any(in, GIT_FRAGMENT_MARKS)) return true;
  // Stripping trailing '\r' keeps CRLF lines from carrying it into the regex match and the
  // captured path.
  return any_line(in.text(), [](std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (may_name_a_status_path(line) && STATUS_PATH_RE().is_match(line)) return true;
    std::string_view t = ut::trim_start(line);
    if (t.empty() || SHORT_STATUS_FIRST.find(t.front()) == std::string_view::npos) return false;
    // The code is one or two of its letters and a blank: "Counting objects" is no short status line.
    const unsigned char second = t.size() > 1 ? static_cast<unsigned char>(t[1]) : 0;
    // A one-byte line gives second = 0, which the set does not hold, so it fails here; bytes of
    // 0x80 and up go on to the regex's \s test.
    if (second < 0x80 && SHORT_STATUS_SECOND.find(static_cast<char>(second)) == std::string_view::npos) return false;
    auto caps = SHORT_STATUS_RE().captures(t);
    return caps && looks_like_vcs_path(caps->str("path"));
  });
}

// Output tied to git for-each-ref is excluded from the log and show tests below.
bool is_git_ref_listing(const VcsText& in) { return in.command_is("git", "for-each-ref"); }

bool is_git_log_block(const VcsText& in) {
  if (is_git_ref_listing(in)) return false;
  return any_line(in.text(), [](std::string_view line) {
    std::string_view t = ut::trim_start(line);
    if (t.starts_with("git rebase -i ")) return true;
    if (!t.starts_with("commit ")) return false;
    std::array<std::string_view, 2> w;
    if (first_words(t, w) < 2) return false;
    // Parentheses around the hash are stripped, so "commit (1a2b3c4)" still yields a hash to
    // check.
    std::string_view hash = w[1];
    while (!hash.empty() && (hash.front() == '(' || hash.front() == ')')) hash.remove_prefix(1);
    while (!hash.empty() && (hash.back() == '(' || hash.back() == ')')) hash.remove_suffix(1);
    // At least seven hex digits are required. Example: "commit 1a2b3c4d (HEAD -> main)" gives
    // "1a2b3c4d", eight hex digits, so the block counts as a log.
    return hash.size() >= 7 && vcs_kit::is_hex_digits(hash);
  });
}

bool is_git_show_block(const VcsText& in) {
  if (is_git_ref_listing(in)) return false;
  // The "commit " line is required here without any hash check; the diff, diffstat or path
  // evidence below must then confirm it.
  if (!any_line(in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("commit "); }))
    return false;
  if (is_git_diff_block(in)) return true;
  if (has_marker(in, {" files changed", " file changed", "insertion(+)", "deletion(-)"})) return true;
  return any_line(in.text(), [](std::string_view line) { return looks_like_vcs_path(ut::trim(line)); });
}

bool is_git_diff_block(const VcsText& in) {
  if (has_marker(in, {"diff --git ", "@@ -", "+++ b/", "--- a/"})) return true;
  // A bare list of paths or name-status lines also counts as a diff block.
  return is_git_name_only_or_status_block(in.text());
}

// --- svn ---

bool is_svn_log_block(const VcsText& in) {
  if (has_marker(in, {"svn log"})) return true;
  return any_line(in.text(), [](std::string_view line) {
    std::string_view t = ut::trim_start(line);
    // Matches svn log header lines such as "r12 | name | ...", but any line starting with 'r' and
    // holding '|' passes.
    return t.starts_with("r") && contains(t, "|");
  });
}

bool is_svn_diff_block(const VcsText& in) { return has_marker(in, {"svn diff", "index: ", "@@ -"}); }

bool is_svn_info_block(const VcsText& in) {
  return has_marker(in, {"svn info"}) || has_prefixed_lines(in.text(), SVN_INFO_PREFIXES, 2);
}

bool is_svn_list_block(const VcsText& in) {
  if (has_marker(in, {"svn list"})) return true;
  return any_line(in.text(), [](std::string_view line) {
    std::string_view t = ut::trim(line);
    if (t.empty()) return false;
    std::string_view first, last;
    size_t count = 0;
    for_each_word(t, [&](std::string_view w) {
      if (count++ == 0) first = w;
      last = w;
      return true;
    });
    // Long listing: four or more words, led by "-" or an ISO date, ending in a directory ("/") or
    // a path; a one-word line must itself be a directory or path.
    if (count >= 4 && (first == "-" || is_iso_date(first)) && (last.ends_with("/") || looks_like_vcs_path(last)))
      return true;
    return count == 1 && (t.ends_with("/") || looks_like_vcs_path(t));
  });
}

bool is_svn_prop_block(const VcsText& in) {
  if (has_marker(in, {"svn propget", "svn proplist"})) return true;
  return any_line(in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("Properties on "); });
}

bool is_svn_blame_block(const VcsText& in) {
  if (has_marker(in, {"svn blame"})) return true;
  return any_line(in.text(), [](std::string_view line) {
    std::array<std::string_view, 3> w;
    // The line is not trimmed first, but leading blanks never form a word, so the three words are
    // the line's first three.
    return first_words(line, w) >= 3 && is_dash_or_digits(w[0]);
  });
}

bool is_svn_status_block(const VcsText& in) {
  if (has_marker(in, {"svn status"})) return true;
  // Without the command marker, one of these markers must be present before any name-status line
  // is accepted.
  if (!has_marker(in, {"checked out revision", "w155"})) return false;
  return any_line(in.text(), [](std::string_view line) { return looks_like_git_name_status_line(ut::trim(line)); });
}

// --- hg ---

bool is_hg_log_block(const VcsText& in) { return has_marker(in, {"hg log", "changeset:", "summary:"}); }

bool is_hg_diff_block(const VcsText& in) { return has_marker(in, {"hg diff", "diff -r ", "@@ -"}); }

bool is_hg_status_block(const VcsText& in) {
  if (has_marker(in, {"hg status"})) return true;
  return any_line(in.text(), [](std::string_view line) { return looks_like_git_name_status_line(ut::trim(line)); });
}

// --- p4 ---

bool is_p4_changes_block(const VcsText& in) {
  if (has_marker(in, {"p4 changes"})) return true;
  return any_line(in.text(), [](std::string_view line) {
    std::string_view t = ut::trim_start(line);
    // Example: a line "Change 42 on ... by ..." passes, needing " on " and " by " after the
    // "Change " prefix.
    return t.starts_with("Change ") && contains(t, " on ") && contains(t, " by ");
  });
}

bool is_p4_describe_block(const VcsText& in) {
  if (has_marker(in, {"p4 describe"})) return true;
  if (!any_line(in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("Change "); }))
    return false;
  // A "Change " line alone is not enough; the lowered text must also mention affected files or
  // differences.
  return has_marker(in, {"affected files", "differences"});
}

bool is_p4_labels_block(const VcsText& in) {
  if (has_marker(in, {"p4 labels"})) return true;
  return any_line(in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("Label "); });
}

bool is_p4_fstat_block(const VcsText& in) {
  if (has_marker(in, {"p4 fstat"})) return true;
  return any_line(in.text(), [](std::string_view line) {
    return starts_with_any(ut::trim(line), {"... depotFile ", "... headChange ", "... action "});
  });
}

bool is_p4_where_block(const VcsText& in) {
  if (has_marker(in, {"p4 where"})) return true;
  return any_line(in.text(), [](std::string_view line) {
    std::array<std::string_view, 3> w;
    // A where mapping has depot paths ("//" prefix) in its first two columns.
    return first_words(line, w) >= 3 && w[0].starts_with("//") && w[1].starts_with("//");
  });
}

bool is_p4_info_block(const VcsText& in) {
  return has_marker(in, {"p4 info"}) || has_prefixed_lines(in.text(), P4_INFO_PREFIXES, 2);
}

bool is_p4_dirs_block(const VcsText& in) {
  if (has_marker(in, {"p4 dirs"})) return true;
  bool any = false;
  bool failed = any_line(in.text(), [&](std::string_view line) {
    std::string_view t = ut::trim(line);
    if (t.empty()) return false;
    any = true;
    // Every nonblank line must be a single depot path with no space; one other line fails the
    // whole block.
    return !(t.starts_with("//") && !contains(t, " "));
  });
  return any && !failed;
}

bool is_p4_opened_block(const VcsText& in) {
  // The "... //" test is on the raw text, so it is case-sensitive.
  return has_marker(in, {"p4 opened"}) || contains(in.text(), "... //");
}

// --- cvs ---

bool is_cvs_log_block(const VcsText& in) {
  if (has_marker(in, {"cvs log"})) return true;
  return two_part(
      in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("revision "); },
      [](std::string_view line) { return lowered_starts_with(ut::trim_start(line), "date:"); });
}

bool is_cvs_diff_block(const VcsText& in) {
  if (has_marker(in, {"cvs diff"})) return true;
  return two_part(
      in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("Index:"); },
      [](std::string_view line) { return starts_with_any(ut::trim_start(line), {"*** ", "--- ", "@@"}); });
}

bool is_cvs_status_block(const VcsText& in) {
  if (has_marker(in, {"cvs status", "cvs update"})) return true;
  return any_line(in.text(), [](std::string_view line) {
    std::string_view t = ut::trim_start(line);
    // The first character must be one of the update letters and at least one more byte must
    // follow.
    if (t.size() < 2 || std::string_view("!?ACDMR").find(t[0]) == std::string_view::npos) return false;
    size_t len = 1;
    // The second character is decoded as UTF-8, so any Unicode blank after the letter counts.
    // Example: "M src/a.c" passes; "Makefile" fails since 'a' is no blank.
    return ut::is_white_space(ut::decode_utf8(t, 1, &len));
  });
}

// --- bzr ---

bool is_bzr_log_block(const VcsText& in) {
  if (has_marker(in, {"bzr log"})) return true;
  return two_part(
      in.text(), [](std::string_view line) { return lowered_starts_with(ut::trim_start(line), "revno:"); },
      [](std::string_view line) { return lowered_starts_with(ut::trim_start(line), "committer:"); });
}

bool is_bzr_diff_block(const VcsText& in) {
  if (has_marker(in, {"bzr diff"})) return true;
  return two_part(
      in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("=== modified file"); },
      [](std::string_view line) { return starts_with_any(ut::trim_start(line), {"--- ", "+++ ", "@@"}); });
}

bool is_bzr_status_block(const VcsText& in) {
  // A single line starting "modified:", "added:" or "removed:" is enough.
  return has_marker(in, {"bzr status", "bzr st"}) || has_prefixed_lines(in.text(), BZR_STATUS_PREFIXES, 1);
}

// --- fossil ---

bool is_fossil_log_block(const VcsText& in) {
  if (has_marker(in, {"fossil timeline"})) return true;
  // The '[' test is on the raw text; "user:" is matched in lowered form.
  return contains(in.text(), "[") && has_marker(in, {"user:"});
}

bool is_fossil_diff_block(const VcsText& in) {
  if (has_marker(in, {"fossil diff"})) return true;
  // Same shape as the cvs diff test except that "*** " lines do not count.
  return two_part(
      in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("Index:"); },
      [](std::string_view line) { return starts_with_any(ut::trim_start(line), {"--- ", "+++ ", "@@"}); });
}

bool is_fossil_status_block(const VcsText& in) {
  return has_marker(in, {"fossil status", "fossil changes"}) ||
         has_prefixed_lines(in.text(), FOSSIL_STATUS_PREFIXES, 1);
}

// --- darcs ---

bool is_darcs_log_block(const VcsText& in) {
  if (has_marker(in, {"darcs changes", "darcs log"})) return true;
  return two_part(
      in.text(), [](std::string_view line) { return lowered_starts_with(ut::trim_start(line), "author:"); },
      [](std::string_view line) { return lowered_starts_with(ut::trim_start(line), "date:"); });
}

bool is_darcs_diff_block(const VcsText& in) {
  if (has_marker(in, {"darcs diff"})) return true;
  return two_part(
      in.text(), [](std::string_view line) { return ut::trim_start(line).starts_with("--- "); },
      [](std::string_view line) { return ut::trim_start(line).starts_with("+++ "); });
}

bool is_darcs_status_block(const VcsText& in) {
  // Blocks from darcs log or changes are ruled out before the loose one-letter prefix test, which
  // many ordinary lines would pass.
  if (in.command_is("darcs", "log") || in.command_is("darcs", "changes")) return false;
  return has_marker(in, {"darcs whatsnew"}) || has_prefixed_lines(in.text(), DARCS_STATUS_PREFIXES, 1);
}

}  // namespace mossglint::plugins::vcs_plugin
