#include <gtest/gtest.h>

#include <string>

#include "plugins/vcs_cvs_plugin/types.h"
#include "plugins/vcs_plugin/tool_kit.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace c = mossglint::plugins::vcs_cvs_plugin;
namespace tk = mossglint::plugins::vcs_plugin::tool_kit;

namespace {

using vcs_test::Case;
using vcs_test::FixtureCapabilities;

}  // namespace

// --- Shared kit of the small back ends ---

TEST(VcsToolKit, PathTest) {
  struct PathCase {
    const char* word;
    bool path;
  };
  const PathCase cases[] = {
      {"src/main.rs", true}, {"README.md", true}, {"deps.lock", true}, {"main.c", true}, {"1.2.3", false},
      {"...", true},         {".env", false},     {".github/x", true}, {"\"a b/c\"", true}, {"a@b.c", false},
      {"f(x)", false},       {"a=b", false},      {"notes", false},    {"", false},         {".", false},
  };
  for (const PathCase& p : cases) EXPECT_EQ(tk::looks_like_vcs_path(p.word), p.path) << p.word;
  EXPECT_EQ(tk::collapse_inline_whitespace("  a \t b  "), "a b");
  EXPECT_EQ(tk::collapse_ws("a\t\tb   c"), "a b c");
}

TEST(VcsToolKit, GenericParsersAndRendering) {
  static constexpr std::string_view UNDO[] = {"fossil undo"};
  struct Parser final : tk::VcsParser {
    std::optional<tk::VcsDocument> parse(std::string_view t) const override {
      return tk::parse_generic_log_for_tool(t, UNDO);
    }
  } log;
  const std::string in =
      "FOSSIL UNDO -n\n----\n--\nAuthor: Ann\nDate:   2024-01-02\ndate:\n    fix typo\nsrc/a.c\nsrc/a.c: conflict\n";
  EXPECT_EQ(tk::process_parser(log, in, tk::ToolStyle::Plain),
            "--\nOW:@Ann\nDate: 2024-01-02\nDate: \nfix typo\nsrc/a.c\nsrc/a.c: conflict");
  EXPECT_EQ(tk::process_parser(log, in, tk::ToolStyle::Darcs).substr(0, 10), "--\nau:Ann\n");
  EXPECT_EQ(tk::process_parser(log, "fossil undo\n\n", tk::ToolStyle::Plain), "fossil undo\n\n");
  EXPECT_EQ(tk::process_parser(log, std::string(220, 'a') + "/b", tk::ToolStyle::Plain), std::string(220, 'a') + "/b");

  const Case status[] = {
      {"M src/a.c\n?? new.txt\nMM x\n12 files\nmodified:   src/b.c\nmodified:\nsrc/\nhunk ./a.c 3\n",
       "M src/a.c\n? new.txt\nM x\n12 files\nM src/b.c\nmodified:\nsrc/\nhunk ./a.c 3"},
  };
  for (const Case& c : status) {
    auto doc = tk::parse_generic_status_for_tool(c.in, {}, false);
    ASSERT_TRUE(doc);
    std::string out;
    for (const auto& r : doc->records) out += (out.empty() ? "" : "\n") + tk::render(r, tk::ToolStyle::Plain);
    EXPECT_EQ(out, c.out);
  }
  auto hunk = tk::parse_generic_status_for_tool("hunk ./a.c 3\n", {}, true);
  ASSERT_TRUE(hunk);
  EXPECT_EQ(tk::render(hunk->records[0], tk::ToolStyle::Darcs), "./a.c");
  EXPECT_FALSE(tk::parse_generic_status_for_tool("darcs whatsnew\n\n", std::array<std::string_view, 1>{"darcs whatsnew"}, true));

  tk::VcsRecord field = tk::VcsRecord::of(tk::RecordKind::Field, "M");
  field.b = "a.c";
  EXPECT_EQ(tk::render(field, tk::ToolStyle::Darcs), "M: a.c");
  EXPECT_EQ(tk::render(field, tk::ToolStyle::Plain), "ST:M a.c");
}

