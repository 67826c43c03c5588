#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/terminal/commands.h"
#include "core/text_slicer/types.h"
#include "plugins/kit/cut_stretch.h"
#include "plugins/kit/tool_part.h"

namespace kit = mossglint::plugins::kit;

namespace {

bool runs_cc(const std::vector<std::string>& words) { return mossglint::core::terminal::program(words.front()) == "cc"; }
bool cc_line(std::string_view line) { return line.starts_with("x.c:"); }

}  // namespace

// Where a tool's output ends among a command line's outputs: only a later pipeline that prints ends it there.
TEST(KitToolPart, CommandLineListsAndTheToolsOwnLines) {
  const std::string out = "x.c:1:1: warning: w\nx.c:2:1: warning: v\nOn branch main\n";
  struct Case {
    std::string command;
    std::string after;  // what stands after the tool's output
  };
  const Case cases[] = {
      {"$ cc x.c; git status", "On branch main\n"},
      {"dev@box:~/p$ cc x.c && git status", "On branch main\n"},
      {"$ sudo cc x.c || git status", "On branch main\n"},
      {"$ cd src && cc x.c; git status", "On branch main\n"},
      {"$ cc x.c 2>&1 | tail -3", ""},  // tail shows the tool's own output
      {"$ cc x.c; cd ..", ""},          // prints nothing
      {"$ git status; cc x.c", ""},      // the tool runs last
      {"$ make; git status", "On branch main\n"},  // no command of the line is the tool's: its own lines end it
      {"$ cc x.c \\\n>   -Wall; git status", "On branch main\n"},  // over a continuation line
      {"cc x.c && git status", "On branch main\n"},  // bare, as a transcript echoes a list
      {"cd src; cc x.c; git status", "On branch main\n"},
  };
  for (const Case& c : cases) {
    const std::string text = c.command + "\n" + out;
    const kit::ToolPart part = kit::tool_part(text, runs_cc, cc_line);
    EXPECT_EQ(part.command, c.command + "\n") << c.command;
    EXPECT_EQ(part.after, c.after) << c.command;
    EXPECT_EQ(std::string(part.command) + std::string(part.output) + std::string(part.after), text) << c.command;
  }
  // A text that opens with no command line, or with a bare one that runs no command after the tool (an output's
  // first line may read as one): all of it is the tool's.
  for (const std::string& text : {out, "cc x.c\n" + out, "git status; cc x.c\n" + out, "make; git status\n" + out}) {
    const kit::ToolPart bare = kit::tool_part(text, runs_cc, cc_line);
    EXPECT_TRUE(bare.command.empty()) << text;
    EXPECT_EQ(bare.output, text);
  }
  // A later piece of several commands' output (no command line in it): the tool's part runs from its first own line
  // to its last, what stands around it is the others'; a piece without its lines stays whole.
  struct Piece {
    std::string text, before, output;
  };
  const Piece pieces[] = {
      {"Finished: FAILURE\n\n" + out, "Finished: FAILURE\n\n", "x.c:1:1: warning: w\nx.c:2:1: warning: v\n"},
      {out, "", "x.c:1:1: warning: w\nx.c:2:1: warning: v\n"},
      {"a\nx.c:1:1: error: e\nb\nx.c:2:1: note: n", "a\n", "x.c:1:1: error: e\nb\nx.c:2:1: note: n"},
      {"On branch main\nnothing to commit\n", "", "On branch main\nnothing to commit\n"},
  };
  // Another command prints first, the tool's runs last: its part starts at its first own line and runs to the end.
  const std::string text = "$ git status; cc x.c\nOn branch main\n" + out;
  const kit::ToolPart last = kit::tool_part(text, runs_cc, cc_line);
  EXPECT_EQ(last.before, "On branch main\n");
  EXPECT_EQ(last.output, out);
  for (const Piece& p : pieces) {
    const kit::ToolPart part = kit::tool_part(p.text, runs_cc, cc_line, true);
    EXPECT_EQ(part.before, p.before) << p.text;
    EXPECT_EQ(part.output, p.output) << p.text;
    EXPECT_TRUE(part.command.empty()) << p.text;
    EXPECT_EQ(std::string(part.before) + std::string(part.output) + std::string(part.after), p.text);
  }
}

// The stretch a cut slice belongs to: from its output's command line or the line after a blank line, to the line
// before the next blank line or output start, read past the slice on both sides.
TEST(KitCutStretch, ReadsPastTheCutsToTheParagraphsEnds) {
  const std::string around = "intro\n\n$ go test -json\n{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n{\"a\":4}\n$ ls\nx\n";
  const auto slice_at = [&](std::string_view text) {
    mossglint::core::text_slicer::Slice s;
    s.text = text;
    s.around = around;
    s.around_offset = 100;
    s.start_offset = 100 + static_cast<uint64_t>(around.find(text));
    return s;
  };
  const std::string stream = "$ go test -json\n{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n{\"a\":4}";
  // The first piece: it holds the stretch's first line.
  auto first = kit::cut_stretch(slice_at("$ go test -json\n{\"a\":1}"), 1 << 20);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, stream);
  EXPECT_TRUE(first->first);
  EXPECT_TRUE(first->goes_on);
  // A later piece, found by its position, whether its text is a view of `around` or a copy.
  const std::string copy = "{\"a\":3}\n{\"a\":4}";
  auto last = kit::cut_stretch(slice_at(copy), 1 << 20);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text, stream);
  EXPECT_FALSE(last->first);
  EXPECT_FALSE(last->goes_on);
  EXPECT_TRUE(last->before.empty() && last->after.empty());
  // A slice that holds its whole stretch, a chain link's text found elsewhere, and a stretch past the limit.
  EXPECT_FALSE(kit::cut_stretch(slice_at(stream), 1 << 20));
  auto link = slice_at(copy);
  link.text = "{\"a\":9}\n{\"a\":4}";
  EXPECT_FALSE(kit::cut_stretch(link, 1 << 20));
  auto long_one = kit::cut_stretch(slice_at("{\"a\":2}"), 10);
  ASSERT_TRUE(long_one);
  EXPECT_TRUE(long_one->text.empty());
  EXPECT_TRUE(long_one->goes_on);
}
