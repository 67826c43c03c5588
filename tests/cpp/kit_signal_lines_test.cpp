/*
 * Tests DistinctLines, which keeps each distinct line once in first-seen order, marks a repeated
 * line with its count as "[xN]", and writes the lines as newline-ended text or as a list.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/kit/signal_lines.h"

namespace kit = mossglint::plugins::kit;

TEST(KitSignalLines, DistinctLinesKeepOrderAndCountRepeats) {
  kit::DistinctLines lines;
  EXPECT_TRUE(lines.empty());
  for (const char* l : {"b failed", "a failed", "b failed", "b failed", "c failed"}) lines.add(l);
  EXPECT_EQ(lines.size(), 3u);
  std::string out;
  lines.append_to(out);
  EXPECT_EQ(out, "b failed [x3]\na failed\nc failed\n");
  std::vector<std::string> list;
  lines.append_to(list);
  EXPECT_EQ(list, (std::vector<std::string>{"b failed [x3]", "a failed", "c failed"}));
}
