/*
 * Checks the Perforce output compactors against fixed expectations: each takes the echoed "p4 ..."
 * command line plus its body and returns a shorter text with action codes, tagged change fields
 * and dropped chatter. Most tests feed text straight to a compactor through run_cases, which pairs
 * a function pointer with an input and the exact expected output. Other tests call the lower-level
 * line detectors, diff-head, size and timestamp parsers directly. Routing tests build a
 * P4Capabilities first, and the plugin test also switches compact mode on for its scope. A seeded
 * random test pushes mixed lines through 25 entry points to check that non-blank input never comes
 * back empty and that conflict notes survive.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utils/text.h"
#include "plugins/vcs_p4_plugin/types.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace p4 = mossglint::plugins::vcs_p4_plugin;
namespace vp = mossglint::plugins::vcs_plugin;

namespace {

// A "vcs" run-route capability that lists p4, so echoed "p4 ..." lines name their sub-command.
struct P4Capabilities : vcs_test::ConfigRoot {
  // Each test that needs the capability declares one as a local, so it exists for that test's
  // whole body.
  P4Capabilities() : ConfigRoot("vcs_p4/config") {}
};

using Fn = std::string (*)(std::string_view);

// One table row: a label for failure traces, the compactor under test, its input and the exact
// expected output.
struct Case {
  const char* name;
  Fn fn;
  std::string in;
  std::string out;
};

// Runs the rows in order; a failing row does not stop the rest, because EXPECT_EQ, unlike
// ASSERT_EQ, lets the loop continue.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The trace adds the row's name to any failure raised in this iteration, since the long inputs
    // are hard to tell apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(c.in), c.out);
  }
}

}  // namespace

TEST(VcsP4Noise, NarrativeNoiseRules) {
  struct N {
    const char* line;
    bool noise;
  };
  // Noise matching depends on the exact form: the upper-case completion note with its period
  // counts as noise, while the lower-case one without a period does not, and file lines are kept
  // with or without the "... " prefix.
  const N cases[] = {
      {"Change 42 submitted.", true},
      {"Change 43 created.", true},
      {"SYNC COMPLETED.", true},
      {"sync completed", false},
      {"Affected files ...", true},
      {"3 files reverted.", true},
      {"Default change has 2 open files", true},
      {"... //depot/a.c#1 - edit default change (text)", false},
      {"//depot/a.c#1 - edit default change (text)", false},
      // Unresolved conflicts are never chatter.
      {"3 files resolved, 1 conflict remaining.", false},
      {"Must resolve //depot/a.c#2 - 1 conflict remaining", false},
      {"//depot/a.c - merging //depot/b.c#2: 0 yours, 0 theirs, 0 both, 1 conflicting", false},
  };
  // The streamed line text names the failing case, as the struct has no separate label.
  for (const N& c : cases) EXPECT_EQ(p4::is_p4_narrative_noise(c.line), c.noise) << c.line;
}

TEST(VcsP4Lines, ActionCodeReadsTheActionColumn) {
  struct A {
    const char* line;
    const char* code;
  };
  // The code comes from the action word after the revision, not from words in the path: address.c
  // still maps to M though it contains add, and undelete_me.c maps to A. move/add and move/delete
  // fold into A and D, and integrate counts as M.
  const A cases[] = {
      {"//depot/address.c#3 - edit default change (text)", "M"},
      {"... //depot/address.c#3 edit", "M"},
      {"//depot/undelete_me.c#1 - add change 5 (text)", "A"},
      {"//depot/a.c#1 - delete default change", "D"},
      {"//depot/a.c#1 - move/add default change", "A"},
      {"//depot/a.c#1 - move/delete default change", "D"},
      {"... //depot/a.c#1 integrate", "M"},
  };
  for (const A& c : cases) EXPECT_EQ(p4::detect_p4_opened_action_from_line(c.line), c.code) << c.line;
}

TEST(VcsP4Lines, DiffHeads) {
  struct H {
    const char* line;
    std::optional<std::string> head;
  };
  const H cases[] = {
      {"==== //depot/main/a.c#3 - /home/ws/main/a.c ====", "DIFF://depot/main/a.c"},
      {"==== //depot/a.c#1 (text) - //depot/b.c#2 (text) ==== content", "DIFF2://depot/a.c - //depot/b.c"},
      {"==== //depot/a.c#1 (text) - none ==== content", "DIFF2://depot/a.c#1 (text)"},
      {"====  ====", std::nullopt},
      {"==== depot/a.c ====", std::nullopt},
  };
  for (const H& c : cases) EXPECT_EQ(p4::compact_p4_diff_head(c.line), c.head) << c.line;
}

TEST(VcsP4FileOps, Compactors) {
  // Expected outputs drop the trailing newline. Only the action forms each compactor knows are
  // rewritten: in edit the opened-for-add line stays raw, in copy a chain with two arrows stays
  // raw, and in sync refreshing lines and a non-depot updating line stay while updated maps to M.
  // Revert writes its count as "12 reverted" and collapses space runs; resolve names the chosen
  // side, falls back to "resolve" for empty quotes and shortens the summary; submit drops the
  // submitted note.
  run_cases({
      {"edit", p4::compact_p4_edit_for_ai,
       "p4 edit a.c b.c\n//depot/main/a.c#4 - opened for edit\n//depot/main/b.c#1 - opened for add\n",
       "p4 edit a.c b.c\nM://depot/main/a.c#4\n//depot/main/b.c#1 - opened for add"},
      {"add", p4::compact_p4_add_for_ai, "p4 add n.c\r\n//depot/main/n.c#1 - added for add\r\n",
       "p4 add n.c\nA://depot/main/n.c#1"},
      {"copy", p4::compact_p4_copy_for_ai,
       "p4 copy //depot/main/... //depot/rel/...\n//depot/main/a.c#3 -> //depot/rel/a.c#1\n"
       "//depot/x#1 -> //depot/y#1 -> //depot/z#1\n",
       "p4 copy //depot/main/... //depot/rel/...\nC://depot/main/a.c -> //depot/rel/a.c\n"
       "//depot/x#1 -> //depot/y#1 -> //depot/z#1"},
      {"move", p4::compact_p4_move_for_ai,
       "p4 move old.c new.c\n//depot/main/new.c#1 - moved from //depot/main/old.c#3\n//depot/x.c - renamed\n",
       "p4 move old.c new.c\nR://depot/main/new.c <- //depot/main/old.c#3\nR://depot/x.c <- renamed"},
      {"sync", p4::compact_p4_sync_for_ai,
       "p4 sync\n//depot/main/a.c#3 - updating /home/ws/main/a.c\n//depot/main/b.c#1 - added as /home/ws/main/b.c\n"
       "//depot/main/c.c#2 - deleted as /home/ws/main/c.c\n//depot/main/d.c#2 - refreshing /home/ws/main/d.c\n"
       "x.c - updating\ny.c - updated\n",
       "p4 sync\nM://depot/main/a.c\nA://depot/main/b.c\nD://depot/main/c.c\n"
       "//depot/main/d.c#2 - refreshing /home/ws/main/d.c\nx.c - updating\nM:y.c"},
      {"revert", p4::compact_p4_revert_for_ai,
       "p4 revert ...\n//depot/a.c#1 - REVERTED\n12 files reverted\nmany   files reverted\n",
       "p4 revert ...\nR //depot/a.c#1\n12 reverted\nmany files reverted"},
      {"resolve", p4::compact_p4_resolve_for_ai,
       "p4 resolve -am\n//depot/a.c - resolved using \"theirs\"\n//depot/b.c - resolved using \"\"\n"
       "//depot/c.c - skipped\n3 files resolved, 1 conflict remaining.\n",
       "p4 resolve -am\ntheirs: //depot/a.c\nresolve: //depot/b.c\nskip: //depot/c.c\n3 resolved, 1 conflict"},
      {"revert unrecognised", p4::compact_p4_revert_for_ai, "p4 revert\n", "p4 revert\n"},
      {"submit", p4::compact_p4_submit_for_ai,
       "p4 submit -d fix\nSubmitting change 12.\nedit //depot/a.c#4\nChange 12 submitted.\n",
       "p4 submit -d fix\nSubmitting change 12.\nedit //depot/a.c#4"},
  });
}

// A pass that keeps nothing gives its input back instead of an empty text that would drop the command line.
TEST(VcsP4FileOps, NothingKeptGivesInputBack) {
  // Each input is only the command line plus lines the compactor discards; the move row uses sync
  // text, which the move compactor also keeps nothing of.
  run_cases({
      {"sync only noise", p4::compact_p4_sync_for_ai, "p4 sync\nSync completed.\n", "p4 sync\nSync completed.\n"},
      {"shelve only noise", p4::compact_p4_shelve_for_ai, "p4 shelve\nChange 5 created.\nShelve change 5 created.\n",
       "p4 shelve\nChange 5 created.\nShelve change 5 created.\n"},
      {"generic only noise", p4::compact_p4_generic, "Change 5 submitted.\n", "Change 5 submitted.\n"},
      {"move only noise", p4::compact_p4_move_for_ai, "p4 sync\nsync completed.\n", "p4 sync\nsync completed.\n"},
  });
}

// Conflict notes survive every pass that drops chatter.
TEST(VcsP4FileOps, ConflictLinesSurvive) {
  // The update line is compacted, but the appended conflict note must still be findable in the
  // output.
  const std::string sync = "p4 sync\n//depot/a.c#3 - updating /ws/a.c\n1 conflict remaining - use p4 resolve\n";
  EXPECT_NE(p4::compact_p4_sync_for_ai(sync).find("1 conflict remaining"), std::string::npos);
  // Submit's failure text mixes a pending-merge warning with a per-file conflict line; both the
  // conflict and the failure summary have to stay.
  const std::string submit = "p4 submit\nMerges still pending -- use 'resolve' to merge files.\n"
                             "//depot/a.c - 1 conflict remaining\nSubmit failed -- fix problems above then use 'p4 submit -c 5'.\n";
  const std::string out = p4::compact_p4_submit_for_ai(submit);
  EXPECT_NE(out.find("//depot/a.c - 1 conflict remaining"), std::string::npos) << out;
  EXPECT_NE(out.find("Submit failed"), std::string::npos) << out;
}

TEST(VcsP4Listings, FilesAndOpened) {
  // In files output only bare action lines are coded, add to A and move/delete to D with revisions
  // dropped, while a line with a change number stays raw. In opened output a default-change edit
  // drops its revision, a numbered change keeps it, the "... " prefix goes, and the move/add line
  // keeps only its path.
  run_cases({
      {"files", p4::compact_p4_files_for_ai,
       "p4 files //depot/...\n//depot/main/a.c#3 - edit change 12 (text)\n//depot/main/b.c#1 - add\n"
       "//depot/main/c.c#2 - move/delete\n",
       "p4 files //depot/...\n//depot/main/a.c#3 - edit change 12 (text)\nA://depot/main/b.c\nD://depot/main/c.c"},
      {"opened", p4::compact_p4_opened_for_ai,
       "p4 opened\n//depot/main/a.c#3 - edit default change (text)\n//depot/main/b.c#1 - move/add default change (text)\n"
       "//depot/main/c.c#2 - edit change 123 (text)\n... //depot/address.c#1 - edit change 9 (text)\n",
       "p4 opened\nM://depot/main/a.c\n//depot/main/b.c\nM://depot/main/c.c#2\nM://depot/address.c#1"},
  });
}

TEST(VcsP4Changes, ChangesFilelogLabels) {
  // Change headers become tagged fields: CR packs the date, so 2024/01/15 becomes 20240115; OW
  // keeps the user before the at sign with a leading @; ST is pending when *pending* appears and
  // submitted otherwise; CM is the trimmed description, empty when there is none, and the long
  // form joins its indented lines with spaces. In filelog only the #3 line is rewritten; the line
  // with on before its date and the dateless line stay raw. Labels strip quotes and the word by
  // from Label lines and keep the final newline, while a bare row cuts its time to hours and
  // minutes.
  run_cases({
      {"changes", p4::compact_p4_changes_for_ai,
       "p4 changes -m 3\nChange 123 on 2024/01/15 12:34:56 by alice@ws *pending* 'Fix the parser '\n"
       "Change 122 on 2024/01/14 by bob@ws 'don't break'\nChange 121 on 2024/01/13 12:34 by carol@ws\n",
       "p4 changes -m 3\nCH:123 CR:20240115 OW:@alice ST:pending CM:Fix the parser\n"
       "CH:122 CR:20240114 OW:@bob ST:submitted CM:don't break\nCH:121 CR:20240113 OW:@carol ST:submitted CM:"},
      {"changes long form", p4::compact_p4_changes_for_ai,
       "p4 changes -l\nChange 7 on 2024/01/15 by alice@alice-ws\n\n\tFirst line\n\tSecond line\n\n",
       "p4 changes -l\nCH:7 CR:20240115 OW:@alice ST:submitted CM:First line Second line"},
      {"filelog", p4::compact_p4_filelog_for_ai,
       "p4 filelog //depot/a.c\n//depot/a.c\n... #3 change 123 edit 2024/01/15 by alice@ws (text) 'Fix'\n"
       "... #2 change 100 edit on 2024/01/10 by bob\n... #1 change 9 add\n",
       "p4 filelog //depot/a.c\n//depot/a.c\n#3|CH:123|M|2024-01-15|@alice@ws\n"
       "... #2 change 100 edit on 2024/01/10 by bob\n... #1 change 9 add"},
      {"labels", p4::compact_p4_labels_for_ai,
       "p4 labels\nLabel rel-1.0 2024/03/05 12:00:00 'Release build '\nLabel rel-0.9 2024/02/01 by bob 'Old one'\n",
       "p4 labels\nLabel rel-1.0 2024/03/05 12:00:00 Release build\nLabel rel-0.9 2024/02/01 bob Old one\n"},
      {"labels time column", p4::compact_p4_labels_for_ai, "p4 labels\nrel-2 2024/03/05 12:00:00 build 'x'\n",
       "p4 labels\nrel-2 2024/03/05 12:00 build 'x'\n"},
  });
}

// Change and revision descriptions are the author's words: no noise, section or header test reads them, in the
// short form (the header's quoted excerpt) and in the long form (tab-indented lines).
TEST(VcsP4Changes, DescriptionsAreNeverNoise) {
  using vcs_test::read_fixture;
  // The expected CM texts contain phrases such as Sync completed. and Affected files, which the
  // narrative and section rules drop elsewhere. The short form keeps the header's excerpt as cut,
  // ending mid-sentence; filelog -l keeps the description lines, unindented, under each revision;
  // describe folds them into one CM field after *pending*.
  run_cases({
      {"changes -l", p4::compact_p4_changes_for_ai, read_fixture("vcs_p4", "p4_changes_long.txt"),
       "p4 changes -l -m 3 //depot/main/...\n"
       "CH:12347 CR:20240305 OW:@alice ST:pending CM:Updated files are listed first. The parser now reports each "
       "file it skips.\n"
       "CH:12346 CR:20240304 OW:@bob ST:submitted CM:Change the lexer to read tabs as blanks. Sync completed.\n"
       "CH:12345 CR:20240301 OW:@carol ST:submitted CM:Affected files are listed in the release notes."},
      {"changes", p4::compact_p4_changes_for_ai, read_fixture("vcs_p4", "p4_changes.txt"),
       "p4 changes -m 3 //depot/main/...\n"
       "CH:12347 CR:20240305 OW:@alice ST:pending CM:Updated files are listed first.\n"
       "CH:12346 CR:20240304 OW:@bob ST:submitted CM:Revert what was submitted. The\n"
       "CH:12345 CR:20240301 OW:@carol ST:submitted CM:Drop the default change notes"},
      {"filelog -l", p4::compact_p4_filelog_for_ai, read_fixture("vcs_p4", "p4_filelog_long.txt"),
       "p4 filelog -l //depot/main/src/parser.c\n//depot/main/src/parser.c\n"
       "... #3 change 12347 edit on 2024/03/05 by alice@alice-ws (text)\nUpdated files are listed first.\n"
       "... #2 change 12001 edit on 2024/02/20 by bob@bob-build (text)\nDifferences from the old lexer fixed.\n"
       "... ... copy into //depot/rel/src/parser.c#1\n"
       "... #1 change 11000 add on 2024/01/10 by carol@carol-ws (text)\nInitial parser."},
      {"describe", p4::compact_p4_describe_for_ai, read_fixture("vcs_p4", "p4_describe.txt"),
       "p4 describe -du 12347\n"
       "CH:12347 CR:20240305 OW:@alice CM:*pending* Updated files are listed first. Differences are shown below. "
       "Change the parser to skip blank lines.\n"
       "M://depot/main/src/parser.c\nM://depot/main/src/lexer.c\nDIFF://depot/main/src/parser.c\n"
       "@@ -10,3 +10,4 @@\n \tif (line[0] == 0)\n \t\treturn;\n+\tskip_blank(line);\n \tparse(line);"},
  });
  // Narrative lines outside descriptions still go.
  EXPECT_EQ(p4::compact_p4_changes_for_ai("p4 changes\nChange 5 on 2024/01/01 by a@w 'x'\nChange 6 submitted.\n"),
            "p4 changes\nCH:5 CR:20240101 OW:@a ST:submitted CM:x");
}

// A field cut to a byte length never splits a character.
TEST(VcsP4Changes, LabelTimeCutKeepsCharactersWhole) {
  // The time 12:3 is followed by escaped non-ASCII bytes; the expected output ends the field
  // before them, so the cut never lands between those bytes.
  const std::string in = "p4 labels\nrel-2 2024/03/05 12:3\xC3\xA9:5 build\n";
  EXPECT_EQ(p4::compact_p4_labels_for_ai(in), "p4 labels\nrel-2 2024/03/05 12:3 build\n");
}

TEST(VcsP4Describe, HeaderFilesAndDiff) {
  // The input carries blank lines, an Affected files section, a Differences marker and a hunk
  // whose body has lines that start like unified file headers.
  const std::string in =
      "p4 describe 123\n"
      "Change 123 by alice@ws on 2024/01/15 12:34:56 *pending*\n\n"
      "\tFix the parser\n\n"
      "Affected files ...\n\n"
      "... //depot/main/a.c#3 edit\n"
      "... //depot/main/address.c#1 edit\n\n"
      "Differences ...\n\n"
      "==== //depot/main/a.c#3 (text) ====\n\n"
      "@@ -1,3 +1,3 @@\n"
      " keep me\n"
      "-old\n"
      "+new\n"
      "-- x\n"
      "--- y\n"
      "+++ z\n";
  // The pending marker moves into CM ahead of the description, file lines become M codes without
  // revisions, and section markers and blank lines go. Once the hunk has begun, "-- x", "--- y"
  // and "+++ z" are body lines and stay.
  EXPECT_EQ(p4::compact_p4_describe_for_ai(in),
            "p4 describe 123\nCH:123 CR:20240115 OW:@alice CM:*pending* Fix the parser\n"
            "M://depot/main/a.c\nM://depot/main/address.c\nDIFF://depot/main/a.c\n@@ -1,3 +1,3 @@\n"
            " keep me\n-old\n+new\n-- x\n--- y\n+++ z");
  // Before a hunk, the file headers of a unified diff go.
  const std::string shelved = "p4 describe -S 9\nChange 9 by bob@ws on 2024/01/15 *pending*\n\tWIP\n"
                              "Shelved files ...\n... //depot/b.c#1 add\nDifferences ...\n"
                              "==== //depot/b.c#1 (text) ====\n--- a\n+++ b\n@@ -0,0 +1 @@\n+x\n";
  // Here the --- and +++ lines come before @@, so they are dropped, and the shelved add maps to A.
  EXPECT_EQ(p4::compact_p4_describe_for_ai(shelved),
            "p4 describe -S 9\nCH:9 CR:20240115 OW:@bob CM:*pending* WIP\nA://depot/b.c\nDIFF://depot/b.c\n"
            "@@ -0,0 +1 @@\n+x");
}

TEST(VcsP4Listings, FstatDirsInfoWhere) {
  // fstat folds a blank-line-separated record into one DF line without clientFile; a lone
  // depotFile gives the path alone, and the one-line form keeps only headRev and headType. dirs
  // moves the shared //depot/ prefix into a root line but leaves names sharing only // alone. info
  // shortens labels, joins pairs with |, drops the license, uptime and zone name, and turns 2048
  // bytes into 2K. Tabular listings collapse space runs and drop the depots header row; users cuts
  // the address from its at sign on.
  run_cases({
      {"fstat", p4::compact_p4_fstat_for_ai,
       "p4 fstat //depot/main/...\n... depotFile //depot/main/a.c\n... clientFile /home/ws/main/a.c\n"
       "... headAction edit\n... headType text\n... headRev 4\n... haveRev 4\n\n... depotFile //depot/main/b.c\n"
       "//depot/c.c ... headRev 2 action edit depotFile //x headType text\n",
       "p4 fstat //depot/main/...\nDF://depot/main/a.c ACT:edit TYPE:text REV:4 HAVE:4\n//depot/main/b.c\n"
       "DF://depot/c.c REV:2 TYPE:text"},
      {"dirs", p4::compact_p4_dirs_for_ai, "p4 dirs //depot/main/*\n//depot/main/src\n//depot/main/docs\n//depot/main\n",
       "p4 dirs //depot/main/*\nroot: //depot/\nmain/src\nmain/docs\nmain\n"},
      {"dirs only slashes", p4::compact_p4_dirs_for_ai, "p4 dirs //*\n//depot\n//archive\n",
       "p4 dirs //*\n//depot\n//archive"},
      {"info", p4::compact_p4_info_for_ai,
       "p4 info\nUser name: alice\nClient name: alice-ws\nClient root: /home/alice/ws\n"
       "Server date: 2024/03/05 14:22:07 -0800 PST\nServer version: P4D/LINUX/2023.2 (2024/01/15)\n"
       "Server license: none\nServer uptime: 100:00:00\nBuild date: 2024-03-05 14:22:07 UTC\nDepot size: 2048 bytes\n",
       "p4 info\nUser: alice | Client: alice-ws\nRoot: /home/alice/ws\n"
       "SDate: 2024/03/05 14:22:07 -0800 | Ver: P4D/LINUX/2023.2 (2024/01/15)\n"
       "Build date: 2024-03-05 14:22:07 UTC | Depot size: 2K"},
      // The labelled form is longer than the mapping it reads: the entry keeps the input.
      {"where", p4::compact_p4_where_for_ai,
       "p4 where a.c\n//depot/main/a.c //ws/main/a.c /home/u/my ws/main/a.c\n//depot/x //ws/x\n",
       "p4 where a.c\n//depot/main/a.c //ws/main/a.c /home/u/my ws/main/a.c\n//depot/x //ws/x\n"},
      {"depot", p4::compact_p4_depot_for_ai, "p4 depots\nDepot   depottype   description\ndepot  local  'Default'\n",
       "p4 depots\ndepot local 'Default'"},
      {"users", p4::compact_p4_users_for_ai, "p4 users\nalice <alice@example.com> (Alice A) accessed 2024/01/15\n",
       "p4 users\nalice <alice (Alice A) accessed 2024/01/15"},
      {"workspaces", p4::compact_p4_workspaces_for_ai, "p4 workspaces\nClient ws  2024/01/15   root /home/ws 'x'\n",
       "p4 workspaces\nClient ws 2024/01/15 root /home/ws 'x'"},
      {"context diff", p4::compact_p4_context_diff_for_ai,
       "p4 diff -dc\n==== //depot/a.c#3 - /ws/a.c ====\n***************\n*** 1,3 ****\n--- 1,3 ----\n! new\n",
       "p4 diff -dc\n==== //depot/a.c#3 - /ws/a.c ====\n--- 1,3 ----\n! new"},
  });
}

TEST(VcsP4Parsers, SizesAndTimestamps) {
  struct S {
    const char* value;
    std::optional<std::string> out;
  };
  // Values below 1024 stay as written, 1024 gives 1K, 1536 gives 1.5K (1536 / 1024), and 1048576
  // bytes gives 1M with the unit word dropped. A value with a suffix such as kb yields nullopt,
  // and leading zeros are not normalised.
  const S sizes[] = {{"1023", "1023"}, {"1024", "1K"}, {"1536", "1.5K"}, {"1048576 bytes", "1M"},
                     {"12kb", std::nullopt}, {"0012", "0012"}};
  for (const S& s : sizes) EXPECT_EQ(p4::compact_size_metadata_value("size", s.value), s.out) << s.value;
  // A time keeps its zone (the offset; the zone's name after it goes).
  EXPECT_EQ(p4::compact_info_timestamp("2024/03/05 14:22:07 -0800 PST"), "2024/03/05 14:22:07 -0800");
  EXPECT_EQ(p4::compact_info_timestamp("2024/03/05 14:22:07"), "2024/03/05 14:22:07");
  EXPECT_EQ(p4::compact_info_timestamp("2024/03/05 14:22:07 (Tue)"), "2024/03/05 14:22:07");
  // Surrounding spaces are trimmed, and the trailing non-ASCII bytes are kept as they are.
  EXPECT_EQ(p4::compact_info_timestamp(" 2024/03/05 14:22:0\xC3\xA9 "), "2024/03/05 14:22:0\xC3\xA9");
  // Parsers give nothing for a text of only their echoed command: the input comes back.
  EXPECT_EQ(p4::process_parser(p4::P4DirsParser{}, "p4 dirs //depot/*\n"), "p4 dirs //depot/*\n");
  // With a body line present the parser's output is used, and here that output holds only the
  // label line, without the echoed command.
  EXPECT_EQ(p4::process_parser(p4::P4LabelsParser{}, "p4 labels\nLabel x\n"), "Label x");
}

TEST(VcsP4Routing, RoutersPickTheCompactor) {
  // Kept alive for the whole test, though nothing below refers to it by name.
  P4Capabilities caps;
  // integrate output goes to the copy compactor even without " -> ".
  EXPECT_EQ(p4::compact_p4_status_for_ai("p4 integrate a b\n//depot/b.c#1 - branch/sync from //depot/a.c#1\n"),
            "p4 integrate a b\n//depot/b.c#1 - branch/sync from //depot/a.c#1");
  // "where" wins over a body that looks like info output.
  EXPECT_EQ(p4::compact_p4_other_for_ai("p4 where\nUser name: x //a //b /c\n"), "p4 where\nUser name: x //a //b /c");
  // The resolve command routes to the resolve compactor, which turns the unquoted side into a
  // prefix.
  EXPECT_EQ(p4::compact_p4_other_for_ai("p4 resolve -am\n//depot/a.c - resolved using theirs\n"),
            "p4 resolve -am\ntheirs: //depot/a.c");
  // filelog routes to the log compactor; the add action becomes A and the date is written with
  // dashes.
  EXPECT_EQ(p4::compact_p4_log_family_for_ai("p4 filelog a.c\n... #1 change 9 add 2024/01/01 by bob (text)\n"),
            "p4 filelog a.c\n#1|CH:9|A|2024-01-01|@bob");
  // Detection accepts either the -DC flag on the command line or a five-asterisk separator line in
  // the body; four asterisks are not enough.
  EXPECT_TRUE(p4::is_p4_context_diff_block("p4 diff -DC a.c\n"));
  EXPECT_TRUE(p4::is_p4_context_diff_block("x\n*****\n"));
  EXPECT_FALSE(p4::is_p4_context_diff_block("x\n****\n"));
  // The sub-command must match as a whole word: depots does not count as depot.
  EXPECT_FALSE(p4::p4_subcommand_is("p4 depots\n", "depot"));
}

// Through the plugin with the compact switch on: the back end rewrites p4 output under its command line.
TEST(VcsP4Routing, CompactRoadThroughThePlugin) {
  P4Capabilities caps;
  // Compact mode stays on until this object goes out of scope at the end of the test.
  vp::ScopedCompactMode on(true, 0);
  // Wraps the support helper so each call passes the text through the plugin and stores the chosen
  // mode in *mode.
  auto compress = [](const std::string& text, std::string* mode) { return vcs_test::compact_road(text, mode); };
  std::string mode;
  const std::string changes = "p4 changes -m 2\nChange 123 on 2024/01/15 by alice@ws 'Fix the parser '\n"
                              "Change 122 on 2024/01/14 by bob@ws *pending* 'Add tests for the lexer '\n";
  EXPECT_EQ(compress(changes, &mode), "p4 changes -m 2\nCH:123 CR:20240115 OW:@alice ST:submitted CM:Fix the parser\n"
                                      "CH:122 CR:20240114 OW:@bob ST:pending CM:Add tests for the lexer\n");
  // Change listings take the log mode; unlike direct compactor calls, this path keeps the final
  // newline.
  EXPECT_EQ(mode, "ai-compact-log");
  const std::string sync = "p4 sync\n//depot/main/a.c#3 - updating /home/ws/main/a.c\n"
                           "//depot/main/b.c#1 - added as /home/ws/main/b.c\n";
  EXPECT_EQ(compress(sync, &mode), "p4 sync\nM://depot/main/a.c\nA://depot/main/b.c\n");
  // Sync output takes the plain compact mode, and each call overwrites mode.
  EXPECT_EQ(mode, "ai-compact");
}

// Besides the rules in the comment below, blank lines go, the submitted note is dropped, and the
// diff head becomes DIFF with its revision removed.
TEST(VcsP4Lines, GenericPassAndDriver) {
  // The first "p4 " line stays; later ones are read like any line; unified file headers go; "... " goes.
  EXPECT_EQ(p4::compact_p4_generic("p4 client -o\n\np4 again\n--- a.c\n+++ b.c\n... field x\n"
                                   "==== //depot/a.c#2 - /ws/a.c ====\nChange 5 submitted.\n"),
            "p4 client -o\np4 again\nfield x\nDIFF://depot/a.c");
  // A document whose records all render blank gives the input back.
  struct Blank final : p4::VcsParser {
    // Returns a document that parses successfully but whose two records, spaces and empty text,
    // render blank.
    std::optional<p4::VcsDocument> parse(std::string_view) const override {
      return p4::VcsDocument{{p4::VcsRecord::raw("  "), p4::VcsRecord::raw("")}};
    }
  };
  // Although the parse succeeds, the blank rendering makes process_parser return the original
  // text, newline included.
  EXPECT_EQ(p4::process_parser(Blank{}, "p4 x\n"), "p4 x\n");
  // The pair pins how a repeated label is stripped: the unspaced form loses both labels and gives
  // au:bob, while the spaced form loses only the first.
  EXPECT_EQ(p4::render_p4_record(p4::VcsRecord::of(p4::RecordKind::Author, "Author:Author: bob")), "au:bob");
  EXPECT_EQ(p4::render_p4_record(p4::VcsRecord::of(p4::RecordKind::Author, "Author: Author: bob")), "au:Author: bob");
}

TEST(VcsP4Detect, LineTestsWithoutCommand) {
  // Default-constructed command words carry no echoed command, so each detector must decide from
  // the body alone.
  const p4::CommandWords none;
  struct D {
    const char* name;
    bool (*fn)(std::string_view, const p4::CommandWords&);
    const char* text;
    bool expected;
  };
  // Detection keys on the verb form: added for add is an add block but opened for add is not. The
  // capitalised Moved from and Sync Completed are accepted, a CRLF ending is tolerated, and a
  // resolve line needs a depot path, so a workspace path is rejected.
  const D cases[] = {
      {"add added", p4::is_p4_add_block, "//depot/a.c#1 - added for add\n", true},
      {"add opened", p4::is_p4_add_block, "//depot/a.c#1 - opened for add\n", false},
      {"delete", p4::is_p4_delete_block, "//depot/a.c#1 - deleted for delete\n", true},
      {"revert", p4::is_p4_revert_block, "//depot/a.c#1 - reverted\r\n", true},
      {"copy", p4::is_p4_copy_block, "//depot/a.c#1 -> //depot/b.c#1\n", true},
      {"move", p4::is_p4_move_block, "//depot/b.c#1 - Moved from //depot/a.c#1\n", true},
      {"sync words", p4::is_p4_sync_block, "//depot/a.c#1 - updated\n", true},
      {"sync note", p4::is_p4_sync_block, "Sync Completed.\n", true},
      {"files", p4::is_p4_files_block, "//depot/a.c#1 - edit change 3 (text)\n", true},
      {"filelog", p4::is_p4_filelog_block, "... #2 change 5 edit\n", true},
      {"resolve", p4::is_p4_resolve_block, "//depot/a.c - resolved using theirs\n", true},
      {"resolve skipped", p4::is_p4_resolve_block, "//depot/a.c - skipped (binary)\n", true},
      {"resolve not depot", p4::is_p4_resolve_block, "/ws/a.c - skipped (binary)\n", false},
      {"shelve", p4::is_p4_shelve_block, "Shelve change 5 created.\n", true},
  };
  for (const D& c : cases) EXPECT_EQ(c.fn(c.text, none), c.expected) << c.name;
}

// Random mixes of Perforce-shaped lines through every compactor: no entry gives an empty text for a non-blank
// input, and a line naming a conflict always survives.
TEST(VcsP4Routing, RandomInputsNeverComeBackEmpty) {
  // The pieces cover command lines, noise notes, diff and hunk lines, listing rows, a conflict
  // line, lone spaces, a bare carriage return, a single quote and escaped non-ASCII bytes, so the
  // mixes reach edge cases in many parsers.
  const std::vector<std::string> pieces = {
      "p4 sync", "Change 5 submitted.", "sync completed.", "//depot/a.c#1 - updating /ws/a.c", "... depotFile //d/x",
      "Label x", "Change 7 on 2024/01/01 by a@w 'x'", "==== //depot/a.c#1 ====", "@@ -1 +1 @@", "-- x", " ctx",
      "+y", "... #1 change 3 add 2024/01/01 by b", "*****", "*** 1,2 ****", "Affected files ...", "... //d/a.c#1 edit",
      "//depot/z.c - 1 conflict remaining", "User name: u", "\xE2\x80\xA6 headRev 3", "//a //b", "  ", "\r", "'",
      "//d/a.c#1 - moved from", "//x -> //y", "Depot depottype description", "a@b"};
  // The 25 entry points include the routers, so routing choices are exercised on the same mixes as
  // the compactors they pick.
  const Fn fns[] = {p4::compact_p4_generic, p4::compact_p4_files_for_ai, p4::compact_p4_opened_for_ai,
                    p4::compact_p4_changes_for_ai, p4::compact_p4_filelog_for_ai, p4::compact_p4_labels_for_ai,
                    p4::compact_p4_describe_for_ai, p4::compact_p4_edit_for_ai, p4::compact_p4_copy_for_ai,
                    p4::compact_p4_shelve_for_ai, p4::compact_p4_revert_for_ai, p4::compact_p4_resolve_for_ai,
                    p4::compact_p4_move_for_ai, p4::compact_p4_sync_for_ai, p4::compact_p4_fstat_for_ai,
                    p4::compact_p4_dirs_for_ai, p4::compact_p4_info_for_ai, p4::compact_p4_where_for_ai,
                    p4::compact_p4_depot_for_ai, p4::compact_p4_users_for_ai, p4::compact_p4_workspaces_for_ai,
                    p4::compact_p4_context_diff_for_ai, p4::compact_p4_log_family_for_ai,
                    p4::compact_p4_status_for_ai, p4::compact_p4_other_for_ai};
  // A fixed seed makes the generated mixes repeat from run to run, so a failure can be reproduced.
  uint32_t seed = 12345;
  // Unsigned 32-bit arithmetic wraps modulo 2^32, which is well defined; each call advances the
  // state and returns the new value.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Each mix has between 1 and 8 pieces, since the remainder runs from 0 to 7.
    const size_t n = 1 + next() % 8;
    // Shifting off the low bits before the modulo avoids the short cycles that the lowest bits of
    // such a generator have; the ending bit picks LF or CRLF for each piece.
    for (size_t i = 0; i < n; ++i) text += pieces[(next() >> 8) % pieces.size()] + ((next() & 1) ? "\n" : "\r\n");
    // A mix built only from blank pieces, such as two spaces and a bare carriage return, is exempt
    // from the non-empty check.
    const bool blank = mossglint::core::utils::trim(text).empty();
    // The flag is set only when the conflict piece was drawn, so the survival check runs just for
    // those mixes.
    const bool conflict = text.find("1 conflict remaining") != std::string::npos;
    for (Fn fn : fns) {
      const std::string out = fn(text);
      // Non-blank input must give non-blank output, which relies on compactors giving their input
      // back when they keep nothing.
      if (!blank) {
        EXPECT_FALSE(mossglint::core::utils::trim(out).empty()) << text;
      }
      // Printing the input and the output around a separator line makes a lost conflict line easy
      // to spot.
      if (conflict) {
        EXPECT_NE(out.find("1 conflict remaining"), std::string::npos) << text << "\n---\n" << out;
      }
    }
  }
}
