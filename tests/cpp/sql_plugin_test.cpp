#include <gtest/gtest.h>

#include <chrono>
#include <memory_resource>
#include <random>
#include <string>

#include "core/utils/regex.h"
#include "plugins/sql_plugin/types.h"

#include "test_engines.h"

namespace sp = mossglint::plugins::sql_plugin;
using mossglint::core::utils::Regex;
using test_engines::slice_of;

namespace {

std::string padded(std::string text, size_t n) {
  text.resize(n, ' ');
  return text;
}

TEST(SqlPluginDetect, KeywordDensity) {
  struct Case {
    std::string name;
    std::string text;
    bool matched;
    float confidence;
  };
  std::string ten;
  for (int i = 0; i < 5; ++i) ten += "SELECT FROM ";
  const Case cases[] = {
      {"19 bytes", "SELECT * FROM t; --", false, 0},
      {"one keyword, 60 bytes", padded("DROP TABLE t", 60), false, 0},
      {"one keyword, 50 bytes", padded("DROP TABLE t", 50), true, 0.4f},
      {"two keywords, 1000 bytes", padded("SELECT a FROM t", 1000), true, 0.4f},
      {"ten keywords, 100 bytes", padded(ten, 100), true, 0.95f},
      {"no statement keyword", "Downloaded 3 files from mirror in 2s", false, 0},
      {"no statement keyword, many", "all in all, the limit is from here in time", false, 0},
      {"prose with a statement", "select the files from the mirror in time", true, 0.95f},
      {"word boundary", "the rows were inserted and selected fast", false, 0},
  };
  sp::SqlPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.name;
    if (c.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.name;
    }
    EXPECT_EQ(d.matched, sp::sql_detection(c.text, {}).matched) << c.name;
  }
}

TEST(SqlPluginDetect, KeywordsCountLeftmostFirst) {
  struct Case {
    std::string_view text;
    size_t keywords;
    bool statement;
  };
  const Case cases[] = {
      {"INSERT", 1, true},
      {"insert into t", 1, true},
      {"IS NOT NULL", 1, false},
      {"x IS  NULL", 1, false},
      {"GROUP \n BY a ORDER BY b", 2, false},
      {"inserted", 0, false},
      {"in IN In", 3, false},
      {"SELECT a FROM t WHERE b IN (1) AND c LIKE 'x'", 5, true},
  };
  for (const Case& c : cases) {
    auto n = sp::count_keywords(c.text);
    EXPECT_EQ(n.keywords, c.keywords) << c.text;
    EXPECT_EQ(n.statement, c.statement) << c.text;
  }
}

TEST(SqlPluginCompress, ValuesCutAndMasking) {
  const std::string v200(200, 'x'), v201(201, 'x');
  struct Case {
    std::string name;
    std::string in;
    std::string out;
    bool mask = false;
  };
  const Case cases[] = {
      {"201 bytes cut", "INSERT INTO t VALUES (" + v201 + ");", "INSERT INTO t VALUES (... 201 bytes truncated ...);"},
      {"200 bytes stay", "INSERT INTO t VALUES (" + v200 + ");", "INSERT INTO t VALUES (" + v200 + ");"},
      {"lower case", "insert into t values(" + v201 + ")", "insert into t values(... 201 bytes truncated ...)"},
      {"to the last ) of the line", "INSERT INTO t VALUES (" + v200 + "),(1)\nnext (2)",
       "INSERT INTO t VALUES (... 204 bytes truncated ...)\nnext (2)"},
      {"VALUES then a line break", "INSERT INTO t VALUES\n(" + v201 + ")", "INSERT INTO t VALUES\n(... 201 bytes truncated ...)"},
      {"list over lines measured on its first line", "INSERT INTO t VALUES (" + v201 + ",\n(1))",
       "INSERT INTO t VALUES (" + v201 + ",\n(1))"},
      {"no INSERT, no cut", "UPSERT INTO t VALUES (" + v201 + ")", "UPSERT INTO t VALUES (" + v201 + ")"},
      {"masked", "SELECT * FROM people WHERE note = 'it''s' AND age > 42",
       "SELECT * FROM people WHERE note = '?' AND age > ?", true},
      {"empty literal and digits in names", "SELECT col1, ver2 FROM tbl WHERE a = '' AND b = 3.25 ;",
       "SELECT col1, ver2 FROM tbl WHERE a = '?' AND b = ? ;", true},
      {"exactly 50 bytes not masked", padded("SELECT 1 FROM t WHERE a = 'x'", 50), padded("SELECT 1 FROM t WHERE a = 'x'", 50),
       true},
      {"note keeps its count", "INSERT INTO t (a) VALUES (" + v201 + "); -- 7 'x'",
       "INSERT INTO t (a) VALUES (... 201 bytes truncated ...); -- ? '?'", true},
      // A quote in a comment never swallows the lines up to the next quote.
      {"literals end at their line", "SELECT a FROM t WHERE n = 'x' -- it's\nkeep this line intact\n-- don't\n",
       "SELECT a FROM t WHERE n = '?' -- it's\nkeep this line intact\n-- don't\n", true},
  };
  for (const Case& c : cases) {
    sp::SqlConfig config;
    config.mask_literals = c.mask;
    EXPECT_EQ(sp::compact_sql(c.in, config), c.out) << c.name;
  }
  // Through the plugin: masking is on by default, the result carries the plugin's name.
  sp::SqlPlugin plugin;
  test_engines::Engines e;
  std::pmr::monotonic_buffer_resource arena;
  auto r = plugin.compress(slice_of(cases[7].in), e.dictionary, e.dedup, arena);
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].as_text()->str(), cases[7].out);
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("sql"));
  EXPECT_EQ(plugin.decompress(cases[7].out, {}), cases[7].out);
}

