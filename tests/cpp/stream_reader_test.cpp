#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/stream_reader/types.h"

namespace sr = mossglint::core::stream_reader;

namespace {

struct Line {
  std::string text;
  uint64_t offset;
  uint64_t line;
  bool operator==(const Line&) const = default;
  friend void PrintTo(const Line& l, std::ostream* os) { *os << "{" << l.text << "@" << l.offset << "#" << l.line << "}"; }
};

std::vector<Line> all_lines(std::string_view text) {
  sr::StreamReader reader = sr::StreamReader::from_str(text);
  sr::LineIterator it = reader.iter_lines();
  std::vector<Line> out;
  while (auto item = it.next()) out.push_back({std::string(item->text), item->offset, item->line});
  return out;
}

uint64_t count_lf(std::string_view s) { return static_cast<uint64_t>(std::count(s.begin(), s.end(), '\n')); }

// Chunks cover the text in order, carry their offsets and first line numbers, and (except the last) end after
// a line feed.
void check_chunks(std::string_view text, const std::vector<sr::SliceInput>& chunks) {
  uint64_t offset = 0, line = 1;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    EXPECT_EQ(c.offset, offset);
    EXPECT_EQ(c.line, line);
    EXPECT_EQ(c.content.data(), text.data() + offset);  // a view, not a copy
    if (i + 1 < chunks.size()) {
      EXPECT_EQ(c.content.back(), '\n');
    }
    offset += c.content.size();
    line += count_lf(c.content);
  }
  EXPECT_EQ(offset, text.size());
}

}  // namespace

