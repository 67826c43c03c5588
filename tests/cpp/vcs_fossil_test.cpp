#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/utils/regex.h"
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
  // Traced from these cases: a repeated trailing command line is dropped, as are the "user:" and
  // "repository:" lines. "UNDO ... reverting to version 4f2a" becomes "REVERT:@4f2a". Under status
  // and commit, "EDITED" becomes "ST:M" and "M src/b.c" becomes "M:src/b.c". The stash case keeps
  // "EDITED a.c" as written.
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
  // Every case goes through the same dispatcher, so only the echoed command line differs between,
  // say, the sync and the status rewrites.
  for (const Case& k : cases) EXPECT_EQ(f::compact_fossil_dispatch(k.in), k.out) << k.in;
  // The guard puts the command line back; the other entry keeps what the dispatcher gives.
  EXPECT_EQ(f::compact_fossil_log_for_ai("fossil sync\nSync with x\nPull: 3 artifacts received here\n"),
            "fossil sync\nPull: 3 artifacts received here");
}

// Fossil's status words map whole, each to its own code: a missing file never reads as a modified one, and a
// line that merely starts with a status letter is not a status line.
TEST(VcsFossil, StatusWordsMapWhole) {
  // A line maps only when an upper-case Fossil word stands at its very start and is followed by
  // blanks and a path. The blanks after the word collapse to one, while blanks inside the path
  // part ("  ->  ") stay. nullopt means the line is not a status line.
  const std::pair<const char*, std::optional<std::string>> words[] = {
      {"EDITED     src/a.c", "ST:M src/a.c"},
      {"MODIFIED a.c", "ST:M a.c"},
      {"ADDED      b.c", "ST:A b.c"},
      {"DELETED    del.c", "ST:D del.c"},
      {"RENAMED    old.c  ->  new.c", "ST:R old.c  ->  new.c"},
      {"CONFLICT   a.c", "ST:! a.c"},
      {"MISSING    src/gone.c", "ST:MISSING src/gone.c"},
      {"NOT_A_FILE x.c", "ST:NOT_A_FILE x.c"},
      {"UPDATED_BY_MERGE b.c", "ST:UPDATED_BY_MERGE b.c"},
      {"ADDED_BY_MERGE added.c", "ST:ADDED_BY_MERGE added.c"},
      {"UPDATED_BY_INTEGRATE b.c", "ST:UPDATED_BY_INTEGRATE b.c"},
      {"ADDED_BY_INTEGRATE c.c", "ST:ADDED_BY_INTEGRATE c.c"},
      {"EXECUTABLE run.sh", "ST:EXECUTABLE run.sh"},
      {"UNEXEC run.sh", "ST:UNEXEC run.sh"},
      {"SYMLINK ln", "ST:SYMLINK ln"},
      {"UNLINK ln", "ST:UNLINK ln"},
      {"EXTRA notes.txt", "ST:EXTRA notes.txt"},
      // Not status lines: a merge contributor, another case, a word glued to more letters, a bare word.
      {"MERGED_WITH 09b4d1c7d160", std::nullopt},
      {"edited a.c", std::nullopt},
      {"EDITEDX a.c", std::nullopt},
      {"MISSING", std::nullopt},
      {" EDITED a.c", std::nullopt},
  };
  // Each binding is a copy of the pair; the optional from the map is compared as a whole, so a
  // wrong code and a missed line both fail.
  for (auto [line, out] : words) EXPECT_EQ(f::map_fossil_status(line), out) << line;

  // Holds the capabilities for the command-level calls below.
  FixtureCapabilities caps;
  // Ordinary sentences that begin with a capital or a status-like word stay untouched. "MISSING"
  // goes through the word map, and the one-letter forms gain a colon, e.g. "R  old.c" becomes
  // "R:old.c".
  EXPECT_EQ(f::compact_fossil_status_cmd("fossil status\nMISSING    src/gone.c\nMakefile rules\nA quick note\n"
                                         "Deleted lines stay\nM src/b.c\nR  old.c\n"),
            "fossil status\nST:MISSING src/gone.c\nMakefile rules\nA quick note\nDeleted lines stay\nM:src/b.c\n"
            "R:old.c");
  // Unlike the status command entry, this parser drops the echoed "fossil changes" line and leaves
  // "M c.c" as written.
  EXPECT_EQ(f::process_parser(f::FossilChangesParser{}, "fossil changes\nEDITED     a.c\nMISSING    b.c\nM c.c\n"),
            "ST:M a.c\nST:MISSING b.c\nM c.c");
}

