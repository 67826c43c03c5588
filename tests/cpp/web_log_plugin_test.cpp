#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_manager/dictionary_manager.h"
#include "plugins/web_log_plugin/types.h"
#include "test_engines.h"

namespace wl = mossglint::plugins::web_log_plugin;
using mossglint::core::dictionary_engine::Dictionary;
using mossglint::core::dictionary_manager::DictionaryManager;

namespace {

std::string access(const std::string& ip, const std::string& path, const std::string& status = "200",
                   const std::string& ua = "u", const std::string& referer = "-") {
  return ip + " - - [10/Oct/2023:13:55:36 +0000] \"GET " + path + " HTTP/1.1\" " + status + " 512 \"" + referer +
         "\" \"" + ua + "\"\n";
}

// The shortest access line a marker takes.
std::string tiny(const std::string& path, const std::string& ua = "u", const std::string& status = "200") {
  return "1.1.1.1 - - [t] \"GET " + path + " HTTP/1.1\" " + status + " 1 \"-\" \"" + ua + "\"\n";
}

std::string repeat_lines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

// compress, then decompress with the dictionary the compression filled.
std::string round_trip(const std::string& text) {
  auto manager = DictionaryManager::create();
  std::string out = wl::compact_web_log(text, manager.get());
  return wl::restore_web_log(out, manager->snapshot());
}

}  // namespace

TEST(WebLogPlugin, Detection) {
  const std::string line = access("1.2.3.4", "/a");
  const std::string other = "plain words\n";
  struct Case {
    const char* name;
    std::string text;
    bool matched;
    float confidence;
  } cases[] = {
      {"3 of 12", repeat_lines(line, 3) + repeat_lines(other, 9), true, 0.45f},
      {"2 of 12", repeat_lines(line, 2) + repeat_lines(other, 10), false, 2.0f / 12.0f + 0.2f},
      {"only the first 12 lines", repeat_lines(other, 12) + repeat_lines(line, 12), false, 0.2f},
      {"comments", repeat_lines("# a comment\n", 12), false, 0.2f},
      {"w3c directive and a comment", "#Fields: cs-method cs-uri-stem sc-status\n# any comment\nGET /x 200\nx\n", true,
       0.7f},
      {"error lines", "2023/10/10 13:55:36 [error] 1234#5678: *99 open() failed\nx\n", true, 0.7f},
      {"csv", "time,status,method,path\n2024-01-01T00:00:00Z,200,GET,/x\n", true, 1.0f},
  };
  for (const Case& c : cases) {
    auto d = wl::detect_web_log(c.text);
    EXPECT_EQ(d.matched, c.matched) << c.name;
    EXPECT_FLOAT_EQ(d.confidence, c.confidence) << c.name;
  }
  EXPECT_FALSE(wl::detect_web_log("").matched);
}

TEST(WebLogPlugin, PerLineMarkersAndTheirRestore) {
  struct Case {
    const char* name;
    std::string line;
    std::string marker;  // "" when the line is kept as written
  } cases[] = {
      {"combined", "203.0.113.9 - - [10/Oct/2023:13:55:36 +0000] \"GET /a/b HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"",
       "$W|A|203.0.113.9|10/Oct/2023:13:55:36 +0000|GET|/a/b|200|512|-|curl/8.0"},
      {"agent holding a bar", "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 1 \"-\" \"a|b|c\"", "$W|A|1.2.3.4|t|GET|/a|200|1|-|a|b|c"},
      {"error", "2023/10/10 13:55:36 [error] 0#0: *0 open() | failed", "$W|E|2023/10/10 13:55:36|error|open() | failed"},
      // A marker restores "- -", "HTTP/1.1", single blanks, no tail and no process numbers: other lines stay.
      {"protocol", "203.0.113.9 - - [t] \"GET /a HTTP/2.0\" 200 512 \"-\" \"curl/8.0\"", ""},
      {"tail", "203.0.113.9 - - [t] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\" 0.042", ""},
      {"user", "203.0.113.9 - bob [t] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", ""},
      {"error with process numbers", "2023/10/10 13:55:36 [error] 1234#5678: *99 open() failed", ""},
      {"common", "203.0.113.9 - - [t] \"GET /a HTTP/1.1\" 200 512", ""},
      // A "|" before the agent would shift the fields after it.
      {"path holding a bar", "1.2.3.4 - - [t] \"GET /a|b HTTP/1.1\" 200 1 \"-\" \"u\"", ""},
      {"referrer holding a bar", "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 1 \"x|y\" \"u\"", ""},
      {"time holding a bar", "1.2.3.4 - - [t|1] \"GET /a HTTP/1.1\" 200 1 \"-\" \"u\"", ""},
  };
  const Dictionary empty;
  for (const Case& c : cases) {
    std::string form = wl::per_line_form(c.line + "\n", nullptr);
    EXPECT_EQ(form, (c.marker.empty() ? c.line : c.marker) + "\n") << c.name;
    EXPECT_EQ(wl::restore_web_log(form, empty), c.line + "\n") << c.name;
  }
}

