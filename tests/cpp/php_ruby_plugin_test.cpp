/*
 * Checks how the PHP and Ruby plugin recognizes error output and error pages, and the confidence
 * it reports for each. It then checks that compression strips HTML only where tags belong to a
 * page, that config loading switches stripping off and refuses a wrong type, and that normalizing
 * replaces standalone hex identifiers. A randomized test holds the tag scanner to the result of a
 * plain tag regex.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/utils/regex.h"
#include "plugins/php_ruby_plugin/types.h"
#include "test_engines.h"

namespace pr = mossglint::plugins::php_ruby_plugin;
using mossglint::core::plugin_dispatcher::ConfigRef;
using mossglint::core::utils::Regex;

namespace {

// Runs the plugin through the shared test engine under the "php_ruby" name and keeps only the
// output text.
std::string compress_text(const pr::PhpRubyPlugin& plugin, const std::string& text) {
  return test_engines::compress_outcome(plugin, text, "php_ruby").out;
}

}  // namespace

TEST(PhpRubyPlugin, Detection) {
  struct Case {
    const char* text;
    bool matched;
    float score;
  };
  // Error cues score 0.9, and page cues alone score 0.95. "Fatal error" must be capitalized, and
  // empty text matches nothing.
  const Case cases[] = {
      {"PHP Fatal error:  Uncaught Exception: boom in /srv/a.php:3", true, 0.9f},
      {"PHP Stack trace:\nPHP   1. {main}() /srv/a.php:0", true, 0.9f},
      {"app.rb:4:in `go': boom (RuntimeError)", true, 0.9f},
      {"rake aborted!\nNameError", true, 0.9f},
      {"ActionView::Template::Error (undefined method)", true, 0.9f},
      // The error cues win over the page cues.
      {"<title>Whoops! There was an error.</title> Fatal error:", true, 0.9f},
      {"<html><title>Whoops! There was an error.</title></html>", true, 0.95f},
      {"<div class=\"exception_title\">", true, 0.95f},
      {"<div class=\"sf-stacktrace\">", true, 0.95f},
      {"<div>plain page</div>", false, 0.0f},
      {"fatal error: lower case is another tool's", false, 0.0f},
      {"", false, 0.0f},
  };
  pr::PhpRubyPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(test_engines::slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (c.matched) {
      EXPECT_EQ(d.confidence, c.score) << c.text;
    }
  }
}

TEST(PhpRubyPlugin, CompressStripsOnlyPages) {
  pr::PhpRubyPlugin plugin;
  const std::string trace =
      "PHP Fatal error:  Uncaught Error: Call to undefined function nope() in /srv/app/index.php:4\r\n"
      "Stack trace:\n#0 {main}\n  thrown in /srv/app/index.php on line 4\n";
  // A trace has no tags, so it comes back byte for byte, CR included.
  EXPECT_EQ(compress_text(plugin, trace), trace);

  const std::string page =
      "<html><head><title>Whoops! There was an error.</title>\n"
      "<style>.a{color:red}</style><script>var x = 1;</script></head>\n"
      "<body><div class=\"exception\"\n data-x=\"1\">RuntimeException: boom</div></body></html>";
  // Tags go, even one split over two lines, but the text inside title, style and script stays.
  EXPECT_EQ(compress_text(plugin, page),
            "Whoops! There was an error.\n.a{color:red}var x = 1;\nRuntimeException: boom");
  // No cue of its own, but a page reaching compress another way still loses its tags.
  EXPECT_EQ(compress_text(plugin, "<div>a</div> b"), "a b");
  // Tags without "<html>" or "<div" stay.
  EXPECT_EQ(compress_text(plugin, "<p>Fatal error: x</p>"), "<p>Fatal error: x</p>");

  // The first field turns tag stripping off, as config().html_stripping still shows after the
  // later, refused load.
  pr::PhpRubyConfig off{false, true};
  ASSERT_EQ(plugin.load_config(ConfigRef(off)), std::nullopt);
  EXPECT_EQ(compress_text(plugin, page), page);
  // With stripping off, normalize keeps the tags and still replaces the identifier.
  EXPECT_EQ(plugin.normalize("<b>0123456789abcdef0123456789abcdef</b>"), "<b>[ID]</b>");
  // A value of the wrong type is refused with this message, and the earlier config stays.
  EXPECT_EQ(plugin.load_config(ConfigRef(42)), "Invalid config type");
  EXPECT_FALSE(plugin.config().html_stripping);
}

TEST(PhpRubyPlugin, NormalizeIdentifiers) {
  pr::PhpRubyPlugin plugin;
  struct Case {
    const char* in;
    const char* out;
  };
  // Only 32 lowercase hex digits standing alone become [ID]. Upper case, a 33rd character or a
  // letter just before keep the text, while '-' separates two identifiers. With the default
  // config, normalize removes tags as well.
  const Case cases[] = {
      {"<i>id 0123456789abcdef0123456789abcdef done</i>", "id [ID] done"},
      {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF"},
      {"0123456789abcdef0123456789abcdefg", "0123456789abcdef0123456789abcdefg"},
      {"x0123456789abcdef0123456789abcdef", "x0123456789abcdef0123456789abcdef"},
      {"0123456789abcdef0123456789abcdef-0123456789abcdef0123456789abcdef", "[ID]-[ID]"},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.normalize(c.in), c.out) << c.in;
}

// The scanner removes exactly what the tag pattern removes.
TEST(PhpRubyPlugin, StripHtmlAgreesWithTagPattern) {
  // Each match runs from a '<' to the next '>', line feeds included, and an unclosed '<' stays.
  static const Regex tag("<[^>]*>");
  // A fixed seed makes every run check the same 5,000 strings of up to 23 characters from this
  // alphabet.
  std::mt19937 rng(32);
  const char alphabet[] = {'<', '>', 'a', '\n', ' ', '/'};
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    size_t n = rng() % 24;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % sizeof(alphabet)];
    ASSERT_EQ(pr::strip_html(s), tag.replace_all_literal(s, "")) << s;
  }
  // Many "<" without a ">" stay, in linear time.
  const std::string opens(1 << 20, '<');
  EXPECT_EQ(pr::strip_html(opens), opens);
}
