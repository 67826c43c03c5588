/*
 * Exercises the text slicer, which turns fed lines into typed slices. It covers line, paragraph
 * and tag modes, blank-line suppression, and the line and byte caps that cut long paragraphs. It
 * also covers diff hunks held whole by their header counts, the marking of print-command output,
 * and the special-content scan that registers compile commands and macros in a dictionary manager.
 * Most tests go through feed, which pushes lines with running offsets and 1-based line numbers and
 * then flushes, so a paragraph still open at the end comes out last. Fed keeps the lines and the
 * manager beside the slices, since slices may view the lines.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_manager/dictionary_manager.h"
#include "core/text_slicer/compile_command.h"
#include "core/text_slicer/methods.h"
#include "core/text_slicer/types.h"
#include "core/utils/regex.h"

namespace ts = mossglint::core::text_slicer;
using mossglint::core::dictionary_manager::DictionaryManager;
using ts::SliceType;

namespace {

// LINE_MODE makes every line its own slice. PARAGRAPH_MODE joins lines up to a blank line.
// TAG_MODE also lifts lines that match a one-line rule out of the paragraph around them.
constexpr uint8_t LINE_MODE = 0, PARAGRAPH_MODE = 1, TAG_MODE = 2;

struct Fed {
  std::vector<std::string> lines;  // the slices view these
  std::vector<ts::Slice> slices;
  // Each Fed has its own manager, so registrations from one feed never show in another's snapshot.
  std::shared_ptr<DictionaryManager> dm = DictionaryManager::create();
};

// Feeds the lines as the pipeline does (offsets and line numbers from 1), then flushes.
std::unique_ptr<Fed> feed(uint8_t mode, bool suppress, std::vector<std::string> lines) {
  // The Fed lives on the heap so its lines stay at one address while slices view them, however the
  // pointer is passed around.
  auto fed = std::make_unique<Fed>();
  fed->lines = std::move(lines);
  auto slicer = ts::TextSlicer::with_dict_manager(suppress, mode, fed->dm);
  uint64_t offset = 0;
  for (size_t i = 0; i < fed->lines.size(); ++i) {
    slicer.push_slices_by_mode({fed->lines[i], offset, i + 1, nullptr}, fed->slices);
    // Each line counts as followed by one line feed, so the next offset is the size plus one:
    // "one" starts at 0, "two" at 4.
    offset += fed->lines[i].size() + 1;
  }
  // Flush hands out what is still open, so the last paragraph lands after every slice pushed
  // before it.
  for (ts::Slice& s : slicer.flush()) fed->slices.push_back(std::move(s));
  return fed;
}

struct Expect {
  std::string text;
  SliceType type;
  uint64_t start_line;
  uint64_t end_line;
};

void expect_slices(const Fed& fed, const std::vector<Expect>& want, const std::string& name) {
  // ASSERT stops on a count mismatch before the loop indexes past the shorter list.
  ASSERT_EQ(fed.slices.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(fed.slices[i].text, want[i].text) << name << " #" << i;
    EXPECT_EQ(fed.slices[i].slice_type, want[i].type) << name << " #" << i;
    EXPECT_EQ(fed.slices[i].start_line, want[i].start_line) << name << " #" << i;
    EXPECT_EQ(fed.slices[i].end_line, want[i].end_line) << name << " #" << i;
  }
}

TEST(SliceType, SpellingsRoundTripAndRejectOthers) {
  // Casting each index assumes the name table lists the types in enum order from 0. Every type
  // must then survive name then parse.
  for (size_t i = 0; i < ts::SLICE_TYPE_NAMES.size(); ++i) {
    auto t = static_cast<SliceType>(i);
    EXPECT_EQ(ts::parse_slice_type(ts::slice_type_name(t)), t);
  }
  EXPECT_EQ(ts::slice_type_name(SliceType::ERBTemplate), "ERBTemplate");
  EXPECT_EQ(static_cast<int>(SliceType::Unknown), 23);
  // Parsing wants the exact spelling, so a lowercase name and the empty string give no type.
  EXPECT_FALSE(ts::parse_slice_type("paragraph").has_value());
  EXPECT_FALSE(ts::parse_slice_type("").has_value());
}

TEST(Slice, OwnedTextSurvivesCopyAndMove) {
  ts::Slice a;
  a.set_owned_text("short");  // fits the small-string buffer: the view must not point into a moved-from string
  ts::Slice b = a;
  // b is copied before a is moved into c, so each must point its view at its own buffer, not at
  // a's.
  ts::Slice c = std::move(a);
  EXPECT_EQ(b.text, "short");
  EXPECT_EQ(c.text, "short");
  EXPECT_TRUE(c.owns_text());
}

TEST(TextSlicer, ModesJoinSplitAndSeparate) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool suppress;
    std::vector<std::string> lines;
    std::vector<Expect> want;
  };
  // In paragraph mode with blanks shown, one blank line between paragraphs comes out as "\n\n". A
  // blank line before any paragraph comes out as a lone "\n". Suppression drops both.
  const std::vector<Case> cases = {
      {"paragraphs with separators", PARAGRAPH_MODE, false, {"a", "b", "", "c"},
       {{"a\nb", SliceType::Paragraph, 1, 2}, {"\n\n", SliceType::Line, 3, 3}, {"c", SliceType::Paragraph, 4, 4}}},
      {"paragraphs suppressed", PARAGRAPH_MODE, true, {"a", "b", "", "c"},
       {{"a\nb", SliceType::Paragraph, 1, 2}, {"c", SliceType::Paragraph, 4, 4}}},
      {"leading blanks", PARAGRAPH_MODE, false, {"", "", "x"},
       {{"\n", SliceType::Line, 1, 1}, {"\n", SliceType::Line, 2, 2}, {"x", SliceType::Paragraph, 3, 3}}},
      {"white-space line closes and is not kept", PARAGRAPH_MODE, true, {"a", " \t\u3000", "b"},
       {{"a", SliceType::Paragraph, 1, 1}, {"b", SliceType::Paragraph, 3, 3}}},
      {"lines keep their own white space", PARAGRAPH_MODE, true, {"  a ", "b\t"},
       {{"  a \nb\t", SliceType::Paragraph, 1, 2}}},
      {"line mode keeps blank lines", LINE_MODE, false, {"a", "", "  b"},
       {{"a", SliceType::Line, 1, 1}, {"", SliceType::Line, 2, 2}, {"  b", SliceType::Line, 3, 3}}},
      {"tag lines come out before the paragraph around them", TAG_MODE, false, {"a", "<html>", "b", ""},
       {{"<html>", SliceType::HtmlBlock, 2, 2}, {"a\nb", SliceType::Paragraph, 1, 3},
        {"\n\n", SliceType::Line, 4, 4}}},
  };
  for (const Case& c : cases) {
    auto fed = feed(c.mode, c.suppress, c.lines);
    expect_slices(*fed, c.want, c.name);
  }
}

TEST(TextSlicer, SequenceNumbersCountDroppedBlankSlices) {
  // Shown, each blank line uses two ids: one for a dropped slice, one for the "\n" slice handed
  // out. That gives 2, 4 and then 5 for x. Suppressed, each blank takes one id and x gets 3, so
  // ids count slices made, not slices returned.
  auto shown = feed(PARAGRAPH_MODE, false, {"", "", "x"});
  ASSERT_EQ(shown->slices.size(), 3u);
  EXPECT_EQ(shown->slices[0].id, 2u);  // 1 went to the dropped blank-line slice
  EXPECT_EQ(shown->slices[1].id, 4u);
  EXPECT_EQ(shown->slices[2].id, 5u);
  auto suppressed = feed(PARAGRAPH_MODE, true, {"", "", "x"});
  ASSERT_EQ(suppressed->slices.size(), 1u);
  EXPECT_EQ(suppressed->slices[0].id, 3u);
}

TEST(TextSlicer, PositionsAndOwnership) {
  // Offsets: "first\n" is 6 bytes and "second\n" 7, and the blank line adds 1, so "third" starts
  // at 14.
  auto fed = feed(PARAGRAPH_MODE, false, {"first", "second", "", "third"});
  ASSERT_EQ(fed->slices.size(), 3u);
  EXPECT_EQ(fed->slices[0].start_offset, 0u);
  EXPECT_EQ(fed->slices[2].start_offset, 14u);
  // A joined paragraph owns its text, while a line-mode slice views the fed line itself, down to
  // the same data pointer.
  EXPECT_TRUE(fed->slices[0].owns_text());
  auto lines = feed(LINE_MODE, false, {"one", "two"});
  EXPECT_EQ(lines->slices[1].start_offset, 4u);
  EXPECT_FALSE(lines->slices[1].owns_text());  // a view of the input line
  EXPECT_EQ(lines->slices[1].text.data(), lines->lines[1].data());
}

TEST(TextSlicer, FlushTwiceReturnsTheParagraphOnce) {
  auto dm = DictionaryManager::create();
  auto slicer = ts::TextSlicer::with_dict_manager(true, PARAGRAPH_MODE, dm);
  // A flush with nothing open gives nothing. The lines pushed below carry their own numbers 7 and
  // 8, which the paragraph keeps.
  EXPECT_TRUE(slicer.flush().empty());
  std::vector<ts::Slice> out;
  std::string a = "a", b = "b";
  slicer.push_slices_by_mode({a, 0, 7, nullptr}, out);
  slicer.push_slices_by_mode({b, 2, 8, nullptr}, out);
  EXPECT_TRUE(out.empty());
  auto first = slicer.flush();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].start_line, 7u);
  EXPECT_EQ(first[0].end_line, 8u);
  // The first flush clears the open paragraph, so a second one has nothing left to hand out.
  EXPECT_TRUE(slicer.flush().empty());
}

TEST(TextSlicer, LineCapClosesAtTheTwoThousandthLine) {
  std::vector<std::string> lines(2001, "x");
  auto fed = feed(PARAGRAPH_MODE, true, lines);
  ASSERT_EQ(fed->slices.size(), 2u);
  EXPECT_EQ(fed->slices[0].start_line, 1u);
  EXPECT_EQ(fed->slices[0].end_line, 2000u);
  // 2000 one-byte lines joined by 1999 line feeds make 3999 bytes. The 2001st line opens a new
  // paragraph.
  EXPECT_EQ(fed->slices[0].text.size(), 2000u * 2 - 1);
  EXPECT_EQ(fed->slices[1].start_line, 2001u);
  EXPECT_EQ(fed->slices[1].text, "x");
}

TEST(TextSlicer, OnlyAPieceTheLimitCutOffGoesOnAfterIt) {
  // Cut at the limit, the next piece says so; after a blank line or a command line it does not.
  struct Case {
    const char* name;
    std::vector<std::string> after;  // lines after the 2,000 that fill the first paragraph
    std::vector<bool> after_limit;   // per slice
  };
  // 2000 lines fill the first piece. "next line" goes on without a break and is flagged as after
  // the cut. A blank or command line starts fresh. 4001 lines make three pieces, the last two
  // flagged.
  const std::vector<Case> cases = {
      {"next line", {"y", "z"}, {false, true}},
      {"blank line between", {"", "y"}, {false, false}},
      {"command line next", {"$ make", "y"}, {false, false}},
      {"two cuts", std::vector<std::string>(2001, "y"), {false, true, true}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines(2000, "x");
    lines.insert(lines.end(), c.after.begin(), c.after.end());
    auto fed = feed(PARAGRAPH_MODE, true, lines);
    ASSERT_EQ(fed->slices.size(), c.after_limit.size()) << c.name;
    for (size_t i = 0; i < c.after_limit.size(); ++i) {
      EXPECT_EQ(fed->slices[i].after_limit_cut, c.after_limit[i]) << c.name << " " << i;
      // No piece here is marked as continuing a paragraph, cut or not.
      EXPECT_FALSE(fed->slices[i].continues_paragraph) << c.name << " " << i;
    }
  }
}

TEST(TextSlicer, ByteCapCountsSeparatingLineFeeds) {
  struct Case {
    const char* name;
    std::vector<size_t> line_sizes;
    std::vector<size_t> slice_sizes;  // after the flush
  };
  // The size is checked as each line joins, line feeds counted. 65536+1+65536 = 131073 closes the
  // paragraph. 65535+1+65535 = 131071 stays open, so the third line joins for 131073. A lone huge
  // line closes together with the line before it.
  const std::vector<Case> cases = {
      {"two halves close together", {65536, 65536, 1}, {65536 * 2 + 1, 1}},
      {"one byte short stays open", {65535, 65535, 1}, {65535 * 2 + 1 + 1 + 1}},
      {"one huge line closes with the lines before it", {1, 131072, 1}, {1 + 1 + 131072, 1}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (size_t n : c.line_sizes) lines.emplace_back(n, 'x');
    auto fed = feed(PARAGRAPH_MODE, true, lines);
    ASSERT_EQ(fed->slices.size(), c.slice_sizes.size()) << c.name;
    for (size_t i = 0; i < c.slice_sizes.size(); ++i) EXPECT_EQ(fed->slices[i].text.size(), c.slice_sizes[i]) << c.name;
  }
}

TEST(TextSlicer, DiffHunkStaysWholeUpToItsCounts) {
  struct Case {
    const char* name;
    uint8_t mode;
    std::vector<std::string> lines;
    std::vector<std::string> slices;
  };
  // Header counts hold the hunk open. With "@@ -1,4 +1,4 @@", the lines " a", " ", "-b", "+c" and
  // " d" fill old a, blank, b, d and new a, blank, c, d. The counts are then spent, so the next "
  // " is a blank line that closes the paragraph and is dropped.
  const std::vector<Case> cases = {
      {"blank context written as a blank", PARAGRAPH_MODE,
       {"@@ -1,4 +1,4 @@", " a", " ", "-b", "+c", " d", " ", "next"},
       {"@@ -1,4 +1,4 @@\n a\n \n-b\n+c\n d", "next"}},
      {"blank context suppressed to an empty line", PARAGRAPH_MODE,
       {"diff --git a/x b/x", "@@ -1,3 +1,3 @@", "-a", "+b", "", " c", "", "next"},
       {"diff --git a/x b/x\n@@ -1,3 +1,3 @@\n-a\n+b\n\n c", "next"}},
      {"no length means one line", PARAGRAPH_MODE,
       {"@@ -1 +1,2 @@", " ", "+x", "", "y"}, {"@@ -1 +1,2 @@\n \n+x", "y"}},
      {"two hunks, each counted", PARAGRAPH_MODE,
       {"@@ -1,2 +1,2 @@", " ", "-a", "+b", "@@ -9,2 +9,2 @@", "-c", "+d", " ", "", "z"},
       {"@@ -1,2 +1,2 @@\n \n-a\n+b\n@@ -9,2 +9,2 @@\n-c\n+d\n ", "z"}},
      {"no-newline notes belong to the hunk", PARAGRAPH_MODE,
       {"@@ -1 +1 @@", "-a", "\\ No newline at end of file", "+b", "\\ No newline at end of file", "", "x"},
       {"@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file", "x"}},
      {"combined diff counts every parent", PARAGRAPH_MODE,
       {"@@@ -1,4 -1,2 +1,4 @@@", "  a", "  ", "++b", " +c", "- d", "", "x"},
       {"@@@ -1,4 -1,2 +1,4 @@@\n  a\n  \n++b\n +c\n- d", "x"}},
      // Counts that announce more than the hunk holds bind nothing past a line no hunk can hold.
      {"a tab-led blank is no body line", PARAGRAPH_MODE,
       {"@@ -1,5 +1,5 @@", " a", "\t", " b"}, {"@@ -1,5 +1,5 @@\n a", " b"}},
      {"prose ends a hunk whose counts run on", PARAGRAPH_MODE,
       {"@@ -1,9 +1,9 @@", " a", "prose", " ", "x"}, {"@@ -1,9 +1,9 @@\n a\nprose", "x"}},
      {"spent counts: the next blank line closes", PARAGRAPH_MODE,
       {"@@ -1,1 +1,1 @@", " a", " ", "x"}, {"@@ -1,1 +1,1 @@\n a", "x"}},
      {"no hunk header, no hunk", PARAGRAPH_MODE,
       {"@@ -1,2 +1,2", " a", " ", " b"}, {"@@ -1,2 +1,2\n a", " b"}},
      {"tag mode keeps the blank context in the paragraph", TAG_MODE,
       {"@@ -1,2 +1,2 @@", "-a", "+b", " ", "", "x"}, {"@@ -1,2 +1,2 @@\n-a\n+b\n ", "x"}},
      {"tag mode: indented context lines are no code blocks", TAG_MODE,
       {"@@ -1,3 +1,3 @@", "     name: web", "-  a: 1", "+  a: 2", "     port: 80", "", "x"},
       {"@@ -1,3 +1,3 @@\n     name: web\n-  a: 1\n+  a: 2\n     port: 80", "x"}},
  };
  for (const Case& c : cases) {
    auto fed = feed(c.mode, true, c.lines);
    ASSERT_EQ(fed->slices.size(), c.slices.size()) << c.name;
    // Suppression is on throughout, so only the hunk pieces and what follows them are handed out.
    for (size_t i = 0; i < c.slices.size(); ++i) EXPECT_EQ(fed->slices[i].text, c.slices[i]) << c.name << " #" << i;
  }
}

TEST(TextSlicer, HunkPiecesPastTheLimitsAreTypedAsDiff) {
  // A hunk cut at the slice limits: the pieces after the header's are hunk lines without a header. The hunk:
  // its header and n lines `width` wide, every fifth one removed.
  auto hunk = [](size_t n, size_t width) {
    // Every fifth line, starting with the first, is removed, so the new count drops by (n+4)/5.
    // For n = 4500 that is 900 removed and a new count of 3600.
    std::vector<std::string> lines = {"@@ -1," + std::to_string(n) + " +1," + std::to_string(n - (n + 4) / 5) + " @@"};
    for (size_t i = 0; i < n; ++i) lines.push_back((i % 5 == 0 ? "-" : " ") + std::string(width, 'v'));
    return lines;
  };
  struct Case {
    const char* name;
    uint8_t mode;
    std::vector<std::string> before, hunk, after;
    std::vector<SliceType> types;
  };
  // With the line cap, 1 + 1 + 4500 = 4502 lines split into pieces of 2000, 2000 and 502. Only the
  // first holds the header and stays a Paragraph. In tag mode 2501 hunk lines give two pieces.
  const std::vector<Case> cases = {
      {"2000 lines", PARAGRAPH_MODE, {"diff --git a/t.sql b/t.sql"}, hunk(4500, 8), {"", "after"},
       {SliceType::Paragraph, SliceType::GitDiffBlock, SliceType::GitDiffBlock, SliceType::Paragraph}},
      {"131072 bytes", PARAGRAPH_MODE, {}, hunk(3000, 99), {"", "after"},
       {SliceType::Paragraph, SliceType::GitDiffBlock, SliceType::GitDiffBlock, SliceType::Paragraph}},
      {"tag mode", TAG_MODE, {}, hunk(2500, 8), {"", "after"},
       {SliceType::Paragraph, SliceType::GitDiffBlock, SliceType::Paragraph}},
      // The hunk's last line closes the first piece: what follows opens outside it.
      {"hunk ends at the limit", PARAGRAPH_MODE, {}, hunk(1999, 8), {"after", "more"},
       {SliceType::Paragraph, SliceType::Paragraph}},
      {"line mode types no piece", LINE_MODE, {}, hunk(3, 8), {},
       {SliceType::Line, SliceType::Line, SliceType::Line, SliceType::Line}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.before;
    lines.insert(lines.end(), c.hunk.begin(), c.hunk.end());
    lines.insert(lines.end(), c.after.begin(), c.after.end());
    auto fed = feed(c.mode, true, lines);
    ASSERT_EQ(fed->slices.size(), c.types.size()) << c.name;
    for (size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(fed->slices[i].slice_type, c.types[i]) << c.name << " #" << i;
    // Pieces join back to the input's lines.
    std::string joined;
    for (const ts::Slice& s : fed->slices) joined += std::string(s.text) + "\n";
    // Suppression drops blank lines, so the expected text skips empty lines while every other line
    // appears once, in order.
    std::string want;
    for (const std::string& l : lines)
      if (!l.empty()) want += l + "\n";
    EXPECT_EQ(joined, want) << c.name;
  }
}

TEST(TextSlicer, ContinuedHunkOpensAPieceOnlyForItsOwnLines) {
  struct Case {
    const char* name;
    const char* header;  // the hunk the slicer continues, fed its first body line
    std::vector<std::string> lines;
    std::vector<SliceType> types;
  };
  // The hunk has already taken " a", leaving 3 and 3 lines. " b", "", "-c" and "+d" spend them
  // inside one GitDiffBlock piece, and then the blank line closes.
  const std::vector<Case> cases = {
      {"blank context stays in the piece", "@@ -1,4 +1,4 @@", {" b", "", "-c", "+d", "", "x"},
       {SliceType::GitDiffBlock, SliceType::Paragraph}},
      {"a line no hunk holds opens no piece", "@@ -1,9 +1,9 @@", {"prose", " a"}, {SliceType::Paragraph}},
      {"spent counts open no piece", "@@ -1,1 +1,1 @@", {" x"}, {SliceType::Paragraph}},
  };
  for (const Case& c : cases) {
    mossglint::core::utils::HunkCounts hunk;
    // The header must open, and one body line is taken before the slicer continues the hunk, so
    // its counts start partly spent.
    ASSERT_TRUE(hunk.start(c.header)) << c.name;
    hunk.take(" a");
    auto dm = DictionaryManager::create();
    auto slicer = ts::TextSlicer::with_dict_manager(true, PARAGRAPH_MODE, dm);
    slicer.continue_hunk(hunk);
    std::vector<ts::Slice> slices;
    for (size_t i = 0; i < c.lines.size(); ++i) slicer.push_slices_by_mode({c.lines[i], 0, i + 1, nullptr}, slices);
    for (ts::Slice& s : slicer.flush()) slices.push_back(std::move(s));
    ASSERT_EQ(slices.size(), c.types.size()) << c.name;
    for (size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(slices[i].slice_type, c.types[i]) << c.name << " #" << i;
  }
}

TEST(HunkCounts, HeadersAndBodyLines) {
  using mossglint::core::utils::HunkCounts;
  struct Case {
    const char* header;
    bool opens;
    std::vector<std::string> body;  // lines taken, then the first line refused ("" when every line is taken)
    size_t taken;
  };
  // Taking stops at the first line the counts cannot hold. With "-1,2 +1,3", " a", "+b", "-c" and
  // "+d" fill 2 old and 3 new lines, so "+e" is refused and 4 are taken. "-0,0 +1" takes one added
  // line. A zero-length hunk takes nothing. Three removals against two old lines take two.
  const std::vector<Case> cases = {
      {"@@ -1,2 +1,3 @@ int main()", true, {" a", "+b", "-c", "+d", "+e"}, 4},
      {"@@ -0,0 +1 @@", true, {"+only", "+more"}, 1},
      {"@@ -5,0 +6,0 @@", true, {" x"}, 0},
      {"@@ -1,2 +1,2 @@", true, {"-a", "-b", "-c"}, 2},
      {"@@@ -1,2 -1,1 +1,2 @@@", true, {"  a", "- b", "++c", " -d"}, 3},
      {"@@ -1,2 +1,2 @@@", false, {}, 0},
      {"@@@ -1,2 +1,2 @@@", false, {}, 0},
      {"@@ -1,99999999999 +1 @@", false, {}, 0},
      {"@@ -a,2 +1,2 @@", false, {}, 0},
      {"@@@@@@@@@ -1 -1 -1 -1 -1 -1 -1 -1 +1 @@@@@@@@@", false, {}, 0},  // eight parents: more than counted
      // Word diffs in porcelain form (git 2.39): each "~" ends a line, of both sides when it holds a common piece
      // or a removed and an added one, else of one side; lines added, removed, rewritten and a blank one added.
      {"@@ -3,9 +3,10 @@", true,
       {" ## Building", "~", " ", "~", " Run `make all` in the top directory.", "~", " The binary lands in ",
        "-build/.", "+out/.", "~", "+A brand new line.", "~", "+And another one.", "~", " ", "~", " ## Testing", "~",
        " ", "~", " Run `make check`.", "~", "-old line here", "~", " next"},
       24},
      {"@@ -2,10 +2,10 @@", true,
       {" ", "~", " ## Building", "~", " ", "~", "~", " Run `make all` in the top directory.", "~",
        " The binary lands in build/.", "~", " ", "~", " ## Testing", "~", " ", "~", " Run `make check`.", "~",
        "-old line here", "~", "diff --git a/b b/b"},
       21},
      {"@@ -2,7 +2,7 @@", true,
       {" ", "~", " ## Building", "~", " ", "~", "-Run `make all` in the top directory.", "+Completely different words.",
        "~", " The binary lands in build/.", "~", " ", "~", " ## Testing", "~", "+more"},
       15},
      {"@@ -1 +1 @@", true, {"-old", "+new", "~", " after"}, 3},
  };
  for (const Case& c : cases) {
    HunkCounts h;
    EXPECT_EQ(h.start(c.header), c.opens) << c.header;
    size_t taken = 0;
    while (taken < c.body.size() && h.take(c.body[taken])) ++taken;
    EXPECT_EQ(taken, c.taken) << c.header;
    // No case may end with the counts still open and a line untaken, so a refused line always
    // comes with a closed hunk.
    EXPECT_FALSE(h.open() && taken < c.body.size()) << c.header;
  }
}

TEST(TextSlicer, TagModeRules) {
  struct Case {
    const char* line;
    SliceType type;  // Paragraph: no one-line rule took it
  };
  // Only the text decides the type. A "<" after the first ":" is no tag. A leading indent or tab
  // makes a code block, even before a tag. A bare "{{name}}" matches no rule.
  const std::vector<Case> cases = {
      {"<!DOCTYPE html>", SliceType::HtmlBlock},
      {"  <html lang=en>", SliceType::HtmlBlock},
      {"<?xml version=\"1.0\"?>", SliceType::XmlBlock},
      {"<svg width=3>", SliceType::HtmlBlock},
      {"<br/>", SliceType::HtmlBlock},
      {"<a:b>", SliceType::HtmlBlock},
      {"echo ${HOME}", SliceType::HtmlBlock},
      {"a: <b>", SliceType::Paragraph},  // the "<" comes after the first ":"
      {"x &amp; y", SliceType::HtmlBlock},
      {"diff --git a/x b/x", SliceType::GitDiffBlock},
      {"  <div>", SliceType::CodeBlock},
      {"\tindented", SliceType::CodeBlock},
      {"plain words", SliceType::Paragraph},
      // From the rule files of the test fixtures, highest priority first.
      {"v-if=x", SliceType::VueComponent},
      {"{% if x %}", SliceType::JinjaTemplate},
      {"{{#each items}}", SliceType::HandlebarsTemplate},
      {"{{name}}", SliceType::Paragraph},
      {"<%= x %>", SliceType::ERBTemplate},
  };
  for (const Case& c : cases) {
    // Each case is a single line, so the one slice shows which rule typed it.
    auto fed = feed(TAG_MODE, true, {c.line});
    ASSERT_EQ(fed->slices.size(), 1u) << c.line;
    EXPECT_EQ(fed->slices[0].slice_type, c.type) << c.line;
    EXPECT_EQ(fed->slices[0].text, c.line) << c.line;  // untrimmed
  }
}

TEST(SpecialContent, FlagsAndRegistrations) {
  struct Case {
    const char* text;
    ts::ContentFlags flags;
    std::vector<std::string> macros;   // registered tokens' texts (10 bytes and longer become tokens)
    std::vector<std::string> compile;  // registered compile commands
  };
  // The first compiler case registers the whole command. The second, a bare "gcc" with nothing
  // before it, registers none. A trailing word is cut off what registers. Flags under ten bytes
  // such as -O2 and -Wall register no token, while -fomit-frame-pointer does. Log-header text
  // before the compiler still lets the command register.
  const std::vector<Case> cases = {
      {"/usr/bin/gcc -O2 -Wall -c foo.c -o foo.o", {true, true, true, false, false}, {},
       {"/usr/bin/gcc -O2 -Wall -c foo.c -o foo.o"}},
      {"gcc -O2 -Wall -c foo.c -o foo.o", {false, true, false, false, false}, {}, {}},
      {"x86_64-linux-gnu-gcc -DNDEBUG -c a.c -o a.o extra", {false, true, true, false, false}, {},
       {"x86_64-linux-gnu-gcc -DNDEBUG -c a.c -o a.o"}},
      {"cc -fomit-frame-pointer -std=gnu11 -I/usr/include", {true, true, false, false, false},
       {"-fomit-frame-pointer", "-std=gnu11"}, {}},
      {"-I/usr/include", {true, false, false, false, false}, {}, {}},
      {"-Iinclude_dir", {false, true, false, false, false}, {"-Iinclude_dir"}, {}},
      {"[2024-01-01T10:00:00Z] clang++x -c a.c -o a.o", {false, false, false, false, true}, {}, {}},
      {"[2024-01-01T10:00:00Z] xclang -v -c a.c -o a.o", {false, false, true, false, true}, {},
       {"[2024-01-01T10:00:00Z] xclang -v -c a.c -o a.o"}},
      {"/usr/bin/gcc foo.c && at main", {true, false, false, true, false}, {}, {}},
      {"C:\\Users", {true, false, false, false, false}, {}, {}},
      {"x:yz", {true, false, false, false, false}, {}, {}},
      {"C:", {false, false, false, false, false}, {}, {}},
      {"a:b", {false, false, false, false, false}, {}, {}},
      {"x [2024-01-01T10:00:00Z]", {false, false, false, false, false}, {}, {}},
      {"    at com.foo.Bar.baz(Bar.java:10)", {false, false, false, true, false}, {}, {}},
      {"File x, line 3, in main", {false, false, false, true, false}, {}, {}},
      {"frame at\tmain", {false, false, false, false, false}, {}, {}},
      {"hello world", {false, false, false, false, false}, {}, {}},
      // Characters past ASCII: a letter goes on a flag, a no-break space parts a frame word from its name, and a
      // text that is not UTF-8 matches no pattern.
      {"cc -D\xc3\x89TAT_ACTIF=1 -c a.c", {false, true, false, false, false}, {"-D\xc3\x89TAT_ACTIF=1"}, {}},
      {"seen in , at\xc2\xa0main", {false, false, false, true, false}, {}, {}},
      {"seen in , at\xc2\xa0!", {false, false, false, false, false}, {}, {}},
      {"cc -DFOOBARBAZ=1 in main \xff", {false, false, false, false, false}, {}, {}},
  };
  for (const Case& c : cases) {
    // A fresh manager per case keeps token numbering and registrations from carrying between
    // cases.
    DictionaryManager dm;
    ts::ContentFlags f = ts::detect_and_add_special_content(c.text, &dm);
    EXPECT_EQ(f.has_path, c.flags.has_path) << c.text;
    EXPECT_EQ(f.has_macros, c.flags.has_macros) << c.text;
    EXPECT_EQ(f.has_compile_command, c.flags.has_compile_command) << c.text;
    EXPECT_EQ(f.has_stack_trace, c.flags.has_stack_trace) << c.text;
    EXPECT_EQ(f.has_log_header, c.flags.has_log_header) << c.text;
    auto dict = dm.snapshot();
    std::vector<std::string> macros, compile;
    for (const auto& [token, text] : dict.macros) macros.push_back(text);
    for (const auto& [token, text] : dict.flags) compile.push_back(text);
    // Macros are sorted before comparing so the test does not rest on registration order. Compile
    // commands go unsorted, since at most one registers per case.
    std::sort(macros.begin(), macros.end());
    EXPECT_EQ(macros, c.macros) << c.text;
    EXPECT_EQ(compile, c.compile) << c.text;
  }
}

TEST(SpecialContent, SlicerRegistersCompileCommandAndMacroBeforeHandingOut) {
  for (uint8_t mode : {LINE_MODE, PARAGRAPH_MODE, TAG_MODE}) {
    // In each mode the one line registers before the slice is handed out. The command, trailing
    // word dropped, becomes $C1 and the -D flag $M1, the first tokens of a fresh manager.
    auto fed = feed(mode, true, {"x86_64-linux-gnu-gcc -DFEATURE_X=1 -c a.c -o a.o extra"});
    ASSERT_EQ(fed->slices.size(), 1u);
    EXPECT_TRUE(fed->slices[0].has_compile_command);
    EXPECT_TRUE(fed->slices[0].has_macros);
    auto dict = fed->dm->snapshot();
    EXPECT_EQ(dict.flags, (decltype(dict.flags){{"$C1", "x86_64-linux-gnu-gcc -DFEATURE_X=1 -c a.c -o a.o"}}));
    EXPECT_EQ(dict.macros, (decltype(dict.macros){{"$M1", "-DFEATURE_X=1"}}));
  }
}

TEST(CompileCommand, MatchEnds) {
  struct Case {
    const char* text;
    const char* match;  // nullptr: none
  };
  const std::vector<Case> cases = {
      {"x86_64-linux-gnu-gcc -DNDEBUG -c a.c -o a.o extra", "x86_64-linux-gnu-gcc -DNDEBUG -c a.c -o a.o"},
      {"gcc -O2 -c foo.c -o foo.o", nullptr},       // nothing before "gcc"
      {"xgcc -c a.c -o a.o", nullptr},              // nothing between the compiler and "-c"
      {"/opt/bin/g++ -g -c m.cc -o m.o", "/opt/bin/g++ -g -c m.cc -o m.o"},
      {"cross-ld x -c y -o out.bin tail", "cross-ld x -c y -o out.bin"},
      {"xgcc q -c a -o b -c c -o d", "xgcc q -c a -o b -c c -o d"},  // the last "-c" that still has an "-o"
      {"xgcc q -c a -o", nullptr},
      {"xgcc q\n-c a -o b", "xgcc q\n-c a -o b"},       // white space may span lines
      {"xgcc q -c a\nmore -o b", nullptr},              // other text may not
      {"xgcc a=1 -c a -o b", "xgcc a=1 -c a -o b"},
  };
  for (const Case& c : cases) {
    auto m = ts::match_compile_command(c.text);
    if (c.match == nullptr) {
      EXPECT_FALSE(m.has_value()) << c.text;
    } else {
      ASSERT_TRUE(m.has_value()) << c.text;
      EXPECT_EQ(*m, c.match) << c.text;
    }
  }
}

// The matcher must return exactly what the backtracking pattern it replaces returns. Short random texts keep
// the pattern itself well inside its match limit.
TEST(CompileCommand, AgreesWithTheBacktrackingPattern) {
  // The pattern is anchored at the start, so its match end can be compared directly with the
  // length of the matcher's result.
  static const mossglint::core::utils::Regex ORIGINAL(
      R"(^(?:\[[\d\-:TZ]+\]\s*)?([\w\-\./]+(?:gcc|g\+\+|clang|ld)(?:\s*[\w\-\./]+)*)\s+.*?\s+-c\s+.*?\s+-o\s+(\S+))");
  const std::vector<std::string> heads = {"xgcc q", "ag++", "/usr/bin/clang", "[1-2T] x-ld", "[1]", "build", ""};
  const std::vector<std::string> atoms = {" -c ", " -o ", " -c ", " -o ", " a.c", " a.o", "\n", " ", "  ", "x",
                                          "-c", "-o", "\n\n", " \n", "=", "\t", "\xE3\x80\x80", "g++", "+",
                                          "\xC3\xA9"};
  // A fixed seed replays the same 20000 texts on every run, so a failing text can be reproduced.
  std::mt19937 rng(20240501);
  int matched = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s = heads[rng() % heads.size()];
    // Each text is one head plus 0 to 10 atoms. Among them are lone -c and -o flags, line breaks,
    // tabs and multibyte characters, mixed to hit the pattern's edges.
    for (int n = rng() % 11; n > 0; --n) s += atoms[rng() % atoms.size()];
    auto want = ORIGINAL.find(s);
    auto got = ts::match_compile_command(s);
    ASSERT_EQ(want.has_value(), got.has_value()) << s;
    if (want) {
      ++matched;
      EXPECT_EQ(want->end, got->size()) << s;
    }
  }
  // Enough texts must match that the agreement covers found matches, not only refusals.
  EXPECT_GT(matched, 400);
}

TEST(CompileCommand, LongAdversarialTextsStayFast) {
  std::string many = "x86_64-linux-gnu-gcc";
  for (int i = 0; i < 20000; ++i) many += " -c a.c";
  // Twenty thousand -c flags with no -o must be refused. One trailing "-o out.o" then makes the
  // whole text the match.
  EXPECT_FALSE(ts::match_compile_command(many).has_value());
  many += " -o out.o";
  auto m = ts::match_compile_command(many);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), many.size());
  std::string words = "xgcc";
  for (int i = 0; i < 30000; ++i) words += " a\n-c";
  // Thirty thousand -c flags, each after a line break, with no -o anywhere: the matcher must still
  // refuse in time.
  EXPECT_FALSE(ts::match_compile_command(words).has_value());
}

}  // namespace

// Paragraphs after an echoed print command hold what it printed, up to the next prompt line with a command (a
// strict form, at column 0, not inside a heredoc or a printed Markdown file's fence); a file's own "# " comments and
// "> " quotes do not end it.
TEST(TextSlicer, MarksTheOutputOfPrintCommands) {
  struct Case {
    const char* name;
    uint8_t mode;
    std::vector<std::string> lines;
    std::vector<bool> printed;  // per slice, blank-line slices suppressed
  };
  // The cat output runs across blank lines, and its "# " and "> " lines do not end it. After ls,
  // the next prompt line with make starts unprinted output.
  const std::vector<Case> cases = {
      {"a file across paragraphs", PARAGRAPH_MODE,
       {"$ cat a.yml", "# comment", "a: 1", "", "> quoted", "b: 2", "", "c: 3"}, {true, true, true}},
      {"the next prompt ends it", PARAGRAPH_MODE, {"$ ls", "a.txt", "", "$ make", "error: x"}, {true, false}},
      // A prompt line with a command ends the output before it, blank line or not.
      {"a prompt inside the paragraph cuts it", PARAGRAPH_MODE, {"$ ls", "a.txt", "$ make", "", "error: x"},
       {true, false, false}},
      {"a print after a command's output", PARAGRAPH_MODE, {"$ make", "error: x", "$ cat a.c", "int x;"},
       {false, true}},
      {"under every strict prompt form", PARAGRAPH_MODE,
       {"[dev@box proj]$ cat seed.sql", "INSERT INTO t VALUES (1);", "", "INSERT INTO t VALUES (2);",
        "(venv) \xe2\x9d\xaf make", "x"},
       {true, true, false}},
      {"an indented prompt is the file's text", PARAGRAPH_MODE,
       {"$ cat k.yaml", "data:", "  x: |", "      $ {command} my-object", "", "# later"}, {true, true}},
      {"a fenced prompt in a printed Markdown file", PARAGRAPH_MODE,
       {"$ cat README.md", "```sh", "$ rbs version", "```", "", "<!-- run-end -->", "$ make", "x"},
       {true, true, false}},
      {"a heredoc's prompt-like lines are the command's", PARAGRAPH_MODE,
       {"$ make", "err", "$ git commit -q -F - <<'EOF'", "Fix", "$ make check", "EOF", "$ make"},
       {false, false, true, false}},
      {"a heredoc's body is a slice of its own, the output after it another", PARAGRAPH_MODE,
       {"$ patch -p1 <<'EOF'", "--- a/x", "+++ b/x", "@@ -1 +1 @@", "-a", "+b", "EOF", "patching file x"},
       {false, true, false}},
      {"other commands", PARAGRAPH_MODE, {"$ make", "x", "", "y"}, {false, false}},
      {"commands in a hunk are file text", PARAGRAPH_MODE,
       {"diff --git a/t b/t", "@@ -1 +1,2 @@", " $ cat deploy.sh", "+$ cat main.rs", "", "x: 1"}, {false, false}},
      {"a patch after a blank line", PARAGRAPH_MODE,
       {"git log -p -1", "commit 7d4043b", "", "    Subject", "", "diff --git a/x b/x", "@@ -1 +1 @@ f()", "-a", "+b"},
       {true, true, true}},
      {"line slices of tag mode", TAG_MODE, {"x", "$ cat a.html", "<html>", "b"}, {false, true, true}},
  };
  for (const Case& c : cases) {
    auto fed = feed(c.mode, true, c.lines);
    EXPECT_EQ(fed->slices.size(), c.printed.size()) << c.name;
    // A count mismatch skips to the next case instead of stopping the test, so every case still
    // reports.
    if (fed->slices.size() != c.printed.size()) continue;
    for (size_t i = 0; i < c.printed.size(); ++i) EXPECT_EQ(fed->slices[i].printed, c.printed[i]) << c.name << " #" << i;
  }
}