TEST(WebLogPlugin, DecompressTouchesOnlyMarkerLines) {
  const Dictionary empty;
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"CRLF kept, no final line feed added",
       "$W|A|1.2.3.4|t|GET|/a|200|1|-|u\r\nplain\r\n$W|E|t|warn|m",
       "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 1 \"-\" \"u\"\r\nplain\r\nt [warn] 0#0: *0 m"},
      {"no markers", "a\r\nb\rc", "a\r\nb\rc"},
      {"too few pieces", "$W|A|1|2|3\n$W|E|t|x\n", "$W|A|1|2|3\n$W|E|t|x\n"},
      {"marker inside a line", "x $W|A|1|t|GET|/a|200|1|-|u\n", "x $W|A|1|t|GET|/a|200|1|-|u\n"},
      // Mend: only the first of the markers between two line feeds was rebuilt.
      {"lone carriage returns end lines", "$W|A|1.2.3.4|t|GET|/a|200|1|-|u\r$W|E|t|warn|m\rplain\r$W|A|5.6.7.8|t|GET|/b|404|2|-|v\r",
       "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 1 \"-\" \"u\"\rt [warn] 0#0: *0 m\rplain\r"
       "5.6.7.8 - - [t] \"GET /b HTTP/1.1\" 404 2 \"-\" \"v\"\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(wl::restore_web_log(c.in, empty), c.out) << c.name;
  wl::WebLogPlugin plugin;
  EXPECT_FALSE(plugin.decompress_needed("$W|SUMMARY|records=3\n$W|DICT_IP|$IP1=1.2.3.4(External)\n"));
  EXPECT_EQ(plugin.decompress("$W|SUMMARY|records=3|TOP_IP=$IP1\n", empty), "$W|SUMMARY|records=3|TOP_IP=$IP1\n");
}

// A lone "\r" ends a line as "\n" does: each access or error line between them gets a marker of its own and
// comes back with its own end (CRLF comes back from the pipeline, which gives each rewritten line its end).
TEST(WebLogPlugin, LoneCarriageReturnsEndMarkerLines) {
  const std::string lines[] = {
      access("203.0.113.9", "/a/b", "200", "curl/8.0"),
      "2023/10/10 13:55:36 [error] 0#0: *0 open() \"/srv/www/favicon.ico\" failed (2: No such file or directory)\n",
      access("198.51.100.7", "/docs/start", "404", "Mozilla/5.0 (X11; Linux x86_64)"),
      "plain words\n",
      access("203.0.113.9", "/a/c", "500", "curl/8.0"),
  };
  for (const char* ends : {"\r", "\n\r", "\r\r\n"}) {
    std::string text;
    size_t i = 0;
    for (const std::string& line : lines) text += line.substr(0, line.size() - 1) + ends[i++ % std::strlen(ends)];
    std::string form = wl::per_line_form(text, nullptr);
    EXPECT_EQ(form.find("HTTP/1.1"), std::string::npos) << ends << ": " << form;  // every access line became a marker
    EXPECT_EQ(form.find("[error]"), std::string::npos) << ends << ": " << form;
    EXPECT_EQ(wl::restore_web_log(form, Dictionary()), text.ends_with('\n') ? text : text + "\n") << ends;
  }
}

TEST(WebLogPlugin, BarsInFieldsRoundTrip) {
  const std::string text = access("1.2.3.4", "/a|b") + access("1.2.3.5", "/c", "200", "agent|with|bars") +
                           access("1.2.3.6", "/d", "404", "u", "https://r.example/?q=a|b");
  EXPECT_EQ(round_trip(text), text);
}

