/*
 * Shortens single acknowledgement lines from many version-control tools and hosting clients.
 * compact_common_vcs_ack_line leaves empty lines and echoed tool commands alone. It then tries
 * four rule groups in a fixed order, and the first group that returns a value ends the chain. Most
 * rules build a candidate and pass it through shorter, which keeps the original unless the
 * candidate is strictly shorter. Some rules instead return fixed text, the line itself to stop
 * later rules, or an empty string to drop the line. Within a group the order of checks matters,
 * because an earlier prefix or split takes any line that a later rule would also match.
 */
#include "plugins/vcs_plugin/ack_rules.h"

#include <array>
#include <optional>
#include <utility>

#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace ut = core::utils;

using sv = std::string_view;
// A value ends the chain; none lets the next rule try.
using Out = std::optional<std::string>;

// The UTF-8 byte-order mark, stripped before the first word of a possible echoed command is read.
constexpr sv BOM = "\xEF\xBB\xBF";

// Adds up the part sizes first so the result is allocated once.
std::string cat(std::initializer_list<sv> parts) {
  size_t n = 0;
  for (sv p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (sv p : parts) out += p;
  return out;
}

using vcs_kit::replace_all;

// Pairs are applied in order, each to the result of the one before. That is why " files" must come
// before " file": "3 files" becomes "3f" rather than "3fs".
std::string replace_all(std::string s, std::initializer_list<std::pair<sv, sv>> pairs) {
  for (const auto& [from, to] : pairs)
    if (s.find(from) != std::string::npos) s = replace_all(s, from, to);
  return s;
}

// Cut at the first `sep`.
std::optional<std::pair<sv, sv>> split_at(sv s, sv sep) {
  // Splits at the first occurrence, so later copies of the separator stay in the second half.
  const size_t at = s.find(sep);
  if (at == sv::npos) return std::nullopt;
  return std::pair{s.substr(0, at), s.substr(at + sep.size())};
}

// Removes every trailing copy, so "x''" becomes "x".
sv strip_trailing(sv s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The text between `prefix` and `suffix` when the line is at least `min_len` bytes, starts and ends with them.
std::optional<sv> between(sv line, sv prefix, sv suffix, size_t min_len) {
  // The combined-length check keeps a prefix and suffix from overlapping. min_len sets a further
  // floor. For example, "Committed revision 42." with "Committed revision " and "." gives "42".
  if (line.size() < min_len || line.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!line.starts_with(prefix) || !line.ends_with(suffix)) return std::nullopt;
  return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// Always returns a value, so a matched rule ends the chain even when the line comes back
// unchanged.
Out shorter(sv line, std::string candidate) { return prefer_shorter_line(line, std::move(candidate)); }

// Up to N white-space separated words; how many there are in all is counted up to `count_limit`.
template <size_t N>
size_t leading_words(sv s, std::array<sv, N>& out, size_t count_limit) {
  size_t count = 0, start = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size() && count < count_limit;) {
    size_t len = 1;
    const bool blank = ut::is_white_space(ut::decode_utf8(s, i, &len));
    if (blank && in_word) {
      if (count < N) out[count] = s.substr(start, i - start);
      ++count;
      in_word = false;
    } else if (!blank && !in_word) {
      start = i;
      in_word = true;
    }
    i += len;
  }
  // The last word has no blank after it and is counted here, unless the limit has already been
  // reached.
  if (in_word && count < count_limit) {
    if (count < N) out[count] = s.substr(start);
    ++count;
  }
  return count;
}

// A line whose first command word names a version-control tool, and which the shell-like reader accepts, is
// an echoed command: it stays as written unless its second word ends with ":" (a message such as
// "cvs checkout: Updating src").
bool is_echoed_tool_command(sv line) {
  sv t = line;
  while (t.starts_with(BOM)) t.remove_prefix(BOM.size());
  while (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  t = ut::trim(t);
  std::array<sv, 1> first{};
  // Blank lines are never echoed commands.
  if (leading_words(t, first, 1) == 0) return false;
  std::optional<VcsTool> tool;
  // A first word without quotes is the reader's first word as it stands; most lines are settled here.
  if (first[0].find_first_of("\"'") == sv::npos) {
    tool = vcs_kit::vcs_tool_from_keyword(vcs_kit::normalize_command_keyword(first[0]));
    // Even when the keyword names a tool, the whole line must still be accepted by the shell-like
    // tokenizer. A line with an unbalanced quote, for example, is not taken as an echo.
    if (!tool || !vcs_kit::parse_command_line_tokens(t)) return false;
  } else {
    const auto words = vcs_kit::parse_command_line_tokens(t);
    if (!words || words->empty()) return false;
    tool = vcs_kit::vcs_tool_from_keyword(vcs_kit::normalize_command_keyword(words->front()));
    if (!tool) return false;
  }
  std::array<sv, 2> words{};
  // The second word is read from the original line, not the cleaned one. With two or more words, a
  // second word ending in ":" marks a tool message. So "cvs checkout: Updating src" goes on to the
  // rules and becomes "updating src".
  return !(leading_words(ut::trim_start(line), words, 2) == 2 && words[1].ends_with(':'));
}

// Code-hosting clients, issue and pull-request fields, reflog entries, decorated result lines.
Out hosting_rules(sv line) {
  struct Prefix {
    sv from, to;
  };
  static constexpr std::array<Prefix, 6> LEADS = {{{"git grep ", "git g "},
                                                   {"darcs amend ", "amend "},
                                                   {"Amending patch for: ", "amend: "},
                                                   {"Old message: ", "old: "},
                                                   {"New message: ", "new: "},
                                                   {"Modified files: ", "M "}}};
  // Each lead prefix is swapped for its short form. For example, "Old message: fix typo" becomes
  // "old: fix typo".
  for (const Prefix& p : LEADS)
    if (line.starts_with(p.from)) return shorter(line, cat({p.to, line.substr(p.from.size())}));

  if (line.starts_with("gh pr create ") || line.starts_with("gh issue create "))
    return shorter(line, replace_all(std::string(line), {{" --title ", " -t "}, {" --body ", " -b "}}));
  if (line.starts_with("glab mr create "))
    return shorter(line, replace_all(std::string(line), {{" --title ", " -t "},
                                                         {" --description ", " -d "},
                                                         {" --target-branch ", " -b "}}));
  if (line.starts_with("glab issue create ") || line.starts_with("bitbucket pr create "))
    return shorter(line, replace_all(std::string(line), {{" --title ", " -t "}, {" --description ", " -d "}}));
  if (line.starts_with("az repos create "))
    return shorter(line, replace_all(std::string(line), {{" --name ", " -n "},
                                                         {" --project ", " -p "},
                                                         {" --source-control ", " -s "}}));
  // "az repos delete " is 16 bytes long, so the remainder after it is re-prefixed with the shorter
  // "az repos del ".
  if (line.starts_with("az repos delete "))
    return shorter(line, replace_all(cat({"az repos del ", line.substr(16)}),
                                     {{" --project ", " -p "}, {" --yes", " -y"}}));

  // Field lines of issue and pull-request views; no prefix here is the start of another.
  if (line == "Public: true") return "public:y";
  if (line == "Public: false") return "public:n";
  static constexpr std::array<Prefix, 10> FIELDS = {{{"issue #", "i#"},
                                                     {"Labels: ", "labels:"},
                                                     {"Assignees: ", "asg:"},
                                                     {"Author: ", "au:"},
                                                     {"State: ", "st:"},
                                                     {"Description: ", "desc:"},
                                                     {"Files: ", "files:"},
                                                     {"Created: ", "created:"},
                                                     {"URL: ", "url "},
                                                     {"Source: ", "src "}}};
  for (const Prefix& p : FIELDS)
    if (line.starts_with(p.from)) return shorter(line, cat({p.to, line.substr(p.from.size())}));

  if (line.starts_with("HEAD@{")) {
    const sv r = line.substr(6);
    // A reflog checkout entry is shortened: "HEAD@{2}: checkout: moving from main to dev" becomes
    // "HEAD@{2}: co main->dev". Merge and plain commit entries are shortened the same way below.
    if (auto nm = split_at(r, "}: checkout: moving from "))
      if (auto ab = split_at(nm->second, " to "))
        return shorter(line, cat({"HEAD@{", nm->first, "}: co ", ab->first, "->", ab->second}));
    if (auto nm = split_at(r, "}: commit (merge): Merge branch '"))
      if (auto ab = split_at(nm->second, "' into "))
        return shorter(line, cat({"HEAD@{", nm->first, "}: merge ", ab->first, "->", ab->second}));
    if (auto nm = split_at(r, "}: commit: ")) return shorter(line, cat({"HEAD@{", nm->first, "}: c ", nm->second}));
  }

  // A result line behind a mark ("✓ Created pull request #12").
  size_t mark = 0;
  // Leading bytes that are not ASCII letters, digits or "#" are skipped one byte at a time. A
  // multi-byte mark such as a check mark is therefore passed over whole.
  while (mark < line.size()) {
    const char c = line[mark];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#') break;
    ++mark;
  }
  // Runs only when something was skipped. So "✓ Created pull request #12" becomes "pr+ #12", while
  // an undecorated "Created pull request #12" falls through.
  if (mark > 0) {
    const sv s = ut::trim_start(line.substr(mark));
    static constexpr std::array<Prefix, 9> RESULTS = {{{"Created pull request ", "pr+ "},
                                                       {"Labeled as ", "label "},
                                                       {"Merged pull request ", "merged "},
                                                       {"Deleted branch ", "del-branch "},
                                                       {"Created issue ", "issue+ "},
                                                       {"Created merge request ", "mr+ "},
                                                       {"Repository created: ", "repo+ "},
                                                       {"Repository deleted: ", "repo- "},
                                                       {"Created PR ", "pr+ "}}};
    for (const Prefix& p : RESULTS)
      if (s.starts_with(p.from)) return shorter(line, cat({p.to, s.substr(p.from.size())}));
  }

  if (line == "repo status") return "repo st";
  return std::nullopt;
}

// Per-file status lines of change lists and multi-repository tools, Perforce and CVS.
Out changelist_rules(sv line) {
  if (line.starts_with(" - Modified: ")) return shorter(line, cat({"M ", line.substr(13)}));
  if (line.starts_with(" - Added: ")) return shorter(line, cat({"A ", line.substr(10)}));

  // A multi-repository status line is shortened: "project src/ branch main (clean)" becomes "p
  // src@main c". The state is taken after the last " (", and only "clean" or "dirty" qualify.
  if (line.starts_with("project ")) {
    if (auto nr = split_at(line.substr(8), " branch ")) {
      const size_t open = nr->second.rfind(" (");
      if (open != sv::npos) {
        const sv branch = nr->second.substr(0, open);
        const sv state = strip_trailing(nr->second.substr(open + 2), ')');
        if (state == "clean" || state == "dirty")
          return shorter(line, cat({"p ", strip_trailing(nr->first, '/'), "@", branch, " ",
                                    state == "clean" ? "c" : "d"}));
      }
    }
  }

  // A dated Perforce description line loses its seconds: "1 2024/01/02 10:30:45 bob 'fix'".
  if (auto lr = split_at(line, " '")) {
    // Exactly four words must come before the first " '", with date and time in a fixed shape. The
    // time loses its seconds, and the description is rebuilt with a single closing quote.
    std::array<sv, 4> w{};
    if (leading_words(lr->first, w, 5) == 4 && w[1].size() == 10 && w[1][4] == '/' && w[1][7] == '/' &&
        w[2].size() == 8 && w[2][2] == ':' && w[2][5] == ':')
      return shorter(line, cat({w[0], " ", w[1], " ", w[2].substr(0, 5), " ", w[3], " '",
                                strip_trailing(lr->second, '\''), "'"}));
  }

  if (line == "Sync completed.") return "sync done";
  // The lengths cut here match the suffixes: 10 bytes for " - updated" and 8 for " - added". For
  // example, "//a.c - updated" becomes "U //a.c".
  if (line.ends_with(" - updated")) return shorter(line, cat({"U ", line.substr(0, line.size() - 10)}));
  if (line.ends_with(" - added")) return shorter(line, cat({"A ", line.substr(0, line.size() - 8)}));
  // This is tested before the suffix table, so "a.c - resolved using 'theirs'" becomes
  // "resolved(theirs) a.c".
  if (auto fr = split_at(line, " - resolved using '"); fr && fr->second.ends_with('\''))
    return shorter(line, cat({"resolved(", fr->second.substr(0, fr->second.size() - 1), ") ", fr->first}));
  struct Suffix {
    sv tail, mark;
  };
  static constexpr std::array<Suffix, 4> OPENED = {{{" - reverted", "R "},
                                                    {" - opened for edit", "E "},
                                                    {" - added for add", "A "},
                                                    {" - deleted for delete", "D "}}};
  for (const Suffix& s : OPENED)
    if (line.ends_with(s.tail)) return shorter(line, cat({s.mark, line.substr(0, line.size() - s.tail.size())}));
  // A skipped file is shortened: "//a.c - skipped (locked)" becomes "skip(locked) //a.c".
  if (auto fr = split_at(line, " - skipped ("); fr && fr->second.ends_with(')'))
    return shorter(line, cat({"skip(", fr->second.substr(0, fr->second.size() - 1), ") ", fr->first}));

  struct Prefix {
    sv from, to;
  };
  // "p4 branches" has no trailing blank, so any arguments keep their leading space after
  // "branches".
  static constexpr std::array<Prefix, 4> P4 = {{{"p4 branches", "branches"},
                                                {"p4 move ", "mv "},
                                                {"p4 integrate ", "integrate "},
                                                {"p4 filelog ", "filelog "}}};
  for (const Prefix& p : P4)
    if (line.starts_with(p.from)) return shorter(line, cat({p.to, line.substr(p.from.size())}));
  // Source and destination swap places: "//b - moved from //a" becomes "mv //a -> //b".
  if (auto lr = split_at(line, " - moved from ")) return shorter(line, cat({"mv ", lr->second, " -> ", lr->first}));
  if (line.starts_with("p4 tag ")) return shorter(line, cat({"tag ", line.substr(7)}));
  if (line.starts_with("Tag "))
    if (auto nt = split_at(line.substr(4), " marked on "))
      return shorter(line, cat({"tag ", nt->first, " on ", nt->second}));
  if (line.starts_with("p4 passwd ")) return shorter(line, cat({"passwd ", line.substr(10)}));
  if (line == "Password updated.") return "passwd updated";

  // The "Updating" entry must come before the general "cvs checkout: " entry, or it would never
  // match. "cvs checkout " takes no message lines, because those have ":" where it has a blank.
  static constexpr std::array<Prefix, 4> CVS = {{{"cvs checkout ", "checkout "},
                                                 {"cvs checkout: Updating ", "updating "},
                                                 {"cvs checkout: ", "checkout: "},
                                                 {"cvs tag ", "tag "}}};
  for (const Prefix& p : CVS)
    if (line.starts_with(p.from)) return shorter(line, cat({p.to, line.substr(p.from.size())}));
  constexpr sv TAGGING = "cvs tag: Tagging `";
  // The path between the backquote and the closing apostrophe is kept: "cvs tag: Tagging `src'"
  // becomes "tagging src".
  if (line.size() > TAGGING.size() && line.starts_with(TAGGING) && line.ends_with('\''))
    return shorter(line, cat({"tagging ", line.substr(TAGGING.size(), line.size() - TAGGING.size() - 1)}));
  if (line.starts_with("cvs edit ")) return shorter(line, cat({"edit ", line.substr(9)}));
  // The 11 bytes cut are "cvs edit: `". For example, "cvs edit: `f' is already marked as being
  // edited by bob" becomes "f edited by bob".
  if (line.starts_with("cvs edit: `"))
    return shorter(line, replace_all(line.substr(11), "' is already marked as being edited by ", " edited by "));
  if (line.starts_with("cvs unedit ")) return shorter(line, cat({"unedit ", line.substr(11)}));
  if (line.starts_with("You have no outstanding edits to ")) return shorter(line, cat({"no edits: ", line.substr(33)}));
  if (line.starts_with("cvs history ")) return shorter(line, cat({"history ", line.substr(12)}));

  // A CVS history record ("M 2024-01-02 10:30 +0000 bob ...") loses its blank runs; every field stays, the
  // time of day with its zone included.
  {
    std::array<sv, 3> w{};
    // A one-letter code, a dashed date and a five-byte time must lead at least five words. Only
    // the blank runs are collapsed.
    if (leading_words(line, w, 5) == 5 && w[0].size() == 1 && w[1].size() == 10 && w[1][4] == '-' &&
        w[1][7] == '-' && w[2].size() == 5 && w[2][2] == ':')
      return shorter(line, ut::join(ut::split_white_space(line), " "));
  }

  if (line.starts_with("Checking in ")) return shorter(line, cat({"checkin ", line.substr(12)}));
  return std::nullopt;
}

// Bazaar, Fossil and Mercurial messages, and the generic "key = value", copy/move and phase shapes.
Out bzr_fossil_hg_rules(sv line) {
  struct Prefix {
    sv from, to;
  };
  // Fixed answers such as this skip shorter, because the text is already chosen.
  if (line == "initial version") return "init";
  if (line.starts_with("bzr merge")) return shorter(line, cat({"merge", line.substr(9)}));
  if (line.starts_with("Merging from: ")) return shorter(line, cat({"from: ", line.substr(14)}));
  if (line == "All changes applied successfully.") return "merged ok";
  if (line.starts_with("bzr branch ")) return shorter(line, cat({"branch ", line.substr(11)}));
  if (line.starts_with("Branched "))
    return shorter(line, cat({"branched ", replace_all(line.substr(9), " revisions.", " revs")}));
  // " reverted " starts with a blank, so it matches only lines indented by one space.
  static constexpr std::array<Prefix, 5> BZR = {{{"bzr revert ", "revert "},
                                                 {" reverted ", "R "},
                                                 {"bzr commit ", "commit "},
                                                 {"Committing to: ", "to: "},
                                                 {"modified ", "M "}}};
  for (const Prefix& p : BZR)
    if (line.starts_with(p.from)) return shorter(line, cat({p.to, line.substr(p.from.size())}));
  if (auto rev = between(line, "Committed revision ", ".", 20)) return shorter(line, cat({"r", *rev}));
  if (line.starts_with("Pulled "))
    return shorter(line, cat({"pulled ", replace_all(line.substr(7), " revisions.", " revs")}));
  if (line.starts_with("Total "))
    return shorter(line, cat({"total ", replace_all(line.substr(6), " revisions in branch", " revs")}));
  if (line.starts_with("bzr missing ")) return shorter(line, cat({"missing ", line.substr(12)}));
  if (line == "Stash changes:") return "stash:";
  if (line.starts_with("These commits are missing from "))
    return shorter(line, cat({"missing from ", line.substr(31)}));
  if (line.starts_with("Undo successful: ")) return shorter(line, cat({"undo: ", line.substr(17)}));
  if (line.starts_with("fossil merge ")) return shorter(line, cat({"merge ", line.substr(13)}));
  if (line.starts_with("Pulling from ")) return shorter(line, cat({"pull ", strip_trailing(line.substr(13), '.')}));
  if (line == "Merging differences between repository URLs") return "repo-merge";
  if (line.starts_with("Merging r"))
    return shorter(line, cat({"merge r", replace_all(line.substr(9), " through r", "..r")}));
  if (line.starts_with("Merging ")) return shorter(line, cat({"merge ", line.substr(8)}));
  // A fully merged summary is shortened: "2 files updated, 1 files merged" becomes "2 updated,1
  // merged". The 13 bytes cut are " files merged".
  if (auto lr = split_at(line, " files updated, ");
      lr && lr->second.size() > 12 && lr->second.ends_with(" files merged"))
    return shorter(line, cat({lr->first, " updated,", lr->second.substr(0, lr->second.size() - 13), " merged"}));
  if (line.starts_with("fossil sync")) return shorter(line, cat({"sync", line.substr(11)}));
  if (line.starts_with("Sync with ")) return shorter(line, cat({"sync ", strip_trailing(line.substr(10), '.')}));
  // The counts are shortened: "Pull: 3 commits, 5 files" becomes "Pull: 3c,5f".
  if (line.starts_with("Pull: "))
    return shorter(line, cat({"Pull: ", replace_all(std::string(line.substr(6)),
                                                     {{" commits", "c"}, {" files", "f"}, {", ", ","}})}));
  if (line.starts_with("Push: "))
    return shorter(line, cat({"Push: ", replace_all(std::string(line.substr(6)),
                                                     {{" commits", "c"}, {" files", "f"}, {" file", "f"}, {", ", ","}})}));
  // A Perforce file-log revision: "... #3 change 123 edit on 2024/01/02 by bob@ws (text) 'fix'".
  if (line.starts_with("... #"))
    if (auto rr = split_at(line.substr(5), " change "))
      if (auto cr = split_at(rr->second, " "))
        return shorter(line, cat({"#", rr->first, " ch", cr->first, " ", replace_all(cr->second, " by ", " ")}));
  if (line == "Done.") return "done";
  if (line.starts_with("hg transplant ")) return shorter(line, cat({"transplant ", line.substr(14)}));
  // Any remaining line with " = " is caught here. That includes lines that the later copy, move
  // and phase rules would otherwise have handled.
  if (auto kv = split_at(line, " = ")) return shorter(line, cat({kv->first, "=", kv->second}));
  if (line.starts_with("removed: ")) return shorter(line, cat({"rm ", line.substr(9)}));
  if (line.starts_with("copying "))
    if (auto ab = split_at(line.substr(8), " to ")) return shorter(line, cat({"cp ", ab->first, " -> ", ab->second}));
  if (line.starts_with("moving "))
    if (auto ab = split_at(line.substr(7), " to ")) return shorter(line, cat({"mv ", ab->first, " -> ", ab->second}));
  if (line.starts_with("archive created: ")) return shorter(line, cat({"archive: ", line.substr(17)}));
  if (auto n = between(line, "verified ", " changesets", 20)) return shorter(line, cat({"verified ", *n, " csets"}));
  if (line.starts_with("checking ")) return shorter(line, cat({"check ", line.substr(9)}));
  if (line.starts_with("crosschecking ")) return shorter(line, cat({"crosscheck ", line.substr(14)}));
  // The cut is at the first " ("; only "draft", "inactive" and "public" phases are shortened. For
  // example, "abc123 (draft)" becomes "abc123 d".
  if (auto lr = split_at(line, " ("); lr && lr->second.ends_with(')')) {
    const sv phase = lr->second.substr(0, lr->second.size() - 1);
    const sv letter = phase == "draft" ? "d" : phase == "inactive" ? "i" : phase == "public" ? "p" : "";
    if (!letter.empty()) return shorter(line, cat({lr->first, " ", letter}));
  }
  if (line.starts_with("Components: "))
    return shorter(line, cat({"Components:", replace_all(std::string(line.substr(12)),
                                                         {{" revisions", " revs"}, {", ", ","}})}));
  if (line.starts_with("transplanting ")) return shorter(line, cat({"xplant ", line.substr(14)}));
  if (line.starts_with("transplanted "))
    return shorter(line, cat({"transplanted ", replace_all(line.substr(13), " revisions", " revs")}));
  if (line.starts_with("svn propset "))
    return shorter(line, cat({"propset ", replace_all(line.substr(12), "\"Id\"", "Id")}));
  if (line.starts_with("property '"))
    if (auto nt = split_at(line.substr(10), "' set on '"))
      return shorter(line, cat({"prop ", nt->first, " set ", strip_trailing(nt->second, '\'')}));

  // Mercurial clone, pull, push, commit, merge and backout messages.
  if (line.starts_with("cloning from ")) return shorter(line, cat({"clone: ", line.substr(13)}));
  if (line == "requesting all changes") return "requesting changes";
  if (line == "adding changesets") return "adding csets";
  if (line.starts_with("destination directory: ")) return shorter(line, cat({"dest: ", line.substr(23)}));
  if (line.starts_with("pulling from ")) return shorter(line, cat({"pull: ", line.substr(13)}));
  if (line == "no changes found") return "no changes";
  if (line == "searching for changes") return "searching changes";
  // Already as short as it gets; nothing later may touch it.
  if (line.starts_with("added ")) return std::string(line);
  if (line.starts_with("pushing to ")) return shorter(line, cat({"push: ", line.substr(11)}));
  if (line.starts_with("pushed ")) return std::string(line);
  if (line.starts_with("updating to changeset ")) return shorter(line, cat({"update: ", line.substr(22)}));
  if (line.starts_with("working directory now at ")) return shorter(line, cat({"wd: ", line.substr(25)}));
  if (line == "committing files:") return "commit files:";
  if (line.starts_with("committed changeset ")) return shorter(line, cat({"committed: ", line.substr(20)}));
  if (line.starts_with("merging with ")) return shorter(line, cat({"merge ", line.substr(13)}));
  if (line == "rollback completed") return "rollback done";
  if (line.starts_with("backing out changeset ")) return shorter(line, cat({"backout: ", line.substr(22)}));
  if (line == "Merge completed") return "merge";
  if (line.starts_with("backed out changeset ")) return shorter(line, cat({"backed-out: ", line.substr(21)}));
  if (line.starts_with("shelved as ")) return shorter(line, cat({"shelved:", line.substr(11)}));
  return std::nullopt;
}

// Tags, Subversion working-copy and commit messages, git merge/branch/bisect/revert/restore/submodule
// messages, indented continuation lines, lock messages.
Out svn_git_lock_rules(sv line) {
  // A tag line is shortened: "tag 'v1' release" becomes "tag:v1 release". A bare "tag 'v1'" has no
  // "' " and is handled by the second branch as "tag:v1".
  if (line.starts_with("tag '")) {
    const sv rest = line.substr(5);
    if (auto nm = split_at(rest, "' ")) {
      const sv name = ut::trim(nm->first), message = ut::trim(nm->second);
      if (!name.empty() && !message.empty()) return shorter(line, cat({"tag:", name, " ", message}));
    }
    if (line.size() > 5 && line.ends_with('\'')) {
      const sv name = ut::trim(rest.substr(0, rest.size() - 1));
      if (!name.empty()) return shorter(line, cat({"tag:", name}));
    }
  }
  if (line == "Export complete.") return "export done";
  if (line == "Cleanup completed.") return "cleanup done";
  // Always collapses to the fixed word "switched", dropping the URL.
  if (line.starts_with("Switched to new URL: ")) return "switched";
  if (line.starts_with("Relocated '"))
    if (auto lr = split_at(line.substr(11), "' to new URL ")) return shorter(line, cat({"relocated: ", lr->first}));
  if (line.starts_with("-- Non-conflicting: ")) return shorter(line, cat({"ok: ", line.substr(20)}));
  if (line.starts_with("Importing into ")) return shorter(line, cat({"import: ", line.substr(15)}));
  if (line.starts_with("Importing ")) return shorter(line, cat({"I ", line.substr(10)}));
  // The path is trimmed after the verb, so column padding such as "Sending        a.c" becomes "M
  // a.c".
  if (line.starts_with("Sending ")) return shorter(line, cat({"M ", ut::trim(line.substr(8))}));
  if (line.starts_with("Adding ")) return shorter(line, cat({"A ", ut::trim(line.substr(7))}));
  if (line.starts_with("Deleting ")) return shorter(line, cat({"D ", ut::trim(line.substr(9))}));
  // An empty result drops the line. compact_common_vcs_ack_line puts it back when the line also
  // carries an error signal.
  if (line.starts_with("Transmitting file data")) return "";
  if (auto s = between(line, "Merge made by the '", "' strategy.", 30)) return shorter(line, cat({"merge: ", *s}));
  if (line.starts_with("Auto-merging ")) return shorter(line, cat({"auto:", line.substr(13)}));
  if (line.starts_with("* "))
    if (auto ab = split_at(line.substr(2), " @ "))
      return shorter(line, cat({"*", ut::trim(ab->first), "@", ut::trim(ab->second)}));
  // An indented continuation line that is no "key: value" and no list item.
  if (line.starts_with(' ') && line.find(':') == sv::npos && !line.starts_with(" -"))
    return std::string(ut::trim_start(line));
  // between needs the line to end in the quote. So "Switched to branch 'dev' in repo" fails here
  // and is handled by the "' in " rule below.
  if (auto b = between(line, "Switched to branch '", "'", 21)) return shorter(line, cat({"branch: ", *b}));
  if (auto b = between(line, "Switched to branch \"", "\"", 21)) return shorter(line, cat({"branch: ", *b}));
  if (line.starts_with("Switched to branch '"))
    if (auto np = split_at(line.substr(20), "' in "))
      return shorter(line, cat({"branch: ", np->first, " @ ", np->second}));
  if (auto b = between(line, "Switched to a new branch '", "'", 27)) return shorter(line, cat({"new-branch: ", *b}));
  if (line.starts_with("Previous HEAD position was ")) return shorter(line, cat({"prev-head: ", line.substr(27)}));
  if (line.starts_with("git bisect bad ")) return shorter(line, cat({"bisect bad ", line.substr(15)}));
  if (line.starts_with("git bisect good ")) return shorter(line, cat({"bisect good ", line.substr(16)}));
  if (line.starts_with("Bisecting: "))
    return shorter(line, cat({"bisecting: ", replace_all(std::string(line.substr(11)),
                                                         {{" revisions left to test after this ", " revs left "},
                                                          {"(roughly ", "(~"}})}));
  if (auto b = between(line, "Current branch ", " is up to date.", 30)) return shorter(line, cat({"up-to-date: ", *b}));
  if (auto b = between(line, "Your branch is up to date with '", "'.", 34))
    return shorter(line, cat({"up-to-date: ", *b}));
  if (auto c = between(line, "Reverting commit ", ":", 18)) return shorter(line, cat({"revert: ", *c}));
  // Revert boilerplate lines are dropped even when indented, since the test uses the start-trimmed
  // text.
  if (const sv t = ut::trim_start(line);
      t.starts_with("This reverts commit ") || t.starts_with("which was originally committed on "))
    return "";
  if (auto c = between(line, "Automatic revert of commit ", " completed successfully.", 51))
    return shorter(line, cat({"revert ok: ", *c}));
  if (line == "Changes made:") return "";
  if (auto c = between(line, "Commit '", "' reset to HEAD.", 24)) return shorter(line, cat({"reset: ", *c, " -> HEAD"}));
  if (line.starts_with("Restored path: ")) return shorter(line, cat({"restored: ", line.substr(15)}));
  if (line.starts_with("Discarded changes in ")) return shorter(line, cat({"discarded: ", line.substr(21)}));
  if (auto r = between(line, "Updated to revision ", ".", 21)) return shorter(line, cat({"rev: ", *r}));
  if (auto n = between(line, "Updated ", " files.", 15)) return shorter(line, cat({"files: +", *n}));
  // Not "R": that is Subversion's letter for a replaced item.
  if (line.starts_with("Reverted ")) {
    sv path = line.substr(9);
    // Quotes are removed only when both ends carry one: "Reverted 'a.c'" becomes "reverted: a.c".
    if (path.size() >= 2 && path.front() == '\'' && path.back() == '\'') path = path.substr(1, path.size() - 2);
    return shorter(line, cat({"reverted: ", path}));
  }
  // A submodule checkout is shortened: "Submodule path 'lib': checked out 'abc123'" becomes
  // "submodule: lib @ abc123".
  if (line.starts_with("Submodule path '"))
    if (auto pc = split_at(line.substr(16), "': checked out '"))
      return shorter(line, cat({"submodule: ", pc->first, " @ ", strip_trailing(pc->second, '\'')}));
  if (line.starts_with("Submodule '"))
    if (auto na = split_at(line.substr(11), "' ("))
      return shorter(line, cat({"submodule: ", na->first, " <", strip_trailing(na->second, ')'), ">"}));
  if (line.starts_with("Resolved conflict at ")) return shorter(line, cat({"resolved: ", line.substr(21)}));
  if (line.starts_with("Resolved: ")) return shorter(line, cat({"resolved: ", line.substr(10)}));
  // The unlock rule is tested first. A lock message ends in "'." and is read by the next rule:
  // "'a.c' locked by user 'bob'." becomes "lock a.c by bob".
  if (auto f = between(line, "'", "' unlocked.", 12)) return shorter(line, cat({"unlock ", *f}));
  if (auto inner = between(line, "'", "'.", 3))
    if (auto fu = split_at(*inner, "' locked by user '"))
      return shorter(line, cat({"lock ", fu->first, " by ", fu->second}));
  return std::nullopt;
}

}  // namespace

std::string prefer_shorter_line(std::string_view line, std::string candidate) {
  // Only a strictly shorter candidate wins; on a tie the original line is kept.
  if (candidate.size() < line.size()) return candidate;
  return std::string(line);
}

std::string compact_common_vcs_ack_line(std::string_view line) {
  // Echoed commands and empty lines are returned untouched, before any rule runs.
  if (line.empty() || is_echoed_tool_command(line)) return std::string(line);
  // The groups run in this fixed order, and a later group is consulted only when every earlier one
  // returned none.
  Out out = hosting_rules(line);
  if (!out) out = changelist_rules(line);
  if (!out) out = bzr_fossil_hg_rules(line);
  if (!out) out = svn_git_lock_rules(line);
  if (!out) return std::string(line);
  // An acknowledgement that a failure rode in on ("Transmitting file data .svn: E155011: Commit failed") is
  // no acknowledgement: the line stays.
  if (out->empty() && vcs_kit::carries_error_signal(line)) return std::string(line);
  return std::move(*out);
}

}  // namespace mossglint::plugins::vcs_plugin
