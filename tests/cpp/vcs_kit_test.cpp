/*
 * Checks the shared vcs_kit pieces the back ends build on. These include rendering a VcsRecord in
 * each RecordStyle, the process_parser driver around a parser's document, author and date
 * normalization, and fixed-width status columns. They also cover annotate line splitting, the new
 * path of a git diff header, and the hunk body reader. FixedParser returns a preset document
 * whatever it is given, so the driver's behavior can be checked apart from any parsing. Most tests
 * are tables. The annotate test also draws 3000 random lines and feeds one very long line to check
 * offsets and run time.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "plugins/vcs_kit/annotate_lines.h"
#include "plugins/vcs_kit/fields.h"
#include "plugins/vcs_kit/hunk_body.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_kit/record.h"
#include "plugins/vcs_kit/status_columns.h"

namespace vk = mossglint::plugins::vcs_kit;
using vk::RecordKind;
using vk::RecordStyle;
using vk::VcsRecord;

namespace {

// parse ignores its text and hands back doc.
struct FixedParser final : vk::VcsParser {
  // Set by each test before the driver runs; left empty, parse reports that nothing was found.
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
  // Git and Svn agree except on Date and Hash. Git rearranges the date and cuts a hash to ten
  // characters, while Svn keeps both as given. A Commit record's hash is cut and its message
  // trimmed in both. An address with nothing before '@' leaves 'OW:@' with no name.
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
  // Both styles are checked for every case, so a change to one style's rendering cannot slip
  // through under the other.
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
  // Hg writes Message with CM: and, unlike Git, keeps Author, Date and Hash as given. Darcs uses
  // words such as 'branch:', 'M: a.c', 'au:' and 'commit', and reduces Commit to its hash. Plain
  // writes Field as 'ST:' plus both parts. Worked author case: Darcs and Plain both strip the
  // doubled 'Author:' and the outer blanks, then Darcs adds 'au:' and Plain adds 'OW:@' before the
  // whole name and address. Date gains a 'Date: ' label without losing its own.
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
    // P4 must match Darcs and Bzr must match Plain in every case.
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
  // The input opens with an empty line, so its first non-empty line is '  tool cmd ' with blanks
  // at both ends.
  const std::string in = "\n  tool cmd \nx\n";
  // Hg puts that line back as written, blanks included, above records that do not begin with it.
  EXPECT_EQ(vk::process_parser(records, in, RecordStyle::Hg), "  tool cmd \na\nM b.c");
  FixedParser led;
  led.doc = vk::VcsDocument{{VcsRecord::line("tool cmd"), VcsRecord::line("a")}};
  // When the first record already is the first line, nothing is added.
  EXPECT_EQ(vk::process_parser(led, "tool cmd\nx\n", RecordStyle::Hg), "tool cmd\na");
  // The line goes back as written, so records that start with its trimmed form get it once more.
  EXPECT_EQ(vk::process_parser(led, in, RecordStyle::Hg), "  tool cmd \ntool cmd\na");
  // The other styles give the records with no header line, and they give the input back when the
  // parser finds nothing.
  for (RecordStyle style : {RecordStyle::Darcs, RecordStyle::P4, RecordStyle::Plain, RecordStyle::Bzr}) {
    EXPECT_EQ(vk::process_parser(records, in, style), "a\nM b.c");
    EXPECT_EQ(vk::process_parser(none, in, style), in);
  }
  // Records that render blank count as nothing here, so the input is returned.
  for (RecordStyle style : {RecordStyle::Hg, RecordStyle::Darcs, RecordStyle::P4, RecordStyle::Plain})
    EXPECT_EQ(vk::process_parser(blank, in, style), in);
  // Bzr instead gives the trimmed first line and its clean marker. With blank-only input that line
  // is empty, so the output begins with a newline.
  EXPECT_EQ(vk::process_parser(blank, in, RecordStyle::Bzr), "tool cmd\nST:[CLEAN]");
  EXPECT_EQ(vk::process_parser(blank, " \n", RecordStyle::Bzr), "\nST:[CLEAN]");
}

TEST(VcsRecordKit, ProcessParserRendersUnderTheFirstLineOrKeepsTheInput) {
  FixedParser none;
  // Without a document the input comes back as given, blank lines and trailing newline included.
  EXPECT_EQ(vk::process_parser(none, "git x\nsome\n", RecordStyle::Git), "git x\nsome\n");
  EXPECT_EQ(vk::process_parser(none, "  \n\n", RecordStyle::Git), "  \n\n");

  FixedParser two;
  two.doc = vk::VcsDocument{{VcsRecord::line("a"), VcsRecord::status("M", "b.c")}};
  // Git trims the header's leading blanks but keeps its trailing ones, which differs from Hg,
  // which keeps both. Svn adds no header at all.
  EXPECT_EQ(vk::process_parser(two, "\n  git status  \nx\n", RecordStyle::Git), "git status  \na\nM b.c");
  EXPECT_EQ(vk::process_parser(two, "svn st\n", RecordStyle::Svn), "a\nM b.c");

  // A hunk's last line keeps its trailing blanks: a blank context line is all blank.
  FixedParser hunk;
  hunk.doc = vk::VcsDocument{{VcsRecord::line("@@ -1,2 +1,2 @@"), VcsRecord::of(vk::RecordKind::Hunk, "-a  "),
                              VcsRecord::of(vk::RecordKind::Hunk, " ")}};
  EXPECT_EQ(vk::process_parser(hunk, "git diff\n", RecordStyle::Git), "git diff\n@@ -1,2 +1,2 @@\n-a  \n ");
  EXPECT_EQ(vk::process_parser(hunk, "svn diff\n", RecordStyle::Svn), "@@ -1,2 +1,2 @@\n-a  \n ");

  // Records that all render empty: the header alone; nothing at all: the input.
  FixedParser blank;
  blank.doc = vk::VcsDocument{{VcsRecord::line("")}};
  // Git falls back to the bare header without a newline, while Svn has no header to give and
  // returns its input.
  EXPECT_EQ(vk::process_parser(blank, "git tag\n", RecordStyle::Git), "git tag");
  EXPECT_EQ(vk::process_parser(blank, "svn x\n", RecordStyle::Svn), "svn x\n");
}

TEST(VcsRecordKit, FirstNonEmptyLineAndAuthor) {
  // Lines that are empty or only blank are skipped, with a carriage return before a newline taken
  // as part of the line end. The chosen line keeps its own blanks, and all-blank input gives an
  // empty string.
  EXPECT_EQ(mossglint::core::utils::first_non_empty_line("\r\n \n  git log \r\nx"), "  git log ");
  EXPECT_EQ(mossglint::core::utils::first_non_empty_line(" \n\t"), "");
  // Repeated 'Author:' prefixes go, and the part in angle brackets before '@' is returned.
  // Brackets without '@' give their content, no brackets leave the text as it is, and brackets in
  // the wrong order are not read as an address.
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
  // A leading 'Date:' label, even doubled, is stripped, along with the weekday and a comma after
  // the day. The month name becomes its number and the day gets two digits, then time and zone
  // follow; an offset, a zone name or an offset with a colon are all kept. An ISO layout, a
  // relative date, a layout with the day first and an unknown month come back as written, apart
  // from a stripped label.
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
  // The input is streamed so a failing case is named.
  for (const Case& c : cases) EXPECT_EQ(vk::normalize_git_datetime(c.in), c.out) << c.in;
}

// --- Status columns and annotate lines ---

TEST(VcsStatusColumns, EachLetterKeepsItsColumn) {
  using L = vk::ColumnLayout;
  struct Case {
    L layout;
    const char* line;
    const char* code;  // null: no status line
    const char* rest;
  };
  // read_status_columns turns each layout's fixed columns into a code in which a blank column
  // before a letter becomes '.' and trailing blank columns are left out. It returns the text after
  // the separator as rest. Worked case: SvnStatus '     K  src/main.c' has five blank columns and
  // K in the sixth, so code is '.....K'. A letter the tool never prints in that column, or no path
  // after the separator, gives no result.
  const Case cases[] = {
      {L::GitShort, "M  README.md", "M", "README.md"},
      {L::GitShort, " M src/main.c", ".M", "src/main.c"},
      {L::GitShort, "RM a -> b", "RM", "a -> b"},
      {L::GitShort, "?? notes.txt", "??", "notes.txt"},
      {L::GitShort, "   x", nullptr, nullptr},       // no letter
      {L::GitShort, "Mx a", nullptr, nullptr},       // a letter git never prints there
      {L::GitShort, "M   a", nullptr, nullptr},      // a blank after the separator: no path
      {L::GitShort, "M ", nullptr, nullptr},
      {L::GitShort, " ! [rejected]        main -> main (fetch first)", nullptr, nullptr},  // a push
      {L::GitShort, "!! build/", "!!", "build/"},
      {L::SvnStatus, " M      README.md", ".M", "README.md"},
      {L::SvnStatus, "     K  src/main.c", ".....K", "src/main.c"},
      {L::SvnStatus, "A  +    x.c", "A..+", "x.c"},
      {L::SvnStatus, "      C tree.c", "......C", "tree.c"},
      {L::SvnStatus, "M       a b.txt", "M", "a b.txt"},
      // "svn status -v" and "-u" fields follow the columns.
      {L::SvnStatus, " M               3        3 bob          .", ".M", "         3        3 bob          ."},
      {L::SvnStatus, "MM  a.c", nullptr, nullptr},      // four columns and a path: not the status layout
      {L::SvnUpdate, " U   .", ".U", "."},
      {L::SvnUpdate, "UU   src/a.c", "UU", "src/a.c"},
      {L::SvnUpdate, "   C src/c.c", "...C", "src/c.c"},
      {L::SvnUpdate, "Updated to revision 4.", nullptr, nullptr},
      {L::BzrShort, " D  docs/release notes.txt", ".D", "docs/release notes.txt"},
      {L::BzrShort, "-D  old.c", "-D", "old.c"},
      {L::BzrShort, "  * run.sh", "..*", "run.sh"},
      {L::BzrShort, "+N  new.c", "+N", "new.c"},
      {L::BzrShort, "M  Makefile", nullptr, nullptr},  // "M" is no versioning letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = vk::read_status_columns(c.layout, c.line);
    if (!c.code) {
      // The message is built only when the check fails, that is when got holds a value, so code is
      // read only from a result that exists.
      EXPECT_FALSE(got) << got->code;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, c.code);
    EXPECT_EQ(got->rest, c.rest);
  }
  // Only a blank column before a letter makes a line that compaction would lose.
  EXPECT_TRUE(vk::status_line_with_blank_column(vk::VcsTool::Svn, " U   ."));
  EXPECT_FALSE(vk::status_line_with_blank_column(vk::VcsTool::Svn, "M       a.c"));
  EXPECT_FALSE(vk::status_line_with_blank_column(vk::VcsTool::Hg, " M a.c"));
}

TEST(VcsStatusColumns, ColumnsOutsideAsciiAreCountedByCharacter) {
  using L = vk::ColumnLayout;
  struct Case {
    L layout;
    const char* line;
    bool foreign;
  };
  // The result is true when a status column holds a non-ASCII character and a blank and a path
  // follow. Each character fills one column whatever its byte count. A run of letters that forms a
  // word, a line ending at the blank, and a lone character are not read as columns.
  const Case cases[] = {
      {L::GitShort, " \xC3\xA9 src/a.c", true},        // " é src/a.c"
      {L::GitShort, "\xC3\x84  docs/x.md", true},       // "Ä  docs/x.md"
      {L::GitShort, "M\xE2\x82\xAC src/a.c", true},     // "M€ src/a.c"
      {L::SvnStatus, "      \xF0\x9D\x94\xB8 a.c", true},  // a four-byte letter in the last column
      {L::SvnUpdate, "  \xC3\xA9  a.c", true},
      {L::BzrShort, "\xC3\xA9   a.c", true},
      {L::GitShort, " M src/a.c", false},                // the tool's own letters
      {L::GitShort, "\xC3\xA9t\xC3\xA9 notes", false},    // a word, not columns and a blank
      {L::GitShort, " \xC3\xA9 ", false},               // nothing after the blank
      {L::SvnStatus, "\xC3\xA9", false},
  };
  // Each line is named on failure, because several differ only in their bytes.
  for (const Case& c : cases) EXPECT_EQ(vk::foreign_status_columns(c.layout, c.line), c.foreign) << c.line;
}

TEST(VcsAnnotateLines, TheFilesTextStartsAfterTheAnnotation) {
  using T = vk::VcsTool;
  struct Case {
    T tool;
    const char* line;
    const char* text;  // null: no annotate line
    const char* compact;
  };
  // annotate_text_start gives the offset where the file's own text begins. compact_annotate_line
  // collapses the blank runs inside the annotation and keeps the text from that offset whole. For
  // Git, the text starts after the parenthesis that closes on the line number, plus one blank, so
  // a parenthesis in the author name or in the text is not mistaken for it. One-line log entries
  // and svn status -v lines, which also open with a hash or numbers, give no start.
  const Case cases[] = {
      {T::Git, "^abc7efb (Alice Dev 2026-12-13 20:18:37 +0000  6)     int count = 3;", "    int count = 3;",
       "^abc7efb (Alice Dev 2026-12-13 20:18:37 +0000 6)     int count = 3;"},
      {T::Git, "8d3b2e6c (Ann (ops) 2026-12-13 13:20:00 -0700 10) x)", "x)", nullptr},
      {T::Git, "8d3b2e6c old/a.c (Ann 2026-12-13 13:20:00 -0700 2) ", "", nullptr},
      {T::Git, "8d3b2e6c  12) s", "s", nullptr},  // -s: no author, no date
      {T::Git, "abcd1234 @J Doe 2024-01-05 10:00:00 +0100 12 let x = 1;", "let x = 1;", nullptr},
      {T::Git, "^ 13   }", "  }", nullptr},
      {T::Git, "8d3b2e6 (HEAD -> main) Count three", nullptr, nullptr},  // a one-line log entry
      {T::Git, "abc1234 Fix issue (#12) and more", nullptr, nullptr},
      {T::Svn, "     3        bob     int count = 3;", "    int count = 3;", "3 bob     int count = 3;"},
      {T::Svn, "3        bob     x = 1;", "    x = 1;", nullptr},  // trimmed by a back end
      {T::Svn, "     2      alice ", "", "2 alice "},
      {T::Svn, "     2      alice 2026-12-13 21:34:23 +0000 (Sun, 13 Dec 2026)     y", "    y", nullptr},
      {T::Svn, "                 3        2 alice        docs", nullptr, nullptr},  // svn status -v
      {T::Svn, "2 files changed in release", nullptr, nullptr},
      {T::Hg, "  bob 1:     int count = 3;", "    int count = 3;", "bob 1:     int count = 3;"},
      {T::Hg, "alice ec8362416db7: a: b", "a: b", nullptr},
      {T::Hg, "alice 0 Sun Dec 13 20:18:37 2026 +0000: 1: z", "1: z", nullptr},
      {T::Hg, "changeset:   1:9ea12cf83557", nullptr, nullptr},
      {T::Hg, "warning: conflicts while merging a.c!", nullptr, nullptr},
      {T::Bzr, "2   bob@exa |     int count = 3;", "    int count = 3;", "2 bob@exa |     int count = 3;"},
      {T::Bzr, "            |         }", "        }", "|         }"},
      {T::Bzr, "|", "", nullptr},
      {T::Bzr, "revno: 2 | x", nullptr, nullptr},
      {T::Cvs, "1.2          (root     13-Dec-26):     int count = 3;", "    int count = 3;",
       "1.2 (root 13-Dec-26):     int count = 3;"},
      {T::Cvs, "1.1          (root     13-Dec-26):", "", nullptr},
      {T::Cvs, "revision 1.2", nullptr, nullptr},
      {T::Darcs, " 6:      bob@example.org   #2 |     int count = 3; ", "    int count = 3; ",
       "6: bob@example.org #2 |     int count = 3; "},
      {T::Darcs, " 2:                           |  ", " ", nullptr},
      {T::Fossil, "1e826550be 2026-12-13           bob:     int count = 3;", "    int count = 3;",
       "1e826550be 2026-12-13 bob:     int count = 3;"},
      {T::Fossil, "5729fd844b 2026-12-13    10:     return 0;", "    return 0;", nullptr},
      {T::Fossil, "21:37:55 [1e826550be] Count three", nullptr, nullptr},
      {T::P4, "1: x", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string_view line = c.line;
    const auto start = vk::annotate_text_start(c.tool, line);
    if (!c.text) {
      // The message is only streamed when the check fails, that is when start holds a value.
      EXPECT_FALSE(start) << *start;
      continue;
    }
    ASSERT_TRUE(start);
    EXPECT_EQ(line.substr(*start), c.text);
    // Only the cases that give a compact form have it checked.
    if (c.compact) EXPECT_EQ(vk::compact_annotate_line(line, *start), c.compact);
  }
}

// Any text: the start is inside the line, the file's text comes out whole, and long lines stay linear.
TEST(VcsAnnotateLines, AnyTextStaysInBoundsAndLinear) {
  // The pieces are separators and fields taken from the annotate layouts of all the tools, so
  // random joins produce lines that nearly match one of them.
  static const char* const PIECES[] = {"^", "abc7efb", " ", "  ", "(", ")", "1", "42", "-", "2026-12-13", "20:18:37",
                                       "+0000", ":", ": ", " | ", "|", "#2", "@", "1.2", "13-Dec-26", "\t", "x"};
  // A fixed seed draws the same 3000 lines on every run, so a failure can be replayed.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    // rng() % 24 gives 0 to 23 pieces per line, so empty lines are drawn too.
    for (int i = rng() % 24; i > 0; --i) line += PIECES[rng() % std::size(PIECES)];
    for (vk::VcsTool tool : vk::ALL_TOOLS) {
      const auto start = vk::annotate_text_start(tool, line);
      if (!start) continue;
      // substr throws past the end of the line, while an offset equal to size gives empty text.
      ASSERT_LE(*start, line.size()) << line;
      // Whatever compaction does to the annotation, the text after start must stay at the end
      // untouched.
      EXPECT_TRUE(vk::compact_annotate_line(line, *start).ends_with(line.substr(*start))) << line;
    }
    for (vk::ColumnLayout layout : {vk::ColumnLayout::GitShort, vk::ColumnLayout::SvnStatus,
                                    vk::ColumnLayout::SvnUpdate, vk::ColumnLayout::BzrShort})
      if (auto c = vk::read_status_columns(layout, line)) EXPECT_FALSE(c->rest.empty()) << line;
  }
  std::string long_line = "abc7efb (";
  // After 'abc7efb (', 'a) 1 ' is repeated 200000 times, about a million bytes with 200000 closing
  // parentheses. A scan that restarted at each one would take quadratic time, so only the run time
  // is of interest and the results are discarded.
  for (int i = 0; i < 200000; ++i) long_line += "a) 1 ";
  for (vk::VcsTool tool : vk::ALL_TOOLS) (void)vk::annotate_text_start(tool, long_line);
}

// The new side of a "diff --git" header: a side git quoted reads back as core.quotepath=false writes it.
TEST(VcsLineKit, DiffHeaderNewPath) {
  // The path after 'b/' on the new side comes back, spaces and all. A quoted side has its octal
  // and backslash escapes turned back into bytes; if those bytes are not valid UTF-8, the quoted
  // side is returned as written. An unterminated quote, a missing new side and a 'diff --cc'
  // header give no path.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"diff --git a/src/a.c b/src/a.c", "src/a.c"},
      {"diff --git a/x y.txt b/x y.txt", "x y.txt"},
      {R"(diff --git "a/na\303\257ve file.txt" "b/na\303\257ve file.txt")", "na\xC3\xAFve file.txt"},
      {R"(diff --git a/old.txt "b/\346\227\245.txt")", "\xE6\x97\xA5.txt"},  // a rename to a quoted name
      {R"(diff --git "a/\"q\"\t.c" "b/\"q\"\t.c")", "\"q\"\t.c"},
      {R"(diff --git "a/\351.txt" "b/\351.txt")", R"("b/\351.txt")"},      // Latin-1: no UTF-8, kept quoted
      {R"(diff --git "a/x" "b/open)", std::nullopt},
      {"diff --git a/x", std::nullopt},
      {"diff --cc a.c", std::nullopt},
  };
  for (const auto& [header, path] : cases) EXPECT_EQ(vk::diff_git_new_path(header), path) << header;
}

// What a hunk reader takes besides counted hunk lines: the line a whitespace check report quotes, and the
// pieces of a porcelain word diff up to the first line none of its marks leads.
TEST(VcsHunkBody, CheckQuotesAndPorcelainWordDiffs) {
  // A report needs 'path:number: ' and a message that quotes a line. 'new blank line at EOF.', a
  // missing path and a non-numeric number do not count.
  EXPECT_TRUE(vk::is_whitespace_check_report("src/a.c:12: trailing whitespace."));
  EXPECT_TRUE(vk::is_whitespace_check_report("a.c:3: space before tab in indent."));
  EXPECT_FALSE(vk::is_whitespace_check_report("a.c:3: new blank line at EOF."));  // quotes nothing
  EXPECT_FALSE(vk::is_whitespace_check_report("trailing whitespace."));
  EXPECT_FALSE(vk::is_whitespace_check_report("a.c:x: trailing whitespace."));

  // Header lines start a hunk and add no mark. Every other line adds 'B' when the hunk body takes
  // it and '.' otherwise.
  auto taken = [](std::initializer_list<const char*> lines) {
    vk::HunkBody hunk;
    std::string out;
    for (const char* l : lines) {
      if (vk::is_hunk_header(l)) hunk.start(l);
      else out += hunk.take(l) ? 'B' : '.';
    }
    return out;
  };
  // Worked: a report takes only the one '+' or '-' line right after it. So '+x = 1;   ' is taken
  // but the '+y' after it is not, the second report takes '-\tz', and 'ok' is left; the reports
  // themselves add '.'.
  EXPECT_EQ(taken({"a.c:3: trailing whitespace.", "+x = 1;   ", "+y", "b.c:1: tab in indent.", "-\tz", "ok"}),
            ".B..B.");
  // A line that is neither '+' nor '-' uses up the quote, so the later '+y' is not taken.
  EXPECT_EQ(taken({"a.c:3: trailing whitespace.", "plain", "+y"}), "...");
  // A word diff's "~" lines end its lines: three lines of both sides, then the hunk is over.
  EXPECT_EQ(taken({"@@ -1,3 +1,3 @@", " ## Building", "~", " ", "~", "-old", "+new", "~", "diff --git a/x b/x"}),
            "BBBBBBB.");
  // Once both counts are spent, a context line and a further '~' are both refused.
  EXPECT_EQ(taken({"@@ -1,3 +1,3 @@", " ## Building", "~", " ", "~", "-old", "+new", "~", " more", "~"}),
            "BBBBBBB..");
  // Counted as ever without a "~".
  EXPECT_EQ(taken({"@@ -1 +1 @@", "-a", "+b", " c"}), "BB.");
}