// A fossil diff stays a diff: the status lines it prints for added, deleted and missing files become records,
// and no body line is read as a status line.
TEST(VcsFossil, DiffStaysADiff) {
  const Case cases[] = {
      {"fossil diff\nADDED    b.c\nIndex: notes.txt\n"
       "==================================================================\n"
       "--- notes.txt\n+++ notes.txt\n@@ -1,4 +1,4 @@\n Makefile rules\n Add the parser\n-Delete old code\n"
       "+Delete old code here\n Run the tests\n ADDED  x.c\n",
       "fossil diff\nST:A b.c\nDIFF://notes.txt\n--- notes.txt\n+++ notes.txt\n@@ -1,4 +1,4 @@\n Makefile rules\n"
       " Add the parser\n-Delete old code\n+Delete old code here\n Run the tests\n ADDED  x.c"},
      {"fossil diff\nDELETED  del.c\nMISSING  src/gone.c\nADDED    b.c\n",
       "fossil diff\nST:D del.c\nST:MISSING src/gone.c\nST:A b.c"},
      {"fossil diff\nADDED    b.c\n", "fossil diff\nST:A b.c"},
  };
  // The diff entry is called here with no capability object in scope.
  for (const Case& k : cases) EXPECT_EQ(f::compact_fossil_diff_for_ai(k.in), k.out) << k.in;
}

// The timeline's bracket form cuts at characters: a comment right after the user's bracket keeps its first
// character whole ("[dev]été" gave a lone 0xA9 byte).
TEST(VcsFossil, TimelineCutsAtCharacters) {
  FixtureCapabilities caps;
  // A real timeline printed with the "[%h] %d [%a]%c" format, whose comments start with accented
  // characters right after the user's bracket.
  const std::string real = vcs_test::read_fixture("vcs_fossil", "fossil_timeline_utf8.txt");
  const std::string out = f::compact_fossil_timeline(real);
  // Checked before the exact comparison, so a cut through a multi-byte character reports as
  // invalid UTF-8 first.
  EXPECT_TRUE(mossglint::core::utils::is_valid_utf8(out));
  // Each record puts a space between "OW:@dev" and the comment that the input glued on; the
  // closing "+++ no more data (5) +++" line stays as written.
  EXPECT_EQ(out,
            "fossil timeline -F \"[%h] %d [%a]%c\"\n"
            "@a80957998e 2026-12-13 14:09:45 OW:@dev \xC3\xA9t\xC3\xA9 2026 release notes\n"
            "@fd22a3276e 2026-12-13 14:09:36 OW:@dev Ajout\xC3\xA9 les r\xC3\xA8gles d\xC3\xA9j\xC3\xA0 \xC3\xA9"
            "crites\n"
            "@c59ed9842e 2026-12-13 14:09:35 OW:@dev Caf\xC3\xA9: r\xC3\xA9sum\xC3\xA9 of \xC3\xA9t\xC3\xA9 changes\n"
            "@5f148ad776 2026-12-13 14:08:02 OW:@dev Initial files\n"
            "@d81877e6d8 2026-12-13 14:08:00 OW:@dev initial empty check-in\n+++ no more data (5) +++");
  // A space is inserted after the user bracket even when the comment is a single ASCII character
  // or a three-byte sign after a two-byte user name. An empty comment adds no trailing space.
  const Case cases[] = {
      {"fossil timeline\n[ab12] 2024-01-15 10:30:00 [dev]x Fix\n",
       "fossil timeline\n@ab12 2024-01-15 10:30:00 OW:@dev x Fix"},
      {"fossil timeline\n[ab12] 2024-01-15 10:30:00 [\xC3\xA9]\xE2\x82\xAC\n",
       "fossil timeline\n@ab12 2024-01-15 10:30:00 OW:@\xC3\xA9 \xE2\x82\xAC"},
      {"fossil timeline\n[ab12] 2024-01-15 10:30:00 [dev]\n", "fossil timeline\n@ab12 2024-01-15 10:30:00 OW:@dev"},
  };
  // Calls the timeline rewrite directly, so the size rule that the log entry applies does not hide
  // its output.
  for (const Case& k : cases) EXPECT_EQ(f::compact_fossil_timeline(k.in), k.out) << k.in;
  // The bracket form is one byte longer a line than fossil's: the entry keeps the input.
  EXPECT_EQ(f::compact_fossil_log_for_ai(real), real);
}

