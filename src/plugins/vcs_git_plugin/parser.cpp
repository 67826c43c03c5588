/*
 * Turns the captured text of git commands into lists of VcsRecord, with one parser per command,
 * each handing its records to vcs_kit::to_doc_if_any. Most parsers walk the trimmed non-blank
 * lines and map each line to a record. Patch-aware parsers also route the lines of an open hunk
 * straight to a body callback. Two small state holders carry facts across lines for status and
 * stash: FailureNotes keeps error listings, and UpstreamNotes folds upstream notes into the
 * preceding branch record. Log, show and blame make a first pass that collects hash candidates, so
 * each hash is shortened against all of the output. The stash parser sends the lines it does not
 * recognise through the status parser and appends those records last.
 */
#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/types.h"
#include "plugins/vcs_kit/annotate_lines.h"
#include "plugins/vcs_kit/hunk_body.h"
#include "plugins/vcs_kit/status_columns.h"

namespace mossglint::plugins::vcs_git_plugin {

namespace u = core::utils;
using vcs_kit::RecordKind;
using vcs_kit::HunkBody;

namespace {

using Records = std::vector<VcsRecord>;

// ASCII case-insensitive prefix test; the parsers use it to drop the echoed command line whatever
// its case, so "Git Log" counts as "git log".
bool lower_starts(std::string_view t, std::string_view prefix) { return u::starts_with_ignore_ascii_case(t, prefix); }

// Hex digits only (the empty text included).
bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), vcs_kit::is_hex_digit); }

// Drops prefix.size() characters without checking that the prefix is there; every caller tests
// starts_with (or an equivalent) first.
std::string_view after(std::string_view t, std::string_view prefix) { return t.substr(prefix.size()); }

// Text up to the first space (all of it when there is none).
std::string_view first_word(std::string_view s) { return s.substr(0, s.find(' ')); }

// Case-sensitive and needs no space after the marker, so "fatal:x" and "CONFLICT (content): ..."
// both count; normalize_error_line only rewrites the "fatal: " and "error: " forms that have the
// space.
bool is_error_start(std::string_view t) {
  return t.starts_with("fatal:") || t.starts_with("error:") || t.starts_with("CONFLICT");
}

// A hash found among the collected candidates gets its unique prefix from the map; any other hash
// falls back to u::truncate_utf8(h, 10).
std::string short_hash(const std::unordered_map<std::string, std::string>& shorts, std::string_view h) {
  auto it = shorts.find(std::string(h));
  if (it != shorts.end()) return it->second;
  return std::string(u::truncate_utf8(h, 10));
}

// Runs f once per line as split by u::for_each_line_crlf, skipping lines that are blank after
// trimming; f gets the trimmed text first and the line as read second.
template <typename F>
void each_trimmed(std::string_view text, F&& f) {
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (!t.empty()) f(t, line);
  });
}

// Walks every line: a line of the open hunk goes to `body` exactly as written (line end removed; blank context
// and trailing white space are content), any other non-blank line to `f` (trimmed, and as written).
template <typename B, typename F>
void each_line_with_hunk(std::string_view text, HunkBody& hunk, B&& body, F&& f) {
  // The trailing '\r' characters come off before hunk.take, so a CRLF body line compares like an
  // LF one. A line the hunk takes goes only to body, so text such as "-- x" or " diff --git"
  // inside a hunk never reaches f's rules.
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view as_written = line;
    while (as_written.ends_with('\r')) as_written.remove_suffix(1);
    if (hunk.take(as_written)) return body(as_written);
    std::string_view t = u::trim(line);
    if (!t.empty()) f(t, line);
  });
}

// The lines of a failure inside other output: "fatal:", "error:" and "CONFLICT" lines, the indented lines after
// an error that ends with ":" (the files it names, kept as written), and the note that the command stopped.
class FailureNotes {
 public:
  // Whether `t` (the trimmed `line`) is such a line; it is then in `out`.
  bool keep(std::string_view t, std::string_view line, Records& out) {
    // While an error listing is open, each indented line is one of its files: trailing blanks are
    // trimmed but the leading tab or space stays. The first line that is not indented ends the
    // listing.
    if (listing_ && (line.starts_with('\t') || line.starts_with(' '))) {
      out.push_back(VcsRecord::line(std::string(u::trim_end(line))));
      return true;
    }
    // Cleared before the error test, so each new error decides afresh whether a listing follows
    // it.
    listing_ = false;
    if (is_error_start(t)) {
      // Only an error ending in ':' opens a listing, as in "error: Your local changes to the
      // following files would be overwritten by merge:" followed by tab-indented paths.
      listing_ = t.ends_with(':');
      out.push_back(VcsRecord::line(normalize_error_line(t)));
      return true;
    }
    // Matches "Aborting" alone or followed by a space, but not a longer word that only starts with
    // it.
    if (t == "Aborting" || t.starts_with("Aborting ")) {
      out.push_back(VcsRecord::line(std::string(t)));
      return true;
    }
    return false;
  }

 private:
  // True from an error line ending in ':' until the first line that is not indented.
  bool listing_ = false;
};

// What the long status says of the upstream, written onto the branch record as the short form writes it:
// "Your branch is ahead of 'origin/main' by 1 commit." gives "BR:main...origin/main [ahead 1]"; so do the
// up-to-date, behind, diverged (two lines) and gone notes. Without a branch record the note stays as written.
class UpstreamNotes {
 public:
  // Whether `t` is such a note (or the second line of a divergence); `out` then has what it says.
  bool keep(std::string_view t, Records& out) {
    // A non-empty diverged_ means the previous line was "Your branch and '...' have diverged,", so
    // this line is tested as its second half.
    if (!diverged_.empty()) {
      // "and have 1 and 2 different commits each, respectively."
      std::vector<std::string_view> w = u::split_white_space(t);
      // Example: "and have 1 and 2 different commits each, respectively." splits into and, have,
      // 1, and, 2, ..., which with diverged_ "origin/main" gives the suffix "...origin/main [ahead
      // 1, behind 2]".
      if (w.size() >= 5 && w[0] == "and" && w[1] == "have" && w[3] == "and" && u::is_ascii_digits(w[2]) &&
          u::is_ascii_digits(w[4])) {
        const std::string suffix = "..." + diverged_ + " [ahead " + std::string(w[2]) + ", behind " +
                                   std::string(w[4]) + "]";
        // Without a branch record to amend, both divergence lines are written as read, in their
        // original order.
        if (!amend(out, suffix)) {
          out.push_back(VcsRecord::line(std::move(first_line_)));
          out.push_back(VcsRecord::line(std::string(t)));
        }
        diverged_.clear();
        return true;
      }
      // The awaited second line did not come: the held first line is written, and the current line
      // goes on to the ordinary tests below.
      finish(out);
    }
    if (!t.starts_with("Your branch ")) return false;
    const std::string_view rest = after(t, "Your branch ");
    std::string_view upstream;
    std::string suffix;
    // Example: rest "is up to date with 'origin/main'." yields upstream "origin/main" and the
    // suffix "...origin/main", with no counts.
    if (quoted_after(rest, "is up to date with '", upstream) && rest.ends_with("'.")) {
      suffix = "..." + std::string(upstream);
    } else if (quoted_after(rest, "is based on '", upstream) && rest.ends_with("but the upstream is gone.")) {
      suffix = "..." + std::string(upstream) + " [gone]";
    } else if (quoted_after(rest, "and '", upstream) && rest.ends_with("have diverged,")) {
      diverged_ = std::string(upstream);
      first_line_ = std::string(t);
      return true;
    } else {
      // "is ahead of 'origin/main' by 3 commits." / "is behind 'origin/main' by 1 commit, and can be ..."
      static constexpr std::pair<std::string_view, std::string_view> WAYS[] = {{"is ahead of '", "ahead"},
                                                                               {"is behind '", "behind"}};
      for (auto [prefix, way] : WAYS) {
        if (!quoted_after(rest, prefix, upstream)) continue;
        // The offset upstream.data() + upstream.size() + 1 - rest.data() points just past the
        // closing quote. For "is ahead of 'origin/main' by 3 commits." that is 13 + 11 + 1 = 25,
        // so w is by, 3, commits. and the suffix is "...origin/main [ahead 3]".
        std::vector<std::string_view> w =
            u::split_white_space(rest.substr(upstream.data() + upstream.size() + 1 - rest.data()));
        if (w.size() >= 2 && w[0] == "by" && u::is_ascii_digits(w[1]))
          suffix = "..." + std::string(upstream) + " [" + std::string(way) + " " + std::string(w[1]) + "]";
        // The first matching prefix ends the search even when its count does not parse; the suffix
        // then stays empty and the line is not consumed.
        break;
      }
      if (suffix.empty()) return false;
    }
    // The line is consumed either way: folded into the branch record, or written as read when
    // there is none.
    if (!amend(out, suffix)) out.push_back(VcsRecord::line(std::string(t)));
    return true;
  }
  // A divergence whose second line never came stays as written.
  void finish(Records& out) {
    // Called once the walk is over (GitStatusParser::parse does so) so that a divergence held on
    // the last line is not lost.
    if (diverged_.empty()) return;
    out.push_back(VcsRecord::line(std::move(first_line_)));
    diverged_.clear();
  }

