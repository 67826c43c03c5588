#include <gtest/gtest.h>

#include <string>

#include "plugins/vcs_bzr_plugin/types.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace b = mossglint::plugins::vcs_bzr_plugin;

namespace {

using vcs_test::FixtureCapabilities;

std::string read_fixture(const std::string& name) { return vcs_test::read_fixture("vcs_bzr", name); }

using vcs_test::Case;

}  // namespace

TEST(VcsBzr, Compactors) {
  FixtureCapabilities caps;
  const Case cases[] = {
      {"bzr log\n------------------------------------------------------------\nrevno: 3\ncommitter: dev1 <d1>\n"
       "branch nick: trunk\ntimestamp: Mon 2024-01-15 10:30:00 +0000\nmessage:\n  Fix the parser\n"
       "------------------------------------------------------------\nrevno: 2\ncommitter: dev2\nmessage:\n  Second\n",
       "bzr log\nr3 Mon 2024-01-15 10:30:00 +0000 OW:@dev1 CM:Fix the parser\nr2 OW:@dev2 CM:Second"},
      {"bzr log --line\n------\n2: dev 2024-01-15 Fix\nCommitted revision 2.\n", "bzr log --line\n2: dev 2024-01-15 Fix"},
      // short status: every flag keeps its column (" D" is gone from disk, "-D" removed from the branch); the
      // path keeps its capitals, a trimmed line its first letter
      {"bzr status --short\n+N  src/new.c\n?   notes.txt\n-D  old.c\nM  Makefile\n D  docs/release notes.txt\n"
       "  * run.sh\nRM  a => b\nbzr status\n",
       "bzr status --short\nST:A src/new.c\nST:? notes.txt\nST:-D old.c\nST:M Makefile\n"
       "ST:.D docs/release notes.txt\nST:..* run.sh\nST:RM a => b"},
      {"bzr revert\nreverted  src/a.c\nsomething\n", "bzr revert\nST:R src/a.c\nsomething"},
      {"bzr commit -m x\nCommitting to: /b/\nmodified a.c\nbzr: ERROR: no changes to commit.\n",
       "bzr commit -m x\nST:M a.c\nbzr: ERROR: no changes to commit."},
      // line filter
      {"bzr st --verbose\nmodified:\n  unknown:   x.tmp\nunknown x\nConflict adding file\n",
       "bzr st --verbose\nST:M \nST:? x.tmp\nunknown x\n!Conflict adding file"},
  };
  for (const Case& k : cases) EXPECT_EQ(b::compact_bzr_dispatch(k.in), k.out) << k.in;
}

TEST(VcsBzr, CleanMarkerAndSizeRule) {
  FixtureCapabilities caps;
  EXPECT_EQ(b::compact_bzr_status_for_ai("bzr status\n"), "bzr status\n");
  EXPECT_EQ(b::compact_bzr_status_for_ai("bzr status\nCommitting to: /some/long/branch/path/here\n"),
            "bzr status\nST:[CLEAN]");
  EXPECT_EQ(b::compact_bzr_log_for_ai("bzr log\nCommitting to: /some/long/branch/path/here\n"), "bzr log");
}

TEST(VcsBzr, Parsers) {
  const struct {
    const b::VcsParser& parser;
    const char* in;
    const char* out;
  } cases[] = {
      {b::BzrPushParser{}, "bzr push ../target\nNo remote branch to push to.\n", "push: no remote -> ../target"},
      {b::BzrPullParser{}, "bzr pull\nPulled 3 revisions\nTotal 7 revisions\n", "pull 3/7 revs"},
      {b::BzrPullParser{}, "bzr pull\nTotal x\n", "Total x"},
      {b::BzrResolveParser{}, "Resolved conflicts in:\na.c\nb.c\n", "ST:resolved a.c\nST:resolved b.c"},
      {b::BzrResolveParser{}, "a.c\n", "a.c"},
      {b::BzrDiffParser{}, "=== modified file 'src/a.c'\n@@ -1 +1 @@\n ctx\n-a\n+b\n",
       "DIFF://src/a.c\n@@ -1 +1 @@\n ctx\n-a\n+b"},
      {b::BzrBranchParser{}, "bzr branch ../src\nBranched 4 revisions.\n", "branch ../src\n4 revs"},
      {b::BzrMergeParser{}, "bzr merge\nMerging from: ../x\nAll changes applied successfully.\n", "merge ../x\napplied"},
  };
  for (const auto& k : cases) EXPECT_EQ(b::process_parser(k.parser, k.in), k.out) << k.in;
}

// Real brz runs through the plugin's compact road: the failed commit keeps its error line.
TEST(VcsBzr, CompactRoadRealFixtures) {
  FixtureCapabilities caps;
  vcs_test::expect_road_gives("vcs_bzr", {
      {"bzr_commit.txt", "bzr commit -m \"Add Makefile\"\nST:A Makefile\n"},
      {"bzr_commit_failed.txt",
       "bzr commit -m \"Nothing\"\n"
       "brz: ERROR: No changes to commit. Please 'brz add' the files you want to commit, or use --unchanged to "
       "force an empty commit.\n"},
      {"bzr_diff.txt",
       "bzr diff\n=== modified file 'Makefile'\n--- old/Makefile\t20261212 23:19 +0000\n"
       "+++ new/Makefile\t20261212 23:19 +0000\n@@ -1,1 +1,2 @@\n all:\n+x\n"},
      {"bzr_log.txt", "bzr log\nr1 Sat 20261212 23:19 +0000 OW:@Dev CM:Add Makefile\n"},
      {"bzr_status.txt", "bzr status\nST:M \nMakefile\nST:? \nnotes.txt\n"},
      {"bzr_status_short.txt", nullptr},
  });
  // Every flag keeps its column; through the entry the records would be longer than this short input.
  EXPECT_EQ(b::compact_bzr_dispatch(read_fixture("bzr_status_short_columns.txt")),
            "bzr status -S\nST:-D README.md\nST:? README.md\nST:A docs/new.c\nST:.D docs/release notes.txt\n"
            "ST:? notes.txt\nST:..* src/main.c");
  // These two come out longer than they went in, so the entries keep the input; the readers themselves:
  const std::string status = b::compact_bzr_dispatch(read_fixture("bzr_status_short.txt"));
  EXPECT_NE(status.find("ST:.M Makefile"), std::string::npos) << status;
  EXPECT_EQ(b::compact_bzr_status_for_ai(read_fixture("bzr_status_short.txt")), read_fixture("bzr_status_short.txt"));
  const std::string diff = b::process_parser(b::BzrDiffParser{}, read_fixture("bzr_diff.txt"));
  // "Makefile" has no dot, so the path test does not take it: the header stays a line of its own.
  EXPECT_TRUE(diff.starts_with("=== modified file 'Makefile'\n--- old/Makefile")) << diff;
}
