#include <gtest/gtest.h>

#include <algorithm>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/types.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace g = mossglint::plugins::vcs_git_plugin;
namespace vp = mossglint::plugins::vcs_plugin;
namespace vk = mossglint::plugins::vcs_kit;

namespace {

std::string run(const g::VcsParser& parser, std::string_view text) { return g::process_parser(parser, text); }

using vcs_test::FixtureCapabilities;

std::string read_fixture(const std::string& name) { return vcs_test::read_fixture("vcs_git", name); }

const std::string HASH_A = "0123456789abcdef0123456789abcdef01234567";
const std::string HASH_B = "fedcba9876543210fedcba9876543210fedcba98";

}  // namespace

// --- Status, reset, clean ---

TEST(VcsGitStatus, LongShortAndUnmergedForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"git status\nOn branch main\nChanges not staged for commit:\n  (use \"git add <file>...\" to update)\n"
       "\tmodified:   src/a.rs\n\nUntracked files:\n\tnotes.txt\n\nno changes added to commit (use \"git add\")\n",
       "git status\nBR:main\n.M src/a.rs\n? notes.txt"},
      // The branch line keeps its upstream and how far apart they are; an unstaged change its column.
      {"git status -sb\n## main...origin/main [ahead 2]\n M src/lib.rs\n?? docs/new.md\n",
       "git status -sb\nBR:main...origin/main [ahead 2]\n.M src/lib.rs\n? docs/new.md"},
      {"git status -sb\n## ahead 3\n## behind +07\n## ahead many\n## main\n",
       "git status -sb\nAHEAD:3\nBEHIND:7\nBR:main"},
      {"git status\nUnmerged paths:\n\tboth modified:   a.c\n\tdeleted by them: b.c\n\tboth added:   c.c\n",
       "git status\nUU a.c\nUD b.c\nAA c.c"},
      {"git status\nChanges to be committed:\n\tboth modified:   a.c\n\trenamed:    x -> y\n",
       "git status\nM a.c\nR x -> y"},
      {"git status\nIgnored files:\n\tbuild\n", "git status\nI build"},
      // Two-column short lines keep their path as written and both columns: staged, not staged, both.
      {"git status -s\nUU main.c\nAA src/x.c\nDD gone\nMM Makefile\n?? build\nA  lib.c\nAM a.c\n"
       "RM x -> y\n D z.c\n!! out\n",
       "git status -s\nUU main.c\nAA src/x.c\nDD gone\nMM Makefile\n? build\nA lib.c\nAM a.c\nRM x -> y\n"
       ".D z.c\n! out"},
      // The long form says the same by its sections.
      {"git status\nChanges to be committed:\n\tmodified:   a.c\n\tnew file:   b.c\n\ttypechange: l\n"
       "Changes not staged for commit:\n\tmodified:   a.c\n\tdeleted:    c.c\n",
       "git status\nM a.c\nA b.c\nT l\n.M a.c\n.D c.c"},
      {"git status\nDropped refs/stash@{0} (abc)\n", "git status\nDropped refs/stash@{0} (abc)"},
      // No status code git writes (a push's rejected ref): the line stays, no column made up for it.
      {"git push\n ! [rejected]        main -> main (fetch first)\n",
       "git push\n! [rejected]        main -> main (fetch first)"},
      // A line no rule reads stays as written (git's advice goes); the echoed command, behind a prompt too, is
      // the driver's.
      {"git status\nOn branch main\nNo commits yet\nChanges to be committed:\n"
       "  (use \"git rm --cached <file>...\" to unstage)\n\tnew file:   a.c\n",
       "git status\nBR:main\nNo commits yet\nA a.c"},
      {"$ git status\nOn branch main\n\tmodified:   src/a.c\n  $P1 $M2 $$ $D9/x\n",
       "$ git status\nBR:main\nM src/a.c\n  $P1 $M2 $$ $D9/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(g::GitStatusParser{}, c.in), c.out) << c.in;
  const std::string clean = "git status\nOn branch\n(use \"git x\")\nnothing to commit, working tree clean\n";
  EXPECT_EQ(run(g::GitStatusParser{}, clean), clean);
  // The one-column form still needs a path-like path.
  EXPECT_EQ(g::parse_simple_status_path("M build"), std::nullopt);
  EXPECT_EQ(g::parse_simple_status_path("M src/a.rs"), (std::pair<std::string, std::string>{"M", "src/a.rs"}));
}

TEST(VcsGitStatus, ResetAndClean) {
  EXPECT_EQ(run(g::GitResetParser{}, "git reset HEAD~1\nUnstaged changes after reset:\nM\tsrc/a.rs\n"
                                     "M src/b.rs\nCommit 'abc1234567890' x\nHEAD is now at abc Fix\n"),
            "git reset HEAD~1\nM\tsrc/a.rs\nM src/b.rs\nCH:abc1234567\nHEAD is now at abc Fix");
  EXPECT_EQ(run(g::GitCleanParser{}, "GIT CLEAN -n\nWould remove tmp.log\nRemoving build/\nhint: x\n"
                                     "Dry run complete.\nwarning: y\n"),
            "GIT CLEAN -n\n? tmp.log\nD build/\nwarning: y");
}

// --- Log family ---

TEST(VcsGitLog, FullLayoutMergeAndDecoration) {
  const std::string in = "git log -2\ncommit " + HASH_A + " (HEAD -> main, origin/main, tag: rel-1)\n" +
                         "Merge: abc1234 def5678\nAuthor: J Doe <jdoe>\nDate:   Mon Jan 5 10:00:00 2024 +0100\n\n" +
                         "    Fix parser\n    Longer body line\n";
  EXPECT_EQ(g::compact_git_log_for_ai(in),
            "git log -2\n0123456789 @jdoe 2024-01-05 10:00:00 +0100 [HEAD -> main, o/main, t:rel-1] "
            "merge=abc1234+def5678 Fix parser Longer body line");
  const std::string nothing = "git log\nhint: not a commit\n";
  EXPECT_EQ(g::compact_git_log_for_ai(nothing), nothing);
}

// Stat and summary lines stay with their own commit; only "N file(s) changed" lines are rewritten.
TEST(VcsGitLog, StatLinesFollowTheirCommit) {
  const std::string in = "git log --stat\ncommit " + HASH_A + "\nAuthor: A <a@x>\nDate:   Mon Jan 5 10:00:00 2024 +0100\n\n" +
                         "    Update file changed by CI\n\n src/a.rs | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n\n" +
                         "commit " + HASH_B + "\nAuthor: B <b@x>\nDate:   Tue Jan 6 10:00:00 2024 +0100\n\n    Second\n\n" +
                         " src/b.rs | 1 +\n 1 file changed, 1 insertion(+)\n";
  EXPECT_EQ(g::compact_git_log_for_ai(in),
            "git log --stat\n0123456789 @a 2024-01-05 10:00:00 +0100 Update file changed by CI\nsrc/a.rs | 2 +-\n"
            "1 file, 1 ins, 1 del\nfedcba9876 @b 2024-01-06 10:00:00 +0100 Second\nsrc/b.rs | 1 +\n1 file, 1 ins");
}

