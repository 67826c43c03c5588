#include <gtest/gtest.h>

#include <string>

#include "plugins/vcs_darcs_plugin/types.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace d = mossglint::plugins::vcs_darcs_plugin;

namespace {

using vcs_test::Case;
using vcs_test::FixtureCapabilities;

}  // namespace

TEST(VcsDarcs, Compactors) {
  FixtureCapabilities caps;
  const Case cases[] = {
      {"darcs log\npatch 5f2a9c0e11 extra\nAuthor: dev1\nDate:   Mon Jan 15 10:30:00 UTC 2024\n  * Fix parser\n"
       "    M ./src/p.c -3 +5\n",
       "darcs log\nCR:Mon Jan 15 10:30:00 UTC 2024 OW:@dev1 @5f2a9c0e11 CM:Fix parser\n  M ./src/p.c -3 +5"},
      {"darcs changes\npatch 2024-01-15 10:30:00 more words here\n  * msg\n", "darcs changes\nCR:2024-01-15 10:30:00 CM:msg"},
      {"darcs changes\nAuthor: a\nAuthor: b\nsome more text to reach the length\n",
       "darcs changes\nOW:@a\nOW:@b CM:some more text to reach the length"},
      // a failed log keeps its error lines; with nothing kept the input comes back
      {"darcs log --repodir /x\nUnable to 'darcs log' here:\n/x: changeWorkingDirectory: does not exist (No such file)\n",
       "darcs log --repodir /x\nUnable to 'darcs log' here:\n/x: changeWorkingDirectory: does not exist (No such file)"},
      {"darcs amend\nOld message: a\nNew message: b\nAmending patch x\nother line\n", "darcs amend\nother line\nAMEND:a->b"},
      {"darcs rebase pull\nRebasing from: x\nRebasing to: y\nrebase in progress\n", "darcs rebase pull\nREBASE:x->y"},
      {"darcs whatsnew -s\ndarcs status\nA ./new.c\nNo changes!\nplain line here\n",
       "darcs whatsnew -s\nA:./new.c\nNo changes!\nplain line here"},
      {"darcs obliterate -p fix\nPatch: fix\nLong label here: x\na:b\nReally delete? (yes/no)\n",
       "darcs obliterate -p fix\nD:Patch: fix\nLong label here: x\na:b"},
      {"darcs push ../other\nConflict in a.c\n!merge failed\nYes\n", "darcs push ../other\n!Conflict in a.c\n!merge failed"},
  };
  for (const Case& k : cases) EXPECT_EQ(d::compact_darcs_dispatch(k.in), k.out) << k.in;
  // No patch block and no command line: the input, not an empty text.
  const std::string plain = "some text that is not a darcs log at all, no patch here\n";
  EXPECT_EQ(d::compact_darcs_log_cmd(plain), plain);
  EXPECT_EQ(d::compact_darcs_dispatch(std::string(49, 'x')), std::string(49, 'x'));
}

TEST(VcsDarcs, DiffAndStatusParsers) {
  EXPECT_EQ(d::compact_darcs_diff_for_ai("darcs diff\nIndex: a.c\n=====\n@@ -1 +1 @@\n ctx\n+x\nhunk ./a.c 12\n"),
            "darcs diff\n--- a.c\n+++ a.c\n@@ -1 +1 @@\n ctx\n+x\n./a.c");
  EXPECT_EQ(d::process_parser(d::DarcsStatusParser{}, "darcs status\nDARCS WHATSNEW -s\nM ./a.c\n"), "M ./a.c");
  EXPECT_EQ(d::process_parser(d::DarcsWhatsnewParser{}, "darcs status\nM ./a.c\n"), "darcs status\nM ./a.c");
  EXPECT_EQ(d::process_parser(d::DarcsRecordParser{}, "darcs record -a\nAuthor: Ann Lee\n"), "au:Ann Lee");
}

TEST(VcsDarcs, CompactRoadRealFixtures) {
  FixtureCapabilities caps;
  vcs_test::expect_road_keeps("vcs_darcs", {
      {"darcs_record_failed.txt", "No changes!"},
      {"darcs_log_failed.txt", "does not exist (No such file or directory)"},
      {"darcs_record.txt", "Add Makefile"},
      {"darcs_whatsnew.txt", "./Makefile"},
      {"darcs_log.txt", "CM:Add Makefile"},
      {"darcs_diff.txt", "+x"},
  });
}
