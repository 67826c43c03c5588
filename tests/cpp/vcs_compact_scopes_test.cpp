/*
 * Tests the version-control plugin's helpers for keeping diff scope lines and for inline path
 * legends. The first group checks how Perforce pair markers are parsed. It also checks how
 * revision lines found in raw hg, cvs, svn, p4 and bzr output are put back into compacted text,
 * either after the echoed command line or first. The second group builds a DictionaryEngine whose
 * manager hands out tokens in insertion order. It checks when append_inline_path_dictionary writes
 * a "[paths]" legend and when it writes each path out instead, under size limits, options and a
 * large input. Every test is table-driven and streams the case name into the failure message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/engine.h"
#include "core/path_optimizer/types.h"
#include "plugins/vcs_plugin/diff_scopes.h"
#include "plugins/vcs_plugin/inline_paths.h"
#include "vcs_test_support.h"

namespace vp = mossglint::plugins::vcs_plugin;
using mossglint::core::dictionary_engine::DictionaryEngine;
using mossglint::core::path_optimizer::PathDictionaryOptions;

// The cases show a marker needs "====" runs on both ends, two sides split by " - ", a non-empty
// left side and a '#' revision on at least one side. Leading blanks, a trailing "\r" and no blanks
// next to the runs are all accepted.
TEST(VcsCompactScopes, PerforcePairMarker) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* line;
    Pair out;
  };
  const Case cases[] = {
      {"==== //depot/a.c#3 - //depot/a.c#4 ====", Pair{{"//depot/a.c#3", "//depot/a.c#4"}}},
      {"  ==== //depot/a.c#3 - /ws/a.c ====\r", Pair{{"//depot/a.c#3", "/ws/a.c"}}},
      {"====//depot/a.c - x#2====", Pair{{"//depot/a.c", "x#2"}}},
      {"==== //depot/a.c - //depot/b.c ====", std::nullopt},  // no revision on either side
      {"=== //depot/a.c#3 - //depot/a.c#4 ===", std::nullopt},
      {"==== //depot/a.c#3 ====", std::nullopt},
      {"====  - //depot/a.c#4 ====", std::nullopt},
      {"====", std::nullopt},
      {"===================================================================", std::nullopt},
  };
  // Streaming c.line names the failing input, since the table itself gives no index.
  for (const Case& c : cases) EXPECT_EQ(vp::parse_p4_diff_pair_marker(c.line), c.out) << c.line;
}

TEST(VcsCompactScopes, ScopeLinesPutBack) {
  struct Case {
    const char* name;
    std::string raw;
    std::string compacted;
    std::string out;
  };
  // One hg output shared by several cases; its "diff -r" header supplies the pair that comes back
  // as "revs: 1a2b3c -> 4d5e6f".
  const std::string hg = "hg diff\ndiff -r 1a2b3c -r 4d5e6f file.c\n--- a/file.c\n+++ b/file.c\n@@ -1 +1 @@\n-a\n+b\n";
  // Placement rules shown here: after the echoed command line, found regardless of case and
  // spacing; first when that line is gone; after the first line when raw has no command line;
  // scope lines alone for blank-only text. The text stays unchanged when a revs line is already
  // there in any case. CVS yields one "rev:" line per retrieval plus the pair, svn "(working
  // copy)" becomes "working-copy", and a p4 change header has its runs of blanks and tabs
  // squeezed.
  const Case cases[] = {
      {"revisions of a diff header go after the command line", hg, "hg diff\nfile.c\n-a\n+b",
       "hg diff\nrevs: 1a2b3c -> 4d5e6f\nfile.c\n-a\n+b"},
      {"a final line feed stays", hg, "hg diff\n", "hg diff\nrevs: 1a2b3c -> 4d5e6f\n"},
      {"already there in other case", hg, "hg diff\n  REVS: 1A2B3C -> 4D5E6F \nfile.c", "hg diff\n  REVS: 1A2B3C -> 4D5E6F \nfile.c"},
      {"command line lost: scope lines first", hg, "file.c\n-a\n+b", "revs: 1a2b3c -> 4d5e6f\nfile.c\n-a\n+b"},
      {"command line found with other spacing and case", hg, "x\n  HG   diff\nfile.c", "x\n  HG   diff\nrevs: 1a2b3c -> 4d5e6f\nfile.c"},
      {"empty compacted text", hg, " \n\t", "revs: 1a2b3c -> 4d5e6f"},
      {"no echoed command: after the first line", "diff -r a1 -r b2 f.c\n-x\n+y\n", "f.c\n-x\n+y",
       "f.c\nrevs: a1 -> b2\n-x\n+y"},
      {"revisions glued to the option, CRLF", "cvs diff\r\nIndex: file.c\r\n=========\r\nretrieving revision 1.4\r\n"
       "retrieving revision 1.5\r\ndiff -u -r1.4 -r1.5 file.c\r\n", "cvs diff\nfile.c +1 -1",
       "cvs diff\nrev: 1.4\nrev: 1.5\nrevs: 1.4 -> 1.5\nfile.c +1 -1"},
      {"subversion headers, two files give one pair",
       "svn diff\nIndex: a.c\n--- a.c\t(revision 120)\n+++ a.c\t(working copy)\n@@ -1 +1 @@\n"
       "Index: b.c\n--- b.c\t(revision 120)\n+++ b.c\t(working copy)\n", "svn diff\nM a.c\nM b.c",
       "svn diff\nold-rev: 120\nnew-rev: working-copy\nM a.c\nM b.c"},
      {"revision headers both sides, any case", "svn diff -c 7\n--- a.c\t(Revision 6)\n+++ a.c\t(revision 7)\n",
       "svn diff -c 7\na.c", "svn diff -c 7\nold-rev: 6\nnew-rev: 7\na.c"},
      {"perforce pair line and change header",
       "p4 describe 12\nChange 12 on 2024/01/01  by  bob@ws\t\t'fix'\n==== //depot/a.c#3 - /ws/a.c ====\n",
       "p4 describe 12\na.c", "p4 describe 12\nChange 12 on 2024/01/01 by bob@ws 'fix'\nrevs: //depot/a.c#3 -> /ws/a.c\na.c"},
      {"old and new revision lines", "bzr diff\nold revision: 41\nnew revision: 42\n", "bzr diff",
       "bzr diff\nold-rev: 41\nnew-rev: 42"},
  };
  for (const Case& c : cases) EXPECT_EQ(vp::preserve_diff_scope_metadata(c.raw, c.compacted), c.out) << c.name;
}

// Each raw text has an incomplete scope line, so the compacted "x\ny" must come back unchanged.
TEST(VcsCompactScopes, LinesThatGiveNoScope) {
  const char* raws[] = {
      "hg diff\ndiff -r 1a2b3c file.c\n",          // one revision only
      "hg diff\ndiff -r\n",                         // "-r" as the last word
      "svn diff\n--- a.c\t(working copy)\n",       // an old side in the working copy says nothing
      "svn diff\n+++ a.c\t(revision )\n",          // empty revision
      "cvs diff\nretrieving revision \n",          // nothing after the words
      "x\nChange 12 by bob\n",                     // a change header needs " on " and " by "
  };
  for (const char* raw : raws) EXPECT_EQ(vp::preserve_diff_scope_metadata(raw, "x\ny"), "x\ny") << raw;
}

TEST(VcsCompactScopes, PerforceDiff2Revisions) {
  vcs_test::ConfigRoot caps("vcs_p4/config");  // a "vcs" capability that lists p4
  const std::string raw = "p4 diff2 //depot/a.c //depot/b.c\n==== //depot/a.c#3 - //depot/b.c#1 ====\n"
                          "@@ -1 +1 @@\n-x\n+y\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string compacted;
    std::string out;
  };
  // Only a "p4 diff2" command with a "====" pair line gets the pair inserted, and a compacted text
  // that still shows a '#' revision is left alone.
  const Case cases[] = {
      {"pair put back after the command line", raw, "p4 diff2 //depot/a.c //depot/b.c\n-x\n+y",
       "p4 diff2 //depot/a.c //depot/b.c\nrevs: //depot/a.c#3 -> //depot/b.c#1\n-x\n+y"},
      {"a revision still shown", raw, "p4 diff2 x\n//depot/a.c#3\n-x", "p4 diff2 x\n//depot/a.c#3\n-x"},
      {"empty compacted text", raw, "\n", "revs: //depot/a.c#3 -> //depot/b.c#1"},
      {"p4 diff is not diff2", "p4 diff\n==== //depot/a.c#3 - /ws/a.c ====\n", "p4 diff\n-x", "p4 diff\n-x"},
      {"no pair line", "p4 diff2 a b\n-x\n", "p4 diff2 a b\n-x", "p4 diff2 a b\n-x"},
  };
  for (const Case& c : cases) EXPECT_EQ(vp::preserve_p4_diff_revision_scope(c.raw, c.compacted), c.out) << c.name;
}

namespace {

// An engine whose manager hands out "$P1", "$P2", ... for the paths in order.
struct Tokens {
  DictionaryEngine engine;
  // What get_or_add_path returned for each constructor path, in order; tests assert these before
  // relying on them.
  std::vector<std::string> tokens;
  explicit Tokens(std::initializer_list<std::string> paths) {
    for (const std::string& p : paths) tokens.push_back(engine.manager->get_or_add_path(p));
  }
};

// 33 bytes, long enough that two uses pay for a legend.
const std::string BUTTON = "src/components/widgets/button.tsx";

}  // namespace

TEST(VcsCompactInlinePaths, LegendOnlyWhenItPays) {
  Tokens t{BUTTON, "ab/cdefghij", "//depot/main", "//stream/dev"};
  // Later cases hard-code "$P1".."$P4", so numbering must start at 1 in insertion order.
  ASSERT_EQ(t.tokens, (std::vector<std::string>{"$P1", "$P2", "$P3", "$P4"}));
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"legend after the command line", "git status\n$P1 a\n$P1 b",
       "git status\n[paths] $P1=" + BUTTON + "\n$P1 a\n$P1 b"},
      {"legend first without a command line", "$P1 a\n$P1 b", "[paths] $P1=" + BUTTON + "\n$P1 a\n$P1 b"},
      {"a token used once is written out", "git status\n$P1 a\n", "git status\n" + BUTTON + " a\n"},
      {"longer tokens are not uses", "git status\n$P1 a\n$P1x $P1-old $P1_", "git status\n" + BUTTON + " a\n$P1x $P1-old $P1_"},
      {"short path: written out, no legend", "git status\n$P2 x\n$P2 y", "git status\nab/cdefghij x\nab/cdefghij y"},
      {"depot paths under a listed path",
       "p4 files\n$P3 a\n$P3 b\n//depot/main/src/a.c\n//depot/mainline/x.c\n//depot/main",
       "p4 files\n[paths] $P3=//depot/main\n$P3 a\n$P3 b\n$P3/src/a.c\n//depot/mainline/x.c\n$P3"},
      {"what follows a listed depot path is left to the others", "p4 files\n$P3 a\n$P3 b\n$P4 c\n$P4 d\n"
       "//depot/main//stream/dev/a.c", "p4 files\n[paths] $P3=//depot/main; $P4=//stream/dev\n$P3 a\n$P3 b\n$P4 c\n"
       "$P4 d\n$P3$P4/a.c"},
      {"leading line breaks dropped from the legend version", "\r\n\n$P1 a\n$P1 b", "[paths] $P1=" + BUTTON + "\n$P1 a\n$P1 b"},
      {"and from the written-out version", "\n\r\n$P2 x\n$P2 y", "ab/cdefghij x\nab/cdefghij y"},
      {"kept by the early returns", "\n$P1 a", "\n" + BUTTON + " a"},
      {"no token", "\ngit status\nM a.c", "\ngit status\nM a.c"},
      {"unknown tokens stay", "git status\n$P9 a\n$P9 b\n$P8", "git status\n$P9 a\n$P9 b\n$P8"},
  };
  // Per the cases: "$P1x", "$P1-old" and "$P1_" are not uses, so a lone $P1 is written out.
  // "//depot/mainline" is not under "//depot/main", and unknown $P8/$P9 stay. For "ab/cdefghij"
  // the legend version is 22+24=46 bytes against 38 written out, so no legend.
  for (const Case& c : cases) EXPECT_EQ(vp::append_inline_path_dictionary(c.in, t.engine), c.out) << c.name;
  // The worked example: 68 bytes against 82 written out.
  EXPECT_EQ(vp::append_inline_path_dictionary("git status\n$P1 a\n$P1 b", t.engine).size(), 68u);
}

// 68 bytes traced: 22 bytes of input plus "[paths] $P1=" (12), the 33-byte path and "\n". Written
// out: 11 + 36 + 35 = 82.
TEST(VcsCompactInlinePaths, NeverInsideAHunkNorPastWhatDecompressMayGiveBack) {
  // Only BUTTON is registered here, so $P1 is its token.
  Tokens t{BUTTON};
  const std::string written_out = BUTTON + " a\n" + BUTTON + " b";
  // A text that starts inside a hunk (its lines before it went into another text): the legend would split it.
  for (const std::string lead : {" ", "+", "-", "\\", "< ", "> "})
    EXPECT_EQ(vp::append_inline_path_dictionary(lead + "$P1 a\n$P1 b", t.engine), lead + written_out) << lead;
  // A file header is no hunk line.
  EXPECT_EQ(vp::append_inline_path_dictionary("--- $P1 a\n$P1 b", t.engine),
            "[paths] $P1=" + BUTTON + "\n--- $P1 a\n$P1 b");
  // Decompress writes the legend out too ("[paths] <path>=<path>"): 158 bytes for the worked example.
  const std::string in = "git status\n$P1 a\n$P1 b";
  const std::string legend = "git status\n[paths] $P1=" + BUTTON + "\n$P1 a\n$P1 b";
  // Decompressed size of the legend version: 11 + "[paths] " (8) + 33 + "=" + 33 + "\n" + 36 + 35
  // = 158. A limit of 158 allows the legend; 157 forces the written-out form.
  EXPECT_EQ(vp::append_inline_path_dictionary(in, t.engine, 158), legend);
  EXPECT_EQ(vp::append_inline_path_dictionary(in, t.engine, 157), "git status\n" + written_out);
  // Confirms the 158 used as the limit above matches decompressed_size.
  EXPECT_EQ(vp::decompressed_size(legend, t.engine), 158u);
}

TEST(VcsCompactInlinePaths, EntriesByNumberAndSwitches) {
  Tokens t{"a/one-long-dir", "b/two-long-dir", "c/three-long-dir", "d/four-long-dir", "e/five-long-dir",
           "f/six-long-dir", "g/seven-long-dir", "h/eight-long-dir", "i/nine-long-dir", "j/ten-long-dir"};
  // A two-digit token checks that "$P10" is not read as $P1 followed by "0"; the legend below
  // lists no $P1.
  ASSERT_EQ(t.tokens.back(), "$P10");
  // $P10 and $P2 appear three times each; the legend orders them by number, not by first use.
  const std::string in = "git log\n$P10/x $P2/y\n$P10/z $P2/w\n$P10/q $P2/r\n";
  EXPECT_EQ(vp::append_inline_path_dictionary(in, t.engine),
            "git log\n[paths] $P2=b/two-long-dir; $P10=j/ten-long-dir\n$P10/x $P2/y\n$P10/z $P2/w\n$P10/q $P2/r\n");

  PathDictionaryOptions off;
  off.enabled = false;
  // With the switch off the input comes back byte for byte.
  EXPECT_EQ(vp::append_inline_path_dictionary(in, t.engine, off), in);
  // Both counts must be reached: with a minimum of 4 uses every token is written out.
  PathDictionaryOptions four;
  four.min_token_occurrences = 4;
  // Three uses fall short of the four required, so $P2 is written out even though its path is
  // long.
  EXPECT_EQ(vp::append_inline_path_dictionary("$P2 a\n$P2 b\n$P2 c", t.engine, four),
            "b/two-long-dir a\nb/two-long-dir b\nb/two-long-dir c");
  // No dictionary manager: every token stays.
  EXPECT_EQ(vp::append_inline_path_dictionary(in, DictionaryEngine(nullptr)), in);
}

// Every token is handled in a fixed number of passes over the text: 50,000 tokens over a 1.2 MB text finish at
// once, where a walk per token (write-back, depot shortening, the written-out copy) takes over a minute.
TEST(VcsCompactInlinePaths, ManyTokensOneTextPass) {
  DictionaryEngine engine;
  std::string in = "p4 files\n";
  std::string full = in;
  // Two tokens per iteration give the 50,000 tokens of the comment above.
  constexpr int N = 25000;
  for (int i = 0; i < N; ++i) {
    const std::string rare_path = "src/rare/dir" + std::to_string(i);
    const std::string depot = "//depot/dir" + std::to_string(i);
    const std::string rare = engine.manager->get_or_add_path(rare_path);
    const std::string frequent = engine.manager->get_or_add_path(depot);
    // The depot path must get a token, or the legend count checked below would not hold.
    ASSERT_EQ(frequent[0], '$');
    in += rare + "/a.c " + frequent + " " + frequent + "\n" + depot + "/b.c\n";
    // full is the expected text with every path written out, for the round trip at the end.
    full += rare_path + "/a.c " + depot + " " + depot + "\n" + depot + "/b.c\n";
  }
  // Keeps the text above 1 MB so a per-token walk would be slow.
  ASSERT_GT(in.size(), 1'000'000u);
  const std::string out = vp::append_inline_path_dictionary(in, engine);
  // The legend is the second line, since "p4 files\n" takes offsets 0 to 8.
  const size_t legend_end = out.find('\n', out.find('\n') + 1);
  ASSERT_EQ(out.substr(9, 8), "[paths] ");
  const std::string_view legend = std::string_view(out).substr(9, legend_end - 9);
  // One '=' per frequent depot token; depot paths contain no '=' and rare tokens stay out of the
  // legend.
  EXPECT_EQ(std::count(legend.begin(), legend.end(), '='), N);
  // The first body line starts with the rare path written out.
  EXPECT_EQ(out.find("src/rare/dir0/a.c"), legend_end + 1);  // rare tokens written out
  // Every "//depot/dirN" prefix was replaced by its token.
  EXPECT_EQ(out.find("//depot/dir7/b.c"), std::string::npos);  // depot paths shortened
  // Nothing lost: resolving every token gives the text with all paths written out.
  std::string body = out.substr(0, 9) + out.substr(legend_end + 1);
  // The output without its legend line is resolved, which must restore the fully written text.
  EXPECT_EQ(engine.manager->snapshot().resolve_or_self(body), full);
}