// In log -p, patch lines never join the message, whatever they look like.
TEST(VcsGitLog, PatchLinesNeverJoinTheMessage) {
  const std::string in = "git log -p\ncommit " + HASH_A + "\nAuthor: A <a@x>\n\n    Subject\n\n" +
                         "diff --git a/a.py b/a.py\nindex 1..2 100644\n--- a/a.py\n+++ b/a.py\n@@ -1,3 +1,3 @@\n" +
                         " keep me out\n-log('1 file changed')\n+log('2 files changed')\n a | b - c\n" +
                         "Binary files a/x.png and b/x.png differ\n";
  EXPECT_EQ(g::compact_git_log_for_ai(in), "git log -p\n0123456789 @a Subject");
}

TEST(VcsGitLog, OnelineGraphReflogAndShortlog) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"git log --oneline\nabc1234 (HEAD -> main) Fix parser\ndef5678 Add tests\n",
       "git log --oneline\nabc1234 (HEAD -> main) Fix parser\ndef5678 Add tests"},
      {"git log --graph\n* commit 0123456789abcdef\n| Author: J <j@x>\n|\n|     Fix parser\n|/\n",
       "git log --graph\n0123456789 @j Fix parser"},
      {"git reflog\nabcd HEAD@{1}: checkout: moving from feature to main\nHEAD@{0}: checkout: moving from main to dev\n"
       "abc1234 HEAD@{0}: checkout: moving from main to feature\n",
       "git reflog\nabcd HEAD@{1}: co:feature->main\nHEAD@{0}: co:main->dev\n"
       "abc1234 HEAD@{0}: checkout: moving from main to feature"},
      {"git shortlog\nfirst\nJane Doe (2):\n      Fix parser\n      Add tests\n\nMax (1):\n      Initial\nBob (x2):\n",
       "git shortlog\nfirst\nJane Doe(2): Fix parser | Add tests\nMax(1): Initial | Bob (x2):"},
      {"git log\n# pick abc\ngit tag\ncommit abcdef1\n\n    x\n", "git log\nabcdef1 x"},
      {"git log\nabc1234 Fix\nfatal: bad object xyz\n", "git log\nabc1234 Fix\n!fatal:bad object xyz"},
  };
  for (const Case& c : cases) EXPECT_EQ(g::compact_git_log_for_ai(c.in), c.out) << c.in;
}

// Before: only one two-byte graph prefix was stripped, so a commit in the second column ("| * 3dc8b69 Side")
// was no commit, and a full-layout graph over a merge folded its commits into one record. A one-line graph keeps
// its columns and fork and join lines (the side branch's commits are told from the main line's by them).
TEST(VcsGitLog, GraphPrefixOfAnyWidthKeepsEveryCommit) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"git log --graph --oneline\n*   b6cc332 Merge branch side\n|\\  \n| * 3dc8b69 Side work\n"
       "* | b74b5e5 Other work\n|/  \n* 83df58f Base\n",
       "git log --graph --oneline\n*   b6cc332 Merge branch side\n|\\\n| * 3dc8b69 Side work\n* | b74b5e5 Other work\n|/\n"
       "* 83df58f Base"},
      {"git log --graph\n*   commit 0123456789abcdef\n|\\  Merge: b74b5e5 3dc8b69\n| | Author: A <a@x>\n"
       "| | Date:   Mon Jan 8 10:00:00 2024 +0100\n| | \n| |     Merge side\n| | \n"
       "| * commit 3dc8b69000000000\n| | Author: B <b@x>\n| | Date:   Sat Jan 6 10:00:00 2024 +0100\n| | \n"
       "| |     Side work\n| | \n* | commit b74b5e5000000000\n|/  Author: C <c@x>\n"
       "|   Date:   Sun Jan 7 10:00:00 2024 +0100\n|   \n|       Other work\n",
       "git log --graph\n0123456789 @a 2024-01-08 10:00:00 +0100 merge=b74b5e5+3dc8b69 Merge side\n"
       "3dc8b69000 @b 2024-01-06 10:00:00 +0100 Side work\nb74b5e5000 @c 2024-01-07 10:00:00 +0100 Other work"},
      // Columns three deep, and an octopus merge's "*-." run.
      {"git log --graph --oneline\n*-.   03c4534 Octopus\n|\\ \\  \n| | * 57a30e1 work b2\n| * | b92cc3b work b1\n"
       "| |/  \n* | 43beba8 main work\n|/  \n",
       "git log --graph --oneline\n*-.   03c4534 Octopus\n|\\ \\\n| | * 57a30e1 work b2\n| * | b92cc3b work b1\n| |/\n"
       "* | 43beba8 main work\n|/"},
      // Message lines are no graph: a bullet keeps its text, "**" is not a column.
      {"git log\ncommit 0123456789abcdef\nAuthor: A <a@x>\n\n    ** bold ** note\n    * item one\n",
       "git log\n0123456789 @a ** bold ** note item one"},
  };
  for (const Case& c : cases) EXPECT_EQ(g::compact_git_log_for_ai(c.in), c.out) << c.in;

  // Real graphs over a merge and an octopus merge: one record per commit, in the graph's order, each with its
  // own date.
  struct Real {
    const char* file;
    std::vector<std::string> records;
  };
  const Real real[] = {
      {"git_log_graph_merge.txt",
       {"05e7801d3a @ann 2024-01-09 10:00:00 +0100 Tune values",
        "bc6d32f6b9 @ann 2024-01-08 10:00:00 +0100 merge=f0090a8+a3fce53 Merge branch side",
        "a3fce53528 @ann 2024-01-06 10:00:00 +0100 Side work", "f0090a828f @ann 2024-01-07 10:00:00 +0100 Other work",
        "b8e8f6317c @ann 2024-01-05 10:00:00 +0100 Base"}},
      {"git_log_graph_oneline_merge.txt",
       {"* 05e7801 Tune values", "*   bc6d32f Merge branch side", "|\\", "| * a3fce53 Side work",
        "* | f0090a8 Other work", "|/", "* b8e8f63 Base"}},
      {"git_log_graph_octopus.txt",
       {"03c4534130 @a 2024-01-05 10:00:00 +0100 merge=43beba8+b92cc3b+3ef9c28+57a30e1 Octopus",
        "57a30e10af @a 2024-01-05 10:00:00 +0100 work b3", "3ef9c2863f @a 2024-01-05 10:00:00 +0100 work b2",
        "b92cc3be6c @a 2024-01-05 10:00:00 +0100 work b1", "43beba895e @a 2024-01-05 10:00:00 +0100 main work",
        "6ebf678389 @a 2024-01-05 10:00:00 +0100 base"}},
      {"git_log_graph_oneline_octopus.txt",
       {"*---.   03c4534 Octopus", "|\\ \\ \\", "| | | * 57a30e1 work b3", "| | * | 3ef9c28 work b2", "| | |/",
        "| * / b92cc3b work b1", "| |/", "* / 43beba8 main work", "|/", "* 6ebf678 base"}},
  };
  for (const Real& r : real) {
    SCOPED_TRACE(r.file);
    const std::string text = read_fixture(r.file);
    std::string want(text.substr(0, text.find('\n')));
    for (const std::string& rec : r.records) want += "\n" + rec;
    EXPECT_EQ(g::compact_git_log_for_ai(text), want);
  }
}

