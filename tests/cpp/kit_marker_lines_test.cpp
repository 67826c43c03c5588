#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/kit/marker_lines.h"

namespace kit = mossglint::plugins::kit;
using Views = std::vector<std::string_view>;

TEST(KitMarkerLines, SplitFieldsLastKeepsTheRest) {
  struct Case {
    const char* line;
    size_t max;
    Views fields;
  };
  const Case cases[] = {
      {"$T|a|b|c", 3, {"$T", "a", "b|c"}},
      {"$T|a|b", 4, {"$T", "a", "b"}},
      {"$T||", 3, {"$T", "", ""}},
      {"plain", 2, {"plain"}},
      {"", 2, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::split_marker_fields(c.line, c.max), c.fields) << c.line;
}

TEST(KitMarkerLines, RewriteKeepsLineEnds) {
  auto upper_x = [](std::string_view line) -> std::optional<std::string> {
    if (line != "x") return std::nullopt;
    return std::string("X!");
  };
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"x\r\ny\nx", "X!\r\ny\nX!"},
      {"a\r\n\r\nx\r", "a\r\n\r\nX!\r"},  // a final "\r" is a line end too
      {"", ""},
      {"\n\nx\n", "\n\nX!\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::rewrite_lines(c.in, upper_x), c.out) << c.in;
}

TEST(KitMarkerLines, LineListSlotsFilledLater) {
  std::string text = "a\r\nb\r";
  kit::LineList in = kit::LineList::of(text);
  kit::LineList out;
  size_t slot = out.add_slot();
  for (std::string_view l : in.lines()) out.add(l);
  out.add_owned("note");
  out.fill(slot, "count " + std::to_string(in.lines().size()));
  kit::LineList moved = std::move(out);
  // Lines of the text keep their own ends (a final lone "\r" closes its line, and the "\n" after it stands for
  // that line's own end); notes end in "\n".
  EXPECT_EQ(moved.join(text), "count 2\na\nb\r\nnote\n");
  EXPECT_EQ(moved.join(), "count 2\na\nb\nnote\n");
}

// A lone "\r" ends a line as "\n" does, so a pass sees each piece as a line; joined with the text's own ends,
// every "\r" stands where it stood and each "\n" where a "\n"-line ended.
TEST(KitMarkerLines, LoneCarriageReturnsEndLines) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
    std::string joined;
  };
  const Case cases[] = {
      {"a\rb\nc", {"a", "b", "c"}, "a\rb\nc\n"},
      {"a\rb\r\nc\r\n", {"a", "b", "c"}, "a\rb\nc\n"},  // CRLF: the pipeline gives each "\n" its end back
      {"a\r\rb\n", {"a", "", "b"}, "a\r\rb\n"},
      {"a\r\r\nb\r", {"a", "b"}, "a\r\nb\r\n"},  // a lone "\r" closing its line leaves no empty line
      {"\r\r\n\n", {"", ""}, "\r\n\n"},
      {"x\ry\rz\r", {"x", "y", "z"}, "x\ry\rz\r\n"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    kit::LineList list = kit::LineList::of(c.text);
    EXPECT_EQ(list.lines(), c.lines) << c.text;
    EXPECT_EQ(list.join(c.text), c.joined) << c.text;
  }
}
