/*
 * Tests the markdown plugin: detection scores, HTML comment stripping during compression, and the
 * hand-written link, image, comment and normalize scanners. Those scanners are compared against
 * regex patterns on random texts and timed on long hostile lines. Inputs reach detect through
 * slice_of, or pass through test_engines::compress_text with the dictionary of a
 * test_engines::Engines. Random cases use fixed mt19937 seeds so a failure can be replayed from
 * the printed text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utils/regex.h"
#include "plugins/markdown_plugin/types.h"

#include "test_engines.h"

namespace mp = mossglint::plugins::markdown_plugin;
using mossglint::core::utils::Regex;
using test_engines::slice_of;

namespace {

// Each case fixes whether detect matches and, if so, its exact confidence: a heading alone gives
// 0.4, an image alone 0.6, a link plus a later list item 0.5, and heading, image and list together
// 1.0.
TEST(MarkdownPluginDetect, Scores) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {"heading alone", "# Title", true, 0.4f},
      {"heading after a line", "intro\n# Title\n", true, 0.4f},
      {"hash without blank", "#Title\n#include <x>", false, 0},
      {"link alone", "see [docs](https://example.org/a)", false, 0},
      {"link and list", "see [docs](https://example.org/a)\n- item", true, 0.5f},
      {"image alone", "![logo](http://example.org/logo.png)", true, 0.6f},
      {"heading, image, list", "# T\n![a](https://x.org/i.png)\n* b", true, 1.0f},
      {"list on the first line does not count", "- item [a](https://x.org)", false, 0},
      {"relative link", "[a](docs/page.md)\n- item\n1. x", false, 0},
      {"link over two lines", "[a\n](https://x.org)\n- item", false, 0},
      {"url with a blank", "[a](https://x.org/a b)\n- item", false, 0},
  };
  mp::MarkdownPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.name;
    // Confidence is only pinned for expected matches; an unmatched result's confidence is left
    // unchecked.
    if (c.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.name;
    }
  }
}

// Draws n parts with replacement and joins them; n of zero yields an empty string.
std::string random_text(std::mt19937& rng, const std::vector<std::string_view>& parts, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += parts[rng() % parts.size()];
  return s;
}

// The hand-written scanners give what the patterns give, on many random texts.
TEST(MarkdownPluginDetect, ScannersAgreeWithPatterns) {
  // Reference patterns: a link or image needs an http or https URL without whitespace or ')', and
  // NORMALIZE_RE captures a link up to a '?' so the query can be cut.
  static const Regex LINK_RE(R"(\[(?P<text>.*?)\]\((?P<url>https?://[^\s\)]+)\))");
  static const Regex IMG_RE(R"(!\[(?P<alt>.*?)\]\((?P<url>https?://[^\s\)]+)\))");
  static const Regex COMMENT_RE("<!--.*?-->");
  static const Regex NORMALIZE_RE(R"((\[.*?\]\(.*?)\?.*?\)(.*?))");
  std::mt19937 rng(16);
  // Partial markers such as "https:/" and "](", a non-breaking space, newlines and multi-byte
  // letters make near-misses and UTF-8 boundaries common.
  const std::vector<std::string_view> link_parts = {"[", "]", "(", ")", "![", "](", "http://", "https://", "https:/",
                                                    "x", " ", "\n", "\xc2\xa0", "?", "é"};
  const std::vector<std::string_view> comment_parts = {"<!--", "-->", "<!-", "->", "-", "a", "\n", " "};
  for (int round = 0; round < 5000; ++round) {
    const std::string s = random_text(rng, link_parts, rng() % 14);
    const mp::LinkScan got = mp::scan_links(s);
    ASSERT_EQ(got.link, LINK_RE.is_match(s)) << s;
    ASSERT_EQ(got.image, IMG_RE.is_match(s)) << s;
    // The reference replacement keeps group 1 and group 2 and puts "?...)" in place of the query
    // and its closing parenthesis.
    ASSERT_EQ(mp::normalize_markdown(s), NORMALIZE_RE.replace_all(s, [](const auto& m, std::string& out) {
      out += std::string(m.str(1)) + "?...)" + std::string(m.str(2));
    })) << s;
    const std::string c = random_text(rng, comment_parts, rng() % 12);
    ASSERT_EQ(mp::strip_html_comments(c), COMMENT_RE.replace_all_literal(c, "")) << c;
  }
}

// A comment that opens and closes on one line is removed, leaving its surrounding blanks; one
// spanning a newline stays whole.
TEST(MarkdownPluginCompress, CommentsGoOnTheirLine) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"a <!-- note --> b", "a  b"},
      {"a <!-- spread\nover --> b", "a <!-- spread\nover --> b"},
      {"<!--x--><!--y-->\n# T <!-- z -->\n", "\n# T \n"},
      {"no comment", "no comment"},
  };
  mp::MarkdownPlugin plugin;
  test_engines::Engines e;
  for (const Case& c : cases) {
    EXPECT_EQ(test_engines::compress_text(plugin, e.dictionary, c.in, "markdown"), c.out) << c.in;
    // With an empty dictionary decompress returns the compressed text unchanged, so comment
    // removal is not undone.
    EXPECT_EQ(plugin.decompress(c.out, {}), c.out);
  }
  // Under this configuration the first case comes back untouched, comment included.
  mp::MarkdownPlugin keep(mp::MarkdownConfig{true, true, false});
  EXPECT_EQ(test_engines::compress_text(keep, e.dictionary, cases[0].in, "markdown"), cases[0].in);
  // Only a query string inside a link's parentheses is shortened; "[b](c)" has none and stays.
  EXPECT_EQ(plugin.normalize("[doc](page?x=1) and [b](c)"), "[doc](page?...) and [b](c)");
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(1)),
            std::optional<std::string>("Invalid config type"));
}

// Each text repeats an opening that a scan restarting at every position would walk again and
// again: 100000 unclosed brackets, URL heads or comment opens, or 400000 closed comments or query
// links on one line. Results are discarded; the test passes by finishing.
TEST(MarkdownPluginDetect, LinearOnHostileLines) {
  std::string brackets, urls, comments, closed, queries;
  for (int i = 0; i < 100000; ++i) {
    brackets += "[[]](";
    urls += "](https://";
    comments += "<!--";
  }
  for (int i = 0; i < 400000; ++i) {
    closed += "a <!-- c --> ";  // many comments, each closed, on one line
    queries += "[d](p?q) ";
  }
  const std::string texts[] = {brackets, "[" + urls, comments, "# T\n" + closed + "\n- x\n", queries};
  for (const std::string& t : texts) {
    (void)mp::markdown_detection(t);
    (void)mp::strip_html_comments(t);
    (void)mp::normalize_markdown(t);
  }
}

}  // namespace