TEST(VcsGitLog, ShortUniquePrefixes) {
  auto m = g::build_shortest_unique_prefix_map({"0123456789abcdef", "0123456789abffff", "abc1234", "abc12345",
                                                "abc1234", "0123456789abcdef00"});
  EXPECT_EQ(m.at("0123456789abcdef"), "0123456789abcdef");  // a prefix of another candidate stays whole
  EXPECT_EQ(m.at("0123456789abcdef00"), "0123456789abcdef0");
  EXPECT_EQ(m.at("0123456789abffff"), "0123456789abf");
  EXPECT_EQ(m.at("abc1234"), "abc1234");
  EXPECT_EQ(m.at("abc12345"), "abc12345");
  EXPECT_EQ(g::build_shortest_unique_prefix_map({HASH_B}).at(HASH_B), "fedcba9876");

  // The sorted form agrees with the definition (compare against every other candidate) on random sets.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> c(1 + rng() % 12);
    for (auto& s : c) {
      s.resize(rng() % 14);
      for (char& ch : s) ch = "ab01"[rng() % 4];
    }
    std::vector<std::string> distinct = c;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    auto m2 = g::build_shortest_unique_prefix_map(c);
    for (const std::string& s : distinct) {
      size_t d = s.size(), len = std::min<size_t>(d, 7);
      auto shared = [&](size_t l) {
        for (const std::string& o : distinct)
          if (o != s && o.compare(0, l, s, 0, l) == 0 && o.size() >= l) return true;
        return false;
      };
      while (len < d && shared(len)) ++len;
      EXPECT_EQ(m2.at(s), s.substr(0, std::max(len, std::min<size_t>(d, 10)))) << s;
    }
  }
}

// Sorted once, so a long reflog of distinct hashes is handled quickly (comparing every pair would take minutes).
TEST(VcsGitLog, ShortPrefixesOfManyHashes) {
  std::mt19937_64 rng(11);
  std::vector<std::string> hashes(60000);
  for (auto& h : hashes) {
    h.resize(40);
    for (char& c : h) c = "0123456789abcdef"[rng() % 16];
  }
  auto m = g::build_shortest_unique_prefix_map(hashes);
  ASSERT_EQ(m.size(), hashes.size());
  EXPECT_EQ(m.at(hashes[0]).size(), 10u);
}

TEST(VcsGitLog, ShowKeepsPatchColumns) {
  const std::string in = "git show\ncommit " + HASH_A + " (HEAD)\nAuthor: J Doe <jdoe@x.org>\n" +
                         "Date:   Mon Jan 5 10:00:00 2024 +0100\n\n    Subject\n\n    Body\n\n" +
                         "diff --git a/src/a.rs b/src/a.rs\nindex 1..2\n--- a/src/a.rs\n+++ b/src/a.rs\n" +
                         "@@ -1,3 +1,3 @@ fn main\n-old\n+new\n -- context\n";
  EXPECT_EQ(g::compact_git_show_for_ai(in),
            "git show\n0123456789 @jdoe 2024-01-05 10:00:00 +0100 Subject Body\nDIFF://src/a.rs\n"
            "@@ -1,3 +1,3 @@ fn main\n-old\n+new\n -- context");
}

// --- Diff and blame ---

TEST(VcsGitDiff, PatchStatAndNameForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // Context lines keep their leading blank: " -x" is context, "-x" a removal.
      {"git diff\ndiff --git a/src/a.rs b/src/a.rs\nindex 1111111..2222222 100644\n--- a/src/a.rs\n+++ b/src/a.rs\n"
       "@@ -1,4 +1,4 @@\n fn main() {\n-    old();\n+    new();\n -x\n }\n",
       "git diff\nDIFF://src/a.rs\n@@ -1,4 +1,4 @@\n fn main() {\n-    old();\n+    new();\n -x\n }"},
      // Body lines come before every other rule.
      {"git diff\ndiff --git a/a.py b/a.py\n--- a/a.py\n+++ b/a.py\n@@ -1,3 +1,3 @@\n--- old comment\n"
       "+log('1 file changed')\n diff --git a/x b/x\ndiff --git a/b.py b/b.py\n",
       "git diff\nDIFF://a.py\n@@ -1,3 +1,3 @@\n--- old comment\n+log('1 file changed')\n diff --git a/x b/x\n"
       "DIFF://b.py"},
      {"git diff --stat\n src/a.rs | 2 +-\n img.png | Bin 0 -> 1234 bytes\n 1 file changed, 1 insertion(+), 1 deletion(-)\n",
       "git diff --stat\nsrc/a.rs | 2 +-\nimg.png | Bin 0 -> 1234 bytes\n1 file, 1 ins, 1 del"},
      {"git diff --name-status\nM\tsrc/a.rs\nR100\told.rs\tnew.rs\nA\tb.rs\nC75\tx\ty\n",
       "git diff --name-status\nM src/a.rs\nR old.rs -> new.rs\nA b.rs\nC75\tx\ty"},
      {"git diff --name-only\nsrc/a.rs\nb.rs\n", "git diff --name-only\nsrc/a.rs\nb.rs"},
      {"\ngit diff --name-only\nM\tx\n", "git diff --name-only\nM\tx"},
      // With no "diff --git" line above (git rerere diff), each "---"/"+++" pair names its file.
      {"git rerere diff\n--- a/a.rs\n+++ b/a.rs\n@@ -1 +1 @@\n-x\n+y\n--- a/b.rs\n+++ b/b.rs\n@@ -1 +1 @@\n-p\n+q\n",
       "git rerere diff\n--- a/a.rs\n+++ b/a.rs\n@@ -1 +1 @@\n-x\n+y\n--- a/b.rs\n+++ b/b.rs\n@@ -1 +1 @@\n-p\n+q"},
  };
  for (const Case& c : cases) EXPECT_EQ(g::compact_git_diff_for_ai(c.in), c.out) << c.in;
  EXPECT_EQ(g::compact_git_diff_for_ai("git diff\n"), "git diff\n");
}

