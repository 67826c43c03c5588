#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/kit/tool_helpers.h"

namespace itc = mossglint::plugins::kit;

TEST(InfraToolsCommon, PushAnchor) {
  std::vector<std::string> out;
  itc::push_anchor(out, "\n   \n  Plan: 3 to add  \nrest");
  itc::push_anchor(out, "");
  itc::push_anchor(out, "  \n\t\n");
  itc::push_anchor(out, "\r\n\u3000x\r\n");  // Unicode white space is trimmed too
  EXPECT_EQ(out, (std::vector<std::string>{"Plan: 3 to add", "x"}));
}

TEST(InfraToolsCommon, IsErrorLine) {
  for (const char* yes : {"Task FAILED", "ERROR: x", "kernel panic", "Rollback complete", "Fatal: y"})
    EXPECT_TRUE(itc::is_error_line(yes)) << yes;
  for (const char* no : {"all good", "", "err or"}) EXPECT_FALSE(itc::is_error_line(no)) << no;
}

TEST(InfraToolsCommon, CompactSpaces) {
  EXPECT_EQ(itc::compact_spaces("  a \t  b\tc  "), "a b\tc");
  EXPECT_EQ(itc::compact_spaces("x  y   z"), "x y z");
  EXPECT_EQ(itc::compact_spaces(""), "");
}

TEST(InfraToolsCommon, KeepErrorSignal) {
  EXPECT_EQ(itc::keep_error_signal("ok\n  Error: disk full  \r\nbye", "summary"), "summary\nError: disk full");
  EXPECT_EQ(itc::keep_error_signal("ok\n  Error: disk full  \nbye", "summary: 1 error"), "summary: 1 error");
  EXPECT_EQ(itc::keep_error_signal("all fine\ndone", "summary"), "summary");
  EXPECT_EQ(itc::keep_error_signal("step FAILED\nrollback", "summary"), "summary");  // not signal words here
  EXPECT_EQ(itc::keep_error_signal("a\nKernel PANIC now", "s"), "s\nKernel PANIC now");
}

TEST(InfraToolsCommon, FallbackIfAnchorOnly) {
  EXPECT_EQ(itc::fallback_if_anchor_only({"anchor"}, "input"), "input");
  EXPECT_EQ(itc::fallback_if_anchor_only({}, "input"), "input");
  EXPECT_EQ(itc::fallback_if_anchor_only({"anchor", "detail"}, "input"), "anchor\ndetail");
}

TEST(InfraToolsCommon, DecompressWithDict) {
  mossglint::core::dictionary_engine::Dictionary dict;
  dict.macros["$M1"] = "hello world!";
  dict.paths["$P1"] = "$D1/src";
  dict.directories["$D1"] = "/home/build/project";
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"x $M1 y", "x hello world! y"},
      {"$M2", "$M2"},
      {"$P1/main.rs", "/home/build/project/src/main.rs"},
      {"$P1x $P1_y $P1\xC3\xA9 $P1.", "$P1x $P1_y $P1\xC3\xA9 /home/build/project/src."},  // longer tokens stay
      {"$12 $ND1 a$M1", "$12 $ND1 ahello world!"},
      {"no tokens", "no tokens"},
  };
  for (const auto& c : cases) EXPECT_EQ(itc::decompress_with_dict(c.text, dict), c.expected) << c.text;
}
