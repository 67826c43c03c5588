/*
 * Checks the shared kit used by the small version-control back ends, then the CVS back end. The
 * kit tests cover path guessing, whitespace collapsing, the generic log and status parsers, the
 * two record styles and the anchor guard. The CVS tests mostly pass a whole tool output to
 * compact_cvs_dispatch and compare the result with the exact expected text. In that output the
 * echoed command line comes first and picks the sub-command's compactor. Most CVS tests first
 * create a FixtureCapabilities, which stays alive for the calls after it, because
 * LogMessagesAreNeverNoise shows the same log compacting differently once a ConfigRoot without cvs
 * is in effect.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/vcs_cvs_plugin/types.h"
#include "plugins/vcs_kit/tool_kit.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace c = mossglint::plugins::vcs_cvs_plugin;
namespace vk = mossglint::plugins::vcs_kit;

namespace {

using vcs_test::Case;
using vcs_test::FixtureCapabilities;

}  // namespace

// --- Shared kit of the small back ends ---

TEST(VcsToolKit, PathTest) {
  // Pairs a word with the verdict that looks_like_vcs_path must give for it.
  struct PathCase {
    const char* word;
    bool path;
  };
  // The table pins the edges. A slash or a file extension makes a path, and so do "..." and a
  // quoted path with a space in it. A version number, a dotfile with no slash, an address-like
  // word, a call, an assignment, a bare word, the empty string and "." are not paths.
  const PathCase cases[] = {
      {"src/main.rs", true}, {"README.md", true}, {"deps.lock", true}, {"main.c", true}, {"1.2.3", false},
      {"...", true},         {".env", false},     {".github/x", true}, {"\"a b/c\"", true}, {"a@b.c", false},
      {"f(x)", false},       {"a=b", false},      {"notes", false},    {"", false},         {".", false},
  };
  // The word is streamed into the failure message so that a broken case names itself.
  for (const PathCase& p : cases) EXPECT_EQ(vk::looks_like_vcs_path(p.word), p.path) << p.word;
  // Runs of spaces and tabs become one space and both ends are trimmed, so "  a \t b  " gives "a
  // b".
  EXPECT_EQ(mossglint::core::utils::collapse_white_space("  a \t b  "), "a b");
  // The kit's own helper collapses a tab run and a space run the same way, giving "a b c".
  EXPECT_EQ(vk::collapse_ws("a\t\tb   c"), "a b c");
}

TEST(VcsToolKit, GenericParsersAndRendering) {
  // The input below opens with this command in upper case and the expected output no longer has
  // that line, so the match on the tool's command ignores case.
  static constexpr std::string_view UNDO[] = {"fossil undo"};
  // A local adapter lets process_parser drive the generic log parser bound to this one command
  // list.
  struct Parser final : vk::VcsParser {
    std::optional<vk::VcsDocument> parse(std::string_view t) const override {
      return vk::parse_generic_log_for_tool(t, UNDO);
    }
  } log;
  // The input mixes an echoed command, a "----" rule, a bare "--" line, author and date headers,
  // an empty "date:" label, an indented message, a path and a path with a conflict note.
  const std::string in =
      "FOSSIL UNDO -n\n----\n--\nAuthor: Ann\nDate:   2024-01-02\ndate:\n    fix typo\nsrc/a.c\nsrc/a.c: conflict\n";
  // In Plain style the command line and the "----" rule are dropped, while "--" stays. The author
  // becomes "OW:@" followed by the name, both date labels are rewritten as "Date: " with one space
  // even when empty, and the message loses its indent.
  EXPECT_EQ(vk::process_parser(log, in, vk::RecordStyle::Plain),
            "--\nOW:@Ann\nDate: 2024-01-02\nDate: \nfix typo\nsrc/a.c\nsrc/a.c: conflict");
  // Darcs style writes the author as "au:" instead; only the first ten characters are compared.
  EXPECT_EQ(vk::process_parser(log, in, vk::RecordStyle::Darcs).substr(0, 10), "--\nau:Ann\n");
  // A text holding only the command line and a blank line comes back unchanged.
  EXPECT_EQ(vk::process_parser(log, "fossil undo\n\n", vk::RecordStyle::Plain), "fossil undo\n\n");
  // A 222-byte path-like word (220 letters plus "/b") is returned untouched rather than shortened.
  EXPECT_EQ(vk::process_parser(log, std::string(220, 'a') + "/b", vk::RecordStyle::Plain),
            std::string(220, 'a') + "/b");

  const Case status[] = {
      {"M src/a.c\n?? new.txt\nMM x\n12 files\nmodified:   src/b.c\nmodified:\nsrc/\nhunk ./a.c 3\n",
       "M src/a.c\n? new.txt\nM x\n12 files\nM src/b.c\nmodified:\nsrc/\nhunk ./a.c 3"},
  };
  for (const Case& c : status) {
    // An empty command list is passed, so no line is treated as an echoed command.
    auto doc = vk::parse_generic_status_for_tool(c.in, {});
    ASSERT_TRUE(doc);
    std::string out;
    // Records are joined with newlines and no trailing newline, matching the expected texts.
    for (const auto& r : doc->records) out += (out.empty() ? "" : "\n") + vk::render(r, vk::RecordStyle::Plain);
    EXPECT_EQ(out, c.out);
  }
  // A Darcs hunk header keeps its line number (hunks of one file stay apart), and its lines stay as written.
  using Pair = std::pair<std::string_view, std::string_view>;
  // A header with a number stays whole, while a header without one renders as just its path. Body
  // lines keep their inner spacing, and a status line after them still parses as status.
  for (auto [in, out] : {Pair{"hunk ./a.c 3\n", "hunk ./a.c 3"}, Pair{"hunk ./a.c\n", "./a.c"},
                         Pair{"hunk ./a.c 3\n-  x = 1 \n+  x  =  2\nM b.c\n", "hunk ./a.c 3\n-  x = 1 \n+  x  =  2\nM b.c"}}) {
    // The Darcs hunk recognizer is passed as an extra record parser, which is what keeps hunk
    // headers and their body lines intact.
    auto hunk = vk::parse_generic_status_for_tool(in, {}, vk::parse_darcs_hunk_record);
    ASSERT_TRUE(hunk);
    std::string rendered;
    for (const auto& r : hunk->records)
      rendered += (rendered.empty() ? "" : "\n") + vk::render(r, vk::RecordStyle::Darcs);
    EXPECT_EQ(rendered, out);
  }
  static constexpr std::string_view WHATSNEW[] = {"darcs whatsnew"};
  // With only the matched command and a blank line there is nothing to report, so the parse yields
  // no document at all.
  EXPECT_FALSE(vk::parse_generic_status_for_tool("darcs whatsnew\n\n", WHATSNEW, vk::parse_darcs_hunk_record));

  // A Field record is built from its kind and first value; its second value is set by hand.
  vk::VcsRecord field = vk::VcsRecord::of(vk::RecordKind::Field, "M");
  field.b = "a.c";
  // Darcs style joins the two values with ": ", whereas Plain style writes "ST:" before the first
  // value and a space before the second.
  EXPECT_EQ(vk::render(field, vk::RecordStyle::Darcs), "M: a.c");
  EXPECT_EQ(vk::render(field, vk::RecordStyle::Plain), "ST:M a.c");
}

TEST(VcsToolKit, AnchorGuard) {
  // When the compacted text lacks the input's first line, that line is put back on top.
  EXPECT_EQ(vk::anchor_guard("fossil status\nx\n", "ST:M a.c"), "fossil status\nST:M a.c");
  // A text that already starts with the command line is not given a second copy.
  EXPECT_EQ(vk::anchor_guard("fossil status\nx\n", "fossil status\nST:M a.c"), "fossil status\nST:M a.c");
  // An empty result stays empty and gets no anchor.
  EXPECT_EQ(vk::anchor_guard("fossil status\nx\n", ""), "");
  // When the input's first line is blank and the result equals the input, nothing is added.
  EXPECT_EQ(vk::anchor_guard("  \nfossil status\n", "  \nfossil status\n"), "  \nfossil status\n");
}

// --- CVS ---

TEST(VcsCvs, Compactors) {
  // The capabilities must outlive every dispatch call below, because without a cvs capability the
  // log takes another path.
  FixtureCapabilities caps;
  // The output of each case has no trailing newline, and lines that only show progress ("Tagging
  // .", "Examining .", "Updating .") are dropped.
  const Case cases[] = {
      // status: rows of "=" dropped, long labels shortened
      {"cvs status a.c\n=========================\nFile: a.c  \tStatus: Up-to-date\n   Working revision:\t1.4\n"
       "   Repository revision:   1.4   /repo/a.c,v\n   Sticky Tag:\t\t(none)\n",
       "cvs status a.c\nFile: a.c Status: OK\nWR: 1.4\nRR: 1.4 /repo/a.c,v\nTag: (none)"},
      // log: separators and boilerplate dropped, the date line collapsed, no status mapping of messages
      {"cvs log a.c\nhead: 1.4\n----------------------------\nrevision 1.4\n"
       "date: 2024/01/15 10:30:00;  author: dev1;  state: Exp;  lines: +2 -1;\nA quick fix for X\n",
       "cvs log a.c\nrevision 1.4\ndate: 2024/01/15 10:30:00; author: dev1; state: Exp; lines: +2 -1;\nA quick fix for X"},
      // tag: only tagged files, and failures
      {"cvs tag rel_1\ncvs tag: Tagging .\nT a.c\nsome chatter here\n", "cvs tag rel_1\nST:T a.c"},
      {"cvs tag rel_1\ncvs tag: Tagging .\ncvs tag: cannot tag a.c: failed\nW b.c : rel_1 already exists\n",
       "cvs tag rel_1\ncvs tag: cannot tag a.c: failed\nW b.c : rel_1 already exists"},
      // commit: file, revision and message in one line; a failure without a file stays
      {"cvs commit -m x\nChecking in a.c;\n1.5\nFix\n", "cvs commit -m x\nCM:a.c@1.5 Fix"},
      {"cvs commit -m x\nChecking in a.c;\nFix\nstray message\n", "cvs commit -m x\nCM:a.c@? Fix"},
      {"cvs commit -m x\ncvs commit: Examining .\ncvs commit: Up-to-date check failed for `a.c'\n"
       "cvs [commit aborted]: correct above errors first!\n",
       "cvs commit -m x\ncvs commit: Up-to-date check failed for `a.c'\ncvs [commit aborted]: correct above errors first!"},
      {"cvs unedit a.c\nYou have no outstanding edits to a.c\n", "cvs unedit a.c\nNo edits: a.c"},
      // update filter: later cvs lines dropped, status letters mapped without error marking
      {"cvs update -d\ncvs update: warning: a.c is not pertinent\nC conflict.c\n", "cvs update -d\nST:C conflict.c"},
      {"cvs update\ncvs update: Updating .\ncvs update: conflicts found in a.c\nC a.c\n",
       "cvs update\ncvs update: conflicts found in a.c\nST:C a.c"},
      // line filter
      {"cvs annotate a.c\nM a.c\nU   dir/b.c\nMM a.c\nM\n========\n=======\nWorking file: a.c\na\t\tb   c\nmerge failed\n",
       "cvs annotate a.c\nST:M a.c\nST:U dir/b.c\nMM a.c\nM\n=======\na b c\n!merge failed"},
  };
  // The input is streamed so that a failing case shows which text broke.
  for (const Case& k : cases) EXPECT_EQ(c::compact_cvs_dispatch(k.in), k.out) << k.in;
  // Unlike the status case above, nothing is rewritten here: "M a.c" keeps its form without an
  // "ST:" prefix.
  EXPECT_EQ(c::compact_cvs_dispatch("cvs status\nM a.c\n123456789012"), "cvs status\nM a.c\n123456789012");  // 29 bytes
  // Empty history text gives empty text rather than an anchor or a placeholder.
  EXPECT_EQ(c::compact_cvs_history_lines(""), "");
}

// A refusal in cvs's own words is the run's result: every compactor keeps it, so a failed command never reads
// as clean.
TEST(VcsCvs, FailuresInCvsWordsStay) {
  // These failure cases also run under the fixture capabilities, so each sub-command's own
  // compactor sees them.
  FixtureCapabilities caps;
  const Case cases[] = {
      {"cvs log nosuch.c\ncvs log: nothing known about nosuch.c\n",
       "cvs log nosuch.c\ncvs log: nothing known about nosuch.c"},
      {"cvs status nosuch.c\ncvs status: nothing known about `nosuch.c'\n",
       "cvs status nosuch.c\ncvs status: nothing known about `nosuch.c'"},
      {"cvs update -d\ncvs update: Updating .\ncvs update: move away `src/a.c'; it is in the way\nC src/a.c\n",
       "cvs update -d\ncvs update: move away `src/a.c'; it is in the way\nST:C src/a.c"},
      {"cvs tag rel_1\ncvs tag: Tagging .\n"
       "W a.c : rel_1 already exists on version 1.2 : NOT MOVING tag to version 1.3\n",
       "cvs tag rel_1\nW a.c : rel_1 already exists on version 1.2 : NOT MOVING tag to version 1.3"},
      {"cvs remove a.c\ncvs remove: file `a.c' still in working directory\n"
       "cvs remove: 1 file exists; remove it first\n",
       "cvs remove a.c\ncvs remove: file `a.c' still in working directory\ncvs remove: 1 file exists; remove it first"},
      {"cvs commit -m x nosuch.c\ncvs commit: nothing known about `nosuch.c'\n"
       "cvs [commit aborted]: correct above errors first!\n",
       "cvs commit -m x nosuch.c\ncvs commit: nothing known about `nosuch.c'\n"
       "cvs [commit aborted]: correct above errors first!"},
  };
  // In each case the refusal line survives even where the surrounding progress lines are dropped.
  for (const Case& k : cases) EXPECT_EQ(c::compact_cvs_dispatch(k.in), k.out) << k.in;
  // The diff entry too: "I know nothing about" is the whole answer.
  EXPECT_EQ(c::compact_cvs_diff_for_ai("cvs diff nosuch.c\ncvs diff: Diffing .\n"
                                       "cvs diff: I know nothing about nosuch.c\n"),
            "cvs diff nosuch.c\ncvs diff: I know nothing about nosuch.c");
  for (const char* line : {"cvs log: nothing known about a.c", "cvs diff: I know nothing about a.c",
                           "cvs update: move away `a.c'; it is in the way", "W a.c : x already exists on version 1.1",
                           "cvs log: No CVSROOT specified!  Please use the `-d' option"})
    EXPECT_TRUE(c::is_cvs_failure(line)) << line;
  // Progress chatter is not a failure; these are the lines the compactors are free to drop.
  for (const char* line : {"cvs update: Updating .", "cvs tag: Tagging src", "cvs commit: Examining ."})
    EXPECT_FALSE(c::is_cvs_failure(line)) << line;
}

// Revision messages and file descriptions of "cvs log" are the author's words: no noise, boilerplate, status or
// command test runs on them, with the sub-command known and in the line filter without it.
TEST(VcsCvs, LogMessagesAreNeverNoise) {
  // The description and the revision messages hold words that elsewhere look like noise:
  // "updating", "done", a line starting "cvs update:", a "head:" line and a status-like "M  a.c".
  const std::string log =
      "cvs log a.c\nRCS file: /repo/a.c,v\nhead: 1.3\ndescription:\nupdating notes for the release\ndone\n"
      "----------------------------\nrevision 1.3\ndate: 2024/01/15 10:30:00;  author: dev1;  state: Exp;\n"
      "updating the docs for release\ndone\ncvs update: no longer warns\nhead: still 1.x\nM  a.c is prose\n"
      "----------------------------\nrevision 1.1\ndate: 2024/01/14 10:30:00;  author: dev1;  state: Exp;\n"
      "branches:  1.1.1;\nInitial revision\n"
      "=============================================================================\n";
  {
    // With the capability, the log compactor drops "head:", "description:" and the dash separators
    // and collapses the header spacing. The final "=" row is kept, and every message line stays
    // verbatim.
    FixtureCapabilities caps;
    EXPECT_EQ(c::compact_cvs_dispatch(log),
              "cvs log a.c\nRCS file: /repo/a.c,v\nupdating notes for the release\ndone\nrevision 1.3\n"
              "date: 2024/01/15 10:30:00; author: dev1; state: Exp;\nupdating the docs for release\ndone\n"
              "cvs update: no longer warns\nhead: still 1.x\nM  a.c is prose\nrevision 1.1\n"
              "date: 2024/01/14 10:30:00; author: dev1; state: Exp;\nbranches: 1.1.1;\nInitial revision\n"
              "=============================================================================");
  }
  // Without a capability that names cvs, the line filter reads the same log (its rules keep "-" rows).
  vcs_test::ConfigRoot none("vcs_cvs");
  // The line filter instead keeps the dash separators and drops the closing "=" row, yet still
  // leaves the message lines alone.
  EXPECT_EQ(c::compact_cvs_dispatch(log),
            "cvs log a.c\nRCS file: /repo/a.c,v\nupdating notes for the release\ndone\n----------------------------\n"
            "revision 1.3\ndate: 2024/01/15 10:30:00; author: dev1; state: Exp;\nupdating the docs for release\ndone\n"
            "cvs update: no longer warns\nhead: still 1.x\nM  a.c is prose\n----------------------------\n"
            "revision 1.1\ndate: 2024/01/14 10:30:00; author: dev1; state: Exp;\nbranches: 1.1.1;\nInitial revision");
  // CvsLogText keeps state, so whether a line is text depends on the lines fed to it before. One
  // object must therefore see the lines in order.
  c::CvsLogText text;
  // Traced in order: after a header, "done" is message text. Straight after a separator, before
  // any revision header, the same "done" is not. After "description:" it is text again.
  const std::pair<const char*, bool> lines[] = {
      {"date: 2024/01/15;  author: dev1;", false}, {"branches:  1.1.1;", false}, {"done", true},
      {"--------", false}, {"done", false}, {"description:", false}, {"done", true}, {"=========", false}};
  for (auto [line, is_text] : lines) EXPECT_EQ(text.is_text(line), is_text) << line;
}

// A commit names each file with its new revision, from CVS 1.12 output ("<--" lines, no "Checking in") and from
// 1.11 output alike.
TEST(VcsCvs, CommitRecordsCarryTheirRevision) {
  // Commit output runs under the fixture capabilities so that the commit compactor handles it.
  FixtureCapabilities caps;
  // In 1.12 output the file comes from the right side of the "<--" line and the revision from "new
  // revision:" or "initial revision:". In 1.11 output the "Checking in" path (src/a.c) is used
  // over the shorter name on the "<--" line, and "RCS file" and "done" lines are dropped.
  const Case cases[] = {
      {"cvs commit -m x\ncvs commit: Examining .\n/repo/proj/a.c,v  <--  a.c\n"
       "new revision: 1.2; previous revision: 1.1\n"
       "/repo/proj/src/n.c,v  <--  src/n.c\ninitial revision: 1.1\n",
       "cvs commit -m x\nCM:a.c@1.2\nCM:src/n.c@1.1"},
      {"cvs commit -m x\nChecking in src/a.c;\n/repo/proj/src/a.c,v  <--  a.c\n"
       "new revision: 1.6; previous revision: 1.5\n"
       "done\nRCS file: /repo/proj/n.c,v\ndone\nChecking in n.c;\n/repo/proj/n.c,v  <--  n.c\n"
       "initial revision: 1.1\ndone\n",
       "cvs commit -m x\nCM:src/a.c@1.6\nCM:n.c@1.1"},
      // A file checked in with no revision line after it is still named.
      {"cvs commit -m x\ncvs commit: Examining .\nChecking in a.c;\n", "cvs commit -m x\nCM:a.c@?"},
  };
  for (const Case& k : cases) EXPECT_EQ(c::compact_cvs_dispatch(k.in), k.out) << k.in;
  const Case parser[] = {
      {"/repo/a.c,v  <--  a.c\nnew revision: 1.2; previous revision: 1.1\n/repo/b.c,v  <--  b.c\n"
       "new revision: 1.4; previous revision: 1.3\n",
       "ST:1.2 a.c\nST:1.4 b.c"},
      {"Checking in a.c;\n/repo/a.c,v  <--  a.c\nnew revision: 1.6; previous revision: 1.5\ndone\n",
       "ST:1.6 a.c\ndone"},
  };
  for (const Case& k : parser) EXPECT_EQ(c::process_parser(c::CvsCommitParser{}, k.in), k.out) << k.in;
  // The file after "<--" may contain spaces and is taken whole.
  EXPECT_EQ(c::cvs_rcs_line_file("/repo/a b.c,v  <--  a b.c"), "a b.c");
  // A left side without the ",v" suffix is not read as an RCS line.
  EXPECT_EQ(c::cvs_rcs_line_file("a.c  <--  b.c"), std::nullopt);
  // The value after "revision: " up to the ";" is returned as written, even a non-numeric one such
  // as "delete".
  EXPECT_EQ(c::cvs_committed_revision("initial revision: 1.1"), "1.1");
  EXPECT_EQ(c::cvs_committed_revision("new revision: delete; previous revision: 1.2"), "delete");
}

TEST(VcsCvs, DiffKeepsBodyLinesRaw) {
  const std::string diff =
      "cvs diff -u a.c\nIndex: a.c\n===================================================================\n"
      "--- a.c 1.1\n+++ a.c\n@@ -1,2 +1,2 @@\n context line\n-old\n+new\n";
  // The "=" row and the "--- a.c 1.1" line are dropped, while "+++", the hunk header and every
  // body line stay byte for byte.
  EXPECT_EQ(c::compact_cvs_diff_for_ai(diff),
            "cvs diff -u a.c\nIndex: a.c\n+++ a.c\n@@ -1,2 +1,2 @@\n context line\n-old\n+new");
}

TEST(VcsCvs, Parsers) {
  // A table of parser, input and expected output lets one loop check several parsers.
  const struct {
    const c::VcsParser& parser;
    const char* in;
    const char* out;
  } cases[] = {
      {c::CvsTagParser{}, "cvs tag -F rel_1\nT a.c\n", "ST:tag(rel_1) a.c"},
      {c::CvsTagParser{}, "cvs tag\nT a.c\n", "cvs tag\nST:tag a.c"},
      // The "<--" line under "Checking in" repeats the file: it is no commit message.
      {c::CvsCommitParser{}, "Checking in a.c;\n/repo/a.c,v  <--  a.c\n", "ST:checkin a.c"},
      {c::CvsCommitParser{}, "Checking in a.c;\n1.5\ndone\n", "ST:1.5 a.c\ndone"},
      {c::CvsUpdateParser{}, "cvs update: Updating src\nU a.c\nC b.c\n", "U a.c\nC b.c"},
      {c::CvsEditParser{}, "cvs edit a.c\n", "ST:edit a.c"},
      {c::CvsEditParser{}, "cvs edit a.c\n`a.c' being edited by bob\n", "ST:edited(bob) a.c"},
  };
  for (const auto& k : cases) EXPECT_EQ(c::process_parser(k.parser, k.in), k.out) << k.in;
}

// Real cvs runs through the plugin's compact road: failures and conflicts survive.
TEST(VcsCvs, CompactRoadRealFixtures) {
  // The capabilities are needed for the plugin's compact road to pick the cvs compactors.
  FixtureCapabilities caps;
  // Each pair names a fixture file and its expected road output. Unlike the dispatch results
  // above, these texts keep a trailing newline.
  vcs_test::expect_road_gives("vcs_cvs", {
      {"cvs_commit.txt", "cvs commit -m \"Fix return\"\ncvs commit: Examining .\nST:1.2 a.c\n"},
      {"cvs_commit_1_11.txt",
       "cvs commit -m \"Fix return\"\ncvs commit: Examining .\nST:1.6 a.c\ndone\n"
       "RCS file: /home/dev/cvsroot/proj/n.c,v\ndone\nST:1.1 n.c\ndone\n"},
      {"cvs_commit_failed.txt", nullptr},
      {"cvs_commit_files.txt",
       "cvs commit -m \"Second round\"\ncvs commit: Examining .\ncvs commit: Examining src\nST:1.4 a.c\nST:1.2 b.c\n"
       "ST:1.1 n.c\n"},
      {"cvs_diff.txt",
       "cvs diff -u\nrev: 1.1.1.1\nIndex: Makefile\nRCS file: /tmp/cvs37/root/proj/Makefile,v\n"
       "retrieving revision 1.1.1.1\ndiff -u -r1.1.1.1 Makefile\n+++ Makefile\t12 Dec 2026 23:08:00 -0000\n"
       "@@ -1 +1,2 @@\n all:\n+z\n"},
      {"cvs_diff_unknown.txt", nullptr},
      {"cvs_log.txt",
       "cvs log a.c\nRCS file: /tmp/cvs37/root/proj/a.c,v\nstart: 1.1.1.1\nvendor: 1.1.1\nrevision 1.3\n"
       "date: 20261212 23:07 +0000; author: root; state: Exp; lines: +1 -0; commitid: 1006B1DD3CA484004C3;\nsecond\n"
       "revision 1.2\n"
       "date: 20261212 23:07 +0000; author: root; state: Exp; lines: +1 -1; commitid: 1006B1DD3C84755F7A7;\n"
       "Fix return\nrevision 1.1\n"
       "date: 20261212 23:07 +0000; author: root; state: Exp; commitid: 1006B1DD3C74709719C;\nbranches: 1.1.1;\n"
       "Initial revision\nrevision 1.1.1.1\n"
       "date: 20261212 23:07 +0000; author: root; state: Exp; lines: +0 -0; commitid: 1006B1DD3C74709719C;\n"
       "Initial import\n"},
      {"cvs_log_messages.txt",
       "cvs log a.c d.c\n[paths] $P1=/home/dev/cvsroot/proj\nRCS file: $P1/a.c,v\nrel_1: 1.2\nstart: 1.1.1.1\n"
       "vendor: 1.1.1\nrevision 1.5\n"
       "date: 20261213 14:18 +0000; author: root; state: Exp; lines: +1 -0; commitid: 1006B1EA94627ED5D5C;\n"
       "Quiet the checkout\ncvs update: no longer warns about a.c\nhead: still 1.x on the branch\nrevision 1.4\n"
       "date: 20261213 14:18 +0000; author: root; state: Exp; lines: +1 -0; commitid: 1006B1EA94026AF53DF;\n"
       "Second round\nrevision 1.3\n"
       "date: 20261213 14:10 +0000; author: root; state: Exp; lines: +1 -0; commitid: 1006B1EA7457DE97F50;\n"
       "updating the docs for release\ndone\nrevision 1.2\n"
       "date: 20261213 14:02 +0000; author: root; state: Exp; lines: +1 -0; commitid: 1006B1EA591627369BB;\n"
       "Change a\nrevision 1.1\n"
       "date: 20261213 14:02 +0000; author: root; state: Exp; commitid: 1006B1EA59062673798;\nbranches: 1.1.1;\n"
       "Initial revision\nrevision 1.1.1.1\n"
       "date: 20261213 14:02 +0000; author: root; state: Exp; lines: +0 -0; commitid: 1006B1EA59062673798;\nimport\n"
       "RCS file: $P1/d.c,v\nupdating notes for the release\ndone\nrevision 1.1\n"
       "date: 20261213 14:18 +0000; author: root; state: Exp; commitid: 1006B1EA94728060168;\nAdd d.c\n"},
      {"cvs_log_unknown.txt", nullptr},
      {"cvs_status.txt",
       "cvs status a.c\nFile: a.c Status: Unresolved Conflict\nWR: 1.3\nRR: 1.3 /tmp/cvs37/root/proj/a.c,v\n"
       "Commit Identifier: 1006B1DD3CA484004C3\nTag: (none)\nDate: (none)\nOpts: (none)\n"},
      {"cvs_status_unknown.txt",
       "cvs status nosuch.c\ncvs status: nothing known about `nosuch.c'\nFile: no file nosuch.c Status: Unknown\n"
       "WR: No entry for nosuch.c\nRR: No revision control file\n"},
      {"cvs_tag.txt", nullptr},
      {"cvs_tag_exists.txt",
       "cvs tag rel_1\nW a.c : rel_1 already exists on version 1.2 : NOT MOVING tag to version 1.3\n"
       "ST:tag(rel_1) src/new.c\n"},
      {"cvs_tag_unknown.txt", nullptr},
      {"cvs_update_conflict.txt",
       "cvs update\nRCS file: /tmp/cvs37/root/proj/a.c,v\nretrieving revision 1.2\nretrieving revision 1.3\n"
       "Merging differences between 1.2 and 1.3 into a.c\nrcsmerge: warning: conflicts during merge\n"
       "cvs update: conflicts found in a.c\nC a.c\n"},
      {"cvs_update_in_the_way.txt", "cvs update -d\ncvs update: move away `c.c'; it is in the way\nC c.c\n"},
  });
}