TEST(VcsGitDiff, EachFileIsCutToItsBudget) {
  auto section = [](const char* name, int body) {
    std::string s = std::string("diff --git a/") + name + " b/" + name + "\n--- a/" + name + "\n+++ b/" + name +
                    "\n@@ -0,0 +1," + std::to_string(body) + " @@\n";
    for (int i = 0; i < body; ++i) s += "+line " + std::to_string(i) + "\n";
    return s;
  };
  std::string out = g::compact_git_diff_for_ai("git diff\n" + section("a.rs", 150) + section("b.rs", 3));
  std::vector<std::string_view> lines = mossglint::core::utils::lines(out);
  // Header, marker, "@@", 97 body lines, the cut marker, then the second file whole.
  ASSERT_EQ(lines.size(), 1u + 1 + 1 + 97 + 1 + 1 + 1 + 3);
  EXPECT_EQ(lines[99], "+line 96");
  EXPECT_EQ(lines[100], "<TRUNCATED>");
  EXPECT_EQ(lines[101], "DIFF://b.rs");
  EXPECT_EQ(lines.back(), "+line 2");
  out = g::compact_git_diff_for_ai("git diff\n" + section("a.rs", 150));
  EXPECT_TRUE(out.ends_with("+line 96\n<TRUNCATED>") || out.ends_with("+line 96\n<TRUNCATED>")) << out;
}

TEST(VcsGitBlame, RepeatsShortened) {
  EXPECT_EQ(g::compact_git_blame_for_ai("git blame a.rs\nabcd1234 (J Doe 2024-01-05 10:00:00 +0100 12) let x = 1;\n"
                                        "abcd1234 (J Doe 2024-01-05 10:00:00 +0100 13) }\n"
                                        "ffff0000 (Max <max@x.org> 2024-01-06 11:00:00 +0100 14)\n"
                                        "abcd1234 (J Doe 2024-01-05 10:00:00 15) x\nnot blame\n"),
            "git blame a.rs\nabcd1234 @J Doe 2024-01-05 10:00:00 +0100 12 let x = 1;\n^ 13 }\n"
            "ffff0000 @Max <max 2024-01-06 11:00:00 +0100 14 <BLANK>\n"
            "abcd1234 @J Doe 2024-01-05 10:00:00 15 x\nnot blame");
  // The annotation ends at the ")" after the line number: an author's own ")" is no end.
  EXPECT_EQ(g::compact_git_blame_for_ai("git blame a.c\nabcd1234 (Ann (QA) Dev 2024-01-05 10:00:00 +0100 12) f(x);\n"),
            "git blame a.c\nabcd1234 @Ann (QA) Dev 2024-01-05 10:00:00 +0100 12 f(x);");
}

TEST(VcsGitBlame, PorcelainKeepsTheFilesLines) {
  // Each of the file's lines after its tab, as written: indentation, inner blanks, an empty line.
  const std::string id = "dce7b3d4d3e1cf6fb138ed7e4f16aeb6b6fb92d6";
  const std::string text = "git blame --porcelain Cargo.toml\n" + id + " 5 5 2\nauthor Bob Ops\n" +
                           "filename Cargo.toml\n\tedition   =   \"2021\"\r\n" + id + " 6 6\n\t\n" + id +
                           " 7 7 1\n\t    \"color\",\n";
  EXPECT_EQ(g::compact_git_blame_for_ai(text),
            "git blame --porcelain Cargo.toml\n" + id + " 5 5 2\nauthor Bob Ops\nfilename Cargo.toml\n" +
                "\tedition   =   \"2021\"\n" + id + " 6 6\n\t\n" + id + " 7 7 1\n\t    \"color\",");
}

TEST(VcsGitTransfer, LastProgressFramesAreRecords) {
  // What the meter showed last is a record (the line pass drops it unless a terminal drew the text); a frame
  // that is not the last, and a count alone, are not.
  const std::string frames = "remote: Enumerating objects: 84, done.\nremote: Counting objects: 100% (84/84), done.\n"
                             "remote: Total 73 (delta 33), reused 0 (delta 0), pack-reused 0\n"
                             "Unpacking objects: 100% (73/73), 5.55 KiB | 26.00 KiB/s, done.\n"
                             "Resolving deltas: 100% (85/85), done.\nReceiving objects:  45% (102/226)\n"
                             "Counting objects: 3\n";
  const std::string kept = "remote: Enumerating objects: 84, done.\nremote: Counting objects: 100% (84/84), done.\n"
                           "remote: Total 73 (delta 33), reused 0 (delta 0), pack-reused 0\n"
                           "Unpacking objects: 100% (73/73), 5.55 KiB | 26.00 KiB/s, done.\n"
                           "Resolving deltas: 100% (85/85), done.";
  EXPECT_EQ(run(g::GitFetchParser{}, "git fetch\n" + frames + "From ../remote\n   1a2b3c4..5d6e7f8  main -> origin/main\n"),
            "git fetch\n" + kept + "\nFrom ../remote\n1a2b3c4..5d6e7f8  main -> origin/main");
  EXPECT_EQ(run(g::GitPullParser{}, "git pull\n" + frames + "Updating a..b\n"), "git pull\n" + kept + "\nUpdating a..b");
}

// --- History-changing commands ---

