/*
 * Exercises the path dictionary optimizer from its smallest pieces up: whole-token matching of
 * "$P" names, splitting a VCS status line into status, path and trailing note, listing the
 * directory prefixes of a path, and then the full rewrite of a text and its "paths:" legend. The
 * end-to-end cases show which prefixes are kept, how tokens are renumbered from $P1, when nested
 * legend entries are written, and when the legend is dropped and tokens are spelled out. The last
 * test builds the legend from a dictionary engine's layered paths instead of from one already in
 * the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/path_optimizer/methods.h"
#include "core/path_optimizer/token_boundary.h"

namespace po = mossglint::core::path_optimizer;

// A token ends where the next byte is not a letter, digit, '_' or '-'. So "$P1/x" and "$P1.c" are
// replaced, while "$P12", "$P1a", "$P1_b" and "$P1-a" are not.
TEST(TokenBoundary, ReplaceOnlyWholeTokens) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"$P1 $P12 $P1/x $P1-a", "R $P12 R/x $P1-a"},
      {"x$P1", "xR"},  // nothing is checked before the token
      {"$P1_b $P1a $P1.c $P1", "$P1_b $P1a R.c R"},
      {"$P1\xC3\xA9", "R\xC3\xA9"},  // a non-ASCII byte is a boundary
      {"no tokens", "no tokens"},
      {"", ""},
  };
  // Each failure streams the input text so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(po::replace_path_token_boundary(c.text, "$P1", "R"), c.expected) << c.text;
}

// Uses the same boundary rule as replacement. A longer token such as "$P12" beside a real "$P1"
// does not hide it, and empty text finds nothing.
TEST(TokenBoundary, Contains) {
  EXPECT_FALSE(po::contains_path_token_boundary("$P12", "$P1"));
  EXPECT_TRUE(po::contains_path_token_boundary("$P12 $P1", "$P1"));
  EXPECT_TRUE(po::contains_path_token_boundary("a$P1", "$P1"));
  EXPECT_FALSE(po::contains_path_token_boundary("$P1-old $P1_x", "$P1"));
  EXPECT_FALSE(po::contains_path_token_boundary("", "$P1"));
}

// The status keeps the blanks that follow it, except that "M  a/b/c" yields "M " with one blank. A
// bare path has an empty status, and leading blanks alone become the status. A Windows path
// between tabs is trimmed. Prose, a diff header, a "key: value" field, a bare word such as README,
// and a status with no path after it all give no occurrence.
TEST(PathOptimizer, ParseVcsPathLine) {
  struct Case {
    const char* line;
    bool some;
    const char* status;
    const char* path;
    const char* suffix;
  } cases[] = {
      {"?? new/dir/file", true, "?? ", "new/dir/file", ""},
      {"M  a/b/c", true, "M ", "a/b/c", ""},
      {" M sub/mod (new commits)", true, " M ", "sub/mod", " (new commits)"},
      {"src/x.rs", true, "", "src/x.rs", ""},
      {"  src/x.rs", true, "  ", "src/x.rs", ""},
      {".gitignore", true, "", ".gitignore", ""},
      {"\tC:\\x\\y\t", true, "", "C:\\x\\y", ""},
      {"Date: 2024/01/01", false, "", "", ""},
      {"diff --git a/x b/x", false, "", "", ""},
      {"see a/b", false, "", "", ""},
      {"paths: $P1=/a/b", false, "", "", ""},
      {"README", false, "", "", ""},
      {"M ", false, "", "", ""},
      {"M  ", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = po::parse_vcs_path_line(c.line);
    // ASSERT leaves the whole test on the first mismatch, so cases after it are not run.
    ASSERT_EQ(got.has_value(), c.some) << c.line;
    if (!got) continue;
    // The whole occurrence is compared at once, in the order status, path, suffix.
    EXPECT_EQ(*got, (po::VcsPathOccurrence{c.status, c.path, c.suffix})) << c.line;
  }
}

// Only the last parenthesized group becomes the suffix, together with its leading blank. Blanks
// around the path are trimmed, so "  x/y (a) (b) " gives path "x/y (a)" and suffix " (b)". Input
// of blanks only gives nothing.
TEST(PathOptimizer, SplitPathWithSuffix) {
  EXPECT_EQ(po::split_path_with_suffix("A ", "  x/y (a) (b) ")->suffix, " (b)");
  EXPECT_EQ(po::split_path_with_suffix("A ", "  x/y (a) (b) ")->path, "x/y (a)");
  EXPECT_EQ(po::split_path_with_suffix("", " (only)")->path, "(only)");  // nothing before the note
  EXPECT_FALSE(po::split_path_with_suffix("A ", " \t ").has_value());
}

// Candidates are the directories above the last segment, shallowest first. A leading "//" stays
// part of the first one, and doubled or trailing slashes add no empty segments. A rename arrow, or
// a single segment under the root, yields none.
TEST(PathOptimizer, GeneratePrefixCandidates) {
  using V = std::vector<std::string>;
  EXPECT_EQ(po::generate_prefix_candidates("/usr/local/lib/x.so"), (V{"/usr", "/usr/local", "/usr/local/lib"}));
  EXPECT_EQ(po::generate_prefix_candidates("src/a.rs"), (V{"src"}));
  EXPECT_EQ(po::generate_prefix_candidates("//server/share/x"), (V{"//server", "//server/share"}));
  EXPECT_EQ(po::generate_prefix_candidates("a//b/c//"), (V{"a", "a/b"}));
  EXPECT_EQ(po::generate_prefix_candidates("a/old -> a/new"), V{});
  EXPECT_EQ(po::generate_prefix_candidates("/x"), V{});
  EXPECT_EQ(po::generate_prefix_candidates("///"), V{});
}

// With the default options, two lines under "/usr/local/lib" are worth a prefix. Two under
// "src/core" score -1 and are not, while three score 0 and are still kept. When no prefix is kept,
// the legend line and the final line feed both go and any remaining token is spelled out, as in
// "single line" and "score -1".
TEST(PathOptimizer, OptimizeExamples) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"best prefix kept", "$P1/a.so\n$P1/b.so\n$P1/c.so\npaths: $P1=/usr/local/lib\n",
       "$P1/a.so\n$P1/b.so\n$P1/c.so\npaths: $P1=/usr/local/lib\n"},
      {"renumbered", "$P3/a.so\n$P3/b.so\npaths: $P3=/usr/local/lib\n", "$P1/a.so\n$P1/b.so\npaths: $P1=/usr/local/lib\n"},
      {"single line", "$P3/a.so\npaths: $P3=/usr/local/lib\n", "/usr/local/lib/a.so"},
      {"score -1", "src/core/a.rs\nsrc/core/b.rs\npaths: $P1=/x\n", "src/core/a.rs\nsrc/core/b.rs"},
      {"score 0", "src/core/a.rs\nsrc/core/b.rs\nsrc/core/c.rs\npaths: $P1=/x\n",
       "$P1/a.rs\n$P1/b.rs\n$P1/c.rs\npaths: $P1=src/core\n"},
      {"first definition wins, invalid line dropped",
       "$P2/a.so\npaths: x\n$P2/b.so\npaths: $P2=/usr/local/lib\npaths: $P2=/other/place/dir\n",
       "$P1/a.so\n$P1/b.so\npaths: $P1=/usr/local/lib\n"},
      {"status lines", "?? newer/dir/file\nM  newer/dir/other\npaths: $P7=/unused/path\n",
       "?? $P1/file\nM $P1/other\npaths: $P1=newer/dir\n"},
      {"rename stays expanded", "R  $P1/old -> $P1/new\n$P1/x.c\n$P1/y.c\npaths: $P1=/usr/local/lib\n",
       "R  /usr/local/lib/old -> /usr/local/lib/new\n$P1/x.c\n$P1/y.c\npaths: $P1=/usr/local/lib\n"},
      {"no pairs: unchanged", "a/b\npaths: nothing\n", "a/b\npaths: nothing\n"},
      // Mend: prose before a path on a line whose second or third character is a blank read as part of the
      // path, and the legend named "file included from src/core" a directory.
      {"no blank in a directory",
       "In file included from src/core/a.h:1:\nIn file included from src/core/b.h:2:\n"
       "In file included from src/core/c.h:3:\n                 from src/core/d.h:4:\npaths: $P1=/x\n",
       "In file included from src/core/a.h:1:\nIn file included from src/core/b.h:2:\n"
       "In file included from src/core/c.h:3:\n                 from src/core/d.h:4:"},
      {"text after the path", "E src/core/a.c:1 error x\nE src/core/b.c:2 error y\nE src/core/c.c:3 error z\npaths: $P1=/x\n",
       "E $P1/a.c:1 error x\nE $P1/b.c:2 error y\nE $P1/c.c:3 error z\npaths: $P1=src/core\n"},
      {"value glued to a dollar forms a new token", "$$P2/a.so\npaths: $P1=/usr/local/lib; $P2=P1\n",
       "/usr/local/lib/a.so"},
      {"CRLF lines", "$P1/a.so\r\n$P1/b.so\r\npaths: $P1=/usr/local/lib\r\n",
       "$P1/a.so\n$P1/b.so\npaths: $P1=/usr/local/lib\n"},
  };
  // Default options, shared by every case.
  po::PathDictionaryOptions opts;
  for (const auto& c : cases) EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(c.text, opts), c.expected) << c.name;
}

// Nine files in three directories. With nesting, "/w/app/src" becomes $P1 and each directory is
// defined through it, all on one legend line joined by "; ". The unused "$P9" entry is dropped and
// a final line feed is added. With nesting off, only the common parent is kept and the directory
// names stay in every line.
TEST(PathOptimizer, NestedPrefixes) {
  std::string text;
  for (const char* dir : {"components01", "components02", "components03"})
    for (const char* f : {"a.ts", "b.ts", "c.ts"}) text += std::string("/w/app/src/") + dir + "/" + f + "\n";
  text += "paths: $P9=/old/dir";
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(text, {}),
            "$P2/a.ts\n$P2/b.ts\n$P2/c.ts\n$P3/a.ts\n$P3/b.ts\n$P3/c.ts\n$P4/a.ts\n$P4/b.ts\n$P4/c.ts\n"
            "paths: $P1=/w/app/src; $P2=$P1/components01; $P3=$P1/components02; $P4=$P1/components03\n");

  po::PathDictionaryOptions flat;
  flat.nested_prefixes = false;
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(text, flat),
            "$P1/components01/a.ts\n$P1/components01/b.ts\n$P1/components01/c.ts\n$P1/components02/a.ts\n"
            "$P1/components02/b.ts\n$P1/components02/c.ts\n$P1/components03/a.ts\n$P1/components03/b.ts\n"
            "$P1/components03/c.ts\npaths: $P1=/w/app/src\n");
}

TEST(PathOptimizer, PrunesPrefixServingOneNestedPrefix) {
  // "/w/app/src" and "/w/app/src/x" tie and the shorter one, met first, wins; a cheap nested level then takes
  // "$P1/x", so "$P1" is left serving that one entry and is folded into it.
  std::string text = "/w/app/src/x/a.ts\n/w/app/src/x/b.ts\npaths: $P5=/q/r/s\n";
  po::PathDictionaryOptions opts;
  opts.nested_reference_cost = -10;
  // After "$P1" is folded away, the remaining token keeps the number $P2 rather than being
  // renumbered.
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(text, opts),
            "$P2/a.ts\n$P2/b.ts\npaths: $P2=/w/app/src/x\n");
}

TEST(PathOptimizer, ExpansionFollowsNestedValues) {
  // "$P4" expands to "$P1/src", which the later, lower-numbered "$P1" expands in turn.
  std::string text = "$P4/a.rs\n$P4/b.rs\n$P2/c.rs\npaths: $P1=/home/build/project; $P4=$P1/src; $P2=/opt/x\n";
  // The renumbered $P1 is given its fully expanded value, and "$P2", used once, is spelled out as
  // "/opt/x/c.rs".
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(text, {}),
            "$P1/a.rs\n$P1/b.rs\n/opt/x/c.rs\npaths: $P1=/home/build/project/src\n");
  // Glued tokens take the step-by-step way and give the same result as it.
  std::string glued = "$P1$P2/a\n$P1$P2/b\npaths: $P1=/k/l; $P2=/m/n/o\n";
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(glued, {}),
            "$P1/a\n$P1/b\npaths: $P1=/k/l/m/n/o\n");
}

TEST(PathOptimizer, Options) {
  std::string text = "$P3/a.so\n$P3/b.so\npaths: $P3=/usr/local/lib\n";
  po::PathDictionaryOptions off;
  off.enabled = false;
  // Disabled, the text comes back byte for byte.
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(text, off), text);
  po::PathDictionaryOptions strict;
  strict.min_total_savings = 2;  // the one prefix saves 1
  // Once the one prefix is refused, the legend goes and both lines are spelled out without a final
  // line feed.
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(text, strict), "/usr/local/lib/a.so\n/usr/local/lib/b.so");
  po::PathDictionaryOptions costly;
  costly.prefix_cost = 2;  // the best prefix scores 1 before this cost
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(text, costly), "/usr/local/lib/a.so\n/usr/local/lib/b.so");
  // Zero minimum and a negative cost must still end: a prefix with nothing left to cover is never taken.
  po::PathDictionaryOptions loose;
  loose.min_prefix_occurrences = 0;
  loose.prefix_cost = -100;
  std::string got = po::optimize_path_dictionary_blocks_with_options(text, loose);
  // Only checks that the call ended and still wrote a legend.
  EXPECT_NE(got.find("paths: "), std::string::npos);

  // The defaults the other cases rely on: two uses before a token or prefix counts, and a nested
  // reference costing 1.
  po::PathDictionaryOptions d = po::current_path_dictionary_options();
  EXPECT_EQ(d.min_prefix_occurrences, 2);
  EXPECT_EQ(d.nested_reference_cost, 1);
  EXPECT_EQ(d.min_token_occurrences, 2);
  EXPECT_TRUE(d.enabled && d.nested_prefixes);
}

TEST(PathOptimizer, ManyDirectoriesStayFast) {
  // 20,000 lines in 2,000 directories: counts are kept incrementally, so this is quick.
  std::string text;
  for (int d = 0; d < 2000; ++d)
    for (int f = 0; f < 10; ++f)
      text += "/home/build/project/module" + std::to_string(d) + "/src/file" + std::to_string(f) + ".rs\n";
  text += "paths: $P1=/x/y\n";
  std::string got = po::optimize_path_dictionary_blocks_with_options(text, {});
  // rfind at position 0 tests that the output starts with this line: module0's src directory is
  // $P2, under the common root $P1.
  EXPECT_EQ(got.rfind("$P2/file0.rs\n", 0), 0u) << got.substr(0, 200);
  EXPECT_NE(got.find("paths: $P1=/home/build/project; $P2=$P1/module0/src;"), std::string::npos);
}

TEST(PathOptimizer, VeryDeepPathsStayLinear) {
  // Two paths of 40,000 segments: every prefix is a candidate, and spelling each one out would take gigabytes.
  std::string deep;
  for (int i = 0; i < 40000; ++i) deep += "/ab";
  // 40,000 "/ab" segments make each path 120,000 bytes before its file name.
  const std::string text = deep + "/x.c\n" + deep + "/y.c\npaths: $P1=/q/r\n";
  // The two deepest prefixes tie at 30,000 estimated tokens; the shallower one, met first, wins.
  EXPECT_EQ(po::optimize_path_dictionary_blocks_with_options(text, {}),
            "$P1/ab/x.c\n$P1/ab/y.c\npaths: $P1=" + deep.substr(0, deep.size() - 3) + "\n");
}

#include "core/dictionary_engine/engine.h"

TEST(PathOptimizer, AppendInlineDictionary) {
  namespace de = mossglint::core::dictionary_engine;
  // add_path_layered numbers the directory of each new path in turn, so the first path's directory
  // is $P1 and the second's $P2. The returned text uses the token.
  de::DictionaryEngine engine(mossglint::core::dictionary_manager::DictionaryManager::create());
  std::string p1 = engine.add_path_layered("/usr/local/lib/libz.so");
  std::string p2 = engine.add_path_layered("/opt/vendor/tools/bin/x");
  ASSERT_EQ(p1, "$P1/libz.so");
  ASSERT_EQ(p2, "$P2/x");
  po::PathDictionaryOptions opts;

  std::string text = "$P1/a.so\n$P1/b.so\n$P2/x used once";
  // Only $P1, used twice, reaches the legend; the default minimum is two uses per token.
  EXPECT_EQ(po::append_optimized_inline_path_dictionary_with_options(text, engine, opts),
            "$P1/a.so\n$P1/b.so\n$P2/x used once\npaths: $P1=/usr/local/lib\n");

  opts.min_token_occurrences = 1;
  // With a minimum of one, the twice-used $P2 is renumbered to $P1, and the once-used old $P1 is
  // spelled out.
  EXPECT_EQ(po::append_optimized_inline_path_dictionary_with_options("$P2/a\n$P2/b\n$P1/c", engine, opts),
            "$P1/a\n$P1/b\n/usr/local/lib/c\npaths: $P1=/opt/vendor/tools/bin\n");

  // Each comes back as given: no tokens, a token the engine does not know, "$P1x" which is not a
  // whole token, and one use below the default minimum.
  for (const char* same : {"no tokens", "$P7/a $P7/b", "$P1x $P1x", "$P1/a only once"}) {
    po::PathDictionaryOptions d;
    EXPECT_EQ(po::append_optimized_inline_path_dictionary_with_options(same, engine, d), same) << same;
  }
  opts.enabled = false;
  EXPECT_EQ(po::append_optimized_inline_path_dictionary_with_options(text, engine, opts), text);
  // An engine built on a null manager also leaves the text as given.
  EXPECT_EQ(po::append_optimized_inline_path_dictionary_with_options(text, de::DictionaryEngine(nullptr), {}), text);
}