std::string random_text(std::mt19937& rng, const std::vector<std::string_view>& parts, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += parts[rng() % parts.size()];
  return s;
}

TEST(SqlPluginCompress, LiteralScannerAgreesWithPattern) {
  static const Regex ORIGINAL("'(?:''|[^'])*'");
  static const Regex LINE_BOUND("'(?:''|[^'\\n])*'");
  std::mt19937 rng(30);
  for (int round = 0; round < 4000; ++round) {
    const bool multi_line = round % 2 == 1;
    std::vector<std::string_view> parts = {"'", "'", "a", " ", "é"};
    if (multi_line) parts.push_back("\n");
    const std::string s = random_text(rng, parts, rng() % 24);
    std::vector<mossglint::core::utils::Span> got;
    for (auto m = sp::next_string_literal(s, 0); m; m = sp::next_string_literal(s, m->end)) got.push_back(*m);
    const auto want = (multi_line ? LINE_BOUND : ORIGINAL).find_all(s);
    ASSERT_EQ(got.size(), want.size()) << s;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, want[i].start) << s;
      EXPECT_EQ(got[i].end, want[i].end) << s;
    }
  }
}

TEST(SqlPluginCompress, ValuesScannerAgreesWithPattern) {
  static const Regex INSERT_VALUES_RE(R"((?i)(VALUES\s*)\((?P<vals>.*)\))");
  sp::SqlConfig config;
  config.mask_literals = false;
  config.max_values_len = 3;
  std::mt19937 rng(31);
  for (int round = 0; round < 4000; ++round) {
    const std::string s =
        "insert " + random_text(rng, {"VALUES", "values", "(", ")", ")", " ", "\n", "xy", "ab"}, rng() % 16);
    const std::string want = INSERT_VALUES_RE.replace_all(s, [&](const mossglint::core::utils::Captures& m, std::string& out) {
      if (m.str("vals").size() > config.max_values_len)
        out += std::string(m.str(1)) + "(... " + std::to_string(m.str("vals").size()) + " bytes truncated ...)";
      else
        out += m.str(0);
    });
    ASSERT_EQ(sp::compact_sql(s, config), want) << s;
  }
}

TEST(SqlPluginCompress, LinearOnHostileLines) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"unclosed literal with doubled quotes", "SELECT '" + std::string(400000, '\'') + "x"},
      {"quote after quote, no close", "INSERT " + std::string(200000, 'a') + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "'a''";
         return s;
       }()},
      {"many VALUES without a close", [] {
         std::string s = "INSERT ";
         for (int i = 0; i < 100000; ++i) s += "VALUES (";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    (void)sp::compact_sql(c.text, {});
    (void)sp::sql_detection(c.text, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
  }
}

TEST(SqlPluginConfig, LoadsOwnTypeOnly) {
  sp::SqlPlugin plugin;
  sp::SqlConfig config{10, 5, false, false};
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(config)).has_value());
  EXPECT_EQ(plugin.config().max_values_len, 10u);
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(42)),
            std::optional<std::string>("Invalid config type"));
  EXPECT_EQ(plugin.config().min_detect_len, 5u);
  EXPECT_EQ(plugin.normalize("WHERE a = 12 AND b = 'x y' AND c2"), "WHERE a = ? AND b = '?' AND c2");
}

}  // namespace