TEST(VcsGitHistory, MergeRebaseRevertCherryPickBisect) {
  // A conflict keeps its words: its kind and what git says of the paths.
  EXPECT_EQ(g::normalize_error_line("CONFLICT (content): Merge conflict in src/a.rs"),
            "!CONFLICT:(content): Merge conflict in src/a.rs");
  EXPECT_EQ(g::normalize_error_line("CONFLICT (modify/delete): a.c deleted in HEAD and modified in side.  Version "
                                    "side of a.c left in tree."),
            "!CONFLICT:(modify/delete): a.c deleted in HEAD and modified in side.  Version side of a.c left in tree.");
  EXPECT_EQ(g::normalize_error_line("fatal: not a git repository"), "!fatal:not a git repository");
  EXPECT_EQ(g::normalize_error_line("fatal:x"), "fatal:x");
  EXPECT_EQ(run(g::GitMergeParser{}, "git merge x\nAuto-merging   a.c\nCONFLICT (content): Merge conflict in a.c\n"
                                     "hint: y\nerror: z\nAutomatic merge failed\n"),
            "git merge x\nAuto-merging a.c\n!CONFLICT:(content): Merge conflict in a.c\n!error:z\n"
            "Automatic merge failed");
  EXPECT_EQ(run(g::GitRebaseParser{}, "git rebase main\n# c\nApplying: Fix\nSuccessfully rebased and updated.\n"
                                      "fatal: no\n"),
            "git rebase main\nAP:Fix\nOK:rebase\n!fatal:no");
  EXPECT_EQ(run(g::GitRevertParser{}, "git revert x\nReverting commit " + HASH_A + " (Fix)\n" +
                                          "[main 5d6e7f8] Revert \"Fix\"\n 1 file changed, 1 deletion(-)\n"
                                          "CONFLICT (content): in a.c\n"),
            "git revert x\nReverting commit 0123456789 (Fix)\n[main 5d6e7f8] Revert \"Fix\"\n1 file, 1 del\n"
            "CONFLICT (content): in a.c");
  EXPECT_EQ(run(g::GitCherryPickParser{}, "git cherry-pick x\nFrom a\nFrom b\n[main 1a2b3c4] Fix parser\n"
                                          " Date: Mon Jan 5 10:00:00 2024 +0100\n 1 file changed, 1 insertion(+)\n"
                                          "error: could not apply\nAuto-merging  q\n"),
            "git cherry-pick x\nFrom a\n[main 1a2b3c4] Fix parser\n!error:could not apply\nAuto-merging q");
  EXPECT_EQ(run(g::GitBisectParser{}, "git bisect good\nBisecting: 0 revisions left to test after this (roughly 0 steps)\n"
                                      "We are now on branch 'main'\nHEAD is now at 1a2b3c4 Fix parser\n"),
            "git bisect good\nBisecting: 0 revisions left to test after this (roughly 0 steps)\nBR:main\n"
            "HEAD is now at 1a2b3c4 Fix parser");
  const std::string only = "git merge x\n";
  EXPECT_EQ(run(g::GitMergeParser{}, only), only);
}

// A stash pop that stopped on a conflict keeps its conflict, error and kept-entry notes.
TEST(VcsGitHistory, StashKeepsFailuresAndHandsTheRestToStatus) {
  EXPECT_EQ(run(g::GitStashParser{}, "git stash\nSaved working directory and index state WIP on main: abc x\n"),
            "git stash\nSaved working directory and index state WIP on main: abc x");
  EXPECT_EQ(run(g::GitStashParser{}, "git stash pop\nOn branch main\nChanges not staged for commit:\n"
                                     "\tmodified:   src/a.rs\n a|b-c\nDropped refs/stash@{0} (abc)\n"),
            "git stash pop\na|b-c\nBR:main\n.M src/a.rs\nDropped refs/stash@{0} (abc)");
  EXPECT_EQ(run(g::GitStashParser{}, "git stash pop\nAuto-merging main.c\nCONFLICT (content): Merge conflict in main.c\n"
                                     "error: could not restore untracked files from stash\nOn branch main\n"
                                     "Unmerged paths:\n\tboth modified:   main.c\nThe stash entry is kept in case.\n"),
            "git stash pop\n!CONFLICT:(content): Merge conflict in main.c\n"
            "!error:could not restore untracked files from stash\n"
            "The stash entry is kept in case.\nBR:main\nUU main.c");
}

