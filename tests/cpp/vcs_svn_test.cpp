#include <gtest/gtest.h>

#include <string>

#include "core/plugin_config_loader/loader.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/types.h"
#include "plugins/vcs_svn_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace s = mossglint::plugins::vcs_svn_plugin;
namespace vp = mossglint::plugins::vcs_plugin;
namespace vk = mossglint::plugins::vcs_kit;
namespace cfg = mossglint::core::plugin_config_loader;

namespace {

std::string run(const s::VcsParser& parser, std::string_view text) { return s::process_parser(parser, text); }

using vcs_test::FixtureCapabilities;

std::string read_fixture(const std::string& name) { return vcs_test::read_fixture("vcs_svn", name); }

struct Case {
  const char* in;
  const char* out;
};

void expect_parser(const s::VcsParser& parser, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(run(parser, c.in), c.out) << c.in;
}

using vcs_test::compact_road;

}  // namespace

// --- Log ---

TEST(VcsSvnLog, EntriesBecomeOneLine) {
  const std::string log =
      "svn log -l 2\n------------------------------------------------------------------------\n"
      "r5 | alice | 2024-01-02 10:00:00 +0000 (Tue, 02 Jan 2024) | 1 line\n\nFix the thing\n"
      "------------------------------------------------------------------------\n"
      "r4 | bob | 2024-01-01 09:00:00 +0000 (Mon, 01 Jan 2024) | 2 lines\n\nAdd feature\nrefine docs\n"
      "------------------------------------------------------------------------\n";
  EXPECT_EQ(s::compact_svn_log_for_ai(log),
            "svn log -l 2\nr5 | alice | 2024-01-02 10:00 +0000 | CM:Fix the thing\n"
            "r4 | bob | 2024-01-01 09:00 +0000 | CM:Add feature refine docs");
  expect_parser(s::SvnLogParser{}, {
      {"r7 | carol\nsrc/a.c\n", "r7 | carol\nsrc/a.c"},
      // Before: every message line that starts with "r" opened a further " | CM:" part.
      {"r1 | a | 2024-01-02 10:00:00 +0000\n\nmsg\nr7 | carol\n",
       "r1 | a | 2024-01-02 10:00 +0000 | CM:msg r7 | carol"},
      {"-------- note\n----------\n", "-------- note"},
      {"----------\n\n", "----------\n\n"},
  });
}

// Before: every message line that starts with "r" added " | CM:" (200,000 such lines grew the log by
// 1.2 MB); a message is one part, whatever its lines start with, and an entry never grows its input.
TEST(VcsSvnLog, MessageLinesStartingWithRJoinTheMessage) {
  EXPECT_EQ(s::compact_svn_log_for_ai(read_fixture("svn_log_r_lines.txt")),
            "svn log -l 2\nr5 | ann | 2026-12-13 14:11 +0000 | CM:Rework the parser remove the old loop rename helpers "
            "to match refs #42\nr4 | ann | 2026-12-13 14:11 +0000 | CM:Tune parser");
  std::string log = "svn log\n" + std::string(72, '-') + "\nr9 | ann | 2024-01-02 10:00:00 +0000 | 200000 lines\n\n";
  for (int i = 0; i < 200000; ++i) log += "r\n";
  const std::string out = s::compact_svn_log_for_ai(log);
  EXPECT_LE(out.size(), log.size());
  EXPECT_TRUE(out.starts_with("svn log\nr9 | ann | 2024-01-02 10:00 +0000 | CM:r r r")) << out.substr(0, 80);
  // A result longer than the text it comes from (here the entry line put back on top, as no command was
  // echoed): the text stays.
  const std::string short_log = "r1 | a | Tue Jan 2 10:00:00 2024 +0000\n\nx\n";
  EXPECT_EQ(s::compact_svn(short_log, std::nullopt, vk::Family::Log), short_log);
}

TEST(VcsSvnLog, VerboseLogKeepsMessagesAfterThePathList) {
  // Before: the path list ran to the next separator and took every message with it.
  const std::string log =
      "------------------------------------------------------------------------\n"
      "r4 | root | 2026-12-12 22:55:49 +0000 (Sat, 12 Dec 2026) | 1 line\nChanged paths:\n   M /trunk/a.txt\n\n"
      "Resolve\n------------------------------------------------------------------------\n";
  // The changed paths stay with their revision.
  EXPECT_EQ(run(s::SvnLogParser{}, log), "r4 | root | 2026-12-12 22:55 +0000 | CM:Resolve\nM /trunk/a.txt");
}

