/*
 * Checks the detection predicates of the Subversion, Mercurial, Perforce, Darcs, Bazaar, CVS and
 * Fossil plugins against short command transcripts. Each case text is parsed into command words
 * through one shared "vcs" capability, and a predicate decides either from those words (the
 * sub-command) or from the text's own content. Passing no words shows which predicates can still
 * match by content alone. Every table row carries a name that is printed when it fails, and the
 * Mercurial predicates get the text lowered to ASCII lower case while their words still come from
 * the original text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/plugin_config_loader/loader.h"
#include "core/utils/text.h"
#include "plugins/vcs_bzr_plugin/detect.h"
#include "plugins/vcs_cvs_plugin/detect.h"
#include "plugins/vcs_darcs_plugin/detect.h"
#include "plugins/vcs_fossil_plugin/detect.h"
#include "plugins/vcs_hg_plugin/detect.h"
#include "plugins/vcs_p4_plugin/detect.h"
#include "plugins/vcs_svn_plugin/detect.h"

namespace cfg = mossglint::core::plugin_config_loader;
namespace svn = mossglint::plugins::vcs_svn_plugin;
namespace hg = mossglint::plugins::vcs_hg_plugin;
namespace p4 = mossglint::plugins::vcs_p4_plugin;
using Words = std::optional<cfg::ParsedCommand>;

namespace {

// A "vcs" capability listing every tool, as a capability file would give it.
const std::vector<cfg::RunRouteCapability>& CAPS() {
  // The list is built on the first call and kept in a function-local static, so every test shares
  // one vector. The custom "vcs" entry comes first, followed by the loader's builtin capabilities.
  static const std::vector<cfg::RunRouteCapability> caps = [] {
    cfg::RunRouteCapability c;
    c.name = "vcs";
    // Only a leading word found among these keywords is read as a tool invocation.
    c.route.command_keywords = {"git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs"};
    // With "-d" hinted as taking a value for cvs, "cvs -d /r history" skips "/r" and reads
    // "history" as the sub-command. The Mercurial test shows what an unhinted option's value turns
    // into.
    c.run_parse_hints["cvs"].options_with_value = {"-d"};
    std::vector<cfg::RunRouteCapability> list{c};
    for (auto& b : cfg::builtin_run_route_capabilities()) list.push_back(b);
    return list;
  }();
  return caps;
}

// With with_capability false nothing is parsed and nullopt comes back, so the predicate has only
// the text to go on.
Words words(std::string_view text, bool with_capability = true) {
  if (!with_capability) return std::nullopt;
  return cfg::parse_vcs_command_words_from_text(text, CAPS());
}

}  // namespace

// "log by content" shows that a log header line is enough without words, while "status has no
// content test" shows that the status check needs the sub-command word.
TEST(VcsSvnDetect, SubCommandOrContent) {
  using Fn = bool (*)(std::string_view, const Words&);
  struct Case {
    const char* name;
    Fn fn;
    const char* text;
    bool with_capability, expected;
  };
  // Sub-command matching is case-sensitive ("svn LOG" fails), and "pget" alone is no prop word
  // until a "Properties on" line appears. A list line with more fields passes where the shorter
  // one fails, and a blame line needs more than a bare number.
  const Case cases[] = {
      {"log by word", svn::is_svn_log_block, "svn log -r 10\n", true, true},
      {"log word needs the capability", svn::is_svn_log_block, "svn log -r 10\n", false, false},
      {"log by content", svn::is_svn_log_block, "r10 | alice | 2024-01-02 10:00:00 +0000 | 1 line\n", false, true},
      {"sub-command keeps its case", svn::is_svn_log_block, "svn LOG\n", true, false},
      {"pget is no prop word", svn::is_svn_prop_block, "svn pget x\n", true, false},
      {"properties line", svn::is_svn_prop_block, "svn pget x\nProperties on 'a.txt':\n", true, true},
      {"info content", svn::is_svn_info_block, "  Relative URL: ^/trunk\n", false, true},
      {"list dir", svn::is_svn_list_block, "trunk/\n", false, true},
      {"list long", svn::is_svn_list_block, "12 alice 1024 Jan 01 a.txt\n", false, true},
      {"list short", svn::is_svn_list_block, "12 alice 1024 a.txt\n", false, false},
      {"blame digits alone", svn::is_svn_blame_block, "12345\n", false, false},
      {"blame digits", svn::is_svn_blame_block, "12345 alice x\n", false, true},
      {"blame dashes", svn::is_svn_blame_block, "     -          -   x\n", false, true},
      {"status by word", svn::is_svn_status_block, "svn st\nM x\n", true, true},
      {"status has no content test", svn::is_svn_status_block, "M       x\nChecked out revision 3.\n", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.text, words(c.text, c.with_capability)), c.expected) << c.name;
  // Leading blank lines and spaces are skipped and the "--quiet" option is passed over, so "up"
  // comes out as the sub-command.
  EXPECT_EQ(svn::svn_subcommand(words("  \n svn --quiet up x\n")), std::optional<std::string_view>("up"));
  // A line led by another tool gives no svn sub-command.
  EXPECT_FALSE(svn::svn_subcommand(words("git status\n")));
}

TEST(VcsHgDetect, SubCommandOrMarkers) {
  using Fn = bool (*)(std::string_view, const Words&);
  struct Case {
    const char* name;
    Fn fn;
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"log marker without capability", hg::is_hg_log_block, "hg log\nchangeset:   1:abc\n", true},
      {"log word", hg::is_hg_log_block, "hg log -l 1\n", true},
      {"LOG is no log word", hg::is_hg_log_block, "hg LOG\n", false},
      {"heads: text starts with changeset", hg::is_hg_heads_block, "changeset:   1:abc\n", true},
      {"heads: not at the start", hg::is_hg_heads_block, "x\nchangeset:   1:abc\n", false},
      {"parents word", hg::is_hg_parents_block, "hg parents\n", true},
      {"incoming marker", hg::is_hg_incoming_block, "comparing with /repo\n", true},
      {"outgoing marker", hg::is_hg_outgoing_block, "Searching for changes\n", true},
      {"status letters at the start", hg::is_hg_status_block, "M a.c\n", true},
      {"echoed line first, no word", hg::is_hg_status_block, "hg stat\nM a.c\n", false},
      {"status word", hg::is_hg_status_block, "hg st\nM a.c\n", true},
      {"status with a diff is no status", hg::is_hg_status_block, "M a.c\ndiff -r 1 a.c\n", false},
      {"diff marker", hg::is_hg_diff_block, "x diff -r 1\n", true},
  };
  // The predicate sees the lowered text but the words come from the original, so "hg LOG" still
  // fails through its words. Lowering the text does not make sub-command matching
  // case-insensitive.
  for (const Case& c : cases) {
    std::string lowered = mossglint::core::utils::to_ascii_lower(c.text);
    EXPECT_EQ(c.fn(lowered, words(c.text)), c.expected) << c.name;
  }
  using HgFn = bool (*)(std::string_view, const Words&);
  // Every Mercurial predicate returns false for an empty text with no words.
  for (HgFn fn : std::initializer_list<HgFn>{hg::is_hg_log_block, hg::is_hg_diff_block, hg::is_hg_heads_block, hg::is_hg_parents_block,
                  hg::is_hg_incoming_block, hg::is_hg_outgoing_block, hg::is_hg_status_block})
    EXPECT_FALSE(fn("", std::nullopt));
  // No hint says -R takes a value, so its value reads as the sub-command.
  EXPECT_EQ(hg::hg_subcommand(words("hg -R repo log\n")), std::optional<std::string_view>("repo"));
  // Option words are skipped, but an option's value is skipped only when a hint names it. That is
  // why "--verbose" gives "log" while "-R repo" gives "repo".
  EXPECT_EQ(hg::hg_subcommand(words("hg --verbose log\n")), std::optional<std::string_view>("log"));
}

TEST(VcsP4Detect, SubCommandOrLines) {
  using Fn = bool (*)(std::string_view, const Words&);
  struct Case {
    const char* name;
    Fn fn;
    const char* text;
    bool expected;
  };
  // "Opened" fails as a word, an opened listing needs exactly one blank after the dots, and a
  // labels line must contain "by".
  const Case cases[] = {
      {"info word", p4::is_p4_info_block, "p4 info\n", true},
      {"info line", p4::is_p4_info_block, "  Server address: ssl:1666\n", true},
      {"fstat line", p4::is_p4_fstat_block, "... depotFile //d/a.c\n", true},
      {"Opened is no opened word", p4::is_p4_opened_block, "p4 Opened\n", false},
      {"opened listing", p4::is_p4_opened_block, "... //depot/a.c#1 - edit default change (text)\n", true},
      {"two blanks after the dots", p4::is_p4_opened_block, "...  //depot/a.c#1 - edit default change\n", false},
      {"labels line", p4::is_p4_labels_block, "Label rel-1 2024/01/01 'x' by bob\n", true},
      {"labels needs by", p4::is_p4_labels_block, "Label rel-1\n", false},
      {"changes line", p4::is_p4_changes_block, "Change 12 on 2024/01/01 by bob@ws 'x'\n", true},
      {"changes word", p4::is_p4_changes_block, "p4 changes -m 5\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.text, words(c.text)), c.expected) << c.name;
  // The comparison is on the whole word: "depots" does not match "depot".
  EXPECT_TRUE(p4::p4_subcommand_is(words("p4 where x\n"), "where"));
  EXPECT_FALSE(p4::p4_subcommand_is(words("p4 depots\n"), "depot"));
}

// These four tools are detected only from the sub-command, so no words means no match for any of
// them.
TEST(VcsTemplateToolsDetect, SubCommandOnly) {
  struct Case {
    const char* text;
    bool log, status;
  };
  // Each text is run four times: both predicates with words against the expected values, then both
  // without words, where they must be false.
  auto check = [](const Case& c, bool (*log)(const Words&), bool (*status)(const Words&)) {
    EXPECT_EQ(log(words(c.text)), c.log) << c.text;
    EXPECT_EQ(status(words(c.text)), c.status) << c.text;
    EXPECT_FALSE(log(words(c.text, false))) << c.text;  // nothing without the capability
    EXPECT_FALSE(status(words(c.text, false))) << c.text;
  };
  // For darcs, "whatsnew" counts as status and "changes" counts as log.
  for (const Case& c : {Case{"darcs whatsnew -s\n", false, true}, Case{"darcs changes --last=3\n", true, false},
                        Case{"git status\n", false, false}})
    check(c, mossglint::plugins::vcs_darcs_plugin::is_darcs_log_block,
          mossglint::plugins::vcs_darcs_plugin::is_darcs_status_block);
  // The tool word matches regardless of case ("BZR st" is a status), but the sub-command does not
  // ("bzr ST" is not). "commit" counts as log, and "diff" counts as neither.
  for (const Case& c : {Case{"BZR st\n", false, true}, Case{"bzr ST\n", false, false}, Case{"bzr diff\n", false, false},
                        Case{"bzr commit -m x\n", true, false}})
    check(c, mossglint::plugins::vcs_bzr_plugin::is_bzr_log_block,
          mossglint::plugins::vcs_bzr_plugin::is_bzr_status_block);
  // "-q" is skipped as a bare option, "-d /r" is skipped through its hint, and "Log" fails on
  // case.
  for (const Case& c : {Case{"cvs -q update\n", false, true}, Case{"cvs -d /r history\n", true, false},
                        Case{"cvs Log\n", false, false}})
    check(c, mossglint::plugins::vcs_cvs_plugin::is_cvs_log_block,
          mossglint::plugins::vcs_cvs_plugin::is_cvs_status_block);
  // Leading blank lines and indentation before the command are skipped, and whatever follows the
  // first line plays no part.
  for (const Case& c : {Case{"\n\n   fossil timeline\n...", true, false}, Case{"fossil changes\n", false, true}})
    check(c, mossglint::plugins::vcs_fossil_plugin::is_fossil_log_block,
          mossglint::plugins::vcs_fossil_plugin::is_fossil_status_block);
}