// Before: a stash pop or merge that git refused lost the files its error names and its "Aborting" line, and
// the kept-entry note after the untracked files read as one more untracked file.
TEST(VcsGitHistory, RefusedCommandKeepsItsFilesAndAborting) {
  struct Case {
    const char* in;
    const char* out;
    const char* stash_out = nullptr;  // the stash parser writes its own lines before the status; else `out`
  };
  const Case cases[] = {
      {"git stash pop\nerror: Your local changes to the following files would be overwritten by merge:\n"
       "\tsrc/main.c\n\tdocs/a b.md\nPlease commit your changes or stash them before you merge.\nAborting\n"
       "On branch main\nUntracked files:\n\tnotes.txt\n\nno changes added to commit\n"
       "The stash entry is kept in case you need it again.\n",
       "git stash pop\n!error:Your local changes to the following files would be overwritten by merge:\n"
       "\tsrc/main.c\n\tdocs/a b.md\nAborting\nBR:main\n? notes.txt\nThe stash entry is kept in case you need it again.",
       "git stash pop\n!error:Your local changes to the following files would be overwritten by merge:\n"
       "\tsrc/main.c\n\tdocs/a b.md\nAborting\nThe stash entry is kept in case you need it again.\nBR:main\n? notes.txt"},
      {"git merge topic\nerror: The following untracked working tree files would be overwritten by merge:\n"
       "\tbuild/out.txt\nPlease move or remove them before you merge.\nAborting\n",
       "git merge topic\n!error:The following untracked working tree files would be overwritten by merge:\n"
       "\tbuild/out.txt\nAborting"},
      // An error without a list: the next indented line is a status entry again.
      {"git status\nerror: index file smaller than expected\nChanges to be committed:\n\tmodified:   a.c\n",
       "git status\n!error:index file smaller than expected\nM a.c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(g::GitStatusParser{}, c.in), c.out) << c.in;
    EXPECT_EQ(run(g::GitStashParser{}, c.in), c.stash_out ? c.stash_out : c.out) << c.in;
  }
  // The real refused pop, through the plugin's compact road.
  vp::ScopedCompactMode on(true, 0);
  EXPECT_EQ(vcs_test::compact_road(read_fixture("git_stash_pop_blocked.txt")),
            "git stash pop\n!error:Your local changes to the following files would be overwritten by merge:\n"
            "\tsrc/main.c\nAborting\nBR:main\n.M src/main.c\n? notes.txt\n"
            "The stash entry is kept in case you need it again.\n");
}

// --- Switch, checkout, restore ---

TEST(VcsGitSwitch, BranchChangesAndRestore) {
  EXPECT_EQ(run(g::GitSwitchParser{}, "git switch main\nSwitched to branch 'main'\nYour branch is up to date.\nhint: h\n"),
            "git switch main\nBR:main\nYour branch is up to date.\nhint: h");
  EXPECT_EQ(run(g::GitSwitchParser{}, "git switch -c f\nSwitched to a new branch 'feature'\nSwitched to branch 'x\n"
                                      "Switched to branch '\n"),
            "git switch -c f\nBR:*feature\nBR:x\nBR:");
  EXPECT_EQ(g::compact_git_checkout_for_ai("git checkout 1a2b\nNote: switching to '1a2b'.\nhint: advice\n"
                                           "HEAD is now at 1a2b3c4 Fix\nPrevious HEAD position was 1a2b3c4 Fix\n"),
            "git checkout 1a2b\nNote: switching to '1a2b'.\nHEAD is now at 1a2b3c4 Fix\nBR:prev@1a2b3c4");
  EXPECT_EQ(run(g::GitRestoreParser{}, "git restore x\nRestored path: a.c\nDiscarded changes in  b.c\n"
                                       "Git restore\nerror: pathspec 'q' did not match\n"),
            "git restore x\nRestored: a.c\nDiscarded: b.c\nGit restore\nerror: pathspec 'q' did not match");
  const std::string only = "git checkout main\n";
  EXPECT_EQ(g::compact_git_checkout_for_ai(only), only);
}

// --- Transfer and references ---

TEST(VcsGitTransfer, ReferenceCommands) {
  EXPECT_EQ(run(g::GitRmParser{}, "git rm a.txt\nrm 'a.txt'\nremove 'a.txt'\ndeleted:   a.txt\nrm '\n"),
            "git rm a.txt\nD a.txt\nrm '");
  EXPECT_EQ(run(g::GitTagParser{}, "GIT TAG\n"), "GIT TAG\n");
  EXPECT_EQ(run(g::GitBranchParser{}, "git branch\n*    main\n  topic\nhint: x\n"), "git branch\n* main\ntopic");
  EXPECT_EQ(run(g::GitRemoteParser{}, "git remote -v\norigin\t../remote.git (fetch)\n"),
            "git remote -v\norigin ../remote.git (fetch)");
  EXPECT_EQ(run(g::GitPullParser{}, "git pull\nremote: Counting objects: 3\nUpdating a..b\nFast-forward\n"),
            "git pull\nUpdating a..b\nFast-forward");
  EXPECT_EQ(run(g::GitSubmoduleParser{}, "git submodule update\nSubmodule path 'lib': checked out '0123abcd'\n"
                                         "Submodule 'lib' (../lib.git) registered for path 'lib'\n"
                                         "Submodule x\n>1\n>2\n>3\n>4\n>5\n>6\n>7\nSubmodule y\n<a\n"),
            "git submodule update\nlib @0123abcd\nlib  (../lib.git) registered for path 'lib'\nSubmodule x\n"
            ">1\n>2\n>3\n>4\n>5\n<TRUNCATED>\nSubmodule y\n<a");
}

// A rejected push or failed fetch never looks like a success.
TEST(VcsGitTransfer, PushAndFetchKeepFailures) {
  EXPECT_EQ(run(g::GitPushParser{}, "git push\nTo ../remote.git\n   1a2b3c4..5d6e7f8  main -> main\n"
                                    " * [new branch]      topic -> topic\nTo ../other.git\nWriting objects: 1\n"),
            "git push\nTo ../remote.git\n1a2b3c4..5d6e7f8  main -> main\n* [new branch]      topic -> topic\n"
            "To ../other.git");
  const std::string up_to_date = "git push\nEverything up-to-date\n";
  EXPECT_EQ(run(g::GitPushParser{}, up_to_date), up_to_date);
  EXPECT_EQ(run(g::GitPushParser{}, "git push\nTo ../remote.git\n ! [rejected]        main -> main (fetch first)\n"
                                    "error: failed to push some refs to '../remote.git'\nhint: x\n"
                                    "remote: error: denied\n"),
            "git push\nTo ../remote.git\n! [rejected]        main -> main (fetch first)\n"
            "!error:failed to push some refs to '../remote.git'\nremote: error: denied");
  // Refused, in any language: what the remote said and the lines after the ref table under the first one's
  // prefix stay; the advice under a prefix of its own, a remote's progress and its blank lines go.
  EXPECT_EQ(run(g::GitPushParser{}, "git push\nremote: Auflösen der Unterschiede: 100% (1/1), fertig.\nremote: \n"
                                    "remote: Abgelehnt: main ist geschützt\nTo ../remote.git\n"
                                    " ! [remote rejected] main -> main (pre-receive hook declined)\n"
                                    "Fehler: Fehler beim Versenden einiger Referenzen nach '../remote.git'\n"
                                    "Hinweis: x\nHinweis: y\nFehler: z\n"),
            "git push\nremote: Abgelehnt: main ist geschützt\nTo ../remote.git\n"
            "! [remote rejected] main -> main (pre-receive hook declined)\n"
            "Fehler: Fehler beim Versenden einiger Referenzen nach '../remote.git'\nFehler: z");
  EXPECT_EQ(run(g::GitPushParser{}, "git push\nTo x.git\n ! [rejected]        main -> main (non-fast-forward)\n"
                                    "错误：无法推送一些引用到 'x.git'\n提示：更新被拒绝\n"),
            "git push\nTo x.git\n! [rejected]        main -> main (non-fast-forward)\n错误：无法推送一些引用到 'x.git'");
  // A push that went through: the remote's notes and git's own lines after the table stay out, as ever.
  EXPECT_EQ(run(g::GitPushParser{}, "git push\nremote: Create a pull request for 'topic' by visiting:\n"
                                    "To ../remote.git\n * [new branch]      topic -> topic\n"
                                    "branch 'topic' set up to track 'origin/topic'.\n"),
            "git push\nTo ../remote.git\n* [new branch]      topic -> topic");
  // A hook's reasons that hold a percentage and counts are the remote's words; git's own meters, in English or
  // under a translated title in git's own form, are progress.
  EXPECT_EQ(run(g::GitPushParser{}, "git push\nremote: Counting objects:  50% (3/6)\n"
                                    "remote: Zähle Objekte:  50% (3/6)\n"
                                    "remote: Repository storage quota 101% (10.1/10 GB) exceeded\n"
                                    "remote: Coverage 85% (170/200 lines) is below the required 90%\n"
                                    "remote: Total size 101% (10.1/10 GB) of the quota\nTo ../remote.git\n"
                                    " ! [remote rejected] main -> main (pre-receive hook declined)\n"),
            "git push\nremote: Repository storage quota 101% (10.1/10 GB) exceeded\n"
            "remote: Coverage 85% (170/200 lines) is below the required 90%\n"
            "remote: Total size 101% (10.1/10 GB) of the quota\nTo ../remote.git\n"
            "! [remote rejected] main -> main (pre-receive hook declined)");
  EXPECT_EQ(run(g::GitFetchParser{}, "git fetch\nFrom ../remote\n + 1a2b3c4...5d6e7f8 main -> origin/main  (forced update)\n"
                                     "fatal: couldn't find remote ref x\n"),
            "git fetch\nFrom ../remote\n+ 1a2b3c4...5d6e7f8 main -> origin/main  (forced update)\n"
            "!fatal:couldn't find remote ref x");
}

// A frame of git's progress, by the meter's name or, under a translated title, by the form git writes; what a
// person writes around a percentage is none.
TEST(VcsGitTransfer, MeterFrames) {
  const std::pair<const char*, bool> cases[] = {
      {"Receiving objects:  42% (205/488)", true},
      {"  remote: Counting objects: 6, done.", true},
      {"Unpacking objects: 100% (4/4), 413 bytes | 16.00 KiB/s, done.", true},
      {"remote: Zähle Objekte:  50% (3/6)", true},
      {"Empfange Objekte: 100% (4/4), 413 Bytes | 16.00 KiB/s, fertig.", true},
      {"remote: Auflösen der Unterschiede:   0% (0/1)", true},
      {"remote: Repository storage quota 101% (10.1/10 GB) exceeded", false},
      {"remote: Coverage 85% (170/200 lines) is below the required 90%", false},
      {"remote: Coverage: 85% (170/200)", false},       // one blank: no three-column percentage
      {"remote: Coverage:  86% (170/200)", false},      // not the counts' floor
      {"remote: Coverage:  85% (170/200) is low", false},  // words after the counts
      {"remote: Coverage:  85% (170/0)", false},
      {"remote: Coverage:  85% (1700000000000000000/2000000000000000000)", false},  // past what is read
      {": 100% (1/1)", false},                           // no title
      {"remote: Total 4 (delta 1), reused 0 (delta 0), pack-reused 0", false},
  };
  for (const auto& [line, meter] : cases) EXPECT_EQ(g::is_git_meter_frame(line), meter) << line;
}

// --- Router and post-passes ---

TEST(VcsGitRouter, HelpGrepWorktreeAndPostPasses) {
  EXPECT_EQ(g::compact_git_help_for_ai("git help log\nUsage:   git   log\n\n\n       --stat[=<width>]\n"
                                       "      [--verbose]\n   a   b  c d  \n"),
            "git help log\nUsage:   git   log\n\n  --stat[=<width>]\n      [--verbose]\n  a  b  c d");
  EXPECT_EQ(g::compact_git_help_for_ai("\n\n"), "");
  EXPECT_EQ(g::compact_git_other_for_ai("GIT --HELP\n   x    y\n"), "GIT --HELP\n  x  y");
  EXPECT_EQ(g::compact_git_grep_for_ai("git grep x\n\na.c:1: x\n  git grep x\n"), "git grep x\na.c:1: x\n  git grep x");
  EXPECT_EQ(g::compact_git_grep_for_ai("git grep x\n"), "git grep x");
  EXPECT_EQ(g::compact_git_worktree_for_ai("git worktree list --porcelain\n\nworktree /a\n"),
            "git worktree list\ngit worktree list --porcelain\nworktree /a");
  EXPECT_EQ(g::compact_git_worktree_for_ai(""), "git worktree list");
  EXPECT_EQ(g::compact_git_rebase_todo_for_ai("pick a\n  # c\n\n"), "pick a\n\n");
  EXPECT_EQ(g::compact_git_rebase_todo_for_ai("# only\n"), "# only\n");
  EXPECT_EQ(g::compact_redundant_git_tag_commands_for_ai("Git Tag\nv1\n"), "v1\n");
}

TEST(VcsGitRouter, RoutesBySubcommandWithTheCapability) {
  // Without a capability that lists git, the sub-command is read as typed.
  EXPECT_EQ(g::compact_git_other_for_ai("git -C repo stash list\nstash@{0}: WIP\n"),
            "git -C repo stash list\nstash@{0}: WIP");
  FixtureCapabilities caps;
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"git push\nTo r\nEverything\n", "git push\nTo r"},
      // The echoed command a parser kept as a record stands on top once.
      {"git -C repo rm x\nrm 'x'\n", "git -C repo rm x\nD x"},
      {"git rm x\nrm 'x'\n", "git rm x\nD x"},
      {"git Stash list\nx\n", "git Stash list\nx\n"},
      {"git status\n M a/b.c\n", "git status\n M a/b.c\n"},
      {"not a command\nx\n", "not a command\nx\n"},
      {"git grep -n x\n\na:1:x\n", "git grep -n x\na:1:x"},
      {"git help commit\n\n\nx\n", "git help commit\n\nx"},
  };
  for (const Case& c : cases) EXPECT_EQ(g::compact_git_other_for_ai(c.in), c.out) << c.in;
}

