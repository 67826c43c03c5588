#include <gtest/gtest.h>

#include <fstream>
#include <memory_resource>
#include <optional>
#include <string>

#include "cli/app/registry.h"
#include "core/plugin_dispatcher/methods.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"

namespace pd = mossglint::core::plugin_dispatcher;

namespace {

std::string read_fixture(const std::string& name) { return test_engines::read_fixture("vcs", name); }

std::optional<std::string> meta(const pd::CompressResult& r, const char* key) {
  if (!r.metadata) return std::nullopt;
  auto it = r.metadata->find(key);
  return it == r.metadata->end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace

// Whole outputs of real git and svn runs (echoed command line on top), each offered as one slice to the full
// registry. Git status (0.99) and log (0.95) go to "vcs" with their tool and mode, and so do an svn log that
// no other plugin wants and a git diff under its echoed command (level with the diff plugin, listed before it);
// path-shortening (0.9) outranks the 0.69 of an svn status. A compiler log and prose never go to "vcs".
TEST(VcsDispatch, RealOutputsOfTheTools) {
  struct Case {
    const char* file;
    std::optional<std::string> plugin, tool, mode;
  };
  const Case cases[] = {
      {"git_status.txt", "vcs", "git", "lossless"},
      {"git_log.txt", "vcs", "git", "lossless"},
      {"git_diff.txt", "vcs", "git", "lossless"},
      {"svn_status.txt", "smart_path", std::nullopt, std::nullopt},
      {"svn_log.txt", "vcs", "svn", "lossless"},
      {"gcc_build.txt", std::nullopt, std::nullopt, std::nullopt},
      {"prose.txt", std::nullopt, std::nullopt, std::nullopt},
  };
  pd::PluginDispatcher dispatcher(mossglint::cli::app::get_plugins());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = read_fixture(c.file);
    test_engines::Engines engines;
    pd::StickySlot sticky;
    pd::CompressResult r =
        dispatcher.dispatch_slice_sticky(test_engines::slice_of(text), engines.dictionary, engines.dedup,
                                         engines.arena, engines.timestamps, sticky);
    std::optional<std::string> plugin = r.plugin_name ? std::optional<std::string>(*r.plugin_name) : std::nullopt;
    if (c.plugin) {
      EXPECT_EQ(plugin, c.plugin);
      EXPECT_EQ(meta(r, "tool"), c.tool);
      EXPECT_EQ(meta(r, "mode"), c.mode);
      std::string out;
      for (const auto& t : r.tokens) out += t.as_text()->str();
      if (c.mode) {
        EXPECT_EQ(out, text);
      }
    } else {
      EXPECT_NE(plugin, std::optional<std::string>("vcs"));
    }
  }
}

// The plugin itself on each fixture: the tool, the family's mode and a text never longer than the input.
TEST(VcsDispatch, PluginOnRealOutputs) {
  struct Case {
    const char* file;
    bool detected;
    std::optional<std::string> tool, mode;
  };
  const Case cases[] = {
      {"git_status.txt", true, "git", "lossless"},    {"git_log.txt", true, "git", "lossless"},
      {"git_diff.txt", true, "git", "lossless"},      {"git_count_objects.txt", true, "git", std::nullopt},
      {"git_shortlog.txt", true, "git", "lossless"},  {"svn_status.txt", true, "svn", "lossless"},
      {"svn_log.txt", true, "svn", "lossless"},       {"svn_diff.txt", true, "svn", "lossless"},
      {"gcc_build.txt", false, std::nullopt, std::nullopt}, {"prose.txt", false, std::nullopt, std::nullopt},
  };
  mossglint::plugins::vcs_plugin::VcsPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = read_fixture(c.file);
    pd::Slice slice = test_engines::slice_of(text);
    EXPECT_EQ(plugin.detect(slice).matched, c.detected);
    if (!c.detected) continue;
    test_engines::Engines engines;
    pd::CompressResult r = engines.compress(plugin, text);
    EXPECT_EQ(meta(r, "tool"), c.tool);
    EXPECT_EQ(meta(r, "mode"), c.mode);
    std::string out;
    for (const auto& t : r.tokens) out += t.as_text()->str();
    if (c.mode) {
      EXPECT_EQ(out, text);
    }
    EXPECT_LE(out.size(), text.size());
  }
}