TEST(VcsToolKit, AnchorGuard) {
  EXPECT_EQ(tk::anchor_guard("fossil status\nx\n", "ST:M a.c"), "fossil status\nST:M a.c");
  EXPECT_EQ(tk::anchor_guard("fossil status\nx\n", "fossil status\nST:M a.c"), "fossil status\nST:M a.c");
  EXPECT_EQ(tk::anchor_guard("fossil status\nx\n", ""), "");
  EXPECT_EQ(tk::anchor_guard("  \nfossil status\n", "  \nfossil status\n"), "  \nfossil status\n");
}

// --- CVS ---

TEST(VcsCvs, Compactors) {
  FixtureCapabilities caps;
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
       "cvs tag rel_1\ncvs tag: cannot tag a.c: failed"},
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
  for (const Case& k : cases) EXPECT_EQ(c::compact_cvs_dispatch(k.in), k.out) << k.in;
  EXPECT_EQ(c::compact_cvs_dispatch("cvs status\nM a.c\n123456789012"), "cvs status\nM a.c\n123456789012");  // 29 bytes
  EXPECT_EQ(c::compact_cvs_history_lines(""), "");
}

TEST(VcsCvs, DiffKeepsBodyLinesRaw) {
  const std::string diff =
      "cvs diff -u a.c\nIndex: a.c\n===================================================================\n"
      "--- a.c 1.1\n+++ a.c\n@@ -1,2 +1,2 @@\n context line\n-old\n+new\n";
  EXPECT_EQ(c::compact_cvs_diff_for_ai(diff),
            "cvs diff -u a.c\nIndex: a.c\n+++ a.c\n@@ -1,2 +1,2 @@\n context line\n-old\n+new");
}

TEST(VcsCvs, Parsers) {
  const struct {
    const c::VcsParser& parser;
    const char* in;
    const char* out;
  } cases[] = {
      {c::CvsTagParser{}, "cvs tag -F rel_1\nT a.c\n", "ST:tag(rel_1) a.c"},
      {c::CvsTagParser{}, "cvs tag\nT a.c\n", "cvs tag\nST:tag a.c"},
      {c::CvsCommitParser{}, "Checking in a.c;\n/repo/a.c,v  <--  a.c\n", "ST:checkin a.c\n/repo/a.c,v  <--  a.c"},
      {c::CvsCommitParser{}, "Checking in a.c;\n1.5\ndone\n", "ST:1.5 a.c\ndone"},
      {c::CvsUpdateParser{}, "cvs update: Updating src\nU a.c\nC b.c\n", "U a.c\nC b.c"},
      {c::CvsEditParser{}, "cvs edit a.c\n", "ST:edit a.c"},
      {c::CvsEditParser{}, "cvs edit a.c\n`a.c' being edited by bob\n", "ST:edited(bob) a.c"},
  };
  for (const auto& k : cases) EXPECT_EQ(c::process_parser(k.parser, k.in), k.out) << k.in;
}

// Real cvs runs through the plugin's compact road: failures and conflicts survive.
TEST(VcsCvs, CompactRoadRealFixtures) {
  FixtureCapabilities caps;
  vcs_test::expect_road_keeps("vcs_cvs", {
      {"cvs_commit.txt", "a.c"},
      {"cvs_commit_failed.txt", "cvs [commit aborted]: correct above errors first!"},
      {"cvs_commit_failed.txt", "Up-to-date check failed for `a.c'"},
      {"cvs_update_conflict.txt", "C a.c"},
      {"cvs_status.txt", "Status: Unresolved Conflict"},
      {"cvs_log.txt", "Fix return"},
      {"cvs_diff.txt", "\n all:\n+z"},
      {"cvs_tag.txt", "a.c"},
  });
}