TEST(VcsFossil, Diff) {
  EXPECT_EQ(f::compact_fossil_diff_for_ai("fossil diff\nIndex: src/a.c\n==========\n--- src/a.c\n+++ src/a.c\n"
                                          "@@ -1 +1 @@\n ctx\n-old\n+new\n"),
            "fossil diff\nDIFF://src/a.c\n--- src/a.c\n+++ src/a.c\n@@ -1 +1 @@\n ctx\n-old\n+new");
  // A diff made only of a status line comes back as its single record.
  EXPECT_EQ(f::compact_fossil_diff_for_ai("fossil diff\nADDED    b.c\n"), "fossil diff\nST:A b.c");
}

TEST(VcsFossil, CompactRoadRealFixtures) {
  FixtureCapabilities caps;
  // Expected road outputs keep their final line break, unlike the entries called directly above.
  // Status header lines (config-db, checkout, parent, tags, comment) stay, and "MERGED_WITH",
  // which the word map rejects, stays as written.
  vcs_test::expect_road_gives("vcs_fossil", {
      {"fossil_changes.txt", "fossil changes\nST:M a.c\nST:A b.c\n"},
      {"fossil_changes_words.txt",
       "fossil changes\nST:R Makefile  ->  Makefile.old\nST:D b.c\nST:A n.c\nST:MISSING new.c\nST:M notes.txt\n"},
      {"fossil_commit.txt", nullptr},
      {"fossil_commit_failed.txt", nullptr},
      {"fossil_diff.txt",
       "fossil diff\nDIFF://a.c\n--- a.c\n+++ a.c\n@@ -1,1 +1,2 @@\n int main(void){return 0;}\n+x\nST:A b.c\n"},
      {"fossil_diff_status.txt",
       "fossil diff\nST:D b.c\nST:A n.c\nST:MISSING new.c\nDIFF://notes.txt\n--- notes.txt\n+++ notes.txt\n"
       "@@ -1,4 +1,5 @@\n Makefile rules\n Add the parser\n Delete old code here\n Run the tests\n+x\n"},
      {"fossil_status.txt",
       "fossil status\nconfig-db:    /home/dev/proj/.fossil\n"
       "checkout:     e174dfbee36d3c7661905c0fc9aaae6cf184b539 20261212 23:13 UTC\n"
       "parent:       44c65a8e1e71a1fdde247e922658b6e5e9166325 20261212 23:13 UTC\ntags:         trunk\n"
       "comment:      Add a.c (user: dev)\nST:M a.c\nST:A b.c\n"},
      {"fossil_status_merge.txt",
       "fossil status\nconfig-db:    /home/dev/proj/.fossil\n"
       "checkout:     1d34294b4b990c61591a0e63d99c62c7057013ae 20261213 14:10 UTC\n"
       "parent:       a4f871a62430cda152e523d70b645915882fee16 20261213 14:09 UTC\ntags:         trunk\n"
       "comment:      trunk edit (user: dev)\nST:! a.c\n"
       "ST:ADDED_BY_MERGE added.c\nST:UPDATED_BY_MERGE b.c\n"
       "MERGED_WITH 09b4d1c7d160b6a86d71abcbd57a2e488337fc03a768f07f817f9c499b4ae95f\n"},
      {"fossil_status_words.txt",
       "fossil status\nconfig-db:    /home/dev/proj/.fossil\n"
       "checkout:     a80957998e851992f8fbb8502f82a20bcae203bf 20261213 14:09 UTC\n"
       "parent:       fd22a3276e43116acca59932a06ec3930339a07d 20261213 14:09 UTC\ntags:         trunk\n"
       "comment:      été 2026 release notes (user: dev)\nST:R Makefile  ->  Makefile.old\n"
       "ST:D b.c\nST:A n.c\nST:MISSING new.c\nST:M notes.txt\n"},
      {"fossil_sync.txt",
       "fossil sync http://127.0.0.1:9/x\ncannot connect to host 127.0.0.1:9\n"
       "Sync done, wire bytes sent: 0  received: 0  remote:\n"},
      {"fossil_timeline.txt", nullptr},
      {"fossil_timeline_accents.txt", nullptr},
      {"fossil_timeline_utf8.txt",
       "fossil timeline -F \"[%h] %d [%a]%c\"\n[a80957998e] 20261213 14:09 [dev]été 2026 release notes\n"
       "[fd22a3276e] 20261213 14:09 [dev]Ajouté les règles déjà écrites\n"
       "[c59ed9842e] 20261213 14:09 [dev]Café: résumé of été changes\n"
       "[5f148ad776] 20261213 14:08 [dev]Initial files\n[d81877e6d8] 20261213 14:08 [dev]initial empty check-in\n"
       "+++ no more data (5) +++\n"},
      {"fossil_undo.txt", nullptr},
  });
}