 private:
  // The text up to the next "'" when `s` starts with `prefix` (which ends with the opening quote).
  static bool quoted_after(std::string_view s, std::string_view prefix, std::string_view& quoted) {
    // The prefix must end with the opening quote. An empty name ("''") or a missing closing quote
    // gives false, leaving `quoted` as it was.
    if (!s.starts_with(prefix)) return false;
    const std::string_view r = s.substr(prefix.size());
    const size_t close = r.find('\'');
    if (close == std::string_view::npos || close == 0) return false;
    quoted = r.substr(0, close);
    return true;
  }
  // The upstream onto the branch record just written; false when there is none.
  static bool amend(Records& out, const std::string& suffix) {
    // Refuses when the last record is not a branch, or when the branch already has "...", so an
    // upstream is never appended twice, for example after a porcelain v2 "# branch.upstream".
    if (out.empty() || out.back().kind != RecordKind::Branch || out.back().a.find("...") != std::string::npos)
      return false;
    out.back().a += suffix;
    return true;
  }

  // diverged_ is the upstream of a pending divergence and first_line_ is its first line as read;
  // the two are filled and cleared together.
  std::string diverged_, first_line_;
};

// Porcelain v2 headers: "# branch.oid" (the commit), "# branch.head", "# branch.upstream" and "# branch.ab +1
// -2" (ahead and behind) make one branch record in the short form's words; any other header stays.
void porcelain_v2_header(std::string_view t, Records& out) {
  // A key matches only when a space follows it, so "# branch.oidx" is no "# branch.oid". The value
  // is trimmed.
  auto value = [&](std::string_view key) -> std::optional<std::string_view> {
    if (!t.starts_with(key) || t.size() <= key.size() || t[key.size()] != ' ') return std::nullopt;
    return u::trim(t.substr(key.size() + 1));
  };
  // Read before anything is pushed. The upstream and ab headers only amend a branch record that is
  // last in `out`, as after "# branch.head".
  const bool branch = !out.empty() && out.back().kind == RecordKind::Branch;
  if (auto oid = value("# branch.oid")) return out.push_back(VcsRecord::of(RecordKind::Hash, std::string(*oid)));
  if (auto head = value("# branch.head")) return out.push_back(VcsRecord::of(RecordKind::Branch, std::string(*head)));
  // Example: "# branch.upstream origin/main" after the branch record "main" makes it
  // "main...origin/main".
  if (auto up = value("# branch.upstream"); up && branch) return void(out.back().a += "..." + std::string(*up));
  if (auto ab = value("# branch.ab"); ab && branch) {
    std::vector<std::string_view> w = u::split_white_space(*ab);
    if (w.size() == 2 && w[0].starts_with('+') && w[1].starts_with('-') && u::is_ascii_digits(w[0].substr(1)) &&
        u::is_ascii_digits(w[1].substr(1))) {
      std::string counts;
      // "+1 -2" gives " [ahead 1, behind 2]", "+0 -3" gives " [behind 3]", and "+0 -0" adds
      // nothing, the short form's way of showing an upstream in step.
      if (w[0] != "+0") counts = "ahead " + std::string(w[0].substr(1));
      if (w[1] != "-0") counts += (counts.empty() ? "behind " : ", behind ") + std::string(w[1].substr(1));
      if (!counts.empty()) out.back().a += " [" + counts + "]";
      return;
    }
  }
  // Reached by any other header, by a malformed "# branch.ab", and by an upstream or ab header
  // with no branch record before it.
  out.push_back(VcsRecord::line(std::string(t)));
}

}  // namespace

// --- Line helpers ---

bool looks_like_vcs_path(std::string_view token) {
  // Any slash or backslash makes a path; otherwise only the case-insensitive endings .rs, .md and
  // .txt do, so "README" or "Makefile" alone is not taken for one.
  if (token.empty()) return false;
  if (token.find_first_of("/\\") != std::string_view::npos) return true;
  std::string lower = u::to_ascii_lower(token);
  return lower.ends_with(".rs") || lower.ends_with(".md") || lower.ends_with(".txt");
}

// The "(use \"git" form matches only a trimmed line, because the note git writes is indented.
bool is_git_hint_line(std::string_view line) { return line.starts_with("hint: ") || line.starts_with("(use \"git"); }

// Progress and totals of a transfer, matched by prefix only, so "Total 3 (delta 1)" and "remote:
// Total ..." both count.
bool is_git_transfer_noise(std::string_view line) {
  static constexpr std::string_view PREFIXES[] = {
      "Counting objects:", "Compressing objects:", "Receiving objects:", "Resolving deltas:", "Writing objects:",
      "Total ",            "remote: Counting",     "remote: Compressing", "remote: Total"};
  for (std::string_view p : PREFIXES)
    if (line.starts_with(p)) return true;
  return false;
}

// Tried in order: git's own short-status columns, then two status characters and a blank at fixed
// positions, and finally a one-letter code before something that looks like a path.
std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line) {
  // Two columns as git writes them ("XY path"): the index and the work tree are different facts, so the code
  // keeps both ("M" staged, ".M" not staged, "MM" both); an untracked or ignored file is one fact ("?", "!").
  // The path is taken as written.
  if (auto columns = vcs_kit::read_status_columns(vcs_kit::ColumnLayout::GitShort, line)) {
    std::string code = std::move(columns->code);
    if (code == "??" || code == "!!") code.resize(1);
    return std::pair{std::move(code), std::string(u::trim(columns->rest))};
  }
  // Two columns that are no status code git writes (" ! [rejected]  main -> main" of a push): the letter and
  // the rest as written, as ever.
  auto status_char = [](char c) { return std::string_view(" MTADRCU?!").find(c) != std::string_view::npos; };
  // Example: " ! [rejected]  main -> main" has ' ', '!', ' ' at positions 0 to 2. It gives the
  // code "!" (the work-tree letter, since the index column is blank) and the rest "[rejected]
  // main -> main".
  if (line.size() >= 4 && line[2] == ' ' && status_char(line[0]) && status_char(line[1]) &&
      !(line[0] == ' ' && line[1] == ' ')) {
    if (std::string_view path = u::trim(line.substr(3)); !path.empty())
      return std::pair{std::string(1, line[0] == ' ' ? line[1] : line[0]), std::string(path)};
  }
  // The last fallbacks work on the trimmed text and need looks_like_vcs_path. "D  docs/x.md" gives
  // "D" and "docs/x.md", while "M  notes" gives nothing; only the first letter is kept.
  std::string_view t = u::trim(line);
  if (t.size() < 3) return std::nullopt;
  if (t.size() >= 4 && t[2] == ' ') {
    std::string_view path = u::trim(t.substr(3));
    if (looks_like_vcs_path(path)) return std::pair{std::string(1, t[0]), std::string(path)};
  }
  if (t[1] == ' ') {
    std::string_view path = u::trim(t.substr(2));
    if (looks_like_vcs_path(path)) return std::pair{std::string(1, t[0]), std::string(path)};
  }
  return std::nullopt;
}

