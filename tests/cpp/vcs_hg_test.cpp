/*
 * Checks how Mercurial output is compacted, from the shared line helpers up to the whole compact
 * road. Single lines go through the vcs_kit helpers, changeset blocks go through
 * parse_hg_changeset_like_records, and each sub-command's parser goes through hg::process_parser,
 * which keeps the command line above the rendered records. render_all renders and joins records in
 * the same Hg style. Detection and sub-command reading depend on the hg capability, so tests that
 * need it first build an HgCapabilities. The compact-road tests also switch compact mode on with
 * ScopedCompactMode, because with it off the road hands back its input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugin_config_loader/command_words.h"
#include "core/plugin_config_loader/loader.h"
#include "core/utils/text.h"
#include "plugins/vcs_hg_plugin/types.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/routing.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace hg = mossglint::plugins::vcs_hg_plugin;
namespace vk = mossglint::plugins::vcs_kit;
namespace vp = mossglint::plugins::vcs_plugin;
namespace cfg = mossglint::core::plugin_config_loader;

namespace {

// A "vcs" capability that lists hg, so the echoed sub-command is read.
struct HgCapabilities : vcs_test::ConfigRoot {
  // Points ConfigRoot at the vcs_hg/config directory; while one of these exists, the detectors can
  // read the echoed hg sub-command word, as SubcommandsWithCapability shows against
  // DetectorsWithoutCapability.
  HgCapabilities() : ConfigRoot("vcs_hg/config") {}
};

// Reads a named file from the vcs_hg fixture set; the compact-road tests pass names such as
// hg_log.txt.
std::string read_fixture(const std::string& name) { return vcs_test::read_fixture("vcs_hg", name); }

// Renders each record in the Hg style and joins the results with one newline, so an empty vector
// gives an empty string and the result never ends in a newline; a DiffHeader record renders as two
// lines, so there can be more lines than records.
std::string render_all(const std::vector<vk::VcsRecord>& records) {
  std::string out;
  for (const vk::VcsRecord& r : records) {
    // The separator goes before every record but the first.
    if (!out.empty()) out += '\n';
    out += vk::render(r, vk::RecordStyle::Hg);
  }
  return out;
}

}  // namespace

// --- Shared line kit ---

TEST(VcsLineKit, PathTest) {
  struct Case {
    const char* word;
    bool path;
  };
  // The cases show that looks_like_vcs_path accepts words with a slash or a file extension,
  // including a quoted path with a space, and rejects bare names, version numbers, assignments,
  // words with '@', a leading-dot name, '.', URLs, parentheses and the empty word.
  const Case cases[] = {{"src/a.c", true},    {"a.c", true},       {"Makefile.am", true}, {"README.md", true},
                        {"README", false},    {"1.2.3", false},    {"x=1", false},        {"a@b.c", false},
                        {".gitignore", false}, {"./gitignore", true}, {".", false},         {"\"src/a b.c\"", true},
                        {"http://x/y", false}, {"notes.txt", true},  {"", false},          {"f(x).c", false}};
  // The word is streamed into the message so a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(vk::looks_like_vcs_path(c.word), c.path) << c.word;
}

TEST(VcsLineKit, StatusPathTakesAWholeCharacter) {
  struct Case {
    const char* line;
    const char* status;  // nullptr: none
    const char* path;
  };
  const Case cases[] = {
      {"M src/a.c", "M", "src/a.c"},
      {"?? notes.txt", "?", "notes.txt"},
      {"M README", nullptr, ""},
      {"! README", nullptr, ""},
      {"M a", nullptr, ""},
      // A status letter outside ASCII stays whole, never half a character.
      {"\xC3\x9C src/a.c", "\xC3\x9C", "src/a.c"},
      {"\xE2\x9C\x97 src/b.c", "\xE2\x9C\x97", "src/b.c"},
  };
  for (const Case& c : cases) {
    // The result holds the status as its first member and the path as its second.
    auto r = vk::parse_simple_status_path(c.line);
    if (!c.status) {
      EXPECT_FALSE(r) << c.line;
      continue;
    }
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->first, c.status);
    EXPECT_EQ(r->second, c.path);
  }
}

TEST(VcsLineKit, BlanksSplitsAndSummaries) {
  // Leading and trailing blanks go, and each run of spaces, tabs or newlines inside becomes one
  // space.
  EXPECT_EQ(mossglint::core::utils::collapse_white_space("  a \t b\n c  "), "a b c");
  // split_on_repeated_whitespace splits at a run of two or more blank characters, so single spaces
  // stay inside the first part. A tab followed by a space counts as such a run. A line with only
  // single spaces gives no split, and neither does a line that starts with blanks.
  auto s = vk::split_on_repeated_whitespace("feature x    5:1a2b3c");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "feature x");
  EXPECT_EQ(s->second, "5:1a2b3c");
  auto tab = vk::split_on_repeated_whitespace("a\t b");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->second, "b");
  EXPECT_FALSE(vk::split_on_repeated_whitespace("a b c"));
  EXPECT_FALSE(vk::split_on_repeated_whitespace("  leading"));

  struct Case {
    const char* line;
    const char* out;  // nullptr: none
  };
  // compact_update_summary_line drops 'file' or 'files' after each count, strips leading zeros
  // ('007' becomes '7') and a final full stop. It gives nothing for a verb outside updated,
  // merged, removed and unresolved, for an empty line, and for a count that is not a number.
  const Case cases[] = {
      {"3 files updated, 0 files merged, 1 files removed, 0 files unresolved", "3 updated, 0 merged, 1 removed, 0 unresolved"},
      {"1 file updated.", "1 updated"},
      {"007 files merged", "7 merged"},
      {"2 files added", nullptr},
      {"", nullptr},
      {"x files updated", nullptr},
  };
  for (const Case& c : cases) {
    auto r = vk::compact_update_summary_line(c.line);
    if (c.out) {
      ASSERT_TRUE(r) << c.line;
      EXPECT_EQ(*r, c.out);
    } else {
      EXPECT_FALSE(r) << c.line;
    }
  }
}

TEST(VcsLineKit, PatchAndStatLines) {
  struct Case {
    const char* raw;
    const char* out;  // nullptr: not taken
  };
  // Worked markers: '--- a/x.c' followed by a tab and a date loses everything after the tab, while
  // the same date after a space is kept. A bare '+++' and plain text are not taken.
  const Case cases[] = {
      {"index 1a2b..3c4d 100644", "index 1a2b..3c4d 100644"},
      {"--- a/x.c\t2024-01-01", "--- a/x.c"},
      {"--- a/x.c 2024-01-01", "--- a/x.c 2024-01-01"},
      {"@@ -1,2 +1,3 @@ f", "@@ -1,2 +1,3 @@ f"},
      {" context", " context"},
      {"+added", "+added"},
      {" a.c | 3 ++-", " a.c | 3 ++-"},
      {"a.c | 3 ++-", "a.c | 3 ++-"},
      {"+++", nullptr},
      {"plain text", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<vk::VcsRecord> out;
    // The raw line and its trimmed form are both passed; the ' context' and ' a.c | 3 ++-' cases
    // show the record keeps the raw leading blank, while the unindented stat line is taken too.
    bool taken = vk::parse_generic_patch_or_stat_line(c.raw, mossglint::core::utils::trim(c.raw), out);
    EXPECT_EQ(taken, c.out != nullptr) << c.raw;
    // A line that is not taken must leave out empty, so a refusing parser cannot leave half a
    // record behind.
    if (c.out) EXPECT_EQ(render_all(out), c.out);
    else EXPECT_TRUE(out.empty());
  }
}

// --- Changeset records ---

TEST(VcsHgChangesets, BlocksBecomeOneLineEach) {
  // One changeset block becomes one line. changeset turns into CH, branch into BR and summary into
  // CM. user turns into OW holding '@' and the address's local part. date turns into DT in
  // year-month-day order with its zone. tag keeps its own name.
  const std::string block =
      "changeset:   3:1a2b3c\nbranch:      stable\ntag:         tip\nuser:        Ann Dev <dev1@example.com>\n"
      "date:        Thu Jan 04 10:20:30 2024 +0100\nsummary:     Fix the parser\n";
  EXPECT_EQ(render_all(hg::parse_hg_changeset_like_records(block, {"hg log"})),
            "CH:3:1a2b3c BR:stable tag:tip OW:@dev1 DT:2024-01-04 10:20:30 +0100 CM:Fix the parser");

  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"order kept", "changeset: 1:ab\nuser: Bob\nbranch: b\n\nchangeset: 0:cd\nsummary: s\n",
       "CH:1:ab OW:Bob BR:b\nCH:0:cd CM:s"},
      {"bad date kept", "changeset: 1:ab\ndate: 2024 01 04 10:20:30 +0100\n", "CH:1:ab DT:2024 01 04 10:20:30 +0100"},
      {"files ends the block", "changeset: 1:ab\nfiles: a.c\nuser: Bob\n", "CH:1:ab\nfiles: a.c\nuser: Bob"},
      {"run together", "changeset: 1:ab summary: x changeset: 0:cd\n", "CH:1:ab summary: x\nCH:0:cd"},
      {"progress dropped", "HG INCOMING\nComparing with ../x\nchangeset: 1:ab\nsearching for changes\nuser: Bob\n",
       "CH:1:ab OW:Bob"},
      {"diff header", "diff -r 1a2b3c src/a.c\ndiff -r 1a2b3c -r 4d5e6f\n", "DIFF://src/a.c\ndiff -r 1a2b3c -r 4d5e6f"},
      {"markers", "--- a/src/a.c\tThu Jan 04\n+++ b/src/a.c Thu Jan 04\n", "--- a/src/a.c\n+++ b/src/a.c"},
      {"long path-like line", std::string(200, 'a') + "/b.c\n", std::string(200, 'a') + "/b.c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_all(hg::parse_hg_changeset_like_records(c.in, {"hg incoming"})), c.out) << c.name;
}

TEST(VcsHgChangesets, FieldOperations) {
  // Either form of address gives '@' plus its local part. Without an address the trimmed name
  // comes back. In 'x <> y@z' the empty brackets hold no address, so everything before the '@' is
  // taken.
  EXPECT_EQ(hg::extract_hg_author("Ann Dev <ann@example.com>"), "@ann");
  EXPECT_EQ(hg::extract_hg_author("ann@example.com"), "@ann");
  EXPECT_EQ(hg::extract_hg_author("  Ann Dev "), "Ann Dev");
  EXPECT_EQ(hg::extract_hg_author("x <> y@z"), "@x <> y");
  // A time keeps its zone.
  EXPECT_EQ(hg::compact_hg_date_value("Thu Jan 04 10:20:30 2024 +0100"), "2024-01-04 10:20:30 +0100");
  // The weekday is optional, the month name becomes a number, the day gets two digits, and an
  // offset after the year is kept as the zone while any words after it are dropped.
  EXPECT_EQ(hg::compact_hg_date_value("Jan 4 10:20:30 2024 -0700"), "2024-01-04 10:20:30 -0700");
  EXPECT_EQ(hg::compact_hg_date_value("Jan 4 10:20:30 2024 +0100 x"), "2024-01-04 10:20:30 +0100");
  EXPECT_EQ(hg::compact_hg_date_value("Jan 4 10:20:30 2024 soon"), "2024-01-04 10:20:30");
  EXPECT_FALSE(hg::compact_hg_date_value("Jan 4 10:20:30 2024"));
  // A lowercase month and a time without seconds make the whole value unreadable, and the caller
  // gets nothing.
  EXPECT_FALSE(hg::compact_hg_date_value("Thu jan 4 10:20:30 2024 +0100"));
  EXPECT_FALSE(hg::compact_hg_date_value("Thu Jan 4 10:20 2024 +0100"));
  // A trailing '(inactive)' becomes '~'. A line without it comes back unchanged, double blank
  // included.
  EXPECT_EQ(hg::compact_hg_branch_line("default 12:1a2b3c (inactive)"), "default 12:1a2b3c~");
  EXPECT_EQ(hg::compact_hg_branch_line("default  12:1a2b3c"), "default  12:1a2b3c");
  // Here the inline 'changeset:' followed by ':ff' is moved to a new line, while the one followed
  // by '1:xz' stays where it is.
  EXPECT_EQ(hg::enforce_hg_changeset_boundaries("x changeset: :ff y changeset: 1:xz"), "x \nchangeset: :ff y changeset: 1:xz");
}

// --- Parsers through the driver ---

TEST(VcsHgParsers, LogFamily) {
  struct Case {
    // The reference binds the temporary parser made in the braced initializer, and aggregate
    // initialization extends that temporary's life to the life of the cases array.
    const hg::VcsParser& parser;
    const char* in;
    const char* out;
  };
  // Upper-case 'HG TAG', empty input and blank-only input return unchanged, trailing newline
  // included. Pull drops 'searching for changes', and its 'no changes found' becomes 'no changes'
  // unless an 'added' summary follows, which drops it. Push moves its first 'pushing to' target
  // right under the command line and drops the second. A 'pulling from' first line stays as the
  // header and also yields 'pull:'. Rollback gives 'rollback' plus the revision. Bookmarks joins
  // the marker to its name and trims blanks.
  const Case cases[] = {
      {hg::HgTagParser{}, "HG TAG\n", "HG TAG\n"},
      {hg::HgTagParser{}, "hg tag release-1\n", "hg tag release-1"},
      {hg::HgTagParser{}, "hg tag\ntag 'release-1' added\ntag 'r2'\ntag ''\ntag 'x\n",
       "hg tag\ntag: release-1 added\ntag: r2\ntag ''\ntag 'x"},
      {hg::HgPullParser{}, "hg pull\nsearching for changes\nno changes found\n", "hg pull\nno changes"},
      {hg::HgPullParser{}, "hg pull x\nno changes found\nadded 2 changesets with 3 changes to 3 files\n",
       "hg pull x\nadded 2 changesets with 3 changes to 3 files"},
      {hg::HgPullParser{}, "pulling from ../a\nupdated to 3:ab\n", "pulling from ../a\npull: ../a\nupdated: 3:ab"},
      {hg::HgPushParser{}, "hg push\nnote\npushing to ../a\npushing to ../b\nabort: push creates new remote head\n",
       "hg push\npush: ../a\nnote\nabort: push creates new remote head"},
      {hg::HgCloneParser{}, "hg clone a b\ndestination directory: repo\ndestination directory:\ncloning from x\n"
                            "requesting all changes\nupdating to branch default\n"
                            "2 files updated, 0 files merged, 0 files removed, 0 files unresolved\n",
       "hg clone a b\ndest: repo\nbranch: default\n2 updated, 0 merged, 0 removed, 0 unresolved"},
      {hg::HgMergeParser{}, "hg merge\nmerging with changeset 4:1b2c3d4e5f60.\nmerging with ...\nAuto-merging   a.c\n"
                            "merge completed\nwarning: conflicts while merging a.c!\n",
       "hg merge\nmerge changeset 4:1b2c3d4e5f60\nmerging with ...\nAuto-merging a.c\nwarning: conflicts while merging a.c!"},
      {hg::HgPhaseParser{}, "hg phase\n5: abc123 (public)\n6:   x   y\n", "hg phase\n5: abc123 public\n6: x y"},
      {hg::HgCommitParser{}, "hg commit\ncommitting files:\nsrc/a.rs\nnote: x\ncommitted changeset 3:1f0dee641bb7\nsrc/b:c.rs\n",
       "hg commit\nsrc/a.rs\nnote: x\nCH:3:1f0dee641bb7\nsrc/b:c.rs"},
      {hg::HgShelveParser{}, "hg shelve\nshelved as default\nsrc/a.c\n", "hg shelve\nshelved: default\nsrc/a.c"},
      {hg::HgBackoutParser{}, "hg backout\nsummary: early\nchangeset: 5:abc\nsummary: fix\nbacked out changeset 5\n",
       "hg backout\nsummary: early\nCH:5:abc\nCM:fix\nbacked out"},
      {hg::HgBranchesParser{}, "hg branches\nstable      12:3a4b5c6d7e8f (inactive)\ndefault     13:aa\n",
       "hg branches\nstable 12:3a4b5c6d7e8f~\ndefault 13:aa"},
      {hg::HgRollbackParser{}, "hg rollback\nrolling back to revision 4 (undo commit)\nrollback completed\n",
       "hg rollback\nrollback revision 4 (undo commit)"},
      {hg::HgRollbackParser{}, "hg rollback\nrollback completed\n", "hg rollback\nrollback"},
      {hg::HgBookmarksParser{}, "hg bookmarks\n * feature    4:9e1f2a3b4c5d\nno bookmarks set\nlone  \n",
       "hg bookmarks\n*feature 4:9e1f2a3b4c5d\nno bookmarks\nlone"},
      {hg::HgLogParser{}, "  hg log\nchangeset: 1:ab\n", "  hg log\nCH:1:ab"},
      {hg::HgLogParser{}, "", ""},
      {hg::HgTagParser{}, "\n  \n", "\n  \n"},
  };
  // When the parser yields nothing, process_parser returns the input as given; otherwise it joins
  // the rendered records under the first line.
  for (const Case& c : cases) EXPECT_EQ(hg::process_parser(c.parser, c.in), c.out) << c.in;
}

TEST(VcsHgParsers, StatusAndOthers) {
  struct Case {
    const hg::VcsParser& parser;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {hg::HgStatusParser{}, "hg st\nHG STATUS --all\nhg st -m\nhg stat\nM src/a.c\n? notes.txt\nsrc/b.c\n",
       // The records already start with the bytes "hg st": nothing is put in front.
       "hg stat\nM src/a.c\n? notes.txt\nsrc/b.c"},
      {hg::HgUpdateParser{}, "hg update\nupdating to changeset 3.\nworking directory now at 5:abcdef\n"
                             "1 files updated, 0 files merged, 0 files removed, 0 files unresolved\n",
       "hg update\nupdate 3\nwd 5:abcdef\n1 updated, 0 merged, 0 removed, 0 unresolved"},
      {hg::HgDiffParser{}, "hg diff\ndiff -r 1a2b3c -r 4d5e6f src/lib.rs\ndiff -r 1a2b3c README\n"
                           "diff --git a/x.rs b/x.rs\n--- a/x.rs\tdate\n@@ -1 +1 @@\n-a\n+b\n",
       "hg diff\nDIFF://src/lib.rs (1a2b3c 4d5e6f)\nDIFF://x.rs\n--- a/x.rs\n@@ -1 +1 @@\n-a\n+b"},
      {hg::HgCopyParser{}, "hg copy\ncopying  a  to  b \ncopying a to\n", "hg copy\ncopy a -> b\ncopying a to"},
      {hg::HgMoveParser{}, "moving a.txt to b.txt\n", "moving a.txt to b.txt\nmove a.txt -> b.txt"},
      {hg::HgPathsParser{}, "hg paths\ndefault = \nup = ../x\n", "hg paths\ndefault =\nup=../x"},
      {hg::HgConfigParser{}, "hg config\n[ui]\nui.editor=\nui.user = Ann\n", "hg config\n[ui]\nui.editor=\nui.user=Ann"},
      {hg::HgPurgeParser{}, "hg purge\nremoved: build/out.o\nremoved:\n", "hg purge\nD build/out.o\nremoved:"},
      {hg::HgArchiveParser{}, "hg archive\narchive created:\nsize:  12   MB\nfiles: 3\n", "hg archive\narchive:\nsize:12 MB\nfiles:3"},
      {hg::HgIdentifyParser{}, "hg identify\n1a2b3c tip\n", "hg identify\n1a2b3c tip"},
      {hg::HgSummarizeParser{}, "hg summarize\nBranch:\nParent: 4:ab12   (tip)\ncommit: 2 modified,  1 added\n",
       "hg summarize\nBR:\nparent:4:ab12 (tip)\ncommit=2 modified, 1 added"},
      {hg::HgTransplantParser{}, "hg transplant\ntransplanting 2:1a2b3c4d5e6f\ntransplanted   to x\ntransplanting x\n",
       "hg transplant\ntransplant 2\ntransplanted to x\ntransplanting x"},
      {hg::HgCopyParser{}, "hg copy", "hg copy"},
      {hg::HgDiffParser{}, "hg diff", "hg diff"},
      {hg::HgVerifyParser{}, "hg verify\nchecking\nverified 5 changesets\nverified 7 changesets\n",
       "hg verify\nverified 7 changesets"},
  };
  // Header-only inputs, with no newline, come back exactly as given.
  for (const Case& c : cases) EXPECT_EQ(hg::process_parser(c.parser, c.in), c.out) << c.in;
}

// A "verified" summary never hides the integrity errors of the same run.
TEST(VcsHgParsers, VerifySummaryKeepsIntegrityErrors) {
  const std::string text =
      "hg verify\nchecking changesets\n main.c@0: broken revlog! (index data/main.c is corrupted)\n"
      " 0: empty or missing src/a.c\nverified 5 changesets\n4 integrity errors encountered!\n"
      "(first damaged changeset appears to be 0)\nabort: data/x.i@1: no match found\n";
  const std::string out = hg::process_parser(hg::HgVerifyParser{}, text);
  // Only substrings are looked for, so the parser may reshape the error lines as long as each
  // quoted piece survives, the summary included.
  for (const char* kept : {"broken revlog", "empty or missing src/a.c", "4 integrity errors encountered!",
                           "first damaged changeset", "abort: data/x.i@1", "verified 5 changesets"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
  // The progress line is the one that must go; without this check a parser that kept everything
  // would pass.
  EXPECT_EQ(out.find("checking changesets"), std::string::npos) << out;
}

// --- Detection and routing ---

TEST(VcsHgRouting, DetectorsWithoutCapability) {
  // Log blocks are recognized from the changeset lines even without the capability.
  EXPECT_TRUE(hg::is_hg_log_block("hg log\nchangeset: 1:ab\n"));
  // Without the capability, an 'hg status' echo line makes the block fail; bare status lines pass.
  // A 'diff -r' line among status lines also rejects the block.
  EXPECT_FALSE(hg::is_hg_status_block("hg status\nM a.c\n"));
  EXPECT_TRUE(hg::is_hg_status_block("M a.c\n"));
  EXPECT_FALSE(hg::is_hg_status_block("M a.c\ndiff -r 1 a.c\n"));
  // The header match is case-sensitive. A line with a standalone '@' also counts as a bookmark
  // listing.
  EXPECT_FALSE(hg::is_hg_bookmarks_like_block("HG Bookmarks\n"));
  EXPECT_TRUE(hg::is_hg_bookmarks_like_block("hg bookmarks\n   * feature 4:9e\n"));
  EXPECT_TRUE(hg::is_hg_bookmarks_like_block("x @ y\n"));
  EXPECT_FALSE(hg::is_hg_other_like_block("hg verify\n"));  // no capability: no word
  // Each of these detectors rejects empty input.
  for (auto f : {hg::is_hg_tag_like_block, hg::is_hg_merge_like_block, hg::is_hg_phase_like_block,
                 hg::is_hg_shelve_like_block, hg::is_hg_backout_like_block, hg::is_hg_rollback_like_block,
                 hg::is_hg_bookmarks_like_block, hg::is_hg_other_like_block})
    EXPECT_FALSE(f(""));
  // Empty input gives empty output rather than the input echoed back.
  EXPECT_EQ(hg::compact_hg_log_family_for_ai(""), "");
  EXPECT_EQ(hg::compact_hg_other_for_ai(""), "");
  // Heads, log and parents build the same changeset lines.
  const std::string bare = "changeset: 1:ab\nuser: Bob\n";
  EXPECT_EQ(hg::compact_hg_log_family_for_ai(bare), hg::compact_hg_log_for_ai(bare));
  // A summary naming a backed-out changeset stays a plain CM line under its CH line and is not
  // read as backout output.
  EXPECT_EQ(hg::compact_hg_log_family_for_ai("hg log\nchangeset: 2:cd\nsummary: Backed out changeset 1:ab\n"),
            "hg log\nCH:2:cd\nCM:Backed out changeset 1:ab");
}

TEST(VcsHgRouting, SubcommandsWithCapability) {
  HgCapabilities caps;
  // A global flag such as -q between hg and the sub-command is skipped.
  EXPECT_EQ(hg::hg_subcommand_from_raw("hg -q verify\n"), "verify");
  EXPECT_TRUE(hg::is_hg_other_like_block("hg verify\n"));
  EXPECT_TRUE(hg::is_hg_status_block("hg status\nM a.c\n"));
  // Sub-command matching is case-sensitive, so 'LOG' does not make a log block.
  EXPECT_FALSE(hg::is_hg_log_block("hg LOG\nx\n"));
  EXPECT_EQ(hg::compact_hg_other_for_ai("hg paths\ndefault = ../x\n"), "hg paths\ndefault=../x");
  // An unknown sub-command comes back untouched, the double blank and trailing newline included.
  EXPECT_EQ(hg::compact_hg_other_for_ai("hg frob\nx  y\n"), "hg frob\nx  y\n");
  // The comparing and searching progress lines go, and the changeset is compacted under the echoed
  // command.
  EXPECT_EQ(hg::compact_hg_log_family_for_ai("hg incoming ../x\ncomparing with ../x\nsearching for changes\n"
                                             "changeset: 3:ab\n"),
            "hg incoming ../x\nCH:3:ab");
}

// Real Mercurial output: through the back end with the family the echoed command names, and through the
// plugin's compact road whatever family it picks, every "abort:", conflict and "warning:" line survives and a
// result never grows past its input.
TEST(VcsHgCompactRoad, RealFixturesKeepEveryFailure) {
  // Both roads read the capability, so it is built before any case and lives for all of them.
  HgCapabilities caps;
  using F = vp::Family;
  struct Case {
    const char* file;
    F family;
    const char* must_contain;
  };
  // Each case names the family the back end is forced to use and one piece of text the direct
  // result must hold; the routed result is checked only for size and kept failure lines.
  const Case cases[] = {
      {"hg_log.txt", F::Log,
       "CH:2:e67d2b2c4d22 tag:tip parent:0:6c3f1fcdebd7 OW:@ann DT:2024-01-06 12:00:00 +0100 CM:Return two"},
      {"hg_log_graph.txt", F::Log, "CM:Initial import"},
      {"hg_status.txt", F::Status, "hg status\nM src/a.c\n? new.txt"},
      {"hg_status_conflict.txt", F::Status, "M main.c"},
      {"hg_diff.txt", F::Diff, "DIFF://src/a.c (e67d2b2c4d22)\n--- a/src/a.c\n+++ b/src/a.c\n@@ -1,1 +1,2 @@\n a\n+b"},
      {"hg_merge_conflict.txt", F::Log, "0 updated, 0 merged, 0 removed, 1 unresolved"},
      {"hg_resolve_list.txt", F::Status, "U main.c"},
      {"hg_resolve.txt", F::Status, "(no more unresolved files)"},
      {"hg_annotate.txt", F::Other, "3: int main(){return 3;}"},
      {"hg_clone.txt", F::Log, "branch: default\n2 updated, 0 merged, 0 removed, 0 unresolved"},
      {"hg_pull.txt", F::Log, "pull: ../clone2"},
      {"hg_pull_none.txt", F::Log, "hg pull ../clone2\npull: ../clone2\nno changes"},
      {"hg_push.txt", F::Log, "hg push ../peer\npush: ../peer"},
      {"hg_push_fail.txt", F::Log, "abort: repository /nonexistent/peer does not exist"},
      {"hg_verify_damaged.txt", F::Other, "4 integrity errors encountered!"},
  };
  // ASSERT_NE stops the test here if there is no back end, since every case calls it.
  const vp::CompactBackEnd back_end = vp::compact_back_end(vp::VcsTool::Hg);
  ASSERT_NE(back_end, nullptr);
  // Compact mode stays on while this object lives; SwitchDecidesTheRoad shows that with it off the
  // road returns its input.
  vp::ScopedCompactMode on(true, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = read_fixture(c.file);
    // The direct road passes the command words read from the fixture and the case's family; the
    // routed road lets the plugin choose the family.
    const std::string direct = back_end(text, cfg::parse_vcs_command_words_from_text(text), c.family);
    const std::string routed = vcs_test::compact_road(text);
    EXPECT_NE(direct.find(c.must_contain), std::string::npos) << direct;
    for (const std::string* out : {&direct, &routed}) {
      // Neither road may make the text longer than the fixture.
      EXPECT_LE(out->size(), text.size()) << *out;
      // Every trimmed input line that starts with 'abort:' or 'warning:', or contains 'conflict'
      // in any ASCII case, must appear unchanged in both outputs.
      mossglint::core::utils::for_each_line(text, [&](std::string_view line) {
        std::string_view t = mossglint::core::utils::trim(line);
        if (!t.starts_with("abort:") && !t.starts_with("warning:") &&
            !mossglint::core::utils::contains_ignore_ascii_case(t, "conflict"))
          return;
        EXPECT_NE(out->find(t), std::string::npos) << t << "\n---\n" << *out;
      });
    }
  }
}

TEST(VcsHgCompactRoad, SwitchDecidesTheRoad) {
  HgCapabilities caps;
  const std::string log = read_fixture("hg_log.txt");
  std::string mode;
  // With compact mode off, the road returns the log as it was and reports the mode as 'lossless'.
  EXPECT_EQ(vcs_test::compact_road(log, &mode), log);
  EXPECT_EQ(mode, "lossless");
  vp::ScopedCompactMode on(true, 0);
  // Once the mode is on, each changeset becomes one line. Here DT loses its dashes and seconds,
  // unlike the back end's field form checked in RealFixturesKeepEveryFailure, and the result keeps
  // a final newline.
  EXPECT_EQ(vcs_test::compact_road(log, &mode),
            "hg log\nCH:2:e67d2b2c4d22 tag:tip parent:0:6c3f1fcdebd7 OW:@ann DT:20240106 12:00 +0100 CM:Return two\n"
            "CH:1:633a8b2ff95b OW:@ann DT:20240105 11:00 +0100 CM:Return one\n"
            "CH:0:6c3f1fcdebd7 OW:@ann DT:20240104 10:20 +0100 CM:Initial import\n");
  EXPECT_EQ(mode, "ai-compact-log");
  // The back end names nothing for the generic families.
  const vp::CommandWords none;
  EXPECT_EQ(vp::compact_back_end(vp::VcsTool::Hg)("hg x\n", none, vp::Family::Generic), "");
  // Through the Other family, the checking line goes and the verify summary stays under the echoed
  // command.
  const std::string verify = "hg verify\nchecking files\nverified 3 changesets\n";
  EXPECT_EQ(vp::compact_back_end(vp::VcsTool::Hg)(verify, cfg::parse_vcs_command_words_from_text(verify),
                                                  vp::Family::Other),
            "hg verify\nverified 3 changesets");
}
