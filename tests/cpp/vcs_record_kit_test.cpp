/*
 * Tests the record kit. Each VcsRecord kind is rendered in Git and Svn style, and process_parser
 * joins a parser's records under the input's first non-empty line. Helpers are checked for line
 * picking, author, date and path parsing, command anchoring and svn commit rewriting. FixedParser
 * returns a preset document whatever text it gets, so process_parser's joining is checked apart
 * from any parsing.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/vcs_plugin/record_kit.h"

namespace rk = mossglint::plugins::vcs_plugin::record_kit;
using rk::RecordKind;
using rk::RecordStyle;
using rk::VcsRecord;

namespace {

struct FixedParser final : rk::VcsParser {
  std::optional<rk::VcsDocument> doc;
  // The text is ignored; an empty doc makes process_parser see no document at all.
  std::optional<rk::VcsDocument> parse(std::string_view) const override { return doc; }
};

}  // namespace

TEST(VcsRecordKit, RendersEveryVariantInBothStyles) {
  struct Case {
    VcsRecord record;
    const char* git;
    const char* svn;
  };
  // The styles differ only for Date and long Hash. Git normalizes the date and cuts a hash to ten
  // characters ("0123456789abcdef" gives "CH:0123456789"), while Svn keeps both as given. A Commit
  // trims its message ("  Fix  " gives "CM:Fix").
  const Case cases[] = {
      {VcsRecord::of(RecordKind::Tag, "v1"), "[v1]", "[v1]"},
      {VcsRecord::of(RecordKind::Branch, "main"), "BR:main", "BR:main"},
      {VcsRecord::status("M", "src/a.rs"), "M src/a.rs", "M src/a.rs"},
      {VcsRecord::status(std::nullopt, "src/a.rs"), "src/a.rs", "src/a.rs"},
      {{RecordKind::Field, std::nullopt, "URL", "x", {}, {}}, "[URL] x", "[URL] x"},
      {{RecordKind::DiffHeader, std::nullopt, "a/x", "b/x", {}, {}}, "--- a/x\n+++ b/x", "--- a/x\n+++ b/x"},
      {VcsRecord::of(RecordKind::Author, "Author: J Doe <jdoe@x.org>"), "OW:@jdoe", "OW:@jdoe"},
      {VcsRecord::of(RecordKind::Author, "<@x.org>"), "OW:@", "OW:@"},
      {VcsRecord::of(RecordKind::Date, "Date: Tue Feb 3 09:05:01 2015 -0800"), "DT:2015-02-03 09:05:01",
       "DT:Date: Tue Feb 3 09:05:01 2015 -0800"},
      {VcsRecord::of(RecordKind::Hash, "0123456789abcdef"), "CH:0123456789", "CH:0123456789abcdef"},
      {VcsRecord::of(RecordKind::Hash, "abc"), "CH:abc", "CH:abc"},
      {{RecordKind::Commit, std::nullopt, "0123456789abcdef", "jd", "2024-01-05", "  Fix  "},
       "CH:0123456789 OW:@jd DT:2024-01-05 CM:Fix", "CH:0123456789 OW:@jd DT:2024-01-05 CM:Fix"},
      {VcsRecord::of(RecordKind::Message, "m"), "m", "m"},
      {VcsRecord::of(RecordKind::Stat, "s"), "s", "s"},
      {VcsRecord::raw("r"), "r", "r"},
      {VcsRecord::line("l"), "l", "l"},
      {VcsRecord::of(RecordKind::Hunk, "@@ -1 +1 @@"), "@@ -1 +1 @@", "@@ -1 +1 @@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rk::render(c.record, RecordStyle::Git), c.git);
    EXPECT_EQ(rk::render(c.record, RecordStyle::Svn), c.svn);
  }
}

TEST(VcsRecordKit, ProcessParserRendersUnderTheFirstLineOrKeepsTheInput) {
  FixedParser none;
  // With no document the input comes back byte for byte, even when it is only whitespace.
  EXPECT_EQ(rk::process_parser(none, "git x\nsome\n", RecordStyle::Git), "git x\nsome\n");
  EXPECT_EQ(rk::process_parser(none, "  \n\n", RecordStyle::Git), "  \n\n");

  FixedParser two;
  two.doc = rk::VcsDocument{{VcsRecord::line("a"), VcsRecord::status("M", "b.c")}};
  // The header is the first non-blank line with its leading blanks cut and trailing ones kept.
  // Records follow one per line, with no trailing newline.
  EXPECT_EQ(rk::process_parser(two, "\n  git status  \nx\n", RecordStyle::Git), "git status  \na\nM b.c");
  // In Svn style the "svn st" line is not put in front of the records here.
  EXPECT_EQ(rk::process_parser(two, "svn st\n", RecordStyle::Svn), "a\nM b.c");

  // Records that all render empty: the header alone; nothing at all: the input.
  FixedParser blank;
  blank.doc = rk::VcsDocument{{VcsRecord::line("")}};
  EXPECT_EQ(rk::process_parser(blank, "git tag\n", RecordStyle::Git), "git tag");
  EXPECT_EQ(rk::process_parser(blank, "svn x\n", RecordStyle::Svn), "svn x\n");
}

TEST(VcsRecordKit, FirstNonEmptyLineAndAuthor) {
  // Lines holding only whitespace or "\r" are skipped; the chosen line loses its "\r" but keeps
  // its spaces. An all-blank text gives "".
  EXPECT_EQ(rk::first_non_empty_line("\r\n \n  git log \r\nx"), "  git log ");
  EXPECT_EQ(rk::first_non_empty_line(" \n\t"), "");
  // Repeated "Author:" prefixes go. The result is the text between '<' and '@', or the bracket's
  // contents when there is no '@'. Text without a well-formed "<...>" comes back unchanged.
  EXPECT_EQ(rk::extract_author_local("Author: Author: J Doe <jdoe@example.org>"), "jdoe");
  EXPECT_EQ(rk::extract_author_local("Jane Doe"), "Jane Doe");
  EXPECT_EQ(rk::extract_author_local("<build-bot>"), "build-bot");
  EXPECT_EQ(rk::extract_author_local("a > b <c"), "a > b <c");
}

// Only "[weekday] month day[,] time year [zone]" is rearranged; other layouts come back as written.
TEST(VcsRecordKit, NormalizeGitDatetimeRewritesOnlyItsLayout) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Date:   Mon Jan 5 10:00:00 2024 +0100", "2024-01-05 10:00:00"},
      {"Jan 15 10:00:00 2024 +0000", "2024-01-15 10:00:00"},
      {"Date: Tue Feb 3 09:05:01 2015 -0800", "2015-02-03 09:05:01"},
      {"Feb 3, 09:05:01 2015 -0800", "2015-02-03 09:05:01"},
      {"Date:Date: Sun Dec 31 23:59:59 2023 +0000", "2023-12-31 23:59:59"},
      {"2024-01-15 10:00:00 +0100", "2024-01-15 10:00:00 +0100"},
      {"3 days ago", "3 days ago"},
      {"Mon, 15 Jan 2024 10:00:00 +0100", "Mon, 15 Jan 2024 10:00:00 +0100"},
      {"Date: the build of last night broke", "the build of last night broke"},
      {"Mon Foo 5 10:00:00 2024 +0100", "Mon Foo 5 10:00:00 2024 +0100"},
  };
  // Streaming the input names the failing case.
  for (const Case& c : cases) EXPECT_EQ(rk::normalize_git_datetime(c.in), c.out) << c.in;
}

TEST(VcsRecordKit, SvnPathTest) {
  struct Case {
    const char* token;
    bool path;
  };
  // "deps.lock", ".svnignore" and "example.com" pass, as does a quoted slash path. "README",
  // ".COM", and tokens with a blank, '@', a URL scheme or parentheses fail, as does "".
  const Case cases[] = {{"\"trunk/src/a.c\"", true}, {"deps.lock", true}, {"README", false},
                        {".svnignore", true},         {"example.com", true}, {".COM", false},
                        {"a b.c", false},             {"u@host/x", false},   {"https://x/y", false},
                        {"f(x)/y", false},            {"", false}};
  for (const Case& c : cases) EXPECT_EQ(rk::looks_like_svn_path(c.token), c.path) << c.token;
}

TEST(VcsRecordKit, AnchorGuardPutsTheCommandLineInFront) {
  auto same = [](std::string_view s) { return std::string(s); };
  auto fixed = [](std::string_view) { return std::string("M a.c"); };
  // The first non-empty line of the first argument, trimmed, goes in front of what the rewriter
  // makes of the second argument.
  EXPECT_EQ(rk::anchor_guard("  svn commit -m x\nSending a.c\n", "", fixed), "svn commit -m x\nM a.c");
  // When the rewriter changes nothing, the text is returned as it came, with no extra header.
  EXPECT_EQ(rk::anchor_guard("svn ls\na\n", "svn ls\na\n", same), "svn ls\na\n");
  EXPECT_EQ(rk::anchor_guard("\n  svn ls\na", "\n  svn ls\na", same), "svn ls\nsvn ls\na");
}

// A commit that svn refused keeps its error and conflict lines, so it never reads as done.
TEST(VcsRecordKit, SvnCommitRewriterKeepsFailures) {
  // "Sending" becomes M and "Adding" becomes A. Progress and transaction lines are dropped, and
  // "Committed revision 42." becomes r42.
  EXPECT_EQ(rk::anchor_guard("svn commit -m fix\n",
                             "svn commit -m fix\nSending        src/a.c\nAdding         src/b.c\n"
                             "Transmitting file data ..done\nCommitting transaction...\nCommitted revision 42.\n",
                             rk::rewrite_svn_commit_lines),
            "svn commit -m fix\nM src/a.c\nA src/b.c\nr42");
  // The echoed command line goes. Every line from the first "svn:" error on is kept exactly as svn
  // wrote it.
  EXPECT_EQ(rk::rewrite_svn_commit_lines(
                "svn commit -m x\nSending        a.c\nsvn: E155011: Commit failed (details follow):\n"
                "svn: E155011: File '/w/a.c' is out of date\nsvn: warning: W1: x\n"
                "svn: E155015: Aborting commit: '/w/b.c' remains in conflict\n"),
            "M a.c\nsvn: E155011: Commit failed (details follow):\nsvn: E155011: File '/w/a.c' is out of date\n"
            "svn: warning: W1: x\nsvn: E155015: Aborting commit: '/w/b.c' remains in conflict");
  const std::string nothing = "svn commit\nTransmitting file data .\n";
  // A commit with no file or revision lines comes back unchanged, trailing newline included.
  EXPECT_EQ(rk::rewrite_svn_commit_lines(nothing), nothing);
}