std::string normalize_error_line(std::string_view t) {
  // Needs the blank after the colon: "fatal: not a git repository" becomes "!fatal:not a git
  // repository", while "fatal:x" is returned unchanged.
  if (t.starts_with("fatal: ")) return "!fatal:" + std::string(after(t, "fatal: "));
  if (t.starts_with("error: ")) return "!error:" + std::string(after(t, "error: "));
  // A conflict keeps its words: its kind ("content", "modify/delete", "rename/rename") and what git says of
  // the paths ("deleted in HEAD and modified in side") are the conflict.
  if (t.starts_with("CONFLICT")) return "!CONFLICT:" + std::string(u::trim(after(t, "CONFLICT")));
  return std::string(t);
}

bool is_git_summary_line(std::string_view line) {
  // True only when a digit run opens the trimmed line and " file changed" or " files changed"
  // follows it directly, as in "3 files changed, 10 insertions(+)"; a line with no leading number
  // fails.
  std::string_view t = u::trim(line);
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::string_view rest = t.substr(digits);
  return rest.starts_with(" file changed") || rest.starts_with(" files changed");
}

std::string compact_git_summary_line(std::string_view line) {
  // Each rule replaces every non-overlapping hit, left to right, before the next rule runs: " 3
  // files changed, 10 insertions(+), 2 deletions(-)" becomes "3 files, 10 ins, 2 del".
  std::string s(line);
  static constexpr std::pair<std::string_view, std::string_view> RULES[] = {
      {" files changed", " files"}, {" file changed", " file"}, {" insertions(+)", " ins"},
      {" insertion(+)", " ins"},     {" deletions(-)", " del"},  {" deletion(-)", " del"}};
  for (auto [from, to] : RULES) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      out.append(s, pos, hit - pos);
      out += to;
    }
    out.append(s, pos);
    s = std::move(out);
  }
  return std::string(u::trim(s));
}

// A diffstat line such as "src/a.rs | 3 ++-" keeps its words, graph and counts; only the outer
// blanks go.
std::string compact_diff_stat_line(std::string_view line) { return std::string(u::trim(line)); }

std::string compact_git_reflog_line(std::string_view line) {
  // Splits at the first ": ", which in reflog output follows the selector. "abc1234 HEAD@{0}:
  // checkout: moving from main to feature" becomes "abc1234 HEAD@{0}: co:main->feature", and any
  // other action stays as trimmed.
  std::string_view t = u::trim(line);
  size_t colon = t.find(": ");
  if (colon == std::string_view::npos) return std::string(t);
  std::string_view a = t.substr(colon + 2);
  constexpr std::string_view MOVING = "checkout: moving from ";
  if (a.starts_with(MOVING)) {
    std::string_view rest = after(a, MOVING);
    size_t to = rest.find(" to ");
    if (to != std::string_view::npos)
      return std::string(t.substr(0, colon)) + ": co:" + std::string(u::trim(rest.substr(0, to))) + "->" +
             std::string(u::trim(rest.substr(to + 4)));
  }
  return std::string(t);
}

std::vector<std::string> collect_git_log_hash_candidates(std::string_view text) {
  // "--oneline" anywhere in the text, the echoed command included, switches on oneline mode, and
  // in that mode any first word of six or more characters is taken, hex or not.
  bool oneline = u::contains_ignore_ascii_case(text, "--oneline");
  std::vector<std::string> out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // A "commit " line gives its first word when it has at least six characters, whatever else the
    // line holds.
    if (t.starts_with("commit ")) {
      std::string_view w = first_word(after(t, "commit "));
      if (w.size() >= 6) out.emplace_back(w);
      return;
    }
    size_t sp = t.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view w = t.substr(0, sp), a = t.substr(sp + 1);
    if (w.size() < 6) return;
    // Other lines give their first word when the rest is a reflog selector, when the word is all
    // hex, or when the text is in oneline mode.
    if (a.starts_with("HEAD@{") || all_hex(w) || oneline) out.emplace_back(w);
  });
  return out;
}

