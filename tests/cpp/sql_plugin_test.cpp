/*
 * Tests the SQL plugin's detection, keyword counting, statement finding and compaction. Detection
 * must see real statements by their clauses rather than keyword words in prose, tool output or
 * logs, and compact_sql cuts long INSERT value lists and, when masking is on, replaces literals
 * inside statements with "?". Several tests hold a scanner (count_keywords, next_string_literal,
 * cut_values) to the regex it stands for on seeded random texts, and one feeds long hostile inputs
 * that must simply finish.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/sql_plugin/types.h"

#include "test_engines.h"

namespace sp = mossglint::plugins::sql_plugin;
using mossglint::core::utils::Regex;
using test_engines::slice_of;

namespace {

// Pads with spaces to n bytes, or cuts a longer text to n, setting a slice's length without adding
// keywords.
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
  // SELECT, FROM, WHERE, IN, SELECT, FROM, WHERE, LIKE, IS NULL, ORDER BY, LIMIT.
  const std::string eleven = "SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d LIKE 'x' AND e IS NULL) ORDER BY f LIMIT 1";
  // A single keyword matches in 50 bytes but not in 60, two keywords match even in 1000 bytes, and
  // eleven in 100 bytes give 0.95; text that names keywords without forming a statement never
  // matches.
  const Case cases[] = {
      {"19 bytes", "SELECT * FROM t; --", false, 0},
      {"one keyword, 60 bytes", padded("DROP TABLE t", 60), false, 0},
      {"one keyword, 50 bytes", padded("DROP TABLE t", 50), true, 0.4f},
      {"two keywords, 1000 bytes", padded("SELECT a FROM t", 1000), true, 0.4f},
      {"eleven keywords, 100 bytes", padded(eleven, 100), true, 0.95f},
      {"no statement keyword", "Downloaded 3 files from mirror in 2s", false, 0},
      {"no statement keyword, many", "all in all, the limit is from here in time", false, 0},
      // Keywords are not statements: prose, tool summaries and source code that say them are not SQL.
      {"prose opening with a statement keyword", "select the files from the mirror in time", false, 0},
      {"prose with numbers", "Please update the 3 failing tests in the next 2 days.", false, 0},
      {"pulumi counts", "Resources:\n    + 3 to create\n    ~ 1 to update\n    - 1 to delete\n", false, 0},
      {"python enum in a diff", "     CONNECT = 'CONNECT', 'Establish'\n     DELETE = 'DELETE', 'Remove the target.'\n", false, 0},
      {"word boundary", "the rows were inserted and selected fast", false, 0},
      // A statement among three or more lines of something else for each of its lines is quoted: a server log's
      // deadlock report. A client's answers between statements are fewer.
      {"a log's deadlock report",
       "TRANSACTION 24, ACTIVE 1 sec starting index read\nmysql tables in use 1, locked 1\n"
       "LOCK WAIT 3 lock struct(s), heap size 1128, 2 row lock(s), undo log entries 1\n"
       "MariaDB thread id 5, OS thread handle 140252695717568, query id 12 localhost root Updating\n"
       "update acct set balance=balance+5 where id=1\n"
       "2026-12-15 15:53:28 5 [Note] InnoDB: *** WAITING FOR THIS LOCK TO BE GRANTED:\n",
       false, 0},
      {"three other lines for one", "SELECT a FROM t WHERE b = 1;\n a\n 1\n(1 row)\n", false, 0},
      {"two other lines for one, comments and blanks aside",
       padded("-- check\n\nSELECT a FROM t WHERE b = 1;\n\n a\n(0 rows)\n", 1000), true, 0.4f},
      {"a client's answers",
       padded("INSERT INTO t VALUES (1, 'a');\nINSERT 0 1\nUPDATE t SET a = 2 WHERE b = 1;\nUPDATE 1\n", 1000), true, 0.4f},
  };
  sp::SqlPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.name;
    if (c.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.name;
    }
    // sql_detection with default settings must agree with the plugin's detect on every case.
    EXPECT_EQ(d.matched, sp::sql_detection(c.text, {}).matched) << c.name;
  }
}

TEST(SqlPluginDetect, KeywordsCountLeftmostFirst) {
  struct Case {
    std::string_view text;
    size_t keywords;
    bool statement;
  };
  // Two-word keywords count once, whatever blanks or line breaks lie between their words, matching
  // ignores case and needs whole words, and only a statement keyword such as INSERT sets
  // statement.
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
  // The cut keeps VALUES and its spacing and reports the removed length: 201 x's are cut, exactly
  // 200 stay, and the list runs to the last ")" of its line, so v200 plus "),(1" is 204 bytes; a
  // list whose first line has no ")" is not cut.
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
      {"note keeps its count", "INSERT INTO t (a) VALUES (" + v201 + ")\nRETURNING id, 7;",
       "INSERT INTO t (a) VALUES (... 201 bytes truncated ...)\nRETURNING id, ?;", true},
      // Only statements are masked: a comment after the ";", tool output and prose keep every character.
      {"after the statement", "INSERT INTO t (a) VALUES (" + v201 + "); -- 7 'x'",
       "INSERT INTO t (a) VALUES (... 201 bytes truncated ...); -- 7 'x'", true},
      {"comment inside a statement", "SELECT a FROM t -- the 3 'hot' rows\nWHERE id = 3 AND n > 10;",
       "SELECT a FROM t -- the 3 'hot' rows\nWHERE id = ? AND n > ?;", true},
      {"psql session", "SELECT id, name FROM users WHERE id = 42;\n id | name\n----+-------\n 42 | alice\n(1 row)\n",
       "SELECT id, name FROM users WHERE id = ?;\n id | name\n----+-------\n 42 | alice\n(1 row)\n", true},
      {"diagnostics", "INSERT INTO users VALUES (42, 'bob');\nERROR:  duplicate key value violates unique constraint\n"
       "DETAIL:  Key (id)=(42) already exists.\nINSERT 0 1\n",
       "INSERT INTO users VALUES (?, '?');\nERROR:  duplicate key value violates unique constraint\n"
       "DETAIL:  Key (id)=(42) already exists.\nINSERT 0 1\n", true},
      {"prose", "Please update the 3 failing tests in the next 2 days, they block 'main'.",
       "Please update the 3 failing tests in the next 2 days, they block 'main'.", true},
      // A statement line that reports a failure is a fact the reader needs: neither cut nor masked.
      {"row reporting a failure", "INSERT INTO builds VALUES (5, 'job-5', 'failed', '" + v201 + "');\n"
       "INSERT INTO builds VALUES (6, 'job-6', 'passed', '" + v201 + "');",
       "INSERT INTO builds VALUES (5, 'job-5', 'failed', '" + v201 + "');\n"
       "INSERT INTO builds VALUES (... 225 bytes truncated ...);", true},
      {"line with an error word", "SELECT id FROM jobs\nWHERE status = 'ERROR' AND retries > 3\n  AND owner = 'ci';",
       "SELECT id FROM jobs\nWHERE status = 'ERROR' AND retries > 3\n  AND owner = '?';", true},
      // A quote in a comment never swallows the lines up to the next quote.
      {"literals end at their line", "SELECT a FROM t WHERE n = 'x' -- it's\nkeep this line intact\n-- don't\n",
       "SELECT a FROM t WHERE n = '?' -- it's\nkeep this line intact\n-- don't\n", true},
  };
  // Only mask_literals varies, so every other setting stays at its default; the 200-byte cut above
  // is what that default allows.
  for (const Case& c : cases) {
    sp::SqlConfig config;
    config.mask_literals = c.mask;
    EXPECT_EQ(sp::compact_sql(c.in, config), c.out) << c.name;
  }
  // Through the plugin: masking is on by default, the result carries the plugin's name.
  sp::SqlPlugin plugin;
  test_engines::Engines e;
  // cases[7] is the "masked" case, chosen because its output needs masking.
  auto r = e.compress(plugin, cases[7].in);
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].as_text()->str(), cases[7].out);
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("sql"));
  // decompress returns compacted text as it is; cuts and masks are not undone.
  EXPECT_EQ(plugin.decompress(cases[7].out, {}), cases[7].out);
}

// Joins n parts drawn with rng; the caller's generator advances, so later calls give new texts.
std::string random_text(std::mt19937& rng, const std::vector<std::string_view>& parts, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += parts[rng() % parts.size()];
  return s;
}

TEST(SqlPluginCompress, LiteralScannerAgreesWithPattern) {
  static const Regex ORIGINAL("'(?:''|[^'])*'");
  // ORIGINAL lets a literal span line breaks and LINE_BOUND does not; only odd rounds add line
  // breaks, and there the scanner must follow LINE_BOUND, ending each literal at its line.
  static const Regex LINE_BOUND("'(?:''|[^'\\n])*'");
  std::mt19937 rng(30);
  for (int round = 0; round < 4000; ++round) {
    const bool multi_line = round % 2 == 1;
    std::vector<std::string_view> parts = {"'", "'", "a", " ", "é"};
    if (multi_line) parts.push_back("\n");
    const std::string s = random_text(rng, parts, rng() % 24);
    std::vector<mossglint::core::utils::Span> got;
    // Each search resumes at the previous literal's end, stepping through matches the way find_all
    // does.
    for (auto m = sp::next_string_literal(s, 0); m; m = sp::next_string_literal(s, m->end)) got.push_back(*m);
    const auto want = (multi_line ? LINE_BOUND : ORIGINAL).find_all(s);
    ASSERT_EQ(got.size(), want.size()) << s;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, want[i].start) << s;
      EXPECT_EQ(got[i].end, want[i].end) << s;
    }
  }
}

// Within one INSERT statement, the cut is that of the pattern over the statement's text.
TEST(SqlPluginCompress, ValuesScannerAgreesWithPattern) {
  // The greedy (.*) runs to the last ")" before a line break, and cut_values must cut at that same
  // place.
  static const Regex INSERT_VALUES_RE(R"((?i)(VALUES\s*)\((?P<vals>.*)\))");
  sp::SqlConfig config;
  // A limit of 3 makes most random lists long enough to be cut.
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
    std::string got;
    std::vector<mossglint::core::utils::Span> notes;
    // cut_values appends to got and records notes; only the text is compared here.
    sp::cut_values(s, config.max_values_len, got, notes);
    ASSERT_EQ(got, want) << s;
  }
}

// A statement opens with its keyword at the start of a line (or after a ";"), in upper or lower case, followed
// by its clauses; it runs to its ";" or over the lines that continue it.
TEST(SqlPluginStatements, RecognisedByTheirClauses) {
  struct Case {
    std::string text;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"INSERT INTO public.builds VALUES (1, 'a');", {"INSERT INTO public.builds VALUES (1, 'a');"}},
      {"insert into t (a, b) values (1, 2)", {"insert into t (a, b) values (1, 2)"}},
      {"UPDATE users SET name = NULL WHERE id = 42;", {"UPDATE users SET name = NULL WHERE id = 42;"}},
      {"DELETE FROM ONLY jobs j WHERE j.id = 3;", {"DELETE FROM ONLY jobs j WHERE j.id = 3;"}},
      {"SELECT a, count(*) AS n FROM t GROUP BY a", {"SELECT a, count(*) AS n FROM t GROUP BY a"}},
      {"SELECT pg_catalog.set_config('search_path', '', false);", {"SELECT pg_catalog.set_config('search_path', '', false);"}},
      {"CREATE OR REPLACE VIEW v AS SELECT 1;", {"CREATE OR REPLACE VIEW v AS SELECT 1;"}},
      {"CREATE UNIQUE INDEX i ON t (a);", {"CREATE UNIQUE INDEX i ON t (a);"}},
      {"DROP TABLE IF EXISTS t;", {"DROP TABLE IF EXISTS t;"}},
      {"TRUNCATE TABLE t;", {"TRUNCATE TABLE t;"}},
      {"MERGE INTO t USING s ON t.id = s.id", {"MERGE INTO t USING s ON t.id = s.id"}},
      {"BEGIN; UPDATE t SET a = 1; COMMIT;", {"UPDATE t SET a = 1;"}},
      {"  UPDATE t SET a = 1; delete from t where a = 2;", {"UPDATE t SET a = 1;", "delete from t where a = 2;"}},
      // Lines continue a statement when they open with a clause, inside parentheses, or after a "," or "(".
      {"SELECT id,\n       name\nFROM users\nWHERE id = 5\nAND x = 'y'\nthe 3 rows", {"SELECT id,\n       name\nFROM users\nWHERE id = 5\nAND x = 'y'"}},
      {"CREATE TABLE t (\n    id integer,\n    n numeric(6,2)\n);\n", {"CREATE TABLE t (\n    id integer,\n    n numeric(6,2)\n);"}},
      {"INSERT INTO t VALUES\n(1)", {"INSERT INTO t VALUES\n(1)"}},
      {"SELECT a FROM t WHERE b = 'x;y' -- c;d\n  AND e = 1;", {"SELECT a FROM t WHERE b = 'x;y' -- c;d\n  AND e = 1;"}},
      {"SELECT a FROM t\n\nWHERE b = 1;", {"SELECT a FROM t"}},
      // A statement opens after any ";" outside one, the ";" read inside a statement's quotes left behind.
      {"x; y\nzz\na;UPDATE t SET a = 1;\nfoo; drop table t;", {"UPDATE t SET a = 1;", "drop table t;"}},
      {"SELECT a FROM t WHERE b = 'x;y'\n; DELETE FROM t", {"SELECT a FROM t WHERE b = 'x;y'", "DELETE FROM t"}},
      // Not statements.
      {"Please update the 3 failing tests in the next 2 days.", {}},
      {"Update the 3 failing tests in the next 2 days.", {}},
      {"Select the 3 files from the list.", {}},
      {"select the files from the mirror in time", {}},
      {"Delete from the list the 3 entries", {}},
      {"delete the 3 old branches", {}},
      {"Create a table for 3 users", {}},
      {"drop the old build", {}},
      {"     DELETE = 'DELETE', 'Remove the target.'", {}},
      {"   shortlog                Summarize 'git log' output", {}},
      {"    + 3 to create\n    ~ 1 to update\n    - 1 to delete", {}},
      {"INSERT 0 1\nUPDATE 1\nDELETE 3\nSELECT 5", {}},
      {"DETAIL:  Key (id)=(42) already exists.", {}},
      {"insert into the form your name and 3 digits", {}},
      {"UPDATED: 3 rows", {}},
      {"select_all = 3", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const sp::Statement& st : sp::find_statements(c.text))
      got.push_back(c.text.substr(st.span.start, st.span.end - st.span.start));
    EXPECT_EQ(got, c.statements) << c.text;
    // With a limit of 1, the search must stop after the first statement, giving one statement or
    // none.
    EXPECT_EQ(sp::find_statements(c.text, 1).size(), std::min<size_t>(1, c.statements.size())) << c.text;
  }
  // insert is set only for INSERT statements.
  EXPECT_TRUE(sp::find_statements("insert into t values (1)")[0].insert);
  EXPECT_FALSE(sp::find_statements("update t set a = 1")[0].insert);
}

// The test has no assertions: it passes only if compact_sql and sql_detection finish on long lines
// and line runs built to make a rescanning search slow.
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
  auto repeat = [](std::string_view piece, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += piece;
    return s;
  };
  // Each input repeats a statement or clause shape tens of thousands of times, on one line or over
  // many lines.
  const Case more[] = {
      {"many statements on one line", repeat("UPDATE t SET a = 'x', b = 1 WHERE c = 2; ", 50000)},
      {"failed statements on one line", repeat("UPDATE t SET a = 'failed'; ", 50000)},
      {"unclosed parentheses", repeat("SELECT (\n", 100000)},
      {"clause lines without a table", repeat("SELECT a\nFROM\n", 100000)},
      {"statement keywords without clauses", repeat("UPDATE t\n", 100000)},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(more), std::end(more));
  for (const Case& c : all) {
    (void)sp::compact_sql(c.text, {});
    (void)sp::sql_detection(c.text, {});
  }
}

TEST(SqlPluginConfig, LoadsOwnTypeOnly) {
  sp::SqlPlugin plugin;
  // The first two fields are max_values_len and min_detect_len, and after the rejected load both
  // keep the values set here.
  sp::SqlConfig config{10, 5, false, false};
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(config)).has_value());
  EXPECT_EQ(plugin.config().max_values_len, 10u);
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(42)),
            std::optional<std::string>("Invalid config type"));
  EXPECT_EQ(plugin.config().min_detect_len, 5u);
  // normalize masks numbers and literal contents, and c2 stays because its digit is part of a
  // name.
  EXPECT_EQ(plugin.normalize("WHERE a = 12 AND b = 'x y' AND c2"), "WHERE a = ? AND b = '?' AND c2");
}

}  // namespace

namespace {

// The keyword count is a word scanner: on generated texts it counts as the pattern it stands for does.
TEST(SqlPluginDetect, KeywordCountAgreesWithThePattern) {
  // The reference: every keyword bounded by \b on both sides, ignoring case, with any whitespace
  // between the words of two-word keywords.
  const mossglint::core::utils::Regex pattern(
      R"((?i)\b(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|TRUNCATE|MERGE|REPLACE|FROM|WHERE|JOIN|GROUP\s+BY|)"
      R"(ORDER\s+BY|HAVING|LIMIT|OFFSET|UNION|ALL|EXISTS|IN|BETWEEN|LIKE|IS\s+NULL|IS\s+NOT\s+NULL)\b)");
  // The parts include every keyword word in several cases, each ASCII whitespace kind, word
  // characters, punctuation and non-ASCII bytes, so word boundaries are tested around all of them.
  const std::vector<std::string> parts = {
      "select", "Insert", "UPDATE", "delete", "create", "drop", "alter", "truncate", "merge", "replace", "from",
      "where", "join", "group", "order", "by", "BY", "having", "limit", "offset", "union", "all", "exists", "in",
      "IN", "between", "like", "is", "IS", "not", "null", "NULL", "x", "_", "9", "s", " ", "  ", "\t", "\n", "\r",
      "\v", "\f", "(", ",", ";", "'", "-", ".", "\xC3\xA9", "\xC2\xA0", "\xE2\x84\xAA", "\xFF"};
  std::mt19937 rng(1216);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 24); k > 0; --k) text += parts[rng() % parts.size()];
    size_t expected = 0;
    bool statement = false;
    pattern.for_each(text, [&](const mossglint::core::utils::Captures& m) {
      ++expected;
      // A match sets statement when its keyword is one of these ten, compared without regard to
      // ASCII case.
      for (std::string_view k : {"select", "insert", "update", "delete", "create", "drop", "alter", "truncate",
                                 "merge", "replace"})
        statement = statement || mossglint::core::utils::eq_ignore_ascii_case(m.str(1), k);
      // for_each is told to go on after each match, so every keyword in the text is counted.
      return true;
    });
    const auto got = sp::count_keywords(text);
    ASSERT_EQ(got.keywords, expected) << testing::PrintToString(text);
    ASSERT_EQ(got.statement, statement) << testing::PrintToString(text);
  }
}

}  // namespace
