/*
 * Tests the ANSI cleaner's text functions and its plugin contract. clean_terminal_text removes
 * escapes, turns CRLF into LF and keeps the last state of overdrawn lines. It can replace an
 * all-escape input with a stripped-bytes note, and it returns the input unchanged when the result
 * would be longer.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/ansi_cleaner_plugin/types.h"

namespace ac = mossglint::plugins::ansi_cleaner_plugin;

TEST(AnsiCleanerText, CleansEscapesAndOverdraws) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string seq26 = "\x1B[31m\x1B[1m\x1B[4m\x1B[0m\x1B[32m\x1B[0m";  // 26 bytes, no line end
  // The note replaces an all-escape input when it is not longer: "[stripped: 26 ANSI bytes]" plus
  // a line feed is 26 bytes, equal to seq26. The 9-byte pair would become 25 bytes, so it is kept.
  const Case cases[] = {
      {"colour removed", "\x1B[1mbold\x1B[0m\n", "bold\n"},
      {"crlf to lf", "a\r\n", "a\n"},
      {"last overdraw state", "50%\r100%\n", "100%\n"},
      {"blank overdraw: note longer than input", "x\r   \n", "x\r   \n"},
      {"sequences only: note", seq26, "[stripped: 26 ANSI bytes]\n"},
      {"short sequences only: note would grow", "\x1B[31m\x1B[0m", "\x1B[31m\x1B[0m"},
      {"added line feed would grow", "abc", "abc"},
      {"blank input never gets the note", "   \n\n", "   \n\n"},
      {"two-byte escape", "\x1BMabc\x1B_def\n", "abcdef\n"},
      {"last piece keeps its lone carriage return", "ab\ncd\x1B[0m\r", "ab\n"},
  };
  ASSERT_EQ(seq26.size(), 26u);
  for (const auto& c : cases) EXPECT_EQ(ac::clean_terminal_text(c.in), c.out) << c.name;
}

TEST(AnsiCleanerText, DetectionAndNormalize) {
  EXPECT_FALSE(ac::has_escape_sequence("plain [31m text"));
  EXPECT_TRUE(ac::has_escape_sequence("\x1B[0m"));
  EXPECT_FALSE(ac::has_escape_sequence("\x1B"));  // a bare ESC is no sequence
  EXPECT_EQ(ac::DETECT_CONFIDENCE, 0.1f);
  // Unlike clean_terminal_text, stripping removes only the sequences and leaves the carriage
  // return and line feed in place.
  EXPECT_EQ(ac::strip_escape_sequences("a\x1B[1;31mb\r\x1B[0mc\n"), "ab\rc\n");
}

#include "plugins/noise_filter_plugin/types.h"

#include "test_engines.h"

namespace {

using test_engines::slice_of;

}  // namespace

TEST(AnsiCleanerPlugin, ContractValues) {
  ac::AnsiCleanerPlugin plugin;
  // Confidence is 0.1 whether or not an escape sequence is found.
  for (std::string_view text : {"plain", "\x1B[0m"}) {
    auto d = plugin.detect(slice_of(text));
    EXPECT_EQ(d.matched, text != "plain");
    EXPECT_EQ(d.confidence, 0.1f);  // never above the dispatcher's floor
  }
  // normalize strips escapes but, unlike clean_terminal_text, keeps the CRLF; decompress returns
  // its input untouched.
  EXPECT_EQ(plugin.normalize("\x1B[1mbold\x1B[0m\r\n"), "bold\r\n");
  mossglint::core::dictionary_engine::Dictionary dict;
  EXPECT_EQ(plugin.decompress("\x1B[1mx\r\n", dict), "\x1B[1mx\r\n");
}

TEST(AnsiCleanerPlugin, CompressGivesOneTextToken) {
  ac::AnsiCleanerPlugin plugin;
  test_engines::Engines e;
  auto r = test_engines::compress_slice(plugin, e, "\x1B[1mbold\x1B[0m\n");
  EXPECT_EQ(r.text, "bold\n");
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("ansi_cleaner"));
}

TEST(AnsiCleanerPlugin, LoadConfigTakesNameAndPriority) {
  namespace pcl = mossglint::core::plugin_config_loader;
  using mossglint::core::plugin_dispatcher::ConfigRef;
  ac::AnsiCleanerPlugin plugin;
  const mossglint::plugins::noise_filter_plugin::NoiseFilterConfig other;
  // A config of another plugin's type is refused with "Failed" and leaves the name and the stored
  // config at their defaults.
  EXPECT_EQ(plugin.load_config(ConfigRef(other)), std::optional<std::string>("Failed"));
  EXPECT_EQ(plugin.name(), "ansi_cleaner");
  EXPECT_FALSE(plugin.config().has_value());

  pcl::CompiledPluginConfig config;
  config.name = "term_cleaner";
  config.priority = 42;
  // A compiled config renames the plugin and sets its priority.
  EXPECT_EQ(plugin.load_config(ConfigRef(config)), std::nullopt);
  EXPECT_EQ(plugin.name(), "term_cleaner");
  EXPECT_EQ(plugin.priority(), 42);
  ASSERT_TRUE(plugin.config().has_value());
  EXPECT_EQ(plugin.config()->name, "term_cleaner");
  EXPECT_EQ(plugin.next_plugins()[0], "smart_path");
}
