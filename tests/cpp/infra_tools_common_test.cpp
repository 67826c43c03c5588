/*
 * Unit tests pin the exact string results of small helpers that pick out, trim and keep summary
 * and error lines from tool output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/infra_tools_common.h"

namespace itc = mossglint::plugins::infra_tools_common;

TEST(InfraToolsCommon, PushAnchor) {
  std::vector<std::string> out;
  // Only the first non-blank line of each input is kept, trimmed at both ends. Inputs that are
  // empty or wholly blank add nothing, so four calls yield two entries.
  itc::push_anchor(out, "\n   \n  Plan: 3 to add  \nrest");
  itc::push_anchor(out, "");
  itc::push_anchor(out, "  \n\t\n");
  itc::push_anchor(out, "\r\n\u3000x\r\n");  // Unicode white space is trimmed too
  EXPECT_EQ(out, (std::vector<std::string>{"Plan: 3 to add", "x"}));
}

TEST(InfraToolsCommon, IsErrorLine) {
  for (const char* yes : {"Task FAILED", "ERROR: x", "kernel panic", "Rollback complete", "Fatal: y"})
    EXPECT_TRUE(itc::is_error_line(yes)) << yes;
  // A word split by a blank, as in "err or", does not match, and the empty line is not an error
  // line.
  for (const char* no : {"all good", "", "err or"}) EXPECT_FALSE(itc::is_error_line(no)) << no;
}

TEST(InfraToolsCommon, CompactSpaces) {
  // The run " \t  " between a and b becomes one space, the lone tab between b and c stays, and the
  // edges are trimmed.
  EXPECT_EQ(itc::compact_spaces("  a \t  b\tc  "), "a b\tc");
  EXPECT_EQ(itc::compact_spaces("x  y   z"), "x y z");
  EXPECT_EQ(itc::compact_spaces(""), "");
}

TEST(InfraToolsCommon, KeepErrorSignal) {
  // The body's error line is trimmed of blanks and its "\r", then appended after a line feed. When
  // the summary already names an error, as in the next case, the summary comes back alone.
  EXPECT_EQ(itc::keep_error_signal("ok\n  Error: disk full  \r\nbye", "summary"), "summary\nError: disk full");
  EXPECT_EQ(itc::keep_error_signal("ok\n  Error: disk full  \nbye", "summary: 1 error"), "summary: 1 error");
  EXPECT_EQ(itc::keep_error_signal("all fine\ndone", "summary"), "summary");
  EXPECT_EQ(itc::keep_error_signal("step FAILED\nrollback", "summary"), "summary");  // not signal words here
  // The signal word is matched across case: "PANIC" counts.
  EXPECT_EQ(itc::keep_error_signal("a\nKernel PANIC now", "s"), "s\nKernel PANIC now");
}

TEST(InfraToolsCommon, FallbackIfAnchorOnly) {
  // With one line or none, the input is returned. Two or more lines are joined with line feeds.
  EXPECT_EQ(itc::fallback_if_anchor_only({"anchor"}, "input"), "input");
  EXPECT_EQ(itc::fallback_if_anchor_only({}, "input"), "input");
  EXPECT_EQ(itc::fallback_if_anchor_only({"anchor", "detail"}, "input"), "anchor\ndetail");
}
