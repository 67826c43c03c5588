/*
 * Checks the darcs back end. compact_darcs_dispatch reads the echoed command line and picks a
 * compactor for log, amend, rebase, status or whatsnew, obliterate, or any other command. The
 * tests show that refusals in darcs's words survive, that the "other" entry never returns more
 * than its input, and how the diff, status and record parsers behave alone. Real fixtures then go
 * through the plugin's compact road under FixtureCapabilities.
 */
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
  // A patch block folds into one line, "CR:<date> OW:@<author> @<patch id> CM:<message>", and its
  // summary lines follow indented by two spaces. A date on the patch line itself becomes the CR
  // field, and the words after it are dropped.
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
  // Without a patch block the log compactor returns its input rather than empty text.
  EXPECT_EQ(d::compact_darcs_log_cmd(plain), plain);
  // A 49-byte input with no command line comes back as it is.
  EXPECT_EQ(d::compact_darcs_dispatch(std::string(49, 'x')), std::string(49, 'x'));
}

// A refusal in darcs's own words is the run's result: the log and status compactors keep it, so a failed
// command never reads as clean. Older darcs wrote "darcs failed:", darcs 2.16 "Missing _darcs directory".
TEST(VcsDarcs, FailuresInDarcsWordsStay) {
  FixtureCapabilities caps;
  // "darcs failed:" lines keep their double space, while the status line after one is still mapped
  // ("M:./a.c").
  const Case cases[] = {
      {"darcs whatsnew\ndarcs failed:  Not a repository: /x (/x/_darcs/inventory does not exist)\n",
       "darcs whatsnew\ndarcs failed:  Not a repository: /x (/x/_darcs/inventory does not exist)"},
      {"darcs status -s\ndarcs failed:  Not a repository: /home/dev/x\nM ./a.c\n",
       "darcs status -s\ndarcs failed:  Not a repository: /home/dev/x\nM:./a.c"},
      {"darcs log --repodir /home/dev/notrepo\nMissing _darcs directory\n",
       "darcs log --repodir /home/dev/notrepo\nMissing _darcs directory"},
      {"darcs changes --last=3\nUnable to 'darcs changes' here:\n"
       "You need to be in a repository directory to run this command.\n",
       "darcs changes --last=3\nUnable to 'darcs changes' here:\n"
       "You need to be in a repository directory to run this command."},
      {"darcs log\ndarcs failed:  Not a repository: /home/dev/proj\n",
       "darcs log\ndarcs failed:  Not a repository: /home/dev/proj"},
  };
  for (const Case& k : cases) EXPECT_EQ(d::compact_darcs_dispatch(k.in), k.out) << k.in;
  // A second command line that reports nothing still goes.
  EXPECT_EQ(d::compact_darcs_dispatch("darcs whatsnew\ndarcs status\nA ./new.c\nsome more text to be long\n"),
            "darcs whatsnew\nA:./new.c\nsome more text to be long");
  // The other entry gives at most its input: short lines that gain a "!" come back as they were.
  const std::string conflicts = "darcs push ../other\nConflict a\nConflict b\nConflict c\nConflict d\n";
  // Dispatch marks each conflict, giving 67 bytes against the 64 of the input, whereas the "other"
  // entry on its own returns the input because its marked text would be longer.
  EXPECT_EQ(d::compact_darcs_dispatch(conflicts),
            "darcs push ../other\n!Conflict a\n!Conflict b\n!Conflict c\n!Conflict d");
  EXPECT_EQ(d::compact_darcs_other_for_ai(conflicts), conflicts);
}

TEST(VcsDarcs, DiffAndStatusParsers) {
  // "Index: a.c" becomes a "--- a.c" and "+++ a.c" pair and the "=" row goes, while the darcs hunk
  // line stays.
  EXPECT_EQ(d::compact_darcs_diff_for_ai("darcs diff\nIndex: a.c\n=====\n@@ -1 +1 @@\n ctx\n+x\nhunk ./a.c 12\n"),
            "darcs diff\n--- a.c\n+++ a.c\n@@ -1 +1 @@\n ctx\n+x\nhunk ./a.c 12");
  // The status parser drops echoed command lines, even the upper-case whatsnew one. The whatsnew
  // parser keeps a "darcs status" line. The record parser keeps only the author, as "au:".
  EXPECT_EQ(d::process_parser(d::DarcsStatusParser{}, "darcs status\nDARCS WHATSNEW -s\nM ./a.c\n"), "M ./a.c");
  EXPECT_EQ(d::process_parser(d::DarcsWhatsnewParser{}, "darcs status\nM ./a.c\n"), "darcs status\nM ./a.c");
  EXPECT_EQ(d::process_parser(d::DarcsRecordParser{}, "darcs record -a\nAuthor: Ann Lee\n"), "au:Ann Lee");
}

TEST(VcsDarcs, CompactRoadRealFixtures) {
  FixtureCapabilities caps;
  // Expected road outputs keep their trailing newline, and each fixture's result is compared in
  // full.
  vcs_test::expect_road_gives("vcs_darcs", {
      {"darcs_diff.txt",
       "darcs diff\ndiff -rN -u old-wc/Makefile new-wc/Makefile\n--- old-wc/Makefile\t20261212 23:19 +0000\n"
       "+++ new-wc/Makefile\t20261212 23:19 +0000\n@@ -1 +1,2 @@\n all:\n+x\n"},
      {"darcs_log.txt",
       "darcs log\n"
       "CR:Sat Dec 12 23:19:15 UTC 2026 OW:@Dev <dev@example.com> @1d0cd2d23a48ada2a2c977f99d59509e79d04407 "
       "CM:Add Makefile\n"},
      {"darcs_log_failed.txt", nullptr},
      {"darcs_log_no_repo.txt", nullptr},
      {"darcs_log_summary.txt",
       "darcs log -s\n"
       "CR:Sun Dec 13 14:20:37 UTC 2026 OW:@Dev <dev@example.com> @17655147f5fa976df0ce8e36533803c246484e4e "
       "CM:Build the app\n"
       "M ./Makefile +1\nA ./main.c\n"
       "CR:Sun Dec 13 14:11:08 UTC 2026 OW:@Dev <dev@example.com> @b95d9ad5e06ed44873719861f1962e8724b24867 "
       "CM:Add Makefile\n"
       "A ./Makefile\n"},
      {"darcs_pull_not_repo.txt", nullptr},
      {"darcs_record.txt", nullptr},
      {"darcs_record_failed.txt", nullptr},
      {"darcs_whatsnew.txt", nullptr},  // a hunk header and its lines, all kept as written
      {"darcs_whatsnew_no_repo.txt", nullptr},
  });
}
