/*
 * Checks that the compacting entries of six version-control back ends never return more than they
 * are given. Each Tool row supplies a fixture directory, a capability directory, sample command
 * lines, the per-command entries and the back end's dispatcher. The first test feeds every real
 * fixture of a tool through each entry, and through the dispatcher in four families. It then does
 * the same for 150 generated texts per tool. A second test shows the Perforce "where" entry
 * handing back its input, while the parser itself spreads the mapping over three labelled lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/plugin_config_loader/command_words.h"
#include "core/utils/roi.h"
#include "plugins/vcs_bzr_plugin/types.h"
#include "plugins/vcs_cvs_plugin/types.h"
#include "plugins/vcs_darcs_plugin/types.h"
#include "plugins/vcs_fossil_plugin/types.h"
#include "plugins/vcs_hg_plugin/types.h"
#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_p4_plugin/types.h"
#include "vcs_test_support.h"

namespace vp = mossglint::plugins::vcs_plugin;
namespace p4 = mossglint::plugins::vcs_p4_plugin;
namespace hg = mossglint::plugins::vcs_hg_plugin;
namespace cvs = mossglint::plugins::vcs_cvs_plugin;
namespace bzr = mossglint::plugins::vcs_bzr_plugin;
namespace darcs = mossglint::plugins::vcs_darcs_plugin;
namespace fossil = mossglint::plugins::vcs_fossil_plugin;
namespace vk = mossglint::plugins::vcs_kit;

namespace {

using Entry = std::string (*)(std::string_view);
using BackEnd = std::string (*)(std::string_view, const vp::CommandWords&, vk::Family);

// One row per back end; all of its fields are read inside the same loop iteration, while that
// tool's capability root is alive.
struct Tool {
  const char* name;
  const char* capabilities;  // a capability directory that lists the tool
  const char* fixtures;      // the directory of its real outputs
  // Echoed command lines for generated texts: when next() % 4 is non-zero, one of these heads the
  // text.
  std::vector<const char*> commands;
  // Entries that take only the text; every one is called on every input, including outputs of
  // commands it was not written for, so each must also keep unknown text from growing.
  std::vector<Entry> entries;
  // Dispatcher that also takes the command words parsed from the text and a family; it is called
  // once for each entry of families.
  BackEnd back_end;
};

// Not longer than the input, in full and without trailing line breaks: what the output-size rule keeps.
bool not_longer(std::string_view in, const std::string& out) {
  // Hands the input and out to the shared output-size rule and passes only if the rule's choice is
  // out itself, so any result the rule would reject fails here.
  return mossglint::core::utils::roi::prefer_non_expanding(in, std::string(out)) == out;
}

}  // namespace

// Every entry of the small back ends, and the plugin's entry into each of them in every family, gives back at
// most what it was given: on every real output of the tool and on random mixes of the tools' lines (short error
// lines that gain a "!", mappings that gain labels, records that gain the command line).
TEST(VcsBackEndEntries, NeverGrowTheirInput) {
  // Fragments from all six tools' outputs, plus bare words, blank and two-byte UTF-8 lines, so
  // each back end also meets lines from the other tools.
  const std::vector<std::string> lines = {
      "CONFLICT a.c", "EDITED a.c", "MISSING b.c", "M a.c", "A b.c", "? c.c", "Conflict in a.c", "error: x",
      "merge failed", "x", "ab", "Index: a.c", "@@ -1 +1 @@", " ctx", "+y", "-z", "patch 1234abcd", "Author: dev",
      "Date: Mon", "  * msg", "hunk ./a.c 3", "revno: 3", "modified:", "  a.c", "Pulled 3 revisions",
      "Checking in a.c;", "1.5", "/r/a.c,v  <--  a.c", "new revision: 1.2; previous revision: 1.1", "T a.c",
      "W a.c : t already exists", "cvs x: nothing known about a", "Change 5 on 2024/01/01 by a@w 'x'", "\tdesc",
      "//d/a.c //w/a.c /h/a.c", "//d/a.c#1 - edit", "... #1 change 3 add 2024/01/01 by b", "changeset:   1:abc",
      "user:        dev", "summary:     x", "[abc] 2024-01-15 10:30:00 [dev]\xC3\xA9 x", "Label x 2024/01/01 'y'",
      "User name: u", "  ", "\xC3\xA9", "darcs failed: x", "No changes!", "Resolved conflicts in:", "--- a", "+++ b",
      "pulling from ../x", "searching for changes", "no changes found", "abort: repository /x does not exist"};
  // p4 and hg take their capability directories under their own fixture directories; the other
  // four share "config"; p4 lists 24 entries, hg 9 and the rest 5 each.
  const Tool tools[] = {
      {"fossil",
       "config",
       "vcs_fossil",
       {"fossil status", "fossil timeline", "fossil diff", "fossil sync", "fossil commit"},
       {fossil::compact_fossil_log_for_ai, fossil::compact_fossil_log_family_for_ai,
        fossil::compact_fossil_status_for_ai, fossil::compact_fossil_other_for_ai, fossil::compact_fossil_diff_for_ai},
       fossil::compact_fossil},
      {"darcs", "config", "vcs_darcs", {"darcs whatsnew", "darcs log", "darcs push", "darcs record", "darcs amend"},
       {darcs::compact_darcs_log_for_ai, darcs::compact_darcs_log_family_for_ai, darcs::compact_darcs_status_for_ai,
        darcs::compact_darcs_other_for_ai, darcs::compact_darcs_diff_for_ai},
       darcs::compact_darcs},
      {"bzr", "config", "vcs_bzr", {"bzr status", "bzr pull", "bzr push", "bzr merge", "bzr branch x", "bzr resolve"},
       {bzr::compact_bzr_log_for_ai, bzr::compact_bzr_log_family_for_ai, bzr::compact_bzr_status_for_ai,
        bzr::compact_bzr_other_for_ai, bzr::compact_bzr_diff_for_ai},
       bzr::compact_bzr},
      {"cvs",
       "config",
       "vcs_cvs",
       {"cvs commit -m x", "cvs tag t", "cvs update", "cvs edit a.c", "cvs log", "cvs annotate"},
       {cvs::compact_cvs_log_for_ai, cvs::compact_cvs_log_family_for_ai, cvs::compact_cvs_status_for_ai,
        cvs::compact_cvs_other_for_ai, cvs::compact_cvs_diff_for_ai},
       cvs::compact_cvs},
      {"p4",
       "vcs_p4/config",
       "vcs_p4",
       {"p4 where a.c", "p4 changes", "p4 filelog a.c", "p4 info", "p4 labels", "p4 opened"},
       {p4::compact_p4_files_for_ai, p4::compact_p4_opened_for_ai, p4::compact_p4_changes_for_ai,
        p4::compact_p4_filelog_for_ai, p4::compact_p4_labels_for_ai, p4::compact_p4_describe_for_ai,
        p4::compact_p4_edit_for_ai, p4::compact_p4_copy_for_ai, p4::compact_p4_shelve_for_ai,
        p4::compact_p4_revert_for_ai, p4::compact_p4_resolve_for_ai, p4::compact_p4_move_for_ai,
        p4::compact_p4_sync_for_ai, p4::compact_p4_fstat_for_ai, p4::compact_p4_dirs_for_ai,
        p4::compact_p4_info_for_ai, p4::compact_p4_where_for_ai, p4::compact_p4_depot_for_ai,
        p4::compact_p4_users_for_ai, p4::compact_p4_workspaces_for_ai, p4::compact_p4_context_diff_for_ai,
        p4::compact_p4_log_family_for_ai, p4::compact_p4_status_for_ai, p4::compact_p4_other_for_ai},
       p4::compact_p4},
      {"hg", "vcs_hg/config", "vcs_hg", {"hg log", "hg status", "hg pull", "hg tag v1", "hg paths", "hg heads"},
       {hg::compact_hg_log_family_for_ai, hg::compact_hg_other_for_ai, hg::compact_hg_log_for_ai,
        hg::compact_hg_diff_for_ai, hg::compact_hg_status_for_ai, hg::compact_hg_heads_for_ai,
        hg::compact_hg_parents_for_ai, hg::compact_hg_incoming_for_ai, hg::compact_hg_outgoing_for_ai},
       hg::compact_hg},
  };
  // The families the dispatcher is driven through for every input.
  const vk::Family families[] = {vk::Family::Status, vk::Family::Diff, vk::Family::Log, vk::Family::Other};
  // Fixed seed, so each run builds the same generated texts.
  uint32_t seed = 2024;
  // Multiply-add wrapped to 32 bits by uint32_t; the first call gives 2024 * 1664525 + 1013904223
  // = 4382902823, minus 2^32 = 87935527.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const Tool& tool : tools) {
    // Held for the whole tool iteration, so every fixture and generated text of this tool runs
    // with its capability directory in place.
    vcs_test::ConfigRoot caps(tool.capabilities);
    std::vector<std::string> texts;
    const std::filesystem::path dir = std::filesystem::path(MOSSGLINT_TEST_FIXTURES) / tool.fixtures;
    // Only .txt files are fixtures; the directory order does not matter, since each text is
    // checked on its own.
    for (const auto& file : std::filesystem::directory_iterator(dir))
      if (file.path().extension() == ".txt")
        texts.push_back(vcs_test::read_fixture(tool.fixtures, file.path().filename().string()));
    for (const std::string& text : texts) {
      for (Entry entry : tool.entries) EXPECT_TRUE(not_longer(text, entry(text))) << tool.name << ":\n" << text;
      // The command words come from the text itself, so the dispatcher sees what the echoed first
      // line says.
      const vp::CommandWords words = mossglint::core::plugin_config_loader::parse_vcs_command_words_from_text(text);
      for (vk::Family family : families)
        EXPECT_TRUE(not_longer(text, tool.back_end(text, words, family))) << tool.name << ":\n" << text;
    }
    // 150 generated texts per tool; every call on them gets the same checks as the fixtures.
    for (int round = 0; round < 150; ++round) {
      std::string text;
      // The shift drops the generator's low bits, which repeat in short cycles, before the value
      // picks an index.
      if (next() % 4) text += std::string(tool.commands[(next() >> 8) % tool.commands.size()]) + "\n";
      // Between 1 and 8 fragment lines.
      const size_t n = 1 + next() % 8;
      // Each fragment ends in "\n" or "\r\n" at random, so both line-break forms are covered.
      for (size_t i = 0; i < n; ++i) text += lines[(next() >> 8) % lines.size()] + ((next() & 1) ? "\n" : "\r\n");
      // Drops the last character: the text may then end with no line break, or with a lone "\r"
      // left from "\r\n".
      if (next() & 1) text.pop_back();
      for (Entry entry : tool.entries) EXPECT_TRUE(not_longer(text, entry(text))) << tool.name << ":\n" << text;
      const vp::CommandWords words = mossglint::core::plugin_config_loader::parse_vcs_command_words_from_text(text);
      for (vk::Family family : families)
        EXPECT_TRUE(not_longer(text, tool.back_end(text, words, family))) << tool.name << ":\n" << text;
    }
  }
}

// "p4 where" maps each file on one line; the labelled form takes three: the entry keeps the mapping.
TEST(VcsBackEndEntries, PerforceWhereKeepsItsMapping) {
  vcs_test::ConfigRoot caps("vcs_p4/config");
  const std::string where = vcs_test::read_fixture("vcs_p4", "p4_where.txt");
  // The labelled form would be longer than this one-line input, so the entry returns the input
  // unchanged.
  EXPECT_EQ(p4::compact_p4_other_for_ai(where), where);
  // Calling the parser directly bypasses the size rule, which shows the three labelled lines it
  // builds.
  EXPECT_EQ(p4::process_parser(p4::P4WhereParser{}, where),
            "depot: //depot/main/src/parser.c\nclient: //alice-ws/main/src/parser.c\n"
            "local: /home/alice/ws/main/src/parser.c");
}
