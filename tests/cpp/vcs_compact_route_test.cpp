#include <gtest/gtest.h>

#include <functional>
#include <memory_resource>
#include <optional>
#include <random>
#include <string>

#include "plugins/vcs_bzr_plugin/types.h"
#include "plugins/vcs_cvs_plugin/types.h"
#include "plugins/vcs_darcs_plugin/types.h"
#include "plugins/vcs_fossil_plugin/types.h"
#include "plugins/vcs_git_plugin/types.h"
#include "plugins/vcs_hg_plugin/types.h"
#include "plugins/vcs_p4_plugin/types.h"
#include "plugins/vcs_plugin/compact_dispatch.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/compact_route.h"
#include "plugins/vcs_plugin/routing.h"
#include "plugins/vcs_plugin/size_mentions.h"
#include "plugins/vcs_svn_plugin/types.h"
#include "core/plugin_config_loader/loader.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace vp = mossglint::plugins::vcs_plugin;
namespace g = mossglint::plugins::vcs_git_plugin;
namespace s = mossglint::plugins::vcs_svn_plugin;
namespace hg = mossglint::plugins::vcs_hg_plugin;
namespace p4 = mossglint::plugins::vcs_p4_plugin;
namespace cvs = mossglint::plugins::vcs_cvs_plugin;
namespace bzr = mossglint::plugins::vcs_bzr_plugin;
namespace fos = mossglint::plugins::vcs_fossil_plugin;
namespace dar = mossglint::plugins::vcs_darcs_plugin;

using vp::VcsTool;

namespace {

using Handler = std::function<std::string(std::string_view)>;
using Dispatcher = std::string (*)(std::optional<VcsTool>, std::string_view, const vp::CommandWords&);

// A parser value handed to its module's process_parser.
template <auto Run, typename P>
Handler parser() {
  return [](std::string_view t) { return Run(P{}, t); };
}

vp::CommandWords cmd(const char* tool, std::initializer_list<std::string> words) {
  return vp::CommandWords{{tool, std::vector<std::string>(words)}};
}

std::string copy(std::string_view t) { return std::string(t); }

constexpr Dispatcher STATUS = &vp::compact_status_for_tool;
constexpr Dispatcher DIFF = &vp::compact_diff_for_tool;
constexpr Dispatcher LOG = &vp::compact_log_for_tool;
constexpr Dispatcher OTHER = &vp::compact_other_for_tool;

}  // namespace