TEST(VcsSvnLog, MessageWithBarsIsNoHeader) {
  // Before: "rework | parser | docs" opened a new entry "rework | parser | docs".
  const std::string log = "r3 | bob | 2024-01-01 09:00:00 +0000 | 1 line\n\nrework | parser | docs\n";
  EXPECT_EQ(run(s::SvnLogParser{}, log), "r3 | bob | 2024-01-01 09:00 +0000 | CM:rework | parser | docs");
}

TEST(VcsSvnLog, DatesAndSeconds) {
  const Case dates[] = {
      // A time keeps its zone; the seconds go.
      {"2024-01-02 10:00:00 -0500", "2024-01-02 10:00 -0500"},
      {"2024-01-02 10:00:00.123456 +0000", "2024-01-02 10:00 +0000"},
      {"2024-01-02T10:00:00.123456Z", "2024-01-02T10:00Z"},
      {"Tue Jan 2 10:00:00 2024 +0000", "2024-01-02 10:00:00 +0000"},
      {"Jan 2 10:00:00 2024 x", "2024-01-02 10:00:00"},
      // A time without seconds keeps its minutes (before: "Jan 2 10").
      {"Jan 2 10:00 2024 +0000", "Jan 2 10:00 2024 +0000"},
      {"2024-01-02 10:00:00 +0000 (Tue, 02 Jan 2024)", "2024-01-02 10:00 +0000"},
      {"2024-01-02 10:00:00", "2024-01-02 10:00"},
  };
  for (const Case& c : dates) EXPECT_EQ(s::compact_log_date_value(c.in), c.out) << c.in;
  const Case seconds[] = {{"10:00", "10:00"}, {"10:00:00", "10:00"}, {"x:1", "x:1"}, {"a:b:12", "a:b:12"},
                          {"", ""},           {"T10:05:59", "T10:05"}};
  for (const Case& c : seconds) EXPECT_EQ(s::strip_seconds(c.in), c.out) << c.in;
}

// --- Info ---

TEST(VcsSvnInfo, BlockFoldsIntoFewRecords) {
  const std::string info =
      "svn info\nPath: .\nWorking Copy Root Path: /home/u/wc\nURL: file:///srv/repo/trunk\nRelative URL: ^/trunk\n"
      "Repository Root: file:///srv/repo\nRepository UUID: 0f1e\nRevision: 42\nNode Kind: directory\n"
      "Schedule: normal\nLast Changed Author: alice\nLast Changed Rev: 40\n"
      "Last Changed Date: 2024-01-02 10:00:00 +0000 (Tue, 02 Jan 2024)\n";
  EXPECT_EQ(s::compact_svn_info_for_ai(info),
            "svn info\n[Path] .\n[WCRoot] /home/u/wc\nRelURL: ^/trunk | Repo: file:///srv/repo\n"
            "Rev: 42 | Kind: dir | Author: alice | LastRev: 40 | Date: 2024-01-02 10:00:00 +0000");
  expect_parser(s::SvnInfoParser{}, {
      {"URL: u\nNode Kind: file\nSchedule: NORMAL\nRevision: 1\n", "URL: u\nRev: 1"},
      {"Name: a.txt\nChecksum: 9f2c\nText Last Updated: 2024-01-02 10:00:00 +0000 (Tue, 02 Jan 2024)\n",
       "Name: a.txt | Checksum: 9f2c | Text Last Updated: 2024-01-02 10:00:00 +0000 (Tue, 02 Jan 2024)"},
      {"Lock Date: 2024/01/02 10:00:00 +0000 (Tue)\nSize: 3000000\nSize: 1.5 MB\nFile bytes: 2048 bytes\n",
       "Lock Date: 2024/01/02 10:00:00 +0000 | Size: 2.9M | Size: 1.5 MB | File bytes: 2K"},
      {"Path: a\nRevision: 1\n\nPath: b\nRevision: 2\nName: x\n", "[Path] b\nRev: 2\nName: x"},
      {"file:///srv/repo\nsvn: E155007: '/x' is not a working copy\n",
       "file:///srv/repo | svn: E155007: '/x' is not a working copy"},
      {"\n\n", "\n\n"},
  });
}

