/*
 * Tests git diff detection and folding. diff_score and diff_confidence rate how much a text looks
 * like a diff. fold_diff replaces runs of unchanged context lines inside a hunk with a "... N
 * context lines suppressed ..." note, keeping context next to each change and the hunk's last
 * line. GitDiffPlugin wraps these in detect, compress, load_config and decompress. The helpers
 * build input context lines with one leading space and their folded form with two.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/git_diff_plugin/types.h"

namespace gd = mossglint::plugins::git_diff_plugin;

namespace {

// Builds context lines from "from" through "to" inclusive, each opening with the single space a
// unified diff gives unchanged lines; context("c", 1, 2) yields the lines c1 and c2.
std::string context(const std::string& prefix, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += " " + prefix + std::to_string(i) + " some unchanged context text\n";
  return s;
}

// Gives the form a context line takes after folding when it is kept, with two leading spaces
// instead of one.
std::string kept(const std::string& prefix, int i) {
  return "  " + prefix + std::to_string(i) + " some unchanged context text\n";
}

// Folds with a default GitDiffConfig, which keeps one context line on each side of a change.
std::string fold(const std::string& in) { return gd::fold_diff(in, gd::GitDiffConfig{}); }

}  // namespace

// diff_score rates the bare "---"/"+++" pair at 0.4. diff_confidence returns an empty optional
// when nothing fits, for example "+++" before "---". A git header with both file lines gives 1.0,
// the header alone 0.6, and a hunk header that opens the text with counts gives 0.5. The short "@@
// -1 +1 @@" form, without counts, gives nothing.
TEST(GitDiffText, Detection) {
  EXPECT_EQ(gd::diff_score("--- a/x\n+++ b/x\n"), 0.4f);
  EXPECT_FALSE(gd::diff_confidence("+++ b/x\n--- a/x\n"));
  EXPECT_EQ(gd::diff_confidence("diff --git a/x b/x\n--- a/x\n+++ b/x\n"), 1.0f);
  EXPECT_EQ(gd::diff_confidence("diff --git a/x b/x\n"), 0.6f);
  EXPECT_EQ(gd::diff_confidence("@@ -1,2 +1,3 @@\n x\n"), 0.5f);
  EXPECT_FALSE(gd::diff_confidence("x\n@@ -1,2 +1,3 @@\n"));  // the hunk header must open the text
  EXPECT_FALSE(gd::diff_confidence("@@ -1 +1 @@\n"));
  EXPECT_FALSE(gd::diff_confidence("plain text\n"));
}

// The header announces 7 old and 8 new lines: c1 to c7 plus the added x. The folded header keeps
// these counts unchanged.
TEST(GitDiffText, WorkedFoldOrder) {
  // c1 c2 c3 +x c4 c5 c6 c7: two suppressed, c3, +x, c4, two suppressed, c7.
  const std::string in = "@@ -1,7 +1,8 @@\n" + context("c", 1, 3) + "+x\n" + context("c", 4, 7);
  const std::string out = "@@ -1,7 +1,8 @@\n  ... 2 context lines suppressed ...\n" + kept("c", 3) + "+x\n" +
                          kept("c", 4) + "  ... 2 context lines suppressed ...\n" + kept("c", 7);
  EXPECT_EQ(fold(in), out);
}

TEST(GitDiffText, HunkBodies) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // In "lines past the announced ones", the header's 9 old lines are used up by c1 to c8 and
  // -gone. So after1 to after4 fall outside the hunk and keep their single leading space. In "a
  // cut hunk", the hunk claims 20 lines, but the shell prompt line ends it early.
  const Case cases[] = {
      {"section heading dropped",
       "@@ -10,11 +10,10 @@ fn main() {\n" + context("a", 1, 10) + "-old\n",
       "@@ -10,11 +10,10 @@\n  ... 9 context lines suppressed ...\n" + kept("a", 10) + "-old\n"},
      {"empty line written at once, before held context",
       "@@ -1,5 +1,6 @@\n" + context("a", 1, 4) + "\n+new\n",
       "@@ -1,5 +1,6 @@\n\n  ... 3 context lines suppressed ...\n" + kept("a", 4) + "+new\n"},
      {"no-newline note copied, hunk goes on",
       "@@ -1,6 +1,5 @@\n-a\n\\ No newline at end of file\n" + context("b", 1, 5),
       "@@ -1,6 +1,5 @@\n-a\n\\ No newline at end of file\n" + kept("b", 1) +
           "  ... 3 context lines suppressed ...\n" + kept("b", 5)},
      {"second hunk flushes the first",
       "@@ -1,5 +1,6 @@\n+a\n" + context("b", 1, 5) + "@@ -20,2 +20,2 @@\n-z\n",
       "@@ -1,5 +1,6 @@\n+a\n" + kept("b", 1) + "  ... 3 context lines suppressed ...\n" + kept("b", 5) +
           "@@ -20,2 +20,2 @@\n-z\n"},
      {"short header form is not folded",
       "@@ -1 +1 @@\n" + context("a", 1, 6) + "+x\n",
       "@@ -1 +1 @@\n" + context("a", 1, 6) + "+x\n"},
      {"little to suppress: growth refused",
       "@@ -1,3 +1,3 @@\n a\n-b\n+c\n d\n", "@@ -1,3 +1,3 @@\n a\n-b\n+c\n d\n"},
      {"two trailing context lines: no suppression, still growth",
       "@@ -1,3 +1,3 @@\n-b\n x\n y\n", "@@ -1,3 +1,3 @@\n-b\n x\n y\n"},
      // Mend: every indented line after a hunk was read as its context, whatever the counts said.
      {"lines past the announced ones are no context",
       "@@ -1,9 +1,8 @@\n" + context("c", 1, 8) + "-gone\n" + context("after", 1, 4),
       "@@ -1,9 +1,8 @@\n  ... 7 context lines suppressed ...\n" + kept("c", 8) + "-gone\n" + context("after", 1, 4)},
      {"a cut hunk ends at the first line that cannot be hunk text",
       "@@ -1,20 +1,19 @@\n" + context("c", 1, 8) + "-gone\n\n$ kubectl get pods\n" + context("after", 1, 4),
       "@@ -1,20 +1,19 @@\n  ... 7 context lines suppressed ...\n" + kept("c", 8) + "-gone\n\n$ kubectl get pods\n" +
           context("after", 1, 4)},
      // A note longer than the lines it would stand for saves nothing: short context stays as context.
      {"short context lines stay",
       "@@ -1,8 +1,8 @@ f\n" + context("c", 1, 4) + "-a\n }\n {\n x\n+new\n",
       "@@ -1,8 +1,8 @@\n  ... 3 context lines suppressed ...\n" + kept("c", 4) + "-a\n  }\n  {\n  x\n+new\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.name;
}

// The hunk's body keeps its single-space lines untouched, because lines ended by "~" mark it as
// word-diff output. Only the section heading after its "@@" is dropped, and the plain hunk that
// follows is still folded.
TEST(GitDiffText, WordDiffHunksStayAsWritten) {
  // git diff --word-diff=porcelain: context pieces are parts of lines that each "~" ends.
  const std::string body = " ## Building\n~\n \n~\n Run `make all` in the top directory (needs GNU make).\n~\n"
                           " The binary lands in \n-build/.\n+out/.\n~\n \n~\n ## Testing\n~\n \n~\n"
                           " Run `make check` or `make \n-test`.\n+tests`.\n~\n";
  const std::string header = "diff --git a/README.md b/README.md\n--- a/README.md\n+++ b/README.md\n";
  const std::string plain = "@@ -1,9 +1,9 @@\n" + context("c", 1, 8) + "-gone\n";
  const std::string in = header + "@@ -5,8 +5,8 @@ A small tool.\n" + body + plain;
  const std::string out = header + "@@ -5,8 +5,8 @@\n" + body + "@@ -1,9 +1,9 @@\n" +
                          "  ... 7 context lines suppressed ...\n" + kept("c", 8) + "-gone\n";
  EXPECT_EQ(fold(in), out);
}

// File names holding spaces, index lines, "new file mode" lines and /dev/null names all come out
// exactly as written. Only the hunk's heading text and context change.
TEST(GitDiffText, FileHeadersKeptWithTheirIndexAndNames) {
  const std::string header =
      "diff --git a/a b/c b/d\nindex 111..222 100644\n--- a/a b/c\n+++ b/d\n";
  const std::string in = header + "@@ -1,9 +1,9 @@ section\n" + context("c", 1, 8) + "-gone\n" +
                         "diff --git a/e b/e\nnew file mode 100644\n--- /dev/null\n+++ b/e\n";
  const std::string out = header + "@@ -1,9 +1,9 @@\n  ... 7 context lines suppressed ...\n" + kept("c", 8) +
                          "-gone\n" + "diff --git a/e b/e\nnew file mode 100644\n--- /dev/null\n+++ b/e\n";
  EXPECT_EQ(fold(in), out);
}

TEST(GitDiffText, CrLfLinesComeOutWithLineFeeds) {
  std::string in = "@@ -1,9 +1,9 @@\r\n";
  for (int i = 0; i < 8; ++i) in += " context line number " + std::to_string(i) + "\r\n";
  in += "+added\r\n";
  EXPECT_EQ(fold(in), "@@ -1,9 +1,9 @@\n  ... 7 context lines suppressed ...\n  context line number 7\n+added\n");
}


#include "test_engines.h"

namespace {

using test_engines::slice_of;

}  // namespace

// A bare file-header pair scores 0.4 but does not match, yet detect still reports that confidence.
// decompress returns the suppression note as written, carriage return included, so folding cannot
// be reversed.
TEST(GitDiffPlugin, ContractValues) {
  gd::GitDiffPlugin plugin;
  auto d = plugin.detect(slice_of("--- a/x\n+++ b/x\n"));
  EXPECT_FALSE(d.matched);
  EXPECT_EQ(d.confidence, 0.4f);
  d = plugin.detect(slice_of("diff --git a/x b/x\n--- a/x\n+++ b/x\n"));
  EXPECT_TRUE(d.matched);
  EXPECT_EQ(d.confidence, 1.0f);
  mossglint::core::dictionary_engine::Dictionary dict;
  EXPECT_EQ(plugin.decompress("  ... 3 context lines suppressed ...\r\n", dict),
            "  ... 3 context lines suppressed ...\r\n");
}

// Tags the slice with HUNK_PIECE so detect matches headerless rows at 1.0. Called without its
// third argument, fold_diff leaves such rows untouched; with true, it folds from the first line.
// Rows 0 to 4 become a note of five and row 5 is kept. After removed row 6, row 7 is kept, rows 8
// to 10 become a note of three, and row 11 is kept as the piece's last line before the next file.
TEST(GitDiffPlugin, HunkPiecesAreFoldedFromTheirFirstLine) {
  // A piece of a long hunk: SQL rows without a header, which the plugin takes whatever they hold.
  std::string rows;
  for (int i = 0; i < 12; ++i)
    rows += (i == 6 ? "-" : " ") + std::string("INSERT INTO users (id) VALUES (") + std::to_string(i) + ");\n";
  gd::GitDiffPlugin plugin;
  EXPECT_FALSE(plugin.detect(slice_of(rows)).matched);
  const auto d = plugin.detect(slice_of(rows, gd::HUNK_PIECE));
  EXPECT_TRUE(d.matched);
  EXPECT_EQ(d.confidence, 1.0f);
  EXPECT_EQ(gd::fold_diff(rows, gd::GitDiffConfig{}), rows);
  // The hunk ends at the next file's header, which starts a diff of its own.
  const std::string piece = rows + "diff --git a/b b/b\n@@ -1,3 +1,3 @@\n" + context("c", 1, 3) + "+x\n";
  const std::string folded =
      "  ... 5 context lines suppressed ...\n  INSERT INTO users (id) VALUES (5);\n"
      "-INSERT INTO users (id) VALUES (6);\n  INSERT INTO users (id) VALUES (7);\n"
      "  ... 3 context lines suppressed ...\n  INSERT INTO users (id) VALUES (11);\n"
      "diff --git a/b b/b\n@@ -1,3 +1,3 @@\n  ... 2 context lines suppressed ...\n" + kept("c", 3) + "+x\n";
  EXPECT_EQ(gd::fold_diff(piece, gd::GitDiffConfig{}, true), folded);
  test_engines::Engines e;
  // Compressing a HUNK_PIECE slice gives the same single token as fold_diff called with true.
  const auto r = plugin.compress(slice_of(piece, gd::HUNK_PIECE), e.dictionary, e.dedup, e.arena);
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].as_text()->str(), folded);
}

// load_config returns nullopt on success and an error string for a value of the wrong type. The
// accepted config governs later compress calls: GitDiffConfig{3} keeps c6, c7 and c8 before the
// change and folds only c1 to c5.
TEST(GitDiffPlugin, CompressFoldsWithItsConfiguredContext) {
  using mossglint::core::plugin_dispatcher::ConfigRef;
  gd::GitDiffPlugin plugin;
  test_engines::Engines e;
  const std::string in = "@@ -1,9 +1,9 @@\n" + context("c", 1, 8) + "-gone\n";
  auto r = e.compress(plugin, in);
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].as_text()->str(), "@@ -1,9 +1,9 @@\n  ... 7 context lines suppressed ...\n" + kept("c", 8) + "-gone\n");
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("git_diff"));

  const double wrong = 2.0;
  EXPECT_EQ(plugin.load_config(ConfigRef(wrong)), std::optional<std::string>("Invalid config type"));
  EXPECT_EQ(plugin.load_config(ConfigRef(gd::GitDiffConfig{3})), std::nullopt);
  r = e.compress(plugin, in);
  EXPECT_EQ(r.tokens[0].as_text()->str(), "@@ -1,9 +1,9 @@\n  ... 5 context lines suppressed ...\n" +
                                              kept("c", 6) + kept("c", 7) + kept("c", 8) + "-gone\n");
}