TEST(LineIterator, CarriageReturnRules) {
  struct Case {
    std::string text;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {{"", 0, 1}}},
      {"a\r\nb\n", {{"a", 0, 1}, {"b", 3, 2}}},
      {"a\rb\rc", {{"a", 0, 1}, {"b", 2, 2}, {"c", 4, 3}}},
      {"a\rb\nc", {{"a\rb", 0, 1}, {"c", 4, 2}}},
      {"\r\nx", {{"", 0, 1}, {"x", 2, 2}}},
      {"one\n\ntwo", {{"one", 0, 1}, {"", 4, 2}, {"two", 5, 3}}},
      {"tail\r", {{"tail", 0, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(all_lines(c.text), c.lines) << c.text;
}

TEST(StreamReader, OwnedTextSurvivesMoves) {
  sr::StreamReader reader = sr::StreamReader::from_str_owned(std::string("first line\nsecond line\n"));
  sr::StreamReader moved = std::move(reader);
  auto it = moved.iter_lines();
  EXPECT_EQ(it.next()->text, "first line");
  EXPECT_EQ(it.next()->text, "second line");
  EXPECT_FALSE(it.next().has_value());
}

TEST(SplitForParallel, ChunkCountsFollowTheTarget) {
  EXPECT_TRUE(sr::StreamReader::from_str("").split_for_parallel(8).empty());
  std::string small(99, 'x');
  small += '\n';
  auto one = sr::StreamReader::from_str(small).split_for_parallel(8);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].content, small);

  std::string big;
  const std::string row = "2024-01-01 12:00:00 INFO service started worker pool and is ready\n";
  while (big.size() < 20u * 1024 * 1024) big += row;
  struct Case {
    uint64_t workers;
    size_t min_chunks, max_chunks;
  };
  for (const Case& c : {Case{8, 8, 9}, Case{1, 4, 5}, Case{0, 4, 5}, Case{1000, 160, 161}}) {
    auto chunks = sr::StreamReader::from_str(big).split_for_parallel(c.workers);
    EXPECT_GE(chunks.size(), c.min_chunks) << c.workers;
    EXPECT_LE(chunks.size(), c.max_chunks) << c.workers;
    check_chunks(big, chunks);
    // Unnumbered, the cuts are the same, and each chunk's line feeds give the numbers back.
    auto unnumbered = sr::StreamReader::from_str(big).split_for_parallel(c.workers, false);
    ASSERT_EQ(unnumbered.size(), chunks.size()) << c.workers;
    for (size_t i = 0, line = 1; i < chunks.size(); line += sr::count_line_feeds(chunks[i].content), ++i) {
      EXPECT_EQ(unnumbered[i].offset, chunks[i].offset) << c.workers;
      EXPECT_EQ(unnumbered[i].content, chunks[i].content) << c.workers;
      EXPECT_EQ(unnumbered[i].line, 0u) << c.workers;
      EXPECT_EQ(chunks[i].line, line) << c.workers;
    }
  }
}

TEST(SplitForParallel, ContinuationLinesStayWithTheirHead) {
  const size_t target = 131072;
  // Fill up to just before the target, then a head line crossing it, followed by indented frames.
  std::string text(target - 10, 'a');
  text += "\nException in thread main\n";
  const size_t frames_start = text.size();
  for (int i = 0; i < 50; ++i) text += "\tat com.example.Frame" + std::to_string(i) + "(Frame.java:1)\n";
  text += "  more indented text\n";
  const size_t next_start = text.size();
  text += "NEXT line starts here\n" + std::string(target, 'b') + "\n";
  auto chunks = sr::StreamReader::from_str(text).split_for_parallel(100);  // target raised to 128 KiB
  check_chunks(text, chunks);
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_GT(next_start, frames_start);
  EXPECT_EQ(chunks[0].content.size(), next_start);  // cut after the last indented line
  EXPECT_EQ(chunks[1].line, 1 + count_lf(chunks[0].content));

  // A blank line ends the continuation run.
  std::string blank(target - 2, 'a');  // "head" crosses the target
  blank += "\nhead\n\tframe one\n\n\tnot continued\n" + std::string(target, 'c');
  auto b = sr::StreamReader::from_str(blank).split_for_parallel(100);
  check_chunks(blank, b);
  EXPECT_EQ(b[0].content.size(), blank.find("\n\n") + 1);

  // Frames that run to the text's end, its last line ended or not, leave no chunk of their own.
  for (const char* end : {"\n", ""}) {
    std::string tail(target - 10, 'a');
    tail += "\nException in thread main\n";
    for (int i = 0; i < 50; ++i) tail += "\tat com.example.Frame" + std::to_string(i) + "(Frame.java:1)\n";
    tail += std::string("\tat com.example.Main.main(Main.java:1)") + end;
    auto t = sr::StreamReader::from_str(tail).split_for_parallel(100);
    check_chunks(tail, t);
    EXPECT_EQ(t.size(), 1u) << (*end ? "ended" : "not ended");
  }
}

// A cut falls at the start of an output (a prompt line with a command) within 32 KiB before or after it, the
// nearest before first; with none within reach it stays where it was.
TEST(SplitForParallel, ACutFallsBetweenOutputs) {
  const size_t target = 131072;
  const std::string row = "| 1 | 5.1 | 3.5 | setosa |\n";
  const auto rows = [&](size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += row;
    return out;
  };
  struct Case {
    const char* name;
    size_t before;  // rows before the prompt line
    bool cut_there;
  } cases[] = {
      {"an output starts before the target", target - 20000, true},
      {"an output starts after it", target + 30000, true},
      {"none within reach", target + 100000, false},
  };
  for (const Case& c : cases) {
    std::string text = "$ mariadb -t shop -e 'SELECT * FROM iris'\n" + rows(c.before);
    const size_t prompt = text.size();
    text += "dev@box:~$ sqlite3 -cmd '.mode table' iris.db 'SELECT 1'\n" + rows(3 * target);
    auto chunks = sr::StreamReader::from_str(text).split_for_parallel(100);
    check_chunks(text, chunks);
    ASSERT_GE(chunks.size(), 2u) << c.name;
    EXPECT_EQ(chunks[0].content.size() == prompt, c.cut_there) << c.name;
  }
}

TEST(SplitForParallel, ACutSplitsNoDiffHunk) {
  const size_t target = 131072;
  // A hunk whose changed lines cross the target: the cut moves to the hunk's end, past its blank context.
  auto hunk = [](int n) {
    std::string h = "diff --git a/seed.sql b/seed.sql\n@@ -1," + std::to_string(n / 2 + 2) + " +1," +
                    std::to_string(n + 2) + " @@\n \n";
    for (int i = 0; i < n; ++i) h += (i % 2 ? "+" : "-") + std::string("UPDATE t SET v = ") + std::to_string(i) + ";\n";
    for (int i = 0; i < n / 2; ++i) h += "+INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
    return h + " \n";
  };
  struct Case {
    const char* name;
    std::string tail;         // what the hunk's header announces and holds, then what follows it
    bool cut_at_hunk_end;     // else the cut stays inside (where the cut rule alone puts it)
  };
  std::string whole = hunk(40);
  std::string cut_short = whole;  // counts announce more than the hunk holds: prose ends it
  cut_short.replace(cut_short.find("+1,42"), 5, "+1,99");
  const Case cases[] = {
      {"whole hunk", whole + "next line\n", true},
      {"hunk ended early by prose", cut_short + "next line\n", true},
  };
  for (const Case& c : cases) {
    std::string text(target - 200, 'a');
    text += "\n";
    const size_t hunk_start = text.size();
    text += c.tail;
    const size_t next_start = text.find("next line");
    text += std::string(target, 'b') + "\n";
    auto chunks = sr::StreamReader::from_str(text).split_for_parallel(100);
    check_chunks(text, chunks);
    ASSERT_GE(chunks.size(), 2u) << c.name;
    EXPECT_TRUE(hunk_start < target && target + 500 < next_start) << c.name;  // the target falls inside the hunk
    if (c.cut_at_hunk_end) EXPECT_EQ(chunks[0].content.size(), next_start) << c.name;
  }

  // A hunk longer than a chunk may grow is cut where the cut rule puts it.
  std::string text(target - 200, 'a');
  text += "\n@@ -1,1 +1,100000 @@\n";
  for (int i = 0; i < 100000; ++i) text += "+line " + std::to_string(i) + "\n";
  auto chunks = sr::StreamReader::from_str(text).split_for_parallel(100);
  check_chunks(text, chunks);
  EXPECT_LT(chunks[0].content.size(), 2 * target);
}

TEST(SplitForParallel, ACutSplitsNoDiffFileHeader) {
  const size_t target = 131072;
  // The target falls after one of a file header's lines: the cut moves back to its "diff --git" line, so the
  // next chunk opens with the whole header (without it, the chunk's hunks read as no diff).
  const std::string header =
      "diff --git a/allow.yaml b/allow.yaml\nindex 0000004..0005000 100644\n--- a/allow.yaml\n+++ b/allow.yaml\n";
  for (size_t header_lines = 1; header_lines <= 4; ++header_lines) {
    size_t after = 0;  // end of the header's line that crosses the target
    for (size_t n = 0; n < header_lines; ++n) after = header.find('\n', after) + 1;
    std::string text(target - after + 5, 'a');
    text += "\n";
    const size_t header_start = text.size();
    text += header + "@@ -1,2 +1,1 @@\n   - host1.example.com\n-  - host2.example.com\n" + std::string(target, 'b') + "\n";
    ASSERT_TRUE(header_start < target && target < header_start + after);
    auto chunks = sr::StreamReader::from_str(text).split_for_parallel(100);
    check_chunks(text, chunks);
    ASSERT_GE(chunks.size(), 2u) << header_lines;
    EXPECT_EQ(chunks[0].content.size(), header_start) << header_lines;
  }

  // Lines like a header's after any other line leave the cut where it was.
  std::string text(target - 10, 'a');
  text += "\ndiff: none\n--- a/allow.yaml\n+++ b/allow.yaml\n" + std::string(target, 'b') + "\n";
  auto chunks = sr::StreamReader::from_str(text).split_for_parallel(100);
  check_chunks(text, chunks);
  EXPECT_EQ(chunks[0].content.size(), text.find("--- a/"));
}

TEST(SplitForParallel, ChunksKnowTheHunkTheyOpenInside) {
  using mossglint::core::utils::HunkCounts;
  const size_t target = 131072;
  // Hunks of n lines of 40 bytes, every fifth one removed, between lines of prose.
  auto hunk = [](size_t n) {
    std::string h = "diff --git a/t.sql b/t.sql\n@@ -1," + std::to_string(n) + " +1," +
                    std::to_string(n - (n + 4) / 5) + " @@ section\n";
    for (size_t i = 0; i < n; ++i) {
      std::string row = "INSERT INTO t VALUES (" + std::to_string(100000 + i) + ", 'v');";
      h += (i % 5 == 0 ? "-" : " ") + row + std::string(39 - row.size(), ' ') + "\n";
    }
    return h;
  };
  struct Case {
    const char* name;
    std::string text;
    bool first_cut_at_hunk_end;  // the hunk's end is within twice the target: the cut moves there
  };
  const std::string prose = std::string(5000, 'p') + "\n";
  std::string yaml_like;  // lines a hunk could hold, and no header: walked up from every cut
  while (yaml_like.size() < 8 * target) yaml_like += "  key: value\n- item\n\n+ more\n";
  const Case cases[] = {
      {"one hunk over many chunks", prose + hunk(60000) + prose, false},
      {"header more than 2000 lines above the cut", prose + hunk(5000) + prose + std::string(3 * target, 'q') + "\n",
       true},
      {"hunks between prose", prose + hunk(30000) + prose + hunk(20000) + prose + hunk(30000), false},
      {"no diff", prose + yaml_like, false},
  };
  for (const Case& c : cases) {
    std::vector<HunkCounts> open;
    auto chunks = sr::StreamReader::from_str(c.text).split_for_parallel(100, true, &open);
    check_chunks(c.text, chunks);
    ASSERT_EQ(open.size(), chunks.size()) << c.name;
    ASSERT_GE(chunks.size(), 2u) << c.name;
    if (c.first_cut_at_hunk_end)
      EXPECT_EQ(chunks[0].content.size(), c.text.find(std::string(64, 'q')) - prose.size()) << c.name;
    // The reference: one counter fed every line from the start. At each chunk's start it must be the chunk's
    // hunk, and stay in step with it through the chunk's lines.
    HunkCounts ref;
    size_t opened_inside = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      HunkCounts mine = open[i];
      EXPECT_EQ(mine.expects_more(), ref.expects_more()) << c.name << " chunk " << i;
      if (mine.open()) ++opened_inside;
      std::string_view rest = chunks[i].content;
      while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        const bool in_ref = ref.open() && ref.take(line);
        if (!in_ref && HunkCounts::may_be_header(line)) ref.start(line);
        if (mine.open()) EXPECT_EQ(mine.take(line), in_ref) << c.name << " chunk " << i;
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      }
    }
    if (std::string_view(c.name) == "no diff" || c.first_cut_at_hunk_end) EXPECT_EQ(opened_inside, 0u) << c.name;
    else EXPECT_GE(opened_inside, 2u) << c.name;
  }
}

TEST(SplitForParallel, LongLastLineEndsTheText) {
  // The last line starts before the target and has no line feed after it: one chunk, however long.
  std::string text = "short first line\n" + std::string(3u * 1024 * 1024, 'z');
  auto chunks = sr::StreamReader::from_str(text).split_for_parallel(4);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].content.size(), text.size());
}

TEST(StreamError, Rendering) {
  EXPECT_EQ((sr::StreamError{sr::StreamError::Kind::BinaryDetected, ""}).to_string(), "E_STREAM_BINARY_DETECTED");
  EXPECT_EQ((sr::StreamError{sr::StreamError::Kind::Io, "disk"}).to_string(), "E_STREAM_IO:disk");
}