std::unordered_map<std::string, std::string> build_shortest_unique_prefix_map(
    const std::vector<std::string>& candidates) {
  // The views point into `candidates`, which the caller keeps alive for the call; sorting and
  // unique leave one entry per distinct hash.
  std::vector<std::string_view> sorted(candidates.begin(), candidates.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  auto common = [](std::string_view a, std::string_view b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
  };
  std::unordered_map<std::string, std::string> out;
  out.reserve(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::string_view s = sorted[i];
    size_t d = s.size();
    // The longest prefix shared with any other candidate is shared with a sorted neighbour.
    size_t shared = 0;
    if (i > 0) shared = std::max(shared, common(s, sorted[i - 1]));
    if (i + 1 < sorted.size()) shared = std::max(shared, common(s, sorted[i + 1]));
    // The length is at least shared + 1 and at least 10, capped at the hash's own length. For
    // "abcdef1234567890" and "abcdef1234599999" the two share 11 characters, so each gets 12:
    // "abcdef123456" and "abcdef123459". A lone 40-character hash gets 10, and a 6-character one
    // stays whole.
    size_t len = std::min(d, std::max(std::min<size_t>(d, 7), shared + 1));
    len = std::max(len, std::min<size_t>(d, 10));
    out.emplace(std::string(s), std::string(s.substr(0, len)));
  }
  return out;
}

// --- Status, reset, clean ---

std::optional<VcsDocument> GitStatusParser::parse(std::string_view text) const {
  // The long form's last heading, which decides how a bare file line is coded. The headings
  // themselves write nothing.
  enum class Section { None, Staged, Unstaged, Untracked, Ignored, Unmerged } section = Section::None;
  Records out;
  FailureNotes failure;
  UpstreamNotes upstream;
  each_trimmed(text, [&](std::string_view t, std::string_view line) {
    // Status shown after a failed command (stash pop, merge): its errors stay.
    if (failure.keep(t, line, out)) return;
    // Upstream notes come after "On branch ..." and amend the branch record pushed below, so they
    // must be tested on every line, before the heading rules.
    if (upstream.keep(t, out)) return;
    if (t.size() >= 10 && t.starts_with("On branch ")) {
      out.push_back(VcsRecord::of(RecordKind::Branch, std::string(u::trim(after(t, "On branch ")))));
      return;
    }
    // A detached head has no branch name to record, so its line is kept as written.
    if (t.starts_with("HEAD detached ")) return out.push_back(VcsRecord::line(std::string(t)));
    // Short-form header. A lone "ahead N" or "behind N" becomes "AHEAD:N" or "BEHIND:N", and is
    // dropped when N does not parse as a u32; any other non-empty header is the branch record.
    if (t.starts_with("## ")) {
      std::string_view rest = after(t, "## ");
      auto number = [&](std::string_view prefix, std::string_view label) {
        if (std::optional<uint32_t> n = u::parse_u32(u::trim(rest.substr(prefix.size()))))
          out.push_back(VcsRecord::line(std::string(label) + std::to_string(*n)));
      };
      if (rest.starts_with("ahead ")) {
        number("ahead ", "AHEAD:");
      } else if (rest.size() >= 7 && rest.starts_with("behind ")) {
        number("behind ", "BEHIND:");
      } else if (!u::trim(rest).empty()) {
        // The branch with its upstream and how far apart they are ("main...origin/main [ahead 1, behind 2]").
        out.push_back(VcsRecord::of(RecordKind::Branch, std::string(u::trim(rest))));
      }
      return;
    }
    // Porcelain v2 headers; porcelain_v2_header keeps or folds each one.
    if (t.starts_with("# ")) return porcelain_v2_header(t, out);
    if (t == "Changes to be committed:") return void(section = Section::Staged);
    if (t == "Changes not staged for commit:") return void(section = Section::Unstaged);
    if (t == "Untracked files:") return void(section = Section::Untracked);
    if (t == "Ignored files:") return void(section = Section::Ignored);
    if (t == "Unmerged paths:") return void(section = Section::Unmerged);
    if (t.starts_with("(use \"")) return;
    // The closing notes end the last section: what follows them is no file of it.
    if (t.starts_with("no changes added to commit") || t.starts_with("nothing ")) return void(section = Section::None);
    // A stash pop or apply that stopped keeps its entry: a note, not an untracked file.
    if (t.starts_with("The stash entry is kept")) return out.push_back(VcsRecord::line(std::string(t)));
    // A change is staged or not: its letter stands in the index column ("M") or the work-tree column (".M"),
    // as in the short form.
    static constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
        {"modified:", "M"}, {"new file:", "A"}, {"deleted:", "D"},
        {"renamed:", "R"},  {"copied:", "C"},   {"typechange:", "T"}};
    // Matched before the section switch, in any section. In "Changes not staged for commit:"
    // "modified: a.txt" becomes ".M a.txt"; elsewhere it becomes "M a.txt".
    for (auto [label, code] : LABELS)
      if (t.starts_with(label)) {
        std::string column = section == Section::Unstaged ? "." + std::string(code) : std::string(code);
        out.push_back(VcsRecord::status(std::move(column), std::string(u::trim(after(t, label)))));
        return;
      }
    // The confirmation of a stash drop is kept raw, with the entry it names.
    if (t.starts_with("Dropped ") && t.find("refs/stash@{") != std::string_view::npos) {
      out.push_back(VcsRecord::raw(std::string(t)));
      return;
    }
    switch (section) {
      // An ignored file is coded "I" here, not "!" as in parse_simple_status_path.
      case Section::Ignored: out.push_back(VcsRecord::status("I", std::string(t))); return;
      case Section::Untracked: out.push_back(VcsRecord::status("?", std::string(t))); return;
      case Section::Unmerged: {
        // The long form's words mapped to the short form's two-letter codes. A line in this
        // section that matches none of them is dropped.
        static constexpr std::pair<std::string_view, std::string_view> UNMERGED[] = {
            {"both modified:", "UU"},  {"added by us:", "AU"},     {"added by them:", "UA"},
            {"deleted by us:", "DU"},  {"deleted by them:", "UD"}, {"both added:", "AA"},
            {"both deleted:", "DD"}};
        for (auto [label, code] : UNMERGED)
          if (t.starts_with(label)) {
            out.push_back(VcsRecord::status(std::string(code), std::string(u::trim(after(t, label)))));
            return;
          }
        return;
      }
      case Section::Staged:
      case Section::Unstaged:
        // A "both modified:" line that turns up under a staged or unstaged heading is coded "M",
        // not "UU".
        if (t.size() > 13 && t.starts_with("both modified:")) {
          out.push_back(VcsRecord::status("M", std::string(u::trim(after(t, "both modified:")))));
          return;
        }
        // Lines of these sections that are not labelled may still be short-form entries.
        [[fallthrough]];
      case Section::None:
        // The line as read, with only its end trimmed, because the leading blank is the index
        // column of "XY path".
        if (auto pair = parse_simple_status_path(u::trim_end(line)))
          out.push_back(VcsRecord::status(std::move(pair->first), std::move(pair->second)));
        return;
    }
  });
  upstream.finish(out);
  // Every record the walk produced goes to the document, errors and notes in their place among the
  // files.
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitResetParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view line) {
    // The echo and the heading before the list of unstaged paths carry nothing of their own.
    if (t.starts_with("git reset") || t.starts_with("Unstaged changes after reset:")) return;
    if (t.starts_with("Commit '")) {
      std::string_view rest = after(t, "Commit '");
      // "Commit 'abc123' ..." records the text up to the next quote, or everything after the
      // opening quote when there is no closing one.
      out.push_back(VcsRecord::of(RecordKind::Hash, std::string(rest.substr(0, rest.find('\'')))));
      return;
    }
    // Each path line is tried as a status entry with its columns intact; anything else is kept
    // raw.
    if (auto pair = parse_simple_status_path(u::trim_end(line)))
      out.push_back(VcsRecord::status(std::move(pair->first), std::move(pair->second)));
    else
      out.push_back(VcsRecord::raw(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitCleanParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // The echo, hints and the dry-run footer are dropped; "Removing x" becomes "D x", "Would
    // remove x" becomes "? x", and other lines stay as they are.
    if (lower_starts(t, "git clean") || is_git_hint_line(t) || t.starts_with("Dry run complete")) return;
    if (t.starts_with("Removing "))
      out.push_back(VcsRecord::line("D " + std::string(u::trim(after(t, "Removing ")))));
    else if (t.starts_with("Would remove "))
      out.push_back(VcsRecord::line("? " + std::string(u::trim(after(t, "Would remove ")))));
    else
      out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- Log, show ---

namespace {

bool is_patch_header(std::string_view c) {
  // File headers of a patch. Any line starting with '+' or '-' also counts, whatever follows, so
  // the log parser drops such a line when it reaches that test.
  static constexpr std::string_view PREFIXES[] = {
      "diff --git ",       "--- ",        "+++ ",      "@@ ",       "index ",   "new file mode", "deleted file mode",
      "similarity index", "rename from", "rename to", "copy from", "copy to", "old mode",      "new mode"};
  for (std::string_view p : PREFIXES)
    if (c.starts_with(p)) return true;
  return c.starts_with('+') || c.starts_with('-');
}

std::string compact_decoration(std::string_view text) {
  // "(HEAD -> main, origin/main, tag: v1)" becomes "[HEAD -> main, o/main, t:v1]"; the
  // replacements apply anywhere in the text.
  std::string s(text);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      out.append(s, pos, hit - pos);
      out += to;
    }
    out.append(s, pos);
    s = std::move(out);
  };
  replace_all("origin/", "o/");
  replace_all("tag: ", "t:");
  std::replace(s.begin(), s.end(), '(', '[');
  std::replace(s.begin(), s.end(), ')', ']');
  return s;
}

// The graph columns of a --graph line, however many: each column is two bytes, a mark ("*", "|", "/", "\\",
// "_", a blank, or the "-" and "." of an octopus merge's "*---.") and what joins it to the next (a blank, "_", "/", "\\",
// "|", "-" or "."). "* | commit x" and "| * 3dc8b69 Side" both give their content; "** x" and "- item" are no
// graph.
std::string_view strip_git_graph_prefix(std::string_view t) {
  // '-' and '.' count as marks only when the previous join was '-'. So "*---." is read two bytes
  // at a time, while "- item" stops at once because nothing joins to it.
  auto mark = [](char c, char joined_by) {
    return std::string_view("*|/\\_ ").find(c) != std::string_view::npos || ((c == '-' || c == '.') && joined_by == '-');
  };
  auto join = [](char c) { return std::string_view(" _/\\|-.").find(c) != std::string_view::npos; };
  size_t i = 0;
  char joined_by = 0;
  // A mark needs a joining character after it, unless it is the last byte. "* | commit x" stops at
  // 'c' after two columns, and "** x" stops at 0 because '*' is no join.
  while (i < t.size() && mark(t[i], joined_by) && (i + 1 == t.size() || join(t[i + 1]))) {
    joined_by = i + 1 < t.size() ? t[i + 1] : 0;
    i += 2;
  }
  // A lone trailing mark moves i one past the end, hence the clamp.
  return t.substr(std::min(i, t.size()));
}

// The full-layout commit waiting for its end. author and date hold their "Author:" and "Date:"
// lines as read, and flush_commit hands them to the vcs_kit helpers.
struct PendingCommit {
  std::string hash, author, date, message, merge, decoration;
  Records attached;  // stat, summary and reflog lines of this commit, written after its line
};

void flush_commit(Records& out, PendingCommit& p, const std::unordered_map<std::string, std::string>& shorts) {
  // Empty hash means nothing is pending. attached only grows while a hash is set (see the parser's
  // emit), so returning here drops no attached line.
  if (p.hash.empty()) return;
  // The commit becomes one line: short hash, "@author", date, decoration, "merge=a+b" and message,
  // each part only when non-empty.
  std::string line = short_hash(shorts, p.hash);
  auto part = [&](std::string_view s) {
    if (s.empty()) return;
    line += ' ';
    line += s;
  };
  std::string author = p.author.empty() ? std::string() : "@" + vcs_kit::extract_author_local(p.author);
  part(author);
  if (!p.date.empty()) part(vcs_kit::normalize_git_datetime(p.date));
  part(p.decoration);
  if (!p.merge.empty()) part("merge=" + p.merge);
  part(p.message);
  out.push_back(VcsRecord::line(std::move(line)));
  for (VcsRecord& r : p.attached) out.push_back(std::move(r));
  // The reset makes sure nothing of this commit leaks into the next one.
  p = PendingCommit{};
}

void flush_git_shortlog_bucket(Records& out, std::string& header, std::vector<std::string>& subjects) {
  // Writes "Name(2): Fix a | Add b"; a header with no subjects is written alone. Both buffers are
  // cleared for the next author.
  if (header.empty()) return;
  std::string line = header;
  for (size_t i = 0; i < subjects.size(); ++i) {
    line += i == 0 ? " " : " | ";
    line += subjects[i];
  }
  out.push_back(VcsRecord::line(std::move(line)));
  header.clear();
  subjects.clear();
}

// "Jane Doe (2):" -> "Jane Doe(2):"; none when the line is no shortlog author header.
std::optional<std::string> shortlog_header(std::string_view c) {
  // "Jane Doe (2):" has its '(' at 9, so the count is c.substr(10, 13 - 2 - 9 - 1), which is "2".
  // The last '(' is used, so a name may hold parentheses, and an empty count still passes.
  if (c.size() < 2 || !c.ends_with("):")) return std::nullopt;
  size_t open = c.rfind('(');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  std::string_view name = u::trim(c.substr(0, open));
  std::string_view digits = c.substr(open + 1, c.size() - 2 - open - 1);
  if (name.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  return std::string(name) + "(" + std::string(digits) + "):";
}

}  // namespace

std::optional<VcsDocument> GitLogParser::parse(std::string_view text) const {
  // The mode comes from the echoed command on the first non-empty line: shortlog output is grouped
  // by author, and reflog actions are compacted.
  std::string first = u::to_ascii_lower(u::trim(first_non_empty_line(text)));
  const bool shortlog = first.starts_with("git shortlog"), reflog = first.starts_with("git reflog");
  const bool oneline = u::contains_ignore_ascii_case(text, "--oneline");
  // First pass: every hash is shortened against all hashes in the output, not just those seen so
  // far.
  const auto shorts = build_shortest_unique_prefix_map(collect_git_log_hash_candidates(text));
  Records out;
  PendingCommit pending;
  // inside_commit is set by a full-layout "commit " line and blocks the one-line test; in_patch is
  // set by "diff --git" and cleared by the next commit.
  bool inside_commit = false, in_patch = false;
  HunkBody hunk;
  std::string bucket_header;
  std::vector<std::string> bucket_subjects;
  // While a full-layout commit is pending, its own lines wait for it.
  auto emit = [&](std::string s) {
    (pending.hash.empty() ? out : pending.attached).push_back(VcsRecord::line(std::move(s)));
  };
  // A patch body line (log -p) is never a commit, message or summary line.
  each_line_with_hunk(text, hunk, [](std::string_view) {}, [&](std::string_view t, std::string_view as_read) {
    // Hunk bodies go to the no-op body callback, so only headers and other lines reach this one.
    if (lower_starts(t, "git log") || lower_starts(t, "git reflog") || lower_starts(t, "git shortlog")) return;
    // The graph prefix comes off before any test, so "| * commit x" is read as "commit x".
    std::string_view c = u::trim(strip_git_graph_prefix(t));
    if (c.empty()) return;
    // Shortlog: a header starts a new bucket after flushing the last one, lines before any header
    // stay alone, and every other line is a subject of the current bucket.
    if (shortlog) {
      if (std::optional<std::string> header = shortlog_header(c)) {
        flush_git_shortlog_bucket(out, bucket_header, bucket_subjects);
        bucket_header = std::move(*header);
      } else if (bucket_header.empty()) {
        out.push_back(VcsRecord::line(std::string(c)));
      } else {
        bucket_subjects.emplace_back(c);
      }
      return;
    }
    if (c.starts_with("commit ")) {
      flush_commit(out, pending, shorts);
      std::string_view rest = after(c, "commit ");
      // The hash must follow a single blank; "commit  x" leaves the hash empty.
      pending.hash = std::string(rest.starts_with(' ') ? std::string_view() : first_word(rest));
      std::string_view r = u::trim(rest.substr(std::min(rest.size(), pending.hash.size())));
      // The decoration is the span from the first '(' to the last ')' after the hash, as in
      // "commit 3dc8b69e (HEAD -> main)".
      size_t open = r.find('('), close = r.rfind(')');
      if (open != std::string_view::npos && close != std::string_view::npos && open < close)
        pending.decoration = compact_decoration(r.substr(open, close - open + 1));
      inside_commit = true;
      // A new commit ends the previous commit's patch.
      in_patch = false;
      return;
    }
    size_t sp = c.find(' ');
    // A one-line entry needs at least nine characters, a first word of six or more that is all hex
    // (or any word in oneline mode), and no full-layout commit open. It is written at once:
    // "3dc8b69 Fix parser" becomes its short hash and "Fix parser".
    if (c.size() >= 9 && !inside_commit && sp != std::string_view::npos && sp >= 6 &&
        (all_hex(c.substr(0, sp)) || oneline)) {
      flush_commit(out, pending, shorts);
      std::string_view w = c.substr(0, sp);
      auto it = shorts.find(std::string(w));
      out.push_back(VcsRecord::line((it != shorts.end() ? it->second : std::string(w)) + " " +
                                    std::string(u::trim(c.substr(sp + 1)))));
      inside_commit = false;
      return;
    }
    // A reflog line whose second field is a selector: the hash is shortened, and the action is
    // compacted only under "git reflog".
    if (sp != std::string_view::npos && c.substr(sp + 1).starts_with("HEAD@{")) {
      std::string_view a = c.substr(sp + 1);
      emit(short_hash(shorts, c.substr(0, sp)) + " " + (reflog ? compact_git_reflog_line(a) : std::string(a)));
      return;
    }
    if (c.starts_with("HEAD@{")) return emit(reflog ? compact_git_reflog_line(c) : std::string(c));
    if (!inside_commit) {
      // Outside a commit only a failure is worth a line (a log that stopped on a bad revision), or a line of
      // blame output read as a log, which keeps the file's text.
      if (is_error_start(c)) out.push_back(VcsRecord::line(normalize_error_line(c)));
      else if (const std::string_view line = vcs_kit::strip_trailing_cr(as_read);
               const auto text_start = vcs_kit::annotate_text_start(vcs_kit::VcsTool::Git, line))
        out.push_back(VcsRecord::line(vcs_kit::compact_annotate_line(line, *text_start)));
      return;
    }
    // From "diff --git" on, only hunk headers are acted on (they open the hunk so the body
    // bypasses this callback); every other line is dropped.
    if (c.starts_with("diff --git ")) in_patch = true;
    if (vcs_kit::is_hunk_header(c)) return hunk.start(c);
    if (in_patch) return;  // patch headers and anything else of the patch
    if (c.starts_with("Merge: ")) {
      std::string merge(u::trim(after(c, "Merge: ")));
      // "Merge: a1b2 c3d4" is stored as "a1b2+c3d4".
      std::replace(merge.begin(), merge.end(), ' ', '+');
      pending.merge = std::move(merge);
      return;
    }
    if (c.starts_with("Author:")) return void(pending.author = std::string(c));
    if (c.starts_with("Date:")) return void(pending.date = std::string(c));
    // Lines made only of graph characters and blanks carry no content.
    if (c.find_first_not_of(" */\\|") == std::string_view::npos) return;
    // A diffstat line needs " | " and a '+' or '-'; like the summary and reflog lines below, it is
    // attached to the pending commit so it is written after that commit's line.
    if (c.find(" | ") != std::string_view::npos && c.find_first_of("+-") != std::string_view::npos)
      return emit(compact_diff_stat_line(c));
    if (is_git_summary_line(c)) return emit(compact_git_summary_line(c));
    if (c.starts_with("Reflog:")) return emit(reflog ? compact_git_reflog_line(c) : std::string(c));
    // Patch headers that come before any "diff --git" are dropped here, because is_patch_header
    // also matches any '+' or '-' line.
    if (is_patch_header(c)) return;
    // Whatever is left is message text, joined onto one line with single blanks.
    if (!pending.message.empty()) pending.message += ' ';
    pending.message += c;
  });
  // The last pending commit and the last shortlog bucket would otherwise never be written.
  flush_commit(out, pending, shorts);
  flush_git_shortlog_bucket(out, bucket_header, bucket_subjects);
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitShowParser::parse(std::string_view text) const {
  const auto shorts = build_shortest_unique_prefix_map(collect_git_log_hash_candidates(text));
  Records out;
  std::string hash, author, date;
  std::vector<std::string> body;
  HunkBody hunk;
  // Writes "short @author date body" for the current commit, skipping empty parts, and clears all
  // four fields. It does nothing before the first "commit " line.
  auto flush = [&] {
    if (hash.empty()) return;
    std::string joined;
    for (const std::string& b : body) {
      if (!joined.empty()) joined += ' ';
      joined += b;
    }
    std::string line = short_hash(shorts, hash);
    for (std::string_view part : {author.empty() ? std::string() : "@" + author, date, std::string(u::trim(joined))})
      if (!part.empty()) line += " " + std::string(part);
    out.push_back(VcsRecord::line(std::move(line)));
    hash.clear();
    author.clear();
    date.clear();
    body.clear();
  };
  // Patch body lines keep their first column so that context never reads as a change.
  auto body_line = [&](std::string_view as_written) {
    // Hunk records carry the line as written, its leading ' ', '+' or '-' included.
    out.push_back(VcsRecord::of(RecordKind::Hunk, std::string(as_written)));
  };
  each_line_with_hunk(text, hunk, body_line, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git show")) return;
    if (t.starts_with("commit ")) {
      flush();
      std::string_view rest = after(t, "commit ");
      hash = std::string(rest.starts_with(' ') ? std::string_view() : first_word(rest));
      return;
    }
    // Unlike the log parser, author and date are converted as soon as they are read.
    if (t.starts_with("Author:")) return void(author = vcs_kit::extract_author_local(t));
    if (t.starts_with("Date:")) return void(date = vcs_kit::normalize_git_datetime(t));
    if (t.starts_with("diff --git ")) {
      flush();
      if (size_t b = t.find(" b/"); b != std::string_view::npos)
        out.push_back(VcsRecord::line("DIFF://" + std::string(u::trim(t.substr(b + 3)))));
      return;
    }
    if (t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("index ")) return;
    // A hunk header opens the body and is written as its own line. Lines seen before any commit
    // are also written as they are, not folded into a message.
    const bool header = vcs_kit::is_hunk_header(t);
    if (header) hunk.start(t);
    if (hash.empty() || header) return out.push_back(VcsRecord::line(std::string(t)));
    // With a commit open, the remaining lines are its message and join the commit line at the next
    // flush.
    body.emplace_back(t);
  });
  flush();
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- Diff, blame ---

std::optional<VcsDocument> GitDiffParser::parse(std::string_view text) const {
  // Modes come from the echoed first line only: "--name-only" or "--name-status" turns on the
  // name-list rules.
  std::string first = u::to_ascii_lower(u::trim(text.substr(0, text.find('\n'))));
  const bool name_only = first.find("--name-only") != std::string::npos;
  const bool name_mode = name_only || first.find("--name-status") != std::string::npos;
  // Each file gets up to 100 counted lines (hunk headers, "---"/"+++" lines, body and other
  // lines); the rest are dropped and marked once.
  constexpr unsigned BUDGET = 100;
  unsigned count = 0;
  bool truncated = false, in_file = false;
  HunkBody hunk;
  Records out;
  auto counted = [&] {
    // count stops at 101 so it cannot overflow. The 100th counted line still returns true; the
    // 101st sets `truncated` and returns false, as does every later one.
    if (count < BUDGET + 1) ++count;
    if (count > BUDGET) truncated = true;
    return count <= BUDGET;
  };
  // Body lines first: "-- comment", "+x 1 file changed" and " diff --git" inside a hunk are content.
  auto body_line = [&](std::string_view as_written) {
    // Before the first "diff --git" there is no budget, so every body line is kept.
    if (!in_file || counted()) out.push_back(VcsRecord::of(RecordKind::Hunk, std::string(as_written)));
  };
  each_line_with_hunk(text, hunk, body_line, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git diff")) return;
    if (t.starts_with("diff --git ")) {
      // The marker for the previous file is written before the new file's DIFF line, and then the
      // count starts again at zero.
      if (truncated) out.push_back(VcsRecord::line("<TRUNCATED>"));
      if (size_t b = t.find(" b/"); b != std::string_view::npos)
        out.push_back(VcsRecord::line("DIFF://" + std::string(u::trim(t.substr(b + 3)))));
      count = 0;
      truncated = false;
      in_file = true;
      return;
    }
    if (t.starts_with("index ")) return;
    if (name_mode) {
      std::vector<std::string_view> w = u::split_white_space(t);
      // "R100 old.rs new.rs" becomes status "R" with "old.rs -> new.rs", and "M src/a.rs" becomes
      // status "M". A single word is a path only under --name-only. Unmatched lines fall through
      // to the rules below.
      if (w.size() == 3 && w[0].starts_with('R'))
        return out.push_back(VcsRecord::status("R", std::string(w[1]) + " -> " + std::string(w[2])));
      if (w.size() == 2 && w[0].size() == 1 && w[0][0] >= 'A' && w[0][0] <= 'Z')
        return out.push_back(VcsRecord::status(std::string(w[0]), std::string(w[1])));
      if (w.size() == 1 && name_only) return out.push_back(VcsRecord::status(std::nullopt, std::string(t)));
    }
    // Summary and stat lines are never counted against the budget.
    if (is_git_summary_line(t)) return out.push_back(VcsRecord::line(compact_git_summary_line(t)));
    if (t.find(" | ") != std::string_view::npos && t.find_first_of("+-") != std::string_view::npos)
      return out.push_back(VcsRecord::line(std::string(t)));
    if (t.starts_with("Binary files ")) return out.push_back(VcsRecord::line(std::string(t)));
    // The file headers use up budget but are not written, since the DIFF line already names the
    // file.
    if (t.starts_with("--- ") || t.starts_with("+++ ")) return void(counted());
    if (vcs_kit::is_hunk_header(t)) {
      hunk.start(t);
      if (counted()) out.push_back(VcsRecord::line(std::string(t)));
      return;
    }
    // Outside any file, lines are kept uncounted; inside one, they need budget.
    if (!in_file || counted()) out.push_back(VcsRecord::line(std::string(t)));
  });
  // The last file's truncation has no following "diff --git" to mark it, so it is marked here.
  if (truncated) out.push_back(VcsRecord::line("<TRUNCATED>"));
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitBlameParser::parse(std::string_view text) const {
  // First pass: any first word of seven or more characters is a candidate hash, so the prefix map
  // sees all of the output.
  std::vector<std::string> candidates;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git blame")) return;
    size_t sp = t.find(' ');
    if (sp != std::string_view::npos && sp >= 7) candidates.emplace_back(t.substr(0, sp));
  });
  const auto shorts = build_shortest_unique_prefix_map(candidates);
  Records out;
  std::string last_hash, last_author;
  bool have_last = false;
  each_trimmed(text, [&](std::string_view t, std::string_view line) {
    if (lower_starts(t, "git blame")) return;
    size_t sp = t.find(' ');
    std::string_view h = t.substr(0, sp);
    // r is the trimmed text after the hash, which should open with "(" of the annotation.
    std::string_view r = sp == std::string_view::npos ? std::string_view() : u::trim(t.substr(sp + 1));
    line = vcs_kit::strip_trailing_cr(line);
    // The annotation ends at the ")" after the line number (an author's name may hold one too).
    size_t close = r.find(')');
    // The ')' that closes the annotation is taken as the last one before the text start that
    // vcs_kit finds, and is used only when it falls inside r. Otherwise the first ')' in r stays.
    if (const auto start = vcs_kit::annotate_text_start(vcs_kit::VcsTool::Git, line)) {
      const size_t at = line.rfind(')', *start - 1);
      if (at != std::string_view::npos && line.data() + at >= r.data() && line.data() + at < r.data() + r.size())
        close = static_cast<size_t>(line.data() + at - r.data());
    }
    if (sp == std::string_view::npos || !r.starts_with('(') || close == std::string_view::npos)
      return out.push_back(VcsRecord::raw(std::string(t)));
    std::string_view meta = r.substr(1, close - 1);
    // The file's own text as written after the blank that follows ")": its indentation and trailing blanks
    // are content.
    std::string_view code = line.substr(static_cast<size_t>(r.data() + close + 1 - line.data()));
    if (code.starts_with(' ')) code.remove_prefix(1);
    std::vector<std::string_view> m = u::split_white_space(meta);
    // The annotation needs at least four words: author words, date, time, optional zone, line
    // number.
    if (m.size() <= 3) return out.push_back(VcsRecord::raw(std::string(t)));
    size_t k = m.size();
    std::string_view line_no = m[k - 1];
    std::string_view zone = m[k - 2];
    bool has_zone = zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
                    u::is_ascii_digits(zone.substr(1));
    // Example: m = [A, B, D, T, +0100, 12] has k = 6 and a valid zone, so time_i = 3, date_i = 2
    // and the author is "A B". Without a zone, [A, D, T, 7] gives time_i = 2, date_i = 1 and the
    // author "A".
    size_t time_i = has_zone ? k - 3 : k - 2, date_i = time_i - 1;
    std::string author;
    for (size_t i = 0; i < date_i; ++i) {
      if (i) author += ' ';
      author += m[i];
    }
    // The author is cut before its first '@'; an author with none stays whole.
    std::string a = author.substr(0, author.find('@'));
    std::string shown_code = code.empty() ? std::string("<BLANK>") : std::string(code);
    // A line with the same hash and author as the line before shrinks to "^ <line> <code>".
    if (have_last && h == last_hash && a == last_author)
      return out.push_back(VcsRecord::line("^ " + std::string(line_no) + " " + shown_code));
    // A time keeps its zone.
    std::string when = std::string(m[date_i]) + " " + std::string(m[time_i]);
    if (has_zone) when += " " + std::string(zone);
    // The full form: "<short> @<author> <date> <time> [zone] <line> <code>", with "<BLANK>"
    // standing for an empty line of code.
    out.push_back(VcsRecord::line(short_hash(shorts, h) + " @" + a + " " + when + " " + std::string(line_no) + " " +
                                  shown_code));
    last_hash = std::string(h);
    last_author = std::move(a);
    have_last = true;
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- Merge, stash, rebase, revert, cherry-pick, bisect ---

std::optional<VcsDocument> GitMergeParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // Errors are normalized, and an "Auto-merging" line is rebuilt with its path trimmed. Every
    // other line except the echo and hints is kept as written.
    if (lower_starts(t, "git merge") || is_git_hint_line(t)) return;
    if (is_error_start(t)) return out.push_back(VcsRecord::line(normalize_error_line(t)));
    if (t.starts_with("Auto-merging "))
      return out.push_back(VcsRecord::line("Auto-merging " + std::string(u::trim(after(t, "Auto-merging ")))));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitStashParser::parse(std::string_view text) const {
  Records out;
  std::string rest;
  FailureNotes failure;
  each_trimmed(text, [&](std::string_view t, std::string_view line) {
    if (t.starts_with("git stash")) return;
    // A failed pop or apply: its conflicts and errors stay, and so does the note that the entry is kept.
    if (failure.keep(t, line, out)) return;
    if (t.starts_with("The stash entry is kept")) return out.push_back(VcsRecord::line(std::string(t)));
    // The entries of a stash list are what was asked for; the status rules would drop them.
    if (t.starts_with("stash@{")) return out.push_back(VcsRecord::line(std::string(t)));
    if (t.starts_with("Saved working directory and index state"))
      return out.push_back(VcsRecord::of(RecordKind::Message, std::string(t)));
    // Needs only '|' (no surrounding blanks) and a '+' or '-' to count as a diffstat line.
    if (t.find('|') != std::string_view::npos && t.find_first_of("+-") != std::string_view::npos)
      return out.push_back(VcsRecord::line(std::string(t)));
    if (is_git_summary_line(t)) return out.push_back(VcsRecord::line(compact_git_summary_line(t)));
    // Unrecognised lines are gathered as read, with a newline each, for the status parser.
    rest += line;
    rest += '\n';
  });
  // Status records from the gathered lines all come after the stash's own records, not interleaved
  // with them.
  if (std::optional<VcsDocument> status = GitStatusParser{}.parse(rest))
    for (VcsRecord& r : status->records) out.push_back(std::move(r));
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitRebaseParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // Lines starting with '#' are dropped along with the echo and hints.
    if (lower_starts(t, "git rebase") || is_git_hint_line(t) || t.starts_with('#')) return;
    if (is_error_start(t)) return out.push_back(VcsRecord::line(normalize_error_line(t)));
    if (t.starts_with("Applying: "))
      return out.push_back(VcsRecord::line("AP:" + std::string(u::trim(after(t, "Applying: ")))));
    // Any "Successfully rebased ..." line collapses to "OK:rebase", dropping the ref it names.
    if (t.starts_with("Successfully rebased")) return out.push_back(VcsRecord::line("OK:rebase"));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

namespace {

// Every run of 40 hexadecimal digits cut to its first 10.
std::string shorten_full_hashes(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    // Each position is tested for 40 hex digits in a row. In a 41-digit run the first 40 shrink to
    // 10 and the last digit is copied as is.
    if (t.size() - i >= 40 && all_hex(t.substr(i, 40))) {
      out.append(t.substr(i, 10));
      i += 40;
    } else {
      out += t[i++];
    }
  }
  return out;
}

}  // namespace

std::optional<VcsDocument> GitRevertParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git revert") || is_git_hint_line(t)) return;
    // Only "fatal:" and "error:" lines are normalized here; "CONFLICT" lines stay as written.
    if (t.starts_with("fatal:") || t.starts_with("error:"))
      return out.push_back(VcsRecord::line(normalize_error_line(t)));
    // The full hashes in a revert notice shrink to their first 10 digits.
    if (t.starts_with("Reverting commit ") || t.starts_with("Reverted commit "))
      return out.push_back(VcsRecord::line(shorten_full_hashes(t)));
    if (is_git_summary_line(t)) return out.push_back(VcsRecord::line(compact_git_summary_line(t)));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitCherryPickParser::parse(std::string_view text) const {
  Records out;
  bool remote_kept = false;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // Unlike most parsers, this one keeps only the lines it recognises, and drops anything else at
    // the end.
    if (lower_starts(t, "git cherry-pick") || is_git_hint_line(t) || is_git_transfer_noise(t)) return;
    if (is_error_start(t)) return out.push_back(VcsRecord::line(normalize_error_line(t)));
    // Only the first "From " or "To " line is kept, however many transfers the output holds.
    if (!remote_kept && (t.starts_with("From ") || t.starts_with("To "))) {
      remote_kept = true;
      return out.push_back(VcsRecord::line(std::string(t)));
    }
    // Ref updates ("a1b2..c3d4  main -> main") and commit summaries ("[branch abc] msg") are kept
    // as written.
    if ((t.find("..") != std::string_view::npos && t.find(" -> ") != std::string_view::npos) ||
        (t.starts_with('[') && t.find("] ") != std::string_view::npos))
      return out.push_back(VcsRecord::line(std::string(t)));
    if (t.starts_with("Auto-merging "))
      return out.push_back(VcsRecord::line("Auto-merging " + std::string(u::trim(after(t, "Auto-merging ")))));
    if (t.starts_with("Finished one cherry-pick") || t.starts_with("The previous cherry-pick") ||
        t.starts_with("After resolving") || t.starts_with("On branch"))
      out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitBisectParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git bisect") || is_git_hint_line(t)) return;
    if (t.starts_with("Bisecting: ") || t.starts_with("We are now on branch ")) {
      // The name is the text after the first "branch '", cut at any later "branch '", and it must
      // end with a quote. Such a line becomes a branch record without the quote; any other line is
      // kept as written.
      size_t b = t.find("branch '");
      if (b != std::string_view::npos) {
        std::string_view name = t.substr(b + 8);
        name = name.substr(0, name.find("branch '"));
        if (!name.empty() && name.ends_with('\''))
          return out.push_back(VcsRecord::of(RecordKind::Branch, std::string(name.substr(0, name.size() - 1))));
      }
    }
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- Switch, checkout, restore ---

namespace {

std::optional<VcsDocument> parse_branch_change(std::string_view text, std::string_view echo, bool skip_hints) {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // The echoed command and, when skip_hints is set, the hints are dropped. "Switched to branch
    // 'dev'" gives the branch "dev", and a new branch gets a leading '*' ("*dev").
    if (lower_starts(t, echo) || (skip_hints && is_git_hint_line(t))) return;
    auto branch = [&](std::string_view prefix, std::string_view mark) {
      std::string_view name = after(t, prefix);
      if (name.ends_with('\'')) name.remove_suffix(1);
      out.push_back(VcsRecord::of(RecordKind::Branch, std::string(mark) + std::string(name)));
    };
    if (t.starts_with("Switched to branch '")) return branch("Switched to branch '", "");
    if (t.starts_with("Switched to a new branch '")) return branch("Switched to a new branch '", "*");
    // "Previous HEAD position was abc1234 msg" becomes "BR:prev@abc1234", keeping only the first
    // word.
    if (t.starts_with("Previous HEAD position was "))
      return out.push_back(
          VcsRecord::line("BR:prev@" + std::string(first_word(after(t, "Previous HEAD position was ")))));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace

std::optional<VcsDocument> GitSwitchParser::parse(std::string_view text) const {
  // Hints are kept for switch; for checkout they are dropped.
  return parse_branch_change(text, "git switch", false);
}

std::optional<VcsDocument> GitCheckoutParser::parse(std::string_view text) const {
  return parse_branch_change(text, "git checkout", true);
}

std::optional<VcsDocument> GitRestoreParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (t.starts_with("git restore")) return;
    // The two known notes get short labels with their paths trimmed; other lines are kept raw.
    if (t.starts_with("Restored path:"))
      return out.push_back(VcsRecord::line("Restored: " + std::string(u::trim(after(t, "Restored path:")))));
    if (t.starts_with("Discarded changes in"))
      return out.push_back(VcsRecord::line("Discarded: " + std::string(u::trim(after(t, "Discarded changes in")))));
    out.push_back(VcsRecord::raw(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

// --- rm, tag, branch, remote, pull, push, fetch, submodule ---

std::optional<VcsDocument> GitRmParser::parse(std::string_view text) const {
  Records out;
  std::unordered_set<std::string> seen;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git rm") || is_git_hint_line(t)) return;
    std::optional<std::string_view> path;
    // "rm 'a.txt'" and "remove 'a.txt'" need a closing quote; the sizes leave room for it, so "rm
    // ''" gives an empty path.
    if (t.starts_with("rm '") && t.size() >= 5 && t.ends_with('\''))
      path = t.substr(4, t.size() - 5);
    else if (t.starts_with("remove '") && t.size() >= 9 && t.ends_with('\''))
      path = t.substr(8, t.size() - 9);
    else if (t.starts_with("deleted:"))
      path = u::trim(after(t, "deleted:"));
    if (!path) return out.push_back(VcsRecord::line(std::string(t)));
    // Each path is recorded as "D" once, even when several lines name it; lines that name no path
    // are kept as written.
    if (seen.emplace(*path).second) out.push_back(VcsRecord::status("D", std::string(*path)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitTagParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // Only the echo is dropped; every tag line is kept as trimmed.
    if (!lower_starts(t, "git tag")) out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitBranchParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git branch") || is_git_hint_line(t)) return;
    // "*   main" becomes "* main": the current-branch mark keeps a single blank.
    if (t.starts_with("* ")) return out.push_back(VcsRecord::line("* " + std::string(u::trim(after(t, "* ")))));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitRemoteParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git remote")) return;
    std::string joined;
    // Every run of white space collapses to a single blank, so tab-separated name and address
    // columns become one spaced line.
    for (std::string_view w : u::split_white_space(t)) {
      if (!joined.empty()) joined += ' ';
      joined += w;
    }
    out.push_back(VcsRecord::line(std::move(joined)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

namespace {

// Lines that say a transfer failed: kept whatever else a reader drops.
bool is_transfer_failure(std::string_view t) {
  // Matched after trimming, so " ! [rejected] ..." counts. normalize_error_line rewrites only the
  // "fatal: " and "error: " forms; '!' and "remote: error" lines keep their text.
  return t.starts_with('!') || t.starts_with("error:") || t.starts_with("fatal:") || t.starts_with("remote: error");
}

Records parse_git_pull_records(std::string_view text) {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // Pull keeps every line except the echo and transfer progress.
    if (lower_starts(t, "git pull") || is_git_transfer_noise(t)) return;
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return out;
}

Records parse_git_remote_transfer_records(std::string_view text, std::string_view header) {
  Records out;
  bool header_seen = false;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // Any line starting with "git " in any case is taken for an echoed command and dropped.
    if (lower_starts(t, "git ") || is_git_transfer_noise(t)) return;
    if (is_transfer_failure(t)) return out.push_back(VcsRecord::line(normalize_error_line(t)));
    // Only the first header ("To " for push, "From " for fetch) is kept. After it, only failures
    // and lines that hold both ".." and " -> " survive.
    if (!header_seen && t.starts_with(header)) {
      header_seen = true;
      return out.push_back(VcsRecord::line(std::string(t)));
    }
    if (t.find("..") != std::string_view::npos && t.find(" -> ") != std::string_view::npos)
      out.push_back(VcsRecord::line(std::string(t)));
  });
  return out;
}

}  // namespace

std::optional<VcsDocument> GitPullParser::parse(std::string_view text) const {
  return vcs_kit::to_doc_if_any(0, parse_git_pull_records(text));
}

std::optional<VcsDocument> GitPushParser::parse(std::string_view text) const {
  return vcs_kit::to_doc_if_any(0, parse_git_remote_transfer_records(text, "To "));
}

std::optional<VcsDocument> GitFetchParser::parse(std::string_view text) const {
  return vcs_kit::to_doc_if_any(0, parse_git_remote_transfer_records(text, "From "));
}

std::optional<VcsDocument> GitSubmoduleParser::parse(std::string_view text) const {
  Records out;
  unsigned summaries = 0;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git submodule") || is_git_hint_line(t)) return;
    // Each "Submodule " line starts a new group and resets the count of commit lines.
    if (t.starts_with("Submodule ")) {
      summaries = 0;
      constexpr std::string_view PATH = "Submodule path '", MARK = "': checked out '", NAME = "Submodule '";
      if (t.starts_with(PATH)) {
        std::string_view rest = after(t, PATH);
        if (size_t m = rest.find(MARK); m != std::string_view::npos) {
          std::string_view commit = rest.substr(m + MARK.size());
          while (commit.ends_with('\'')) commit.remove_suffix(1);
          // "Submodule path 'lib': checked out 'abc'" becomes "lib @abc".
          return out.push_back(VcsRecord::line(std::string(rest.substr(0, m)) + " @" + std::string(commit)));
        }
      } else if (t.starts_with(NAME)) {
        std::string_view rest = after(t, NAME);
        if (size_t q = rest.find('\''); q != std::string_view::npos) {
          std::string_view tail = u::trim(rest.substr(q));
          while (tail.starts_with('\'')) tail.remove_prefix(1);
          // "Submodule 'lib' (x) registered for path 'lib'" becomes "lib (x) registered for path
          // 'lib'": the name, then the rest without its leading quote.
          return out.push_back(VcsRecord::line(std::string(rest.substr(0, q)) + " " + std::string(tail)));
        }
      }
      return out.push_back(VcsRecord::line(std::string(t)));
    }
    if (t.starts_with('<') || t.starts_with('>')) {
      // Per submodule, the first five '<'/'>' lines are kept and the sixth becomes "<TRUNCATED>";
      // later ones are dropped. The count stops at 7 so it cannot wrap.
      if (summaries < 7) ++summaries;
      if (summaries <= 5) out.push_back(VcsRecord::line(std::string(t)));
      else if (summaries == 6) out.push_back(VcsRecord::line("<TRUNCATED>"));
      return;
    }
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace mossglint::plugins::vcs_git_plugin