// Each row: the dispatcher's result is the named handler's; where a sub-command chose the handler, it differs
// from what the tool's last row gives, so the row is really told apart.
TEST(VcsCompactDispatch, RoutingTables) {
  struct Case {
    const char* name;
    Dispatcher dispatch;
    std::optional<VcsTool> tool;
    vp::CommandWords words;
    std::string text;
    Handler handler;
    Handler last_row;  // null: nothing to tell apart
  };
  // Lines the log parser keeps as written and the sub-command's parser rewrites, so the two differ.
  const std::string stash =
      "git stash list --stat\nstash@{0}: WIP on main: 0123456 fix\n src/a.c | 2 ++\n 1 file changed, 2 insertions(+)\n";
  const std::string rebase = "git rebase main\nSuccessfully rebased and updated refs/heads/dev.\n";
  const std::string checkout =
      "git checkout dev\nSwitched to branch 'dev'\nYour branch is up to date with 'origin/dev'.\n";
  const std::string clean = "git clean -f\nRemoving build/out.o\nRemoving tmp.txt\n";
  const std::string blame = vcs_test::read_fixture("vcs_git", "git_blame_w.txt");
  const std::string merge = "git merge feature\nUpdating 1a2b3c4..5d6e7f8\nFast-forward\n src/a.c | 2 +-\n"
                            " 1 file changed, 1 insertion(+), 1 deletion(-)\n";
  const std::string svn_status = "svn status\nM       src/a.c\n?       src/b.c\n";
  const std::string svn_lock = "svn lock a.c\n'a.c' locked by user 'u'.\n";
  const std::string svn_commit = "svn commit\nSending        a.c\nTransmitting file data .done\nCommitted revision 3.\n";
  const std::string svn_info = vcs_test::read_fixture("vcs_svn", "svn_info.txt");
  const std::string hg_verify = "hg verify\nchecking files\nverified 3 changesets\n";
  const std::string hg_pull = vcs_test::read_fixture("vcs_hg", "hg_pull.txt");
  const std::string hg_log = "hg log\nchangeset:   1:abcdef012345\nuser:        alice\n"
                             "date:        Mon Jan 01 10:00:00 2024 +0000\nsummary:     cache of 52341 bytes\n\n";
  const std::string hg_update = "hg update\n2 files updated, 0 files merged, 0 files removed, 0 files unresolved\n";
  const std::string p4_changes = "p4 changes -m 1\nChange 123 on 2024/01/15 by alice@ws 'Fix the parser '\n";
  const std::string p4_sync = "p4 sync\n//depot/main/a.c#3 - updating /home/ws/main/a.c\n";
  const std::string p4_info = "p4 info\nUser name: alice\nClient name: ws\nServer address: perforce:1666\n";
  const std::string cvs_tag = vcs_test::read_fixture("vcs_cvs", "cvs_tag.txt");
  const std::string cvs_update = vcs_test::read_fixture("vcs_cvs", "cvs_update_conflict.txt");
  const std::string bzr_pull = "bzr pull\nAll changes applied successfully.\nNow on revision 7.\n";
  const std::string fossil_changes = vcs_test::read_fixture("vcs_fossil", "fossil_changes.txt");
  const std::string darcs_record = vcs_test::read_fixture("vcs_darcs", "darcs_record.txt");
  const std::string darcs_whatsnew = vcs_test::read_fixture("vcs_darcs", "darcs_whatsnew.txt");
  const std::string git_diff = "git diff\ndiff --git a/a.c b/a.c\n--- a/a.c\n+++ b/a.c\n@@ -1 +1 @@\n-x\n+y\n";

  const Handler git_log = g::compact_git_log_for_ai;
  const Handler git_status = g::compact_git_status_for_ai;
  const Case cases[] = {
      // git
      {"git stash list", LOG, VcsTool::Git, cmd("git", {"stash", "list"}), stash,
       parser<&g::process_parser, g::GitStashParser>(), git_log},
      {"git stash pop", LOG, VcsTool::Git, cmd("git", {"stash", "pop"}), stash, git_log, nullptr},
      {"git rebase main", LOG, VcsTool::Git, cmd("git", {"rebase", "main"}), rebase,
       parser<&g::process_parser, g::GitRebaseParser>(), git_log},
      {"git rebase -i", LOG, VcsTool::Git, cmd("git", {"rebase", "-i", "HEAD~3"}), rebase, git_log, nullptr},
      {"git rebase --interactive", LOG, VcsTool::Git, cmd("git", {"rebase", "--interactive"}), rebase, git_log,
       nullptr},
      {"git merge", LOG, VcsTool::Git, cmd("git", {"merge", "feature"}), merge,
       parser<&g::process_parser, g::GitMergeParser>(), git_log},
      // Show output in the log family is the route's business, not a row of this table.
      {"git show", LOG, VcsTool::Git, cmd("git", {"show"}), git_diff, git_log, g::compact_git_show_for_ai},
      {"git checkout", STATUS, VcsTool::Git, cmd("git", {"checkout", "dev"}), checkout, g::compact_git_checkout_for_ai,
       git_status},
      {"repo checkout", STATUS, VcsTool::Git, cmd("repo", {"checkout", "dev"}), checkout,
       g::compact_git_checkout_for_ai, git_status},
      {"gerrit checkout", STATUS, VcsTool::Git, cmd("gerrit", {"checkout", "dev"}), checkout,
       g::compact_git_checkout_for_ai, git_status},
      {"git clean", STATUS, VcsTool::Git, cmd("git", {"clean", "-f"}), clean,
       parser<&g::process_parser, g::GitCleanParser>(), git_status},
      {"git status", STATUS, VcsTool::Git, std::nullopt, checkout, git_status, nullptr},
      {"git blame", OTHER, VcsTool::Git, cmd("git", {"blame", "-w", "main.c"}), blame, g::compact_git_blame_for_ai,
       [](std::string_view t) { return g::route_git_other(t, std::nullopt); }},
      {"git diff", DIFF, VcsTool::Git, std::nullopt, git_diff, g::compact_git_diff_for_ai, nullptr},
      // svn
      {"svn status without a command", STATUS, VcsTool::Svn, std::nullopt, svn_status,
       parser<&s::process_parser, s::SvnStatusParser>(), nullptr},
      {"svn lock", STATUS, VcsTool::Svn, cmd("svn", {"lock", "a.c"}), svn_lock,
       parser<&s::process_parser, s::SvnLockParser>(), parser<&s::process_parser, s::SvnStatusParser>()},
      {"svn commit", LOG, VcsTool::Svn, cmd("svn", {"commit"}), svn_commit, s::compact_svn_commit_for_ai,
       s::compact_svn_log_for_ai},
      {"svn info", OTHER, VcsTool::Svn, cmd("svn", {"info"}), svn_info, s::compact_svn_info_for_ai, nullptr},
      {"svn other", OTHER, VcsTool::Svn, std::nullopt, svn_info, s::compact_svn_other_for_ai, nullptr},
      // hg: every log result ends with the size pass
      {"hg pull", LOG, VcsTool::Hg, cmd("hg", {"pull", "../clone2"}), hg_pull,
       [](std::string_view t) {
         return vp::compact_size_mentions_for_text(hg::process_parser(hg::HgPullParser{}, t));
       },
       [](std::string_view t) { return vp::compact_size_mentions_for_text(hg::compact_hg_log_family_for_ai(t)); }},
      {"hg log sizes", LOG, VcsTool::Hg, std::nullopt, hg_log,
       [](std::string_view t) { return vp::compact_size_mentions_for_text(hg::compact_hg_log_family_for_ai(t)); },
       hg::compact_hg_log_family_for_ai},
      {"hg update", STATUS, VcsTool::Hg, cmd("hg", {"update"}), hg_update,
       parser<&hg::process_parser, hg::HgUpdateParser>(), hg::compact_hg_status_for_ai},
      {"hg verify", OTHER, VcsTool::Hg, cmd("hg", {"verify"}), hg_verify,
       parser<&hg::process_parser, hg::HgVerifyParser>(), hg::compact_hg_other_for_ai},
      {"hg status no size pass", STATUS, VcsTool::Hg, std::nullopt, hg_log, hg::compact_hg_status_for_ai, nullptr},
      // p4: one entry per family, which reads the command itself (no capability lists p4 here)
      {"p4 log", LOG, VcsTool::P4, std::nullopt, p4_changes, p4::compact_p4_log_family_for_ai, nullptr},
      {"p4 status", STATUS, VcsTool::P4, std::nullopt, p4_sync, p4::compact_p4_status_for_ai, nullptr},
      {"p4 other", OTHER, VcsTool::P4, std::nullopt, p4_info, p4::compact_p4_other_for_ai, nullptr},
      {"p4 diff", DIFF, VcsTool::P4, std::nullopt, p4_changes, p4::compact_p4_describe_for_ai, nullptr},
      // cvs, bzr, fossil, darcs
      {"cvs tag", LOG, VcsTool::Cvs, cmd("cvs", {"tag", "rel_1"}), cvs_tag,
       parser<&cvs::process_parser, cvs::CvsTagParser>(), cvs::compact_cvs_log_family_for_ai},
      {"cvs update", STATUS, VcsTool::Cvs, cmd("cvs", {"update"}), cvs_update,
       parser<&cvs::process_parser, cvs::CvsUpdateParser>(), nullptr},
      {"cvs other", OTHER, VcsTool::Cvs, cmd("cvs", {"tag"}), cvs_tag, cvs::compact_cvs_other_for_ai, nullptr},
      {"bzr pull", LOG, VcsTool::Bzr, cmd("bzr", {"pull"}), bzr_pull, parser<&bzr::process_parser, bzr::BzrPullParser>(),
       bzr::compact_bzr_log_family_for_ai},
      {"fossil changes", STATUS, VcsTool::Fossil, cmd("fossil", {"changes"}), fossil_changes,
       parser<&fos::process_parser, fos::FossilChangesParser>(), nullptr},
      {"darcs record", LOG, VcsTool::Darcs, cmd("darcs", {"record"}), darcs_record,
       parser<&dar::process_parser, dar::DarcsRecordParser>(), nullptr},
      {"darcs whatsnew as log", LOG, VcsTool::Darcs, cmd("darcs", {"whatsnew"}), darcs_whatsnew,
       parser<&dar::process_parser, dar::DarcsWhatsnewParser>(), nullptr},
      // Another tool's command reaches the tool's last row.
      {"svn words under git", STATUS, VcsTool::Git, cmd("svn", {"checkout"}), checkout, git_status, nullptr},
      // No tool: log output is only size-compacted; the other families keep the text.
      {"none log", LOG, std::nullopt, cmd("git", {"merge"}), hg_log,
       [](std::string_view t) { return vp::compact_size_mentions_for_text(t); }, copy},
      {"none diff", DIFF, std::nullopt, std::nullopt, git_diff, copy, nullptr},
      {"none status", STATUS, std::nullopt, cmd("git", {"checkout"}), checkout, copy, nullptr},
      {"none other", OTHER, std::nullopt, cmd("git", {"blame"}), blame, copy, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = c.dispatch(c.tool, c.text, c.words);
    EXPECT_EQ(out, c.handler(c.text));
    if (c.last_row) {
      EXPECT_NE(out, c.last_row(c.text));
    }
  }
}

// The two-argument forms read the echoed command themselves.
TEST(VcsCompactDispatch, ReadsTheEchoedCommand) {
  vcs_test::FixtureCapabilities caps;
  const std::string stash =
      "git stash list --stat\nstash@{0}: WIP on main: 0123456 fix\n src/a.c | 2 ++\n 1 file changed, 2 insertions(+)\n";
  EXPECT_EQ(vp::compact_log_for_tool(VcsTool::Git, stash), g::process_parser(g::GitStashParser{}, stash));
  EXPECT_NE(vp::compact_log_for_tool(VcsTool::Git, stash), g::compact_git_log_for_ai(stash));
  // A byte-order mark before the command does not hide it.
  const std::string bom = "\xEF\xBB\xBF" + stash;
  EXPECT_EQ(vp::compact_log_for_tool(VcsTool::Git, bom), g::process_parser(g::GitStashParser{}, bom));
  const std::string lock = "svn lock a.c\n'a.c' locked by user 'u'.\n";
  EXPECT_EQ(vp::compact_status_for_tool(VcsTool::Svn, lock), s::process_parser(s::SvnLockParser{}, lock));
  EXPECT_EQ(vp::compact_diff_for_tool(std::nullopt, lock), lock);
}

namespace {

namespace cfg = mossglint::core::plugin_config_loader;

// A "vcs" capability listing every tool, as a capability file would give it.
const vp::LazyCapabilities& ALL_TOOLS_CAPS() {
  static const vp::LazyCapabilities caps{[] {
    cfg::RunRouteCapability c;
    c.name = "vcs";
    c.route.command_keywords = {"git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs"};
    vp::Capabilities list{c};
    for (auto& b : cfg::builtin_run_route_capabilities()) list.push_back(b);
    return list;
  }()};
  return caps;
}

// The compact route for a family chosen by the caller, on a fresh dictionary.
vp::CompactOutput route(std::string_view text, std::optional<VcsTool> tool, vp::Family family,
                        vp::VcsPluginSettings settings = {}) {
  test_engines::Engines engines;
  vp::VcsText in(text, ALL_TOOLS_CAPS(), *vp::default_command_whitelists());
  return vp::compact_route(in, vp::FamilyChoice{tool, family}, settings, engines.dictionary);
}

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

}  // namespace

// The end-to-end road: an echoed git status through the plugin with the switch on.
TEST(VcsCompactRoute, GitStatusEndToEnd) {
  vp::ScopedCompactMode on(true, 0);
  const std::string text =
      "git status\nOn branch main\nChanges not staged for commit:\n"
      "  (use \"git add <file>...\" to update what will be committed)\n\tmodified:   src/a.rs\n\n"
      "no changes added to commit (use \"git add\" and/or \"git commit -a\")\n";
  std::string mode;
  EXPECT_EQ(vcs_test::compact_road(text, &mode), "git status\nBR:main\n.M src/a.rs\n");
  EXPECT_EQ(mode, "ai-compact");
}

// Each family's mode, and the steps its road takes or skips, seen on small inputs.
TEST(VcsCompactRoute, FamilyModesAndSteps) {
  const std::string dir = "src/components/widgets/";
  // A directory used three times pays for its token, with or without a legend line.
  const std::string files = "M\t" + dir + "a.tsx\nM\t" + dir + "b.tsx\nM\t" + dir + "c.tsx\n";
  // Its legend stays only where decompress, which writes the legend's paths out too, gives back no more than
  // the input: here the records save more than that.
  std::string modified = "Changes not staged for commit:\n";
  for (const char* f : {"a", "b", "c", "d", "e", "f"}) modified += "\tmodified:   " + dir + f + ".tsx\n";
  const std::string show = "git show\ncommit 0123456789abcdef0123456789abcdef01234567\nAuthor: J <j@x>\n\n    Fix\n\n"
                           "diff --git a/a.c b/a.c\n--- a/a.c\n+++ b/a.c\n@@ -1 +1 @@\n-x\n+y\n";
  const std::string rule = "==========\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<VcsTool> tool;
    vp::Family family;
    const char* mode;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"status tokenises paths", "git status\n" + modified, VcsTool::Git, vp::Family::Status, "ai-compact",
       {"git status\n[paths] $P1=src/components/widgets\n", "$P1/a.tsx"}, {}},
      {"a legend decompress would make longer is not written", "git status\n" + files, VcsTool::Git,
       vp::Family::Status, "ai-compact", {dir + "a.tsx"}, {"[paths]", "$P"}},
      {"checkout keeps its paths", "git checkout -- .\n" + files, VcsTool::Git, vp::Family::Status, "ai-compact",
       {dir + "a.tsx"}, {"$P"}},
      {"diff runs the line pass", "diff --git a/x b/x\n" + rule + "@@ -1 +1 @@\n-a\n+b\n", std::nullopt,
       vp::Family::Diff, "ai-compact-diff", {"+b"}, {"====="}},
      // The hg back end drops the revision header; the scope line comes back after the command line.
      {"diff scope put back",
       "hg diff\ndiff -r 1a2b3c -r 4d5e6f src/a.c\n--- a/src/a.c\tSat Jan 06 12:00:00 2024 +0100\n"
       "+++ b/src/a.c\tSat Dec 12 22:56:53 2026 +0000\n@@ -1,1 +1,2 @@\n a\n+b\n",
       VcsTool::Hg, vp::Family::Diff, "ai-compact-diff", {"hg diff\nrevs: 1a2b3c -> 4d5e6f\n", "\n+b\n"}, {}},
      {"log without a slash skips the line pass", rule + "sent 4096 bytes\nsame\nsame\n", std::nullopt,
       vp::Family::Log, "ai-compact-log", {"=====", "sent 4K", "same\nsame"}, {}},
      {"log with a slash runs it", rule + "sent 4096 bytes to a/b\nsame\nsame\n", std::nullopt, vp::Family::Log,
       "ai-compact-log", {"sent 4K to a/b", "same\nsame"}, {"====="}},
      // Sizes and dates inside a patch body are content.
      {"log keeps patch bodies", "diff --git a/x b/x\n+MAX = 4096 bytes\n+at 2024-01-15 10:30:45\nwrote 4096 bytes\n",
       std::nullopt, vp::Family::Log, "ai-compact-log", {"+MAX = 4096 bytes\n+at 2024-01-15 10:30:45\nwrote 4K"}, {}},
      {"git show", show, VcsTool::Git, vp::Family::Log, "ai-compact-show", {"DIFF://a.c", "0123456789 @j Fix"}, {}},
      {"git grep skips the line pass", "git grep foo\n" + rule + "x.c:foo\n", VcsTool::Git, vp::Family::Other,
       "ai-compact-other", {"====="}, {}},
      {"other runs the line pass", "git worktree-ish\n" + rule + "x.c:foo\n", VcsTool::Git, vp::Family::Other,
       "ai-compact-other", {"x.c:foo"}, {"====="}},
      {"cvs history", "cvs history -c\n" + rule + "M 2024-01-15 10:30 +0000 dev 1.2 a.c\n", VcsTool::Cvs,
       vp::Family::CvsHistory, "ai-compact-log-cvs-history", {"M 20240115 10:30 +0000 dev 1.2 a.c"}, {"====="}},
      // Show output that no family test took is still read by the git show back end.
      {"show fallback", show, std::nullopt, vp::Family::Generic, "ai-compact-show-fallback", {"DIFF://a.c"}, {}},
      {"generic: sizes, then inner spacing", "git frobnicate\nmoved   4096 bytes to disk\n", VcsTool::Git,
       vp::Family::Generic, "ai-compact-generic", {"moved 4K to disk"}, {}},
      // A block that names no tool (a commit message after a blank line) stays as written.
      {"no tool: as written",
       "    moved   4096 bytes\n    fatal: x\n    fatal: x\nDate: Mon Jan 1 10:00:00 2024 +0100\n",
       std::nullopt, vp::Family::Generic, "ai-compact-generic",
       {"    moved   4096 bytes\n    fatal: x\n    fatal: x\nDate: Mon Jan 1 10:00:00 2024 +0100\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vp::CompactOutput out = route(c.text, c.tool, c.family);
    EXPECT_EQ(out.mode, c.mode);
    for (const std::string& p : c.present) EXPECT_TRUE(has(out.text, p)) << p << "\n---\n" << out.text;
    for (const std::string& a : c.absent) EXPECT_FALSE(has(out.text, a)) << a << "\n---\n" << out.text;
    EXPECT_LE(out.text.size(), c.text.size()) << out.text;
  }
}

// The finishing steps every compact result takes: the echoed command on top, short dates (never inside a diff
// body), the input's final line break.
TEST(VcsCompactRoute, FinishingSteps) {
  struct Case {
    const char* name;
    std::string text;
    vp::Family family;
    std::string out;
  };
  const Case cases[] = {
      // The rebase parser drops the echoed command; the route puts it back.
      {"header put back", "git rebase main\nApplying: Fix the parser at 2024-01-15 10:30:45\nSuccessfully rebased.\n",
       vp::Family::Log, "git rebase main\nAP:Fix the parser at 20240115 10:30\nOK:rebase\n"},
      {"no final line feed", "git rebase main\nSuccessfully rebased.", vp::Family::Log, "git rebase main\nOK:rebase"},
      {"diff body dates kept", "diff --git a/x b/x\n@@ -1 +1 @@\n+at = \"2024-01-15 10:30:45\"\n", vp::Family::Diff,
       "diff --git a/x b/x\n@@ -1 +1 @@\n+at = \"2024-01-15 10:30:45\"\n"},
      // Records plus the command line put back would be longer than the input: the input stays.
      {"never longer", "cvs tag rel_1\ncvs tag: Tagging .\nT Makefile\nT a.c\n", vp::Family::Log,
       "cvs tag rel_1\ncvs tag: Tagging .\nT Makefile\nT a.c\n"},
      // The command line is what was run: its date stays as typed, the output's is shortened (before:
      // "--date='20240115 10:30'").
      {"echoed command as typed",
       "git rebase --committer-date-is-author-date --date='2024-01-15 10:30:45'\nApplying: at 2024-01-15 10:30:45\n",
       vp::Family::Log,
       "git rebase --committer-date-is-author-date --date='2024-01-15 10:30:45'\nAP:at 20240115 10:30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<VcsTool> tool = c.text.starts_with("cvs") ? VcsTool::Cvs
                                        : c.text.starts_with("git") ? std::optional(VcsTool::Git)
                                                                    : std::nullopt;
    EXPECT_EQ(route(c.text, tool, c.family).text, c.out);
  }
}

TEST(VcsCompactRoute, OutputSizeRuleMeasuresWithoutTrailingLineBreaks) {
  struct Case {
    std::string raw, candidate, out;
  };
  const Case cases[] = {
      {"abc\n", "abcd", "abc\n"},        // longer once both are trimmed
      {"abc\n", "xyz\n\n\n", "xyz\n\n\n"},  // equal measured length: the candidate, trailing breaks and all
      {"abc\r\n", "xyz\r\r\n", "xyz\r\r\n"},
      {"abc", "ab", "ab"},
      {"", "", ""},
      {"", "\n", "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(vp::prefer_non_expanding(c.raw, c.candidate), c.out) << c.raw;
}

// git stash list goes to the stash parser; with --stat its entries sit between stat lines and must stay.
TEST(VcsCompactDispatch, StashListKeepsItsEntries) {
  const std::string text = "git stash list --stat\nstash@{0}: WIP on main: 0123456 fix\n a.c | 2 +-\n"
                           " 1 file changed, 1 insertion(+), 1 deletion(-)\nstash@{1}: On dev: tmp\n";
  EXPECT_EQ(vp::compact_log_for_tool(VcsTool::Git, text, cmd("git", {"stash", "list", "--stat"})),
            "git stash list --stat\nstash@{0}: WIP on main: 0123456 fix\na.c | 2 +-\n1 file, 1 ins, 1 del\n"
            "stash@{1}: On dev: tmp");
}

// Arbitrary text down every family's road under every tool: no crash, never longer than the input.
TEST(VcsCompactRoute, RandomTextNeverGrows) {
  static const char* const PIECES[] = {
      "git status\n", "svn diff\n", "hg log\n", "p4 describe 5\n", "cvs history -c\n", "bzr log\n", "fossil diff\n",
      "darcs whatsnew\n", "commit 0123456789abcdef0123456789abcdef01234567\n", "diff --git a/x b/x\n", "@@ -1 +1 @@\n",
      "+", "-", " ", "--- a/x\n", "+++ b/x\n", "==== //depot/a.c#1 - //depot/a.c#2 ====\n", "4096 bytes", "size: 52341",
      "2024-01-15 10:30:45", "/home/user/project/src/", "a.c", "$P1", "[paths] ", "\r", "\n", "\n", "\t", "==========",
      "error: ", "CONFLICT (content): Merge conflict in a.c\n", "\xc3\xa9", "Date:   Mon Jan 1 10:00:00 2024 +0100\n"};
  const vp::Family families[] = {vp::Family::Status, vp::Family::Diff,       vp::Family::Log,
                                 vp::Family::Other,  vp::Family::CvsHistory, vp::Family::Generic};
  std::optional<VcsTool> tools[std::size(vp::ALL_TOOLS) + 1];
  for (size_t i = 0; i < std::size(vp::ALL_TOOLS); ++i) tools[i] = vp::ALL_TOOLS[i];
  auto measured = [](std::string_view s) {
    while (s.ends_with('\n')) s.remove_suffix(1);
    while (s.ends_with('\r')) s.remove_suffix(1);
    return s.size();
  };
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    std::string text;
    for (int i = rng() % 30; i > 0; --i) text += PIECES[rng() % std::size(PIECES)];
    for (const std::optional<VcsTool>& tool : tools)
      for (vp::Family f : families) {
        const std::string out = route(text, tool, f).text;
        EXPECT_LE(measured(out), measured(text)) << text << "\n---\n" << out;
      }
  }
}

// A slice that holds the next command too (a caller cut none at its prompt): each command's output is read on its
// own, under every profile. A printed file after a status comes back as written (its indentation, and lines that
// read like status records) and ends at the next command.
TEST(VcsCompactRoute, NextCommandEndsTheBlock) {
  const std::string file = "server:\n  port: 8080\n\tmodified:   not a status line\n  M  src/app.py\n";
  for (const char* prompt : {"$ ", "dev@box:~/app$ "}) {
    const std::string text = std::string(prompt) + "git status\nOn branch master\nnothing to commit, working tree clean\n" +
                             prompt + "cat config.yaml\n" + file + prompt + "git status -s\n M main.c\n?? notes.txt\n";
    for (uint8_t profile = 0; profile <= 4; ++profile) {
      SCOPED_TRACE(std::string(prompt) + std::to_string(profile));
      vp::ScopedCompactMode on(true, profile);
      const std::string out = vcs_test::compact_road(text);
      EXPECT_NE(out.find(std::string(prompt) + "cat config.yaml\n" + file + prompt + "git status -s\n"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("BR:master\n"), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with("notes.txt\n")) << out;
    }
  }
}
