#include <gtest/gtest.h>

#include <string>

#include "plugins/vcs_fossil_plugin/types.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace f = mossglint::plugins::vcs_fossil_plugin;

namespace {

using vcs_test::Case;
using vcs_test::FixtureCapabilities;

}  // namespace

TEST(VcsFossil, Compactors) {
  FixtureCapabilities caps;
  const Case cases[] = {
      {"fossil timeline\n[a1b2c3d4e5] 2024-01-15 10:30:00 [dev1] Fix the parser\n[a1b2c3d4e5] 2024-01-15\n"
       "2024-01-15 dev1 a1b2c3d4 Fix the parser\n10:30:00 [a1b2c3] Fix (user: dev1)\nuser: dev1\nfossil timeline\n",
       "fossil timeline\n@a1b2c3d4e5 2024-01-15 10:30:00 OW:@dev1 Fix the parser\n[a1b2c3d4e5] 2024-01-15\n"
       "@a1b2c3d4 2024-01-15 OW:@dev1 Fix the parser\n10:30:00 [a1b2c3] Fix (user: dev1)"},
      // sync: summaries and failures only
      {"fossil sync\nSync with http://x\nPull: 3 artifacts\nPush: 1 artifact\nArtifacts sent: 0\n"
       "cannot connect to host 127.0.0.1:9\n",
       "fossil sync\nPull: 3 artifacts\nPush: 1 artifact\ncannot connect to host 127.0.0.1:9"},
      {"fossil undo\nUNDO src/a.c reverting to version 4f2a\nsomething else\n", "fossil undo\nREVERT:@4f2a"},
      {"fossil undo\nError: nothing to undo right now, sorry\n", "fossil undo\nError: nothing to undo right now, sorry"},
      {"fossil stash save -m wip\nStash changes: done here\nEDITED a.c\n", "fossil stash save -m wip\nEDITED a.c"},
      {"fossil status\nrepository:   /x.fossil\nEDITED     src/a.c\nM src/b.c\nfossil status\n",
       "fossil status\nST:M src/a.c\nM:src/b.c"},
      // line filter: error marking before the status map
      {"fossil commit -m x\nCONFLICT a.c\nEDITED src/main.c\nedited src/main.c\ndone.\n",
       "fossil commit -m x\n!CONFLICT a.c\nST:M src/main.c\nedited src/main.c"},
  };
  for (const Case& k : cases) EXPECT_EQ(f::compact_fossil_dispatch(k.in), k.out) << k.in;
  // The guard puts the command line back; the other entry keeps what the dispatcher gives.
  EXPECT_EQ(f::compact_fossil_log_for_ai("fossil sync\nSync with x\nPull: 3 artifacts received here\n"),
            "fossil sync\nPull: 3 artifacts received here");
}

TEST(VcsFossil, Diff) {
  EXPECT_EQ(f::compact_fossil_diff_for_ai("fossil diff\nIndex: src/a.c\n==========\n--- src/a.c\n+++ src/a.c\n"
                                          "@@ -1 +1 @@\n ctx\n-old\n+new\n"),
            "fossil diff\nDIFF://src/a.c\n--- src/a.c\n+++ src/a.c\n@@ -1 +1 @@\n ctx\n-old\n+new");
  EXPECT_EQ(f::compact_fossil_diff_for_ai("fossil diff\nADDED    b.c\n"), "fossil diff\nST:A b.c");
}

TEST(VcsFossil, CompactRoadRealFixtures) {
  FixtureCapabilities caps;
  vcs_test::expect_road_keeps("vcs_fossil", {
      {"fossil_commit_failed.txt", "no such file: /home/dev/proj/wc/b.c"},
      {"fossil_sync.txt", "cannot connect to host 127.0.0.1:9"},
      {"fossil_undo.txt", "nothing to undo"},
      {"fossil_status.txt", "ST:M a.c"},
      {"fossil_diff.txt", "+x"},
      {"fossil_timeline.txt", "Add a.c"},
      {"fossil_changes.txt", "b.c"},
  });
}
