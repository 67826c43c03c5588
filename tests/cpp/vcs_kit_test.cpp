#include <gtest/gtest.h>

#include <string>

#include "plugins/vcs_kit/fields.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/record.h"

namespace vk = mossglint::plugins::vcs_kit;
using vk::RecordKind;
using vk::RecordStyle;
using vk::VcsRecord;

namespace {

struct FixedParser final : vk::VcsParser {
  std::optional<vk::VcsDocument> doc;
  std::optional<vk::VcsDocument> parse(std::string_view) const override { return doc; }
};

}  // namespace

TEST(VcsRecordKit, RendersEveryVariantInBothStyles) {
  struct Case {
    VcsRecord record;
    const char* git;
    const char* svn;
  };
  const Case cases[] = {
      {VcsRecord::of(RecordKind::Tag, "v1"), "[v1]", "[v1]"},
      {VcsRecord::of(RecordKind::Branch, "main"), "BR:main", "BR:main"},
      {VcsRecord::status("M", "src/a.rs"), "M src/a.rs", "M src/a.rs"},
      {VcsRecord::status(std::nullopt, "src/a.rs"), "src/a.rs", "src/a.rs"},
      {{RecordKind::Field, std::nullopt, "URL", "x", {}, {}}, "[URL] x", "[URL] x"},
      {{RecordKind::DiffHeader, std::nullopt, "a/x", "b/x", {}, {}}, "--- a/x\n+++ b/x", "--- a/x\n+++ b/x"},
      {VcsRecord::of(RecordKind::Author, "Author: J Doe <jdoe@x.org>"), "OW:@jdoe", "OW:@jdoe"},
      {VcsRecord::of(RecordKind::Author, "<@x.org>"), "OW:@", "OW:@"},
      {VcsRecord::of(RecordKind::Date, "Date: Tue Feb 3 09:05:01 2015 -0800"), "DT:2015-02-03 09:05:01 -0800",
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
    EXPECT_EQ(vk::render(c.record, RecordStyle::Git), c.git);
    EXPECT_EQ(vk::render(c.record, RecordStyle::Svn), c.svn);
  }
}

// The forms the other back ends print: Mercurial's prefixes on texts as built, the Darcs forms (Perforce prints
// the same), and the forms CVS, Fossil and Bazaar share.
TEST(VcsRecordKit, RendersEveryVariantInTheOtherStyles) {
  struct Case {
    VcsRecord record;
    const char* hg;
    const char* darcs;
    const char* plain;
  };
  const Case cases[] = {
      {VcsRecord::of(RecordKind::Tag, "v1"), "[v1]", "[v1]", "[v1]"},
      {VcsRecord::of(RecordKind::Branch, "main"), "BR:main", "branch: main", "BR:main"},
      {VcsRecord::status("M", "src/a.rs"), "M src/a.rs", "M src/a.rs", "M src/a.rs"},
      {VcsRecord::status(std::nullopt, "src/a.rs"), "src/a.rs", "src/a.rs", "src/a.rs"},
      {{RecordKind::Field, std::nullopt, "M", "a.c", {}, {}}, "[M] a.c", "M: a.c", "ST:M a.c"},
      {{RecordKind::DiffHeader, std::nullopt, "a/x", "b/x", {}, {}}, "--- a/x\n+++ b/x", "--- a/x\n+++ b/x",
       "--- a/x\n+++ b/x"},
      {VcsRecord::of(RecordKind::Message, "m"), "CM:m", "m", "m"},
      {VcsRecord::of(RecordKind::Author, "Author:Author:  Ann <ann@x.org> "), "OW:Author:Author:  Ann <ann@x.org> ",
       "au:Ann <ann@x.org>", "OW:@Ann <ann@x.org>"},
      {VcsRecord::of(RecordKind::Date, "Date: Tue Feb 3 09:05:01 2015"), "DT:Date: Tue Feb 3 09:05:01 2015",
       "Date: Date: Tue Feb 3 09:05:01 2015", "Date: Date: Tue Feb 3 09:05:01 2015"},
      {VcsRecord::of(RecordKind::Hash, "0123456789abcdef"), "CH:0123456789abcdef", "commit 0123456789abcdef",
       "CH:0123456789abcdef"},
      {{RecordKind::Commit, std::nullopt, "0123456789abcdef", "jd", "2024-01-05", "  Fix  "},
       "CH:0123456789 OW:@jd DT:2024-01-05 CM:Fix", "0123456789abcdef", "0123456789abcdef"},
      {VcsRecord::of(RecordKind::Stat, "s"), "s", "s", "s"},
      {VcsRecord::raw("r"), "r", "r", "r"},
      {VcsRecord::line("l"), "l", "l", "l"},
      {VcsRecord::of(RecordKind::Hunk, "@@ -1 +1 @@"), "@@ -1 +1 @@", "@@ -1 +1 @@", "@@ -1 +1 @@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vk::render(c.record, RecordStyle::Hg), c.hg);
    EXPECT_EQ(vk::render(c.record, RecordStyle::Darcs), c.darcs);
    EXPECT_EQ(vk::render(c.record, RecordStyle::P4), c.darcs);
    EXPECT_EQ(vk::render(c.record, RecordStyle::Plain), c.plain);
    EXPECT_EQ(vk::render(c.record, RecordStyle::Bzr), c.plain);
  }
}

// What each style's driver adds: Mercurial puts the first line (as written) back above records that lack it;
// Bazaar gives its clean marker where nothing prints; the others add nothing.
TEST(VcsRecordKit, ProcessParserAddsWhatTheStyleSays) {
  FixedParser records;
  records.doc = vk::VcsDocument{{VcsRecord::line("a"), VcsRecord::status("M", "b.c")}};
  FixedParser blank;
  blank.doc = vk::VcsDocument{{VcsRecord::line("  ")}};
  FixedParser none;
  const std::string in = "\n  tool cmd \nx\n";
  EXPECT_EQ(vk::process_parser(records, in, RecordStyle::Hg), "  tool cmd \na\nM b.c");
  FixedParser led;
  led.doc = vk::VcsDocument{{VcsRecord::line("tool cmd"), VcsRecord::line("a")}};
  EXPECT_EQ(vk::process_parser(led, "tool cmd\nx\n", RecordStyle::Hg), "tool cmd\na");
  // The line goes back as written, so records that start with its trimmed form get it once more.
  EXPECT_EQ(vk::process_parser(led, in, RecordStyle::Hg), "  tool cmd \ntool cmd\na");
  for (RecordStyle style : {RecordStyle::Darcs, RecordStyle::P4, RecordStyle::Plain, RecordStyle::Bzr}) {
    EXPECT_EQ(vk::process_parser(records, in, style), "a\nM b.c");
    EXPECT_EQ(vk::process_parser(none, in, style), in);
  }
  for (RecordStyle style : {RecordStyle::Hg, RecordStyle::Darcs, RecordStyle::P4, RecordStyle::Plain})
    EXPECT_EQ(vk::process_parser(blank, in, style), in);
  EXPECT_EQ(vk::process_parser(blank, in, RecordStyle::Bzr), "tool cmd\nST:[CLEAN]");
  EXPECT_EQ(vk::process_parser(blank, " \n", RecordStyle::Bzr), "\nST:[CLEAN]");
}

TEST(VcsRecordKit, ProcessParserRendersUnderTheFirstLineOrKeepsTheInput) {
  FixedParser none;
  EXPECT_EQ(vk::process_parser(none, "git x\nsome\n", RecordStyle::Git), "git x\nsome\n");
  EXPECT_EQ(vk::process_parser(none, "  \n\n", RecordStyle::Git), "  \n\n");

  FixedParser two;
  two.doc = vk::VcsDocument{{VcsRecord::line("a"), VcsRecord::status("M", "b.c")}};
  EXPECT_EQ(vk::process_parser(two, "\n  git status  \nx\n", RecordStyle::Git), "git status  \na\nM b.c");
  EXPECT_EQ(vk::process_parser(two, "svn st\n", RecordStyle::Svn), "a\nM b.c");

  // Records that all render empty: the header alone; nothing at all: the input.
  FixedParser blank;
  blank.doc = vk::VcsDocument{{VcsRecord::line("")}};
  EXPECT_EQ(vk::process_parser(blank, "git tag\n", RecordStyle::Git), "git tag");
  EXPECT_EQ(vk::process_parser(blank, "svn x\n", RecordStyle::Svn), "svn x\n");
}

TEST(VcsRecordKit, FirstNonEmptyLineAndAuthor) {
  EXPECT_EQ(mossglint::core::utils::first_non_empty_line("\r\n \n  git log \r\nx"), "  git log ");
  EXPECT_EQ(mossglint::core::utils::first_non_empty_line(" \n\t"), "");
  EXPECT_EQ(vk::extract_author_local("Author: Author: J Doe <jdoe@example.org>"), "jdoe");
  EXPECT_EQ(vk::extract_author_local("Jane Doe"), "Jane Doe");
  EXPECT_EQ(vk::extract_author_local("<build-bot>"), "build-bot");
  EXPECT_EQ(vk::extract_author_local("a > b <c"), "a > b <c");
}

// Only "[weekday] month day[,] time year [zone]" is rearranged; other layouts come back as written.
TEST(VcsRecordKit, NormalizeGitDatetimeRewritesOnlyItsLayout) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // A time keeps its zone, an offset or a name.
      {"Date:   Mon Jan 5 10:00:00 2024 +0100", "2024-01-05 10:00:00 +0100"},
      {"Jan 15 10:00:00 2024 +0000", "2024-01-15 10:00:00 +0000"},
      {"Date: Tue Feb 3 09:05:01 2015 -0800", "2015-02-03 09:05:01 -0800"},
      {"Feb 3, 09:05:01 2015 -0800", "2015-02-03 09:05:01 -0800"},
      {"Date:Date: Sun Dec 31 23:59:59 2023 +0000", "2023-12-31 23:59:59 +0000"},
      {"Sun Dec 31 23:59:59 2023 UTC", "2023-12-31 23:59:59 UTC"},
      {"Sun Dec 31 23:59:59 2023 +05:30", "2023-12-31 23:59:59 +05:30"},
      {"Sun Dec 31 23:59:59 2023", "2023-12-31 23:59:59"},
      {"2024-01-15 10:00:00 +0100", "2024-01-15 10:00:00 +0100"},
      {"3 days ago", "3 days ago"},
      {"Mon, 15 Jan 2024 10:00:00 +0100", "Mon, 15 Jan 2024 10:00:00 +0100"},
      {"Date: the build of last night broke", "the build of last night broke"},
      {"Mon Foo 5 10:00:00 2024 +0100", "Mon Foo 5 10:00:00 2024 +0100"},
  };
  for (const Case& c : cases) EXPECT_EQ(vk::normalize_git_datetime(c.in), c.out) << c.in;
}