TEST(VcsSvnInfo, HumanSizes) {
  struct SizeCase {
    const char* in;
    std::optional<std::string> out;
  };
  const SizeCase cases[] = {{"1023", "1023"}, {"1024", "1K"},       {"1536", "1.5K"}, {"3030", "3.0K"},
                            {"+5", "+5"},     {"12a", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
                            {"1280", "1.2K"}, {"1048576", "1M"},    {"99999999999999999999", std::nullopt},
                            {"18446744073709551615", "16777216T"}};
  for (const SizeCase& c : cases) EXPECT_EQ(s::compact_human_size_token(c.in), c.out) << c.in;
}

// --- Diff ---

TEST(VcsSvnDiff, HeadersHunksAndStatusLines) {
  expect_parser(s::SvnDiffParser{}, {
      {"Index: src/a.c\n=====\n--- src/a.c\t(revision 4)\n+++ src/a.c\t(working copy)\n@@ -1,2 +1,3 @@\n keep\n+add\n-del\n",
       "DIFF:src/a.c\n@@ -1,2 +1,3 @@\n keep\n+add\n-del"},
      {"--- a.c\t(revision 1)\n--\n---\n", "--- a.c\n--"},
      {"M       trunk/a.c\n", "M trunk/a.c"},
      {"src/a.c | 12 ++++++------\nimg.png  |  Bin 0 -> 1234 bytes\n", "src/a.c:12\nimg.png | Bin 0 -> 1234 bytes"},
      {"3 files changed, 10 insertions(+), 2 deletions(-)\n1 file changed, 1 insertion(+)\n2 files changed\n",
       "3 files changed +10 -2\n1 file changed +1 -0\n2 files changed +0 -0"},
      {"x\n 3 files changed, 1 insertion(+)\n", "x\n 3 files changed, 1 insertion(+)"},
      {"Property changes on: a.c\nAdded: svn:eol-style\n   + native\n", "Property changes on: a.c\nAdded: svn:eol-style\n   + native"},
      {"====\n-----\n", "====\n-----\n"},
  });
}

TEST(VcsSvnDiff, HunkBodyLinesStayBodyLines) {
  // Before: " A new feature" became the status record "A new feature" and a removed "---" line was dropped.
  const std::string diff =
      "Index: NEWS\n===\n--- NEWS\t(revision 1)\n+++ NEWS\t(working copy)\n@@ -1,3 +1,3 @@\n A new feature\n----\n"
      "+====\n\\ No newline at end of file\n+x\nIndex: b.c\n--- b.c\t(revision 1)\n+++ b.c\t(working copy)\n";
  EXPECT_EQ(run(s::SvnDiffParser{}, diff),
            "DIFF:NEWS\n@@ -1,3 +1,3 @@\n A new feature\n----\n+====\n\\ No newline at end of file\n+x\nDIFF:b.c");
  // A blank line closes the hunk: the log separator after it is no removed line.
  EXPECT_EQ(run(s::SvnDiffParser{}, "@@ -1 +1 @@\n-a\n\n----------\n"), "@@ -1 +1 @@\n-a");
}

TEST(VcsSvnDiff, StatusTokens) {
  struct StatusCase {
    const char* in;
    const char* code;
    const char* path;
  };
  const StatusCase cases[] = {{"AM  a.c", "A", "a.c"},           {"R100 old.c new.c", "R", "old.c new.c"},
                              {"C75 x", "C", "x"},              {"README x", nullptr, nullptr},
                              {"1A x", nullptr, nullptr},       {"M", nullptr, nullptr},
                              {" M x", nullptr, nullptr},       {"X x", nullptr, nullptr},
                              {"?\xc2\xa0x", "?", "x"}};
  for (const StatusCase& c : cases) {
    auto r = s::parse_simple_status_path(c.in);
    ASSERT_EQ(r.has_value(), c.code != nullptr) << c.in;
    if (r) {
      EXPECT_EQ(*r, std::make_pair(std::string(c.code), std::string(c.path))) << c.in;
    }
  }
}

// --- Blame ---

// --- List and properties ---

TEST(VcsSvnList, EntriesAndSizes) {
  expect_parser(s::SvnListParser{}, {
      {"SVN LIST ^/trunk\ntrunk/\nREADME.txt\n", "trunk/\nREADME.txt"},
      {"16 sally 28361 Jan 16 23:18 README.txt\n27 sally Jan 18 15:27 INSTALL/\n",
       "README.txt\n27 sally Jan 18 15:27 INSTALL/"},
      {"2024-01-15 12:34 alice 2048 big.iso\n2024-01-15 alice 2048 big.iso\n2024-1-15 alice 2048 big.iso\n",
       "2024-01-15 12:34 alice 2K big.iso\n2024-01-15 alice 2K big.iso\nbig.iso"},
      {"-   12:34    alice\n", "- 12:34 alice"},
      {"total things here\n", "total things here"},
  });
}

TEST(VcsSvnProps, BlocksAndConfirmations) {
  expect_parser(s::SvnPropParser{}, {
      {"Properties on 'a.c':\n  svn:eol-style\n    native\nProperties on 'b.c':\n  owner: alice\n",
       "PROPS:a.c | svn:eol-style=native\nPROPS:b.c | owner=alice"},
      {"property 'svn:ignore' set on 'dir'\n", "[set svn:ignore] dir"},
      {"Properties on 'http://x/y':\n  k: v\nProperties on 'a.c':\n  m: n\n", "PROPS:a.c | k=v; m=n"},
      {"svn proplist -v a.c\nProperties on 'a.c':\n", "svn proplist -v a.c\nProperties on 'a.c':\n"},
      {"  orphan\nignored-value\n", "ignored-value"},
  });
}

TEST(VcsSvnProps, NamesAsWrittenValuesByIndentation) {
  // A name is the line at the block's name indentation, ":" and all (before: "svn:eol-style" became
  // "svn=eol-style"); the deeper lines after it are its value; "name: value" splits at a ":" before a blank.
  expect_parser(s::SvnPropParser{}, {
      {"Properties on 'src/main.c':\n  owner\n    alice\n  x: y\n", "PROPS:src/main.c | owner=alice; x=y"},
      // proplist without -v: names only, each its own property (before: "svn=eol-style svn:keywords").
      {"Properties on 'a.c':\n  svn:eol-style\n  svn:keywords\n  my:ns:prop\n",
       "PROPS:a.c | svn:eol-style; svn:keywords; my:ns:prop"},
      // A value of several lines, a value holding ": ", an old "name : value" line, a name ending in ":".
      {"Properties on '.':\n  svn:ignore\n    *.o\n    build\n    \n  note\n    a: b\n"
       "  svn:mime-type : text/plain\n  k:\n",
       "PROPS:. | svn:ignore=*.o build; note=a: b; svn:mime-type=text/plain; k="},
  });
}

// --- Working-copy commands ---

TEST(VcsSvnWorkingCopy, ParsersByCommand) {
  expect_parser(s::SvnLockParser{}, {{"'a.c' locked by user 'alice'.\n", "[lock(alice)] a.c"},
                                     {"'a.c' locked by user 'alice'\n", "[lock] a.c"},
                                     {"svn lock a.c\nSVN LOCK\n", "svn lock a.c"}});
  expect_parser(s::SvnUnlockParser{}, {{"'a.c' unlocked.\n", "[unlock] a.c"}});
  // Not "R", Subversion's letter for a replaced item.
  expect_parser(s::SvnRevertParser{},
                {{"Reverted 'src/a.c'\nReverted 'Makefile'\n", "[reverted] src/a.c\nReverted 'Makefile'"}});
  expect_parser(s::SvnResolveParser{}, {{"Resolved conflicted state of 'src/a.c'\n", "[resolved] src/a.c"}});
  expect_parser(s::SvnCleanupParser{},
                {{"Cleanup completed.\nbreaking   lock  x\ncleanup completed.\n", "ST:[CLEANED]\nbreaking lock x"}});
  expect_parser(s::SvnExportParser{}, {{"A    out/a.c\nExported revision 42.\nExport complete.\nExporting 'src/a.c'\n",
                                        "A out/a.c\nr42\nST:[EXPORTED]\nsrc/a.c"}});
  expect_parser(s::SvnStatusParser{},
                {{"M       src/a.c\nAM  src/b.c\nX       ext\nStatus against revision:     45\n"
                  "Transmitting file data ...\nChecked out revision 5.\nC:\\src\\a.c\n",
                  "M src/a.c\nA src/b.c\nX       ext\nStatus against revision:     45\nC:\\src\\a.c"}});
  EXPECT_EQ(s::parse_svn_revision_line("At revision r7.", "At revision "), "r7");
  EXPECT_EQ(s::parse_svn_path_after_prefix("Updating '.':", "Updating "), ".");
}

// Before: "svn: E195013: 'a.c' is not locked" came out as "[unlock] a.c", and a lock refused with W160035 as
// "[lock] ...": a failure that read as the thing it failed to do. A warning or error is kept as its own line.
TEST(VcsSvnWorkingCopy, WarningsAndErrorsNeverBecomeRecords) {
  expect_parser(s::SvnUnlockParser{},
                {{"svn: E195013: 'src/parser.c' is not locked in this working copy\n",
                  "svn: E195013: 'src/parser.c' is not locked in this working copy"},
                 {"'a.c' unlocked.\nsvn: warning: W160040: No lock on path '/trunk/b.c'\n",
                  "[unlock] a.c\nsvn: warning: W160040: No lock on path '/trunk/b.c'"}});
  expect_parser(s::SvnLockParser{},
                {{"svn: warning: W160035: Path '/trunk/src/parser.c' is already locked by user 'bob' in filesystem 'f'\n"
                  "svn: E200009: One or more locks could not be obtained\n",
                  "svn: warning: W160035: Path '/trunk/src/parser.c' is already locked by user 'bob' in filesystem 'f'\n"
                  "svn: E200009: One or more locks could not be obtained"},
                 // A file name is no failure.
                 {"'src/failed.c' locked by user 'ann'.\n", "[lock(ann)] src/failed.c"}});
  expect_parser(s::SvnUpdateParser{}, {{"U    src/error_log.c\nsvn: E155037: Previous operation has not finished\n",
                                        "U src/error_log.c\nsvn: E155037: Previous operation has not finished"}});
  expect_parser(s::SvnRevertParser{}, {{"Reverted 'a/b.c'\nsvn: E155010: The node '/w/x.c' was not found.\n",
                                        "[reverted] a/b.c\nsvn: E155010: The node '/w/x.c' was not found."}});
  expect_parser(s::SvnResolveParser{}, {{"svn: E155015: Resolved: 'a/b.c' failed\n", "svn: E155015: Resolved: 'a/b.c' failed"}});
  // A status list keeps a commit failure that came in on the progress line it would drop.
  expect_parser(s::SvnStatusParser{}, {{"M       a/b.c\nTransmitting file data .svn: E155011: Commit failed (details follow):\n",
                                        "M a/b.c\nTransmitting file data .svn: E155011: Commit failed (details follow):"}});

  // The real refusals, through the plugin's compact road: every line comes out as svn wrote it, and no record
  // names the file as locked or unlocked.
  FixtureCapabilities caps;
  vp::ScopedCompactMode on(true, 0);
  for (const char* file : {"svn_lock_already.txt", "svn_lock_mixed.txt", "svn_unlock_not_locked.txt"}) {
    SCOPED_TRACE(file);
    const std::string text = read_fixture(file);
    const std::string out = compact_road(text);
    EXPECT_EQ(out.find("] /"), std::string::npos) << out;
    mossglint::core::utils::for_each_line(text, [&](std::string_view line) {
      if (line.starts_with("svn:")) EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
    });
  }
  EXPECT_NE(compact_road(read_fixture("svn_lock_mixed.txt")).find("[lock(ann)] README.txt"), std::string::npos);
  EXPECT_EQ(compact_road(read_fixture("svn_lock_ok.txt")), "svn lock README.txt\n[lock(ann)] README.txt\n");
  EXPECT_EQ(compact_road(read_fixture("svn_unlock_ok.txt")), "svn unlock README.txt\n[unlock] README.txt\n");
}

// Before: "Transmitting file data .svn: E195022: Commit failed (details follow):" was emptied and dropped,
// and a hook's message after the failure was lost: the commit read as sent.
TEST(VcsSvnCommit, FailuresAndWhatFollowsThemStay) {
  EXPECT_EQ(s::rewrite_svn_commit_lines(
                "Sending        a.c\nTransmitting file data .svn: E195022: Commit failed (details follow):\n"
                "svn: E160039: User 'ann' does not own lock on path '/trunk/a.c'\n"),
            "M a.c\nTransmitting file data .svn: E195022: Commit failed (details follow):\n"
            "svn: E160039: User 'ann' does not own lock on path '/trunk/a.c'");
  EXPECT_EQ(s::rewrite_svn_commit_lines(
                "Sending        a.c\nTransmitting file data .done\nCommitting transaction...\n"
                "svn: E165001: Commit blocked by pre-commit hook (exit code 1) with output:\nName a ticket\n"
                "Adding  later.c\n"),
            "M a.c\nsvn: E165001: Commit blocked by pre-commit hook (exit code 1) with output:\nName a ticket\n"
            "Adding  later.c");
  // A file name is no failure.
  EXPECT_EQ(s::rewrite_svn_commit_lines(
                "Sending        src/error.c\nAdding         failed/x.c\nTransmitting file data ..done\n"
                "Committed revision 3.\n"),
            "M src/error.c\nA failed/x.c\nr3");
  FixtureCapabilities caps;
  vp::ScopedCompactMode on(true, 0);
  for (const char* file : {"svn_commit_locked.txt", "svn_commit_hook.txt", "svn_commit_out_of_date.txt"}) {
    SCOPED_TRACE(file);
    const std::string text = read_fixture(file);
    const std::string out = compact_road(text);
    EXPECT_LE(out.size(), text.size());
    bool failed = false;
    mossglint::core::utils::for_each_line(text, [&](std::string_view line) {
      failed = failed || line.find("svn: E") != std::string_view::npos;
      if (!failed) return;
      // Path tokens may stand for directories: compare the words that are not paths.
      for (std::string_view w : mossglint::core::utils::split_white_space(line))
        if (w.find('/') == std::string_view::npos) EXPECT_NE(out.find(w), std::string::npos) << w << "\n---\n" << out;
    });
    EXPECT_NE(out.find("Commit failed (details follow):"), std::string::npos) << out;
  }
}

// --- Update, switch, relocate, merge ---

TEST(VcsSvnUpdate, LettersRevisionsAndCounts) {
  expect_parser(s::SvnUpdateParser{}, {
      {"Updating '.':\nUpdating 'trunk/src':\nU    src/a.c\nA    docs\nU    a.c\n",
       "Updating 'trunk/src':\nU src/a.c\nA docs\nU a.c"},
      {"Updated to revision 45.\nAt revision 45.\nUpdated 3 files.\nSummary of conflicts:\n  Text conflicts: 1\n",
       "r45\nr45\n3 files\nSummary of conflicts:\nText conflicts: 1"},
      // Each letter keeps its column (the item's, then its properties') and stays as svn wrote it: "U" updated,
      // "G" merged with local changes.
      {"UU   src/a.c\nG    src/b.c\n U   .\n   C src/c.c\n", "UU src/a.c\nG src/b.c\n.U .\n...C src/c.c"},
  });
}

TEST(VcsSvnUpdate, ConflictLetterStaysAConflict) {
  // Before: "C" became "!", Subversion's mark for a missing file.
  EXPECT_EQ(run(s::SvnUpdateParser{}, "C    src/a.c\n"), "C src/a.c");
}

TEST(VcsSvnUpdate, ProseIsNoStatusLine) {
  // Before: the first letter alone made "M pdated to revision 12" and "A dd docs/x".
  expect_parser(s::SvnUpdateParser{}, {
      {"Updated to revision 12\n", "r12"},
      {"Add docs/x\n", "Add docs/x"},
      {"Deleted 2 src/x\n", "Deleted 2 src/x"},
  });
}

TEST(VcsSvnSwitchRelocateMerge, TargetsAndProgress) {
  expect_parser(s::SvnSwitchParser{}, {
      {"svn switch ^/branches/b1\nA    src/new.c\nU    src/a.c\nUpdated to revision 9.\n"
       "Switched to new URL: ^/branches/b1\nSwitched to new URL: ^/branches/b2\n",
       "A src/new.c\nU src/a.c\nr9\nswitched\nswitch-url: ^/branches/b2"},
      {"Switched to new URL: ^/branches/b1\n", "switch-url: ^/branches/b1"},
  });
  expect_parser(s::SvnRelocateParser{}, {
      {"svn relocate ^/new\nRelocated '^/old' to new URL ^/new\n", "relocated: ^/old"},
      {"svn relocate ^/other\nRelocated '^/old' to new URL ^/new\n", "relocate: ^/old -> ^/new"},
  });
  expect_parser(s::SvnMergeParser{}, {
      {"Merging r5 through r7 into '.':\n--- Merging r5 through r7 into '.':\n-- merged: 'src/a.c'\n"
       "-- non-conflicting: src/b.c\nU    src/a.c\nU    a.c\n",
       "merge r5..r7 into '.':\n--- Merging r5 through r7 into '.':\n[merge] src/a.c\n[ok] src/b.c\nU    src/a.c\nU a.c"},
      {"Merging differences between repository URLs\nMerging differences between repository URLs into '.':\n",
       "repo-merge\nMerging differences between repository URLs into '.':"},
  });
}

// --- Router ---

TEST(VcsSvnRouter, DetectorsAndSubcommands) {
  // Both a blame and a list block: blame comes first and stays for the line pass, whatever its length
  // (before: 21 lines and more became counts per revision and author).
  std::string blame = "svn blame x\n";
  for (int i = 0; i < 25; ++i) blame += "  1 alice line/\n";
  EXPECT_EQ(s::compact_svn_other_for_ai(blame), blame);
  const Case cases[] = {
      {"svn ls\ntrunk/\nb.txt\n", "svn ls\ntrunk/\nb.txt"},
      {"svn pl\nProperties on 'a.c':\n  k: v\n", "svn pl\nPROPS:a.c | k=v"},
      {"svn info x\nPath: a/b\n", "svn info x\n[Path] a/b"},
      // Longer than what it was given (before: "svn x\n[Path] a/b\nsvn x"): the input stays.
      {"svn x\nPath: a/b\n", "svn x\nPath: a/b\n"},
      {"plain words\nhere\n", "plain words\nhere\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(s::compact_svn_other_for_ai(c.in), c.out) << c.in;

  // Sub-commands are read only through the capability.
  FixtureCapabilities caps;
  auto words = [](std::string_view t) { return cfg::parse_vcs_command_words_from_line(t); };
  EXPECT_EQ(s::compact_svn("svn lock a.c\n'a.c' locked by user 'u'.\n", words("svn lock a.c"), vk::Family::Status),
            "svn lock a.c\n[lock(u)] a.c");
  EXPECT_EQ(
      s::compact_svn("svn commit\nSending        a.c\nCommitted revision 3.\n", words("svn commit"), vk::Family::Log),
      "svn commit\nM a.c\nr3");
  EXPECT_EQ(s::compact_svn("svn info\nPath: .\n", words("svn info"), vk::Family::Other), "svn info\n[Path] .");
  EXPECT_EQ(s::compact_svn("x\n", words("svn status"), vk::Family::Generic), "");
}

// Real outputs of svn through the plugin's compact road: every conflict and error line survives.
TEST(VcsSvnCompactRoad, RealFixturesKeepEveryFailure) {
  FixtureCapabilities caps;
  struct FixtureCase {
    const char* file;
    const char* must_contain;
  };
  const FixtureCase cases[] = {
      {"svn_add.txt", "src/main.c"},
      {"svn_commit.txt", "r2"},
      {"svn_commit_out_of_date.txt", "svn: E160028"},
      {"svn_update_conflict.txt", "C a.txt"},
      {"svn_status_conflict.txt", "C a.txt"},
      {"svn_resolve.txt", "marked as resolved"},
      {"svn_blame.txt", "TWO-mine"},
      {"svn_log_v.txt", "CM:Add files"},
      {"svn_log_diff.txt", "DIFF:a.txt"},
      {"svn_info.txt", "Rev: 4 | Kind: dir"},
      {"svn_info_error.txt", "svn: E200009"},
      {"svn_proplist.txt", "PROPS:a.txt | svn:eol-style=native\nPROPS:src/main.c | owner=alice"},
      {"svn_log_diff.txt", "Resolve\nDIFF:a.txt"},
      {"svn_switch.txt", "r9"},
      {"svn_merge.txt", "C a.txt"},
  };
  vp::ScopedCompactMode on(true, 0);
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = read_fixture(c.file);
    const std::string out = compact_road(text);
    EXPECT_NE(out.find(c.must_contain), std::string::npos) << out;
    EXPECT_LE(out.size(), text.size()) << out;
    EXPECT_EQ(out.find("\n-----"), std::string::npos) << out;
    mossglint::core::utils::for_each_line(text, [&](std::string_view line) {
      std::string_view t = mossglint::core::utils::trim(line);
      if (t.find("onflict") == std::string_view::npos && !t.starts_with("svn: E")) return;
      EXPECT_NE(out.find(mossglint::core::utils::collapse_white_space(t)), std::string::npos) << t << "\n---\n" << out;
    });
  }
}

// Real svn runs read as one block: every status letter keeps its column (" M" a property change, "     K" a
// lock token, " U" an updated property), a revert is no replaced item, and annotated text stays as written.
TEST(VcsSvnCompactRoad, RecordsKeepColumnsAndSense) {
  FixtureCapabilities caps;
  vcs_test::expect_road_gives("vcs_svn", {
      {"svn_status_props.txt", "svn status\n.M .\n.M README.md\n? notes.txt\n.....K src/main.c\n"},
      {"svn_status_columns.txt", "svn status\n.M .\nMM README.md\nM docs/release notes.txt\n? notes.txt\n"
                                 ".....K src/main.c\n"},
      {"svn_update_props.txt", "svn update --accept postpone\nC README.md\nU docs/release notes.txt\n.U .\nr4\n"
                               "Summary of conflicts:\nText conflicts: 1\n"},
      {"svn_blame_indented.txt",
       "svn blame src/main.c\n2 alice #include <stdio.h>\n2 alice \n2 alice static int verbose = 0;\n2 alice \n"
       "2 alice int main(void) {\n3 bob     int count = 3;\n2 alice     if (verbose) {\n"
       "2 alice         printf(\"count=%d\\n\", count);\n2 alice     }\n2 alice     return 0;\n2 alice }\n"},
      {"svn_log_zone.txt", "svn log -l 2\nr4 | bob | 20261213 21:34 +0000 | CM:Trunk usage\n"
                           "r3 | bob | 20261213 21:34 +0000 | CM:Count three\n"},
  });
  vcs_test::expect_road_keeps("vcs_svn", {
      {"svn_revert.txt", "svn revert README.md 'docs/release notes.txt'\n[reverted] README.md\n"
                         "[reverted] docs/release notes.txt\n"},
  });
}

TEST(VcsSvnHelpers, PathTest) {
  struct Case {
    const char* token;
    bool path;
  };
  const Case cases[] = {{"\"trunk/src/a.c\"", true}, {"deps.lock", true}, {"README", false},
                        {".svnignore", true},         {"example.com", true}, {".COM", false},
                        {"a b.c", false},             {"u@host/x", false},   {"https://x/y", false},
                        {"f(x)/y", false},            {"", false}};
  for (const Case& c : cases) EXPECT_EQ(s::looks_like_vcs_path(c.token), c.path) << c.token;
}

TEST(VcsSvnHelpers, AnchorGuardPutsTheCommandLineInFront) {
  auto same = [](std::string_view s) { return std::string(s); };
  auto fixed = [](std::string_view) { return std::string("M a.c"); };
  EXPECT_EQ(s::anchor_guard("  svn commit -m x\nSending a.c\n", "", fixed), "svn commit -m x\nM a.c");
  EXPECT_EQ(s::anchor_guard("svn ls\na\n", "svn ls\na\n", same), "svn ls\na\n");
  EXPECT_EQ(s::anchor_guard("\n  svn ls\na", "\n  svn ls\na", same), "svn ls\nsvn ls\na");
}

// A commit that svn refused keeps its error and conflict lines, so it never reads as done.
TEST(VcsSvnHelpers, CommitRewriterKeepsFailures) {
  EXPECT_EQ(s::anchor_guard("svn commit -m fix\n",
                             "svn commit -m fix\nSending        src/a.c\nAdding         src/b.c\n"
                             "Transmitting file data ..done\nCommitting transaction...\nCommitted revision 42.\n",
                             s::rewrite_svn_commit_lines),
            "svn commit -m fix\nM src/a.c\nA src/b.c\nr42");
  EXPECT_EQ(s::rewrite_svn_commit_lines(
                "svn commit -m x\nSending        a.c\nsvn: E155011: Commit failed (details follow):\n"
                "svn: E155011: File '/w/a.c' is out of date\nsvn: warning: W1: x\n"
                "svn: E155015: Aborting commit: '/w/b.c' remains in conflict\n"),
            "M a.c\nsvn: E155011: Commit failed (details follow):\nsvn: E155011: File '/w/a.c' is out of date\n"
            "svn: warning: W1: x\nsvn: E155015: Aborting commit: '/w/b.c' remains in conflict");
  const std::string nothing = "svn commit\nTransmitting file data .\n";
  EXPECT_EQ(s::rewrite_svn_commit_lines(nothing), nothing);
}
