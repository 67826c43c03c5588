/*
 * Tests GenericTextPlugin through its public calls. clean is checked against paired inputs and the
 * text a terminal would show. detect is checked to match only non-blank text, at a fixed low
 * confidence. compress is checked to yield one owned text token. load_config is checked to change
 * how later clean calls behave and to reject a config of the wrong type.
 */
#include <gtest/gtest.h>

#include "plugins/generic_text_plugin/types.h"

#include "test_engines.h"

namespace {

using namespace mossglint;
using plugins::generic_text_plugin::GenericTextConfig;
using plugins::generic_text_plugin::GenericTextPlugin;

using test_engines::slice_of;

// Each case pairs raw input with its expected cleaned text. In "overdraw", only what follows a
// line's last carriage return survives, so "10%\r50%\r100%\n" becomes "100%\n". In "blank run",
// any run of blank lines shrinks to one, so "a\n\n\n\nb" keeps a single empty line between a and
// b.
TEST(GenericTextPlugin, CleansLikeATerminalWouldShow) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"crlf", "a\r\nb\r\n", "a\nb\n"},
      {"overdraw", "10%\r50%\r100%\n", "100%\n"},
      // Carriage returns at a line's end are its end: a pty writes a CRLF file's lines with "\r\r\n".
      {"cr before crlf", "a\r\r\n", "a\n"},
      {"a redraw keeps its last frame as written", "\r    \xe2\x9c\x93 sum (22 ms)\n", "    \xe2\x9c\x93 sum (22 ms)\n"},
      {"tabs stay, trailing spaces go", "a\t b \t \n", "a\t b \t\n"},
      {"recipe and tsv tabs", "all:\n\tcc -o x x.c\nio.otel\tstarter\t2.31.1\t\n", "all:\n\tcc -o x x.c\nio.otel\tstarter\t2.31.1\t\n"},
      {"blank run", "a\n\n\n\nb", "a\n\nb"},
      {"leading blank run", "\n\n\nx", "\nx"},
      {"csi sequences", "\x1B[31mred\x1B[0m\n", "red\n"},
      {"two-byte escape", "a\x1BMb", "ab"},
      {"no final line feed", "x", "x"},
      {"final cr", "x\r", "x"},
      {"unicode blank line counts as blank", "a\n\u3000\n\u3000\nb", "a\n\u3000\nb"},
  };
  GenericTextPlugin plugin;
  // The case name is streamed into the failure message, so a failing row reports which case it
  // was.
  for (const auto& c : cases) EXPECT_EQ(plugin.clean(c.in), c.out) << c.name;
  // A file a user printed keeps its carriage returns: they are its text.
  EXPECT_EQ(plugin.clean("foo\rbar\n\r  x\n", true), "foo\rbar\n\r  x\n");
}

TEST(GenericTextPlugin, DetectsAnythingNotBlank) {
  GenericTextPlugin plugin;
  auto blank = plugin.detect(slice_of(" \t\n\n "));
  EXPECT_FALSE(blank.matched);
  auto x = plugin.detect(slice_of("x"));
  EXPECT_TRUE(x.matched);
  // The confidence is compared exactly as a float, so any change to the plugin's constant shows up
  // here.
  EXPECT_EQ(x.confidence, 0.11f);
}

TEST(GenericTextPlugin, CompressGivesOneOwnedTextToken) {
  GenericTextPlugin plugin;
  test_engines::Engines e;
  auto result = e.compress(plugin, "a \nb");
  EXPECT_EQ(test_engines::only_text(result), "a\nb");
  ASSERT_FALSE(result.tokens.empty());
  EXPECT_FALSE(result.tokens[0].as_text()->is_view());  // owned: it outlives the slice and the arena
  EXPECT_EQ(result.plugin_name, std::optional<std::string_view>("generic_text"));
  EXPECT_FALSE(result.metadata.has_value());
}

// Each load_config call sets how every later clean call behaves. A rejected config returns an
// error string and leaves the default, which still collapses the blank run. An all-false config
// keeps all three newlines. An all-true config also turns tabs into spaces and drops trailing
// whitespace, so "a\tb\t \n" becomes "a b\n".
TEST(GenericTextPlugin, ConfigAndDecompress) {
  GenericTextPlugin plugin;
  EXPECT_EQ(plugin.load_config(core::plugin_dispatcher::ConfigRef(42)),
            std::optional<std::string>("Invalid config type for GenericTextPlugin"));
  EXPECT_EQ(plugin.clean("a\t\n\n\nb"), "a\t\n\nb");
  EXPECT_FALSE(plugin.load_config(core::plugin_dispatcher::ConfigRef(GenericTextConfig{false, false, false})));
  EXPECT_EQ(plugin.clean("a\t\n\n\nb"), "a\t\n\n\nb");
  EXPECT_FALSE(plugin.load_config(core::plugin_dispatcher::ConfigRef(GenericTextConfig{true, true, true})));
  EXPECT_EQ(plugin.clean("a\tb\t \n"), "a b\n");
  core::dictionary_engine::Dictionary d;
  // decompress returns its input unchanged, with carriage return, line feed and tab kept, so
  // cleaning cannot be undone.
  EXPECT_EQ(plugin.decompress("x\r\n\t", d), "x\r\n\t");
}

}  // namespace
