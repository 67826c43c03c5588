/*
 * Tests the XML and HTML plugin. Detection looks at a probe of the text's first 1000 bytes,
 * compression removes white space between tags, decompress returns its input unchanged, and a
 * compiled config renames and reprioritizes the plugin.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/plugin_config_loader/types.h"
#include "plugins/xml_html_plugin/types.h"

#include "test_engines.h"

namespace xp = mossglint::plugins::xml_html_plugin;
using test_engines::slice_of;

namespace {

// Detection needs a start tag and then an end tag, both within the first 1000 bytes. Anything that
// lands later fails the match: the end tag, the ">" closing the first tag, or the second ">". A
// multi-byte character near the probe's end does not stop an earlier match.
TEST(XmlHtmlPluginDetect, FirstEventOfTheProbe) {
  const std::string late_close = "<a>" + std::string(1000, 'x') + "</a>";
  const std::string open_past_probe = "<a b='" + std::string(1000, 'x') + "'>y</a>";
  const std::string second_gt_past_probe = "<a </b" + std::string(1000, 'x') + ">";
  const std::string cut_char = "<a>y</a>" + std::string(990, 'x') + "\xc3\xa9<b>";
  struct Case {
    std::string_view name;
    std::string text;
    bool matched;
  };
  const Case cases[] = {
      {"element", "<a>x</a>", true},
      {"declaration then root", "<?xml version=\"1.0\"?>\n<node name=\"/\"><interface/></node>", true},
      {"doctype then html", "<!DOCTYPE html>\n<html><body><p>x</p></body></html>", true},
      {"leading text", "see <b>this</b>", true},
      {"no end tag", "<br><br>", false},
      {"one < only", "a < b </", false},
      {"one > only", "<a </b>", false},
      {"second > past 1000 bytes", second_gt_past_probe, false},
      {"end tag first", "</div>\n<div>x</div>", false},
      {"comment never closed", "<!-- <a>x</a>", false},
      {"end tag past 1000 bytes", late_close, false},
      {"first tag open past 1000 bytes", open_past_probe, false},
      {"probe ends before a split character", cut_char, true},
      {"empty", "", false},
  };
  xp::XmlHtmlPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.name;
    if (c.matched) {
      // Every match carries the same confidence, 0.8.
      EXPECT_EQ(d.confidence, 0.8f) << c.name;
    }
  }
}

TEST(XmlHtmlPluginCompress, SpaceBetweenTagsGoes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Only white space between a ">" and the next "<" goes, including CRLF, tabs and a non-breaking
  // space. Space inside text and space before the first or after the last tag stays.
  const Case cases[] = {
      {"<a>\n  <b>1</b>\n</a>", "<a><b>1</b></a>"},
      {"<p>two  words</p>", "<p>two  words</p>"},
      {"  <a> x </a>\r\n", "  <a> x </a>\r\n"},
      {"<a>\r\n\t<b/>\xc2\xa0<c/></a>", "<a><b/><c/></a>"},
      {"1 >\n< 2", "1 >< 2"},  // as the rule reads: any ">", white space, "<"
  };
  xp::XmlHtmlPlugin plugin;
  test_engines::Engines e;
  for (const Case& c : cases) {
    auto r = e.compress(plugin, c.in);
    ASSERT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.tokens[0].as_text()->str(), c.out) << c.in;
    EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("xml_html"));
  }
  ASSERT_EQ(plugin.next_plugins().size(), 1u);
  EXPECT_EQ(plugin.next_plugins()[0], "smart_path");
  // Nothing is restored on decompress, so removed white space stays removed.
  EXPECT_EQ(plugin.decompress("<a>\n</a>", {}), "<a>\n</a>");
}

TEST(XmlHtmlPluginConfig, CompiledConfigGivesNameAndPriority) {
  xp::XmlHtmlPlugin plugin;
  // A plain integer is not a config type the plugin accepts.
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(3)),
            std::optional<std::string>("Invalid config type"));
  EXPECT_EQ(plugin.name(), "xml_html");
  mossglint::core::plugin_config_loader::CompiledPluginConfig config;
  config.name = "markup";
  config.priority = 99;
  // An accepted CompiledPluginConfig returns no error, and name() and priority() then report its
  // values.
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(config)).has_value());
  EXPECT_EQ(plugin.name(), "markup");
  EXPECT_EQ(plugin.priority(), 99);
  ASSERT_TRUE(plugin.config().has_value());
  EXPECT_EQ(plugin.config()->name, "markup");
}

}  // namespace