TEST(VcsGitRouter, StatusAndNameOnlyFoldIntoATree) {
  // The echoed line contributes the path "git", so only paths under "git/" can share a component with it.
  std::string tree = g::compact_git_diff_for_ai("git diff --name-only\ngit/a/x.rs\ngit/a/y.rs\ngit/b/z.rs\n");
  EXPECT_NE(tree.find("└─"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("git/a/x.rs"), std::string::npos) << tree;
  const std::string flat = "git status -s\n M src/a.rs\n M src/b.rs\n M src/c.rs\n";
  EXPECT_EQ(g::compact_git_status_for_ai(flat), "git status -s\n.M src/a.rs\n.M src/b.rs\n.M src/c.rs");
  // A --stat first line is no name listing.
  const std::string stat = "git diff --stat\n a/x.rs | 1 +\n a/y.rs | 1 +\n a/z.rs | 1 +\n a/w.rs | 1 +\n";
  EXPECT_EQ(g::compact_git_diff_for_ai(stat), "git diff --stat\na/x.rs | 1 +\na/y.rs | 1 +\na/z.rs | 1 +\na/w.rs | 1 +");
}

// Real outputs of git through the plugin's compact road: every conflict, error and fatal line survives.
TEST(VcsGitCompactRoad, RealFixturesKeepEveryFailure) {
  FixtureCapabilities caps;
  struct Case {
    const char* file;
    const char* must_contain;
  };
  const Case cases[] = {
      // Short enough that the conflict with its words is no shorter than the input: the input stays.
      {"git_merge_conflict.txt", "\nCONFLICT (content): Merge conflict in main.c\n"},
      {"git_rebase_conflict.txt", "!CONFLICT:(content): Merge conflict in main.c"},
      {"git_stash_save.txt", "Saved working directory"},
      {"git_stash_pop_conflict.txt", "!CONFLICT:(content): Merge conflict in main.c"},
      {"git_status_conflict.txt", "UU main.c"},
      {"git_status_short_conflict.txt", "UU main.c"},
      {"git_push.txt", "To ../remote.git"},
      {"git_push_rejected.txt", "! [rejected]"},
      {"git_log_stat.txt", "mine.txt | 1 +"},
      // The file's text as written (indentation and trailing blanks); the time with its zone.
      {"git_blame_w.txt", "58c0f25e @Ann Dev 20240105 10:00 +0100 2     return 4;   \n"},
      {"git_stash_pop_blocked.txt", "overwritten by merge:\n\tsrc/main.c\nAborting\n"},
      {"git_status_mixed.txt", "git status\nBR:main\nA docs/guide.md\n.M README.md\n.M src/main.c\n? notes.txt\n"},
      {"git_log_merge.txt", "\nbc6d32f6b9 @ann 20240108 10:00 +0100 merge=f0090a8+a3fce53 Merge branch side\n"},
      {"git_log_graph_merge.txt",
       "\na3fce53528 @ann 20240106 10:00 +0100 Side work\nf0090a828f @ann 20240107 10:00 +0100 Other"},
  };
  vp::ScopedCompactMode on(true, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = read_fixture(c.file);
    const std::string out = vcs_test::compact_road(text);
    EXPECT_NE(out.find(c.must_contain), std::string::npos) << out;
    EXPECT_LE(out.size(), text.size()) << out;
    mossglint::core::utils::for_each_line(text, [&](std::string_view line) {
      std::string_view t = mossglint::core::utils::trim(line);
      if (t.find("CONFLICT") == std::string_view::npos && !t.starts_with("error:") && !t.starts_with("fatal:")) return;
      EXPECT_TRUE(out.find(t) != std::string::npos || out.find(g::normalize_error_line(t)) != std::string::npos)
          << t << "\n---\n" << out;
    });
  }
}

// Real git runs read as one block: each status letter keeps its column (staged "M", not staged ".M"), the
// branch its upstream and distance, a blame line the file's text as written and its time zone.
TEST(VcsGitCompactRoad, RecordsKeepColumnsUpstreamTextAndZones) {
  FixtureCapabilities caps;
  vcs_test::expect_road_gives("vcs_git", {
      {"git_status_long_sections.txt",
       "git status\nBR:main...origin/main [ahead 1]\nM README.md\nA docs/guide.md\n"
       "R docs/release notes.txt -> docs/notes.txt\n.M docs/guide.md\n.M docs/notes.txt\n.M src/main.c\n"
       "? notes.txt\n"},
      {"git_status_diverged.txt", "git status\nBR:main...origin/main [ahead 1, behind 1]\n"},
      {"git_blame_indented.txt",
       "git blame src/main.c\n^abc7efb @Alice Dev 20261213 20:18 +0000 1 #include <stdio.h>\n^ 2 <BLANK>\n"
       "^ 3 static int verbose = 0;\n^ 4 <BLANK>\n^ 5 int main(void) {\n"
       "8d3b2e6c @Alice Dev 20261213 13:20 -0700 6     int count = 3;\n"
       "^abc7efb @Alice Dev 20261213 20:18 +0000 7     if (verbose) {\n^ 8         printf(\"count=%d\\n\", count);\n"
       "^ 9     }\n^ 10     return 0;\n^ 11 }\n"},
  });
}

// The switch decides the road: off, git output stays byte for byte; on, a family the back end has nothing for
// keeps its input, and a result never grows past it.
TEST(VcsGitCompactRoad, SwitchModesAndFallBack) {
  FixtureCapabilities caps;
  const std::string merge = read_fixture("git_merge_conflict.txt");
  std::string mode;
  EXPECT_EQ(vcs_test::compact_road(merge, &mode), merge);
  EXPECT_EQ(mode, "lossless");
  vp::ScopedCompactMode on(true, 0);
  // The conflict keeps its words, so the records are no shorter than this short output: it stays.
  EXPECT_EQ(vcs_test::compact_road(merge, &mode), merge);
  EXPECT_EQ(mode, "ai-compact-log");
  const std::string odd = "git frobnicate --now\nsomething happened here\n";
  EXPECT_EQ(vcs_test::compact_road(odd, &mode), odd);
  const std::string show = "git show\ncommit " + HASH_A + "\nAuthor: J <j@x>\n\n    Fix\n\n" +
                           "diff --git a/a.c b/a.c\n--- a/a.c\n+++ b/a.c\n@@ -1 +1 @@\n-x\n+y\n";
  EXPECT_EQ(vcs_test::compact_road(show, &mode), "git show\n0123456789 @j Fix\nDIFF://a.c\n@@ -1 +1 @@\n-x\n+y\n");
  EXPECT_EQ(mode, "ai-compact-show");
}

// Arbitrary text through every entry and family: no crash, and a result only where something was read. Git has
// nothing for the cvs-history and generic families ("" whatever the text); text the router has no entry for (no
// command words, or a sub-command it does not route) comes back as it is; every family and entry that reads
// gives a result for any text that is not blank, so the slice is never lost.
TEST(VcsGitCompactRoad, RandomLinesNeverBreakTheBackEnd) {
  static const char* const PIECES[] = {
      "git log", "git diff --name-only", "commit ", "@@ -1,2 +1 @@", "@@ -x @@", "diff --git a/x b/x", " ",
      "-", "+", "--- a", "+++ b", "\\ No newline", "Author: <", ">", "Date: Jan", " 1 file changed", "|",
      "(", ")", "HEAD@{0}: ", "## ", "UU ", "?? ", "Submodule '", "'", "rm '", "CONFLICT", "error: ", "fatal:",
      "abcdef12 ", "\t", "\r", "\n", "\n", "\n", "\xc3\xa9", "0123456789abcdef0123456789abcdef01234567"};
  std::mt19937 rng(5);
  const vk::Family families[] = {vk::Family::Status, vk::Family::Diff,       vk::Family::Log,
                                 vk::Family::Other,  vk::Family::CvsHistory, vk::Family::Generic};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (int i = rng() % 40; i > 0; --i) text += PIECES[rng() % std::size(PIECES)];
    SCOPED_TRACE(text);
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    auto expect_result = [&](const std::string& out, std::string_view entry) {
      if (!blank) EXPECT_FALSE(out.empty()) << entry;
    };
    for (vk::Family f : families) {
      const std::string out = g::compact_git(text, std::nullopt, f);
      if (f == vk::Family::CvsHistory || f == vk::Family::Generic) {
        EXPECT_EQ(out, "") << vk::family_name(f);
      } else if (f == vk::Family::Other) {
        EXPECT_EQ(out, text);  // no words to route by (and the pieces never make a help line)
      } else {
        expect_result(out, vk::family_name(f));
      }
    }
    for (const char* sub : {"blame", "stash", "rebase", "push", "submodule", "checkout", "worktree", "grep"}) {
      const std::string out = g::compact_git(text, vp::CommandWords{{"git", {sub, "list"}}}, vk::Family::Other);
      if (std::string_view(sub) == "checkout") {
        EXPECT_EQ(out, text);  // a status-family command: the other family's router has no entry for it
      } else {
        expect_result(out, sub);
      }
    }
    expect_result(g::compact_git_show_for_ai(text), "show");
    expect_result(g::compact_git_help_for_ai(text), "help");
    expect_result(g::compact_git_status_for_ai(text), "status");
  }
}