TEST(WebLogPlugin, ChoiceBetweenSummaryAndPerLineForm) {
  // Tiny lines and one error: the summary is longer than the markers but shorter than the input; it is trusted
  // only from 8 records on.
  for (int n : {7, 8}) {
    std::string text = tiny("/missing", "u", "404");
    for (int i = 1; i < n; ++i) text += tiny(i % 2 ? "/a" : "/b");
    auto summary = wl::compress_access_records(text);
    std::string lines = wl::per_line_form(text, nullptr);
    ASSERT_TRUE(summary);
    ASSERT_GE(summary->text.size(), lines.size());
    ASSERT_LT(summary->text.size(), text.size());
    EXPECT_EQ(wl::compact_web_log(text, nullptr), n >= 8 ? summary->text : lines) << n;
  }
  // One record: no summary; one line without a line feed would grow, so it comes back as it was.
  EXPECT_FALSE(wl::compress_access_records(access("1.1.1.1", "/a")));
  EXPECT_EQ(wl::compact_web_log("a", nullptr), "a");
}

TEST(WebLogPlugin, RecordCountComesFromTheSummaryLineItself) {
  // A pass-through line mentioning "records=" must not make a three-record summary look trusted.
  const std::string ua(60, 'x');
  std::string text = "export records=900\n" + repeat_lines(tiny("/a", ua), 3);
  auto manager = DictionaryManager::create();
  auto summary = wl::compress_access_records(text);
  std::string lines = wl::per_line_form(text, manager.get());
  ASSERT_TRUE(summary);
  ASSERT_GE(summary->text.size(), lines.size());
  ASSERT_LT(summary->text.size(), text.size());
  EXPECT_TRUE(summary->text.starts_with("export records=900\n$W|SUMMARY|records=3|"));
  EXPECT_EQ(wl::compact_web_log(text, DictionaryManager::create().get()), lines);
}

TEST(WebLogPlugin, SummaryKeepsEveryServerErrorCounted) {
  std::string text = "startup banner\n";
  for (int i = 0; i < 30; ++i) text += access("10.0.0." + std::to_string(i % 4), "/api/items");
  for (int i = 0; i < 4; ++i) text += access("10.0.0.9", "/billing", "502", "Mozilla/5.0");
  text += "#Remark: rotated\n\n";  // a W3C log's directive: the log's own, dropped
  auto manager = DictionaryManager::create();
  std::string out = wl::compact_web_log(text, manager.get());
  // A kept summary mints no tokens for the per-line form it did not need.
  EXPECT_TRUE(manager->snapshot().macros.empty());
  EXPECT_TRUE(out.starts_with("startup banner\n$W|SUMMARY|records=34|")) << out;
  EXPECT_NE(out.find("|5xx=4|"), std::string::npos);
  EXPECT_NE(out.find("!$W|BURST|502 Bad Gateway|GET /billing|"), std::string::npos);
  EXPECT_NE(out.find("!$W|ANOMALY|502 GET /billing|hits=4|"), std::string::npos);
  EXPECT_EQ(out.find("#Remark"), std::string::npos);
  // Another "#" line beside the records (a diff's context line, a Markdown heading) is no line of the log.
  const std::string beside = wl::compact_web_log(text + " # Demo\n", DictionaryManager::create().get());
  EXPECT_NE(beside.find("\n # Demo"), std::string::npos) << beside;
}

TEST(WebLogPlugin, ThroughThePluginContract) {
  test_engines::Engines engines;
  wl::WebLogPlugin plugin;
  EXPECT_EQ(plugin.name(), "web_log");
  EXPECT_EQ(plugin.priority(), 170);
  ASSERT_EQ(plugin.next_plugins().size(), 1u);
  EXPECT_EQ(plugin.next_plugins()[0], "smart_path");
  const std::string text = repeat_lines(access("1.2.3.4", "/static/js/app/main.js", "200", "Mozilla/5.0 (X11)"), 2) +
                           access("1.2.3.4", "/static/js/app/other.js", "200", "Mozilla/5.0 (X11)");
  auto result = engines.compress(plugin, text);
  ASSERT_EQ(result.tokens.size(), 1u);
  EXPECT_EQ(result.plugin_name, "web_log");
  std::string out(result.tokens[0].get_if<mossglint::core::compression::Token::Text>()->text.str());
  EXPECT_TRUE(out.starts_with("$W|A|1.2.3.4|")) << out;
  EXPECT_EQ(plugin.decompress(out, engines.dictionary.manager->snapshot()), text);
}
