/*
 * Checks the database-log plugin from single fields up to whole texts. Field helpers decide error
 * levels and shorten SQL, query labels, message text and JSON values. compact_mongo_json_line and
 * compact_db_line turn one line into a "|"-separated marker tagged PG, MY, MONGO or REDIS, with a
 * leading "!" for an error or warning signal. detect_db_log and the plugin's detect report the
 * share of recognised lines, compact_db_log rewrites a whole log, and decompress returns any text
 * as it came. Two more tests hold find_mongo_text to a reference pattern on random lines and check
 * that very long lines still finish.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/dictionary_engine/dictionary.h"
#include "core/utils/json_value.h"
#include "core/utils/regex.h"
#include "plugins/db_log_plugin/fields.h"
#include "plugins/db_log_plugin/types.h"
#include "test_engines.h"

namespace db = mossglint::plugins::db_log_plugin;
namespace json = mossglint::core::utils::json;
using mossglint::core::dictionary_engine::Dictionary;
using mossglint::core::utils::Regex;

namespace {

// Shared PG line prefix: date, time with milliseconds, zone and a bracketed pid, which markers
// print as pid=20878.
const std::string PG = "2026-12-12 22:18:41.752 UTC [20878] ";

// Joins n copies of s; n of zero gives an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(DbLogFields, ErrorLevels) {
  // Levels match whole words in any case: single letters e and W count but F does not, and WARN,
  // ERRORS and the empty string all fail.
  for (const char* level : {"error", "Warning", "e", "W", "ERR", "panic", "severe", "FATAL"})
    EXPECT_TRUE(db::is_db_error_level(level)) << level;
  for (const char* level : {"WARN", "F", "CRITICAL", "INFO", "LOG", "NOTICE", "", "ERRORS"})
    EXPECT_FALSE(db::is_db_error_level(level)) << level;
}

TEST(DbLogFields, StatementsAndMessages) {
  const std::string s120 = repeat("a", 120);
  // 118 one-byte characters plus one two-byte character come to exactly 120 bytes.
  const std::string e118 = repeat("a", 118) + "\xC3\xA9";  // 120 bytes ending in a two-byte character
  // compact_sql_statement folds white space runs to one space, trims the ends, and cuts at 120
  // bytes with "..." appended. 121 bytes keep the first 120. With 119 "a" and a two-byte character
  // (121 bytes), byte 120 would split the character, so the cut falls back to 119; when a
  // character ends exactly at 120, the cut stays there. compact_query_label drops a "statement:"
  // or "EXECUTE <unnamed>:" prefix in any case, keeps named executes whole, and prefers the text
  // after "statement:". Redis messages are folded but never capped.
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"120 bytes kept", db::compact_sql_statement(s120), s120},
      {"121 bytes cut", db::compact_sql_statement(s120 + "b"), s120 + "..."},
      {"cut on a character boundary", db::compact_sql_statement(repeat("a", 119) + "\xC3\xA9"),
       repeat("a", 119) + "..."},
      {"character ending at 120 kept", db::compact_sql_statement(e118 + "x"), e118 + "..."},
      {"white space folded", db::compact_sql_statement(" select\t*\n  from\r\n t "), "select * from t"},
      {"statement label", db::compact_query_label("statement: SELECT  *   FROM t"), "SELECT * FROM t"},
      {"unnamed execute", db::compact_query_label("EXECUTE <unnamed>: select 1"), "select 1"},
      {"named execute kept", db::compact_query_label("execute S_1: select 1"), "execute S_1: select 1"},
      {"first statement wins", db::compact_query_label("execute <unnamed>: x statement: select 2"), "select 2"},
      {"redis folded, no cap", db::compact_redis_message("  DB   saved\ton disk " + s120), "DB saved on disk " + s120},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(DbLogFields, JsonValuesAndMongoLines) {
  // 6 bytes of {"k":", then 92 "x", then 2 closing bytes make 100, which is over the 80 bytes the
  // expected value keeps.
  const std::string hundred = "{\"k\":\"" + repeat("x", 92) + "\"}";  // 100 bytes of compact JSON
  // Numbers print as written and strings lose their quotes but keep their padding. null prints as
  // null, and objects are rewritten compactly with keys sorted.
  struct ValueCase {
    std::string json;
    std::string want;
  } values[] = {
      {"11000", "11000"},
      {"\"E11000\"", "E11000"},
      {"\" padded \"", " padded "},
      {"null", "null"},
      {"{\"b\": 1, \"a\": [true, 2.5]}", "{\"a\":[true,2.5],\"b\":1}"},
      {hundred, hundred.substr(0, 80) + "..."},
  };
  // parse is assumed to succeed; every JSON literal in this table is well formed.
  for (const ValueCase& c : values) EXPECT_EQ(db::compact_json_value(*json::parse(c.json)), c.want) << c.json;

  // The marker is MONGO, ctx, component, severity and msg, followed by ns, the command's field,
  // dur, err and code in that fixed order whatever the input order. "!" comes from severity E or
  // from "error" in the message, and F does not set it. Missing or non-string members print "-"
  // for ctx and component and "?" for severity. A duration prints only as a whole number that fits
  // int64, zero included. An object without ctx, one with a member the reader does not know, an
  // array, a numeric msg and non-JSON text all give nullopt.
  struct LineCase {
    const char* name;
    std::string line;
    std::optional<std::string> want;
  } lines[] = {
      {"slow query",
       R"({"s":"I","c":"COMMAND","ctx":"conn12","msg":"Slow query","attr":{"ns":"shop.orders","durationMillis":250,)"
       R"("command":{"find":"orders","filter":{"x":1}}}})",
       "MONGO|ctx=conn12|COMMAND|I|Slow query|ns=shop.orders|find=orders|dur=250ms"},
      {"error severity", R"({"s":"E","ctx":"c","c":"NET","msg":"m"})", "!MONGO|ctx=c|NET|E|m"},
      {"error in msg", R"({"s":"I","ctx":"c","c":"NET","msg":"Connection error"})",
       "!MONGO|ctx=c|NET|I|Connection error"},
      {"F is no error level", R"({"s":"F","ctx":"c","c":"NET","msg":"m"})", "MONGO|ctx=c|NET|F|m"},
      {"real line",
       R"({"t":{"$date":"2024-05-01T10:00:01.202+00:00"},"s":"I","c":"NETWORK","id":22943,"ctx":"listener",)"
       R"("msg":"Connection accepted","attr":{"remote":"127.0.0.1:51234","connectionId":12}})",
       "MONGO|ctx=listener|NETWORK|I|Connection accepted"},
      {"defaults", R"({"s":1,"c":null,"ctx":{},"msg":"m"})", "MONGO|ctx=-|-|?|m"},
      {"fractional duration", R"({"s":"I","c":"X","ctx":"c","msg":"m","attr":{"durationMillis":12.5}})",
       "MONGO|ctx=c|X|I|m"},
      {"zero duration", R"({"s":"I","c":"X","ctx":"c","msg":"m","attr":{"durationMillis":0}})",
       "MONGO|ctx=c|X|I|m|dur=0ms"},
      {"duration above i64", R"({"s":"I","c":"X","ctx":"c","msg":"m","attr":{"durationMillis":9223372036854775808}})",
       "MONGO|ctx=c|X|I|m"},
      {"smallest command name",
       R"({"s":"I","c":"X","ctx":"c","msg":"m","attr":{"command":{"getMore":1,"collection":"c"}}})",
       "MONGO|ctx=c|X|I|m|cmd=collection"},
      {"empty command", R"({"s":"I","c":"X","ctx":"c","msg":"m","attr":{"command":{}}})", "MONGO|ctx=c|X|I|m"},
      {"all fields in order",
       R"({"s":"I","c":"X","ctx":"c","msg":"m","attr":{"code":11000,"error":"dup","durationMillis":3,)"
       R"("command":{"insert":"t"},"ns":"d.t"}})",
       "MONGO|ctx=c|X|I|m|ns=d.t|insert=t|dur=3ms|err=dup|code=11000"},
      {"string code", R"({"s":"I","c":"X","ctx":"c","msg":"m","attr":{"code":"E11000"}})",
       "MONGO|ctx=c|X|I|m|code=E11000"},
      // Other programs' JSON logs: without MongoDB's own members, or with members MongoDB never writes.
      {"msg alone", R"({"msg":"m"})", std::nullopt},
      {"slog", R"({"time":"2024-05-01T10:00:01.514Z","level":"ERROR","msg":"request served","path":"/api/v1/items/0","status":500})",
       std::nullopt},
      {"zap", R"({"level":"warn","ts":1714557603.5,"caller":"db/pool.go:31","msg":"pool nearly exhausted"})", std::nullopt},
      {"no ctx", R"({"s":"I","c":"X","msg":"m"})", std::nullopt},
      {"foreign member", R"({"s":"I","c":"X","ctx":"c","msg":"m","path":"/a"})", std::nullopt},
      {"array", R"([{"msg":"m"}])", std::nullopt},
      {"numeric msg", R"({"msg":5})", std::nullopt},
      {"not json", "msg: m", std::nullopt},
  };
  for (const LineCase& c : lines) EXPECT_EQ(db::compact_mongo_json_line(c.line), c.want) << c.name;
}

TEST(DbLogPlugin, MarkerLines) {
  // A PG duration of 100 ms or more is SLOW, less is DUR, and an unreadable number is copied under
  // DUR; ERROR and WARNING lines get "!". MY lines print the thread id and the bracketed level,
  // with "!" for Warning. The MONGO text form takes the first "s", leaves out the component, and
  // prints "?" when no severity appears. REDIS maps "#" to ERR with "!", "*" to INF and "-" to
  // DBG, and folds white space in the message. A MY fraction of five ASCII digits is refused, as
  // is a MY time followed by a zone word.
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> want;
  } cases[] = {
      {"slow at 100", PG + "LOG:  duration: 100.0 ms  statement: select pg_sleep(0.1)",
       "PG|pid=20878|SLOW|100.0ms|select pg_sleep(0.1)"},
      {"fast", PG + "LOG:  duration: 99.99 ms  execute <unnamed>: select  1", "PG|pid=20878|DUR|99.99ms|select 1"},
      {"unreadable duration", PG + "LOG:  duration: 1.2.3 ms  statement: x", "PG|pid=20878|DUR|1.2.3ms|x"},
      {"error", PG + "ERROR:  syntax error at or near \"selct\"", "!PG|pid=20878|ERROR|syntax error at or near \"selct\""},
      {"warning", PG + "WARNING:  there is no transaction in progress",
       "!PG|pid=20878|WARNING|there is no transaction in progress"},
      {"log", PG + "LOG:  checkpoint starting: time", "PG|pid=20878|LOG|checkpoint starting: time"},
      {"statement", PG + "STATEMENT:  selct * from t;", "PG|pid=20878|STATEMENT|selct * from t;"},
      {"mysql", "2026-12-12T22:18:41.123456Z 8 [Warning] [MY-010055] IP address could not be resolved",
       "!MY|tid=8|Warning|[MY-010055] IP address could not be resolved"},
      {"mysql note", "2026-12-12T22:18:41.123456Z 0 [System] ready for connections",
       "MY|tid=0|System|ready for connections"},
      {"mongo text", R"(x "s": "W", "ctx": "conn3", "c":"NET", "msg" : "Slow", "s":"I")",
       "!MONGO|ctx=conn3|W|Slow"},
      {"mongo text without severity", R"(ts "ctx":"initandlisten" "msg":"Build Info")",
       "MONGO|ctx=initandlisten|?|Build Info"},
      // A JSON object that is not MongoDB's is read by its members, never as the text form.
      {"app json with ctx", R"({"level":"info","ctx":"req-1","msg":"served","path":"/a","status":200})", std::nullopt},
      // A key written with an escape is still MongoDB's member.
      {"mongo json with an escaped key", R"({"t":1,"s":"I","c":"NET","\u0063tx":"conn1","msg":"hi"})",
       "MONGO|ctx=conn1|NET|I|hi"},
      {"redis error", "1234:M 12 Dec 2026 22:18:41.752 # Failed   opening\tthe RDB file",
       "!REDIS|role=M|ERR|Failed opening the RDB file"},
      {"redis info", "1234:S 1 Dec 2026 22:18:41.752 * Ready to accept connections",
       "REDIS|role=S|INF|Ready to accept connections"},
      {"redis debug", "1:C 12 Dec 2026 22:18:41.752 - Accepted", "REDIS|role=C|DBG|Accepted"},
      // The times are told apart by their ASCII shape; a tab or a vertical tab is white space to the patterns,
      // and beyond ASCII (a no-break space, an Arabic-Indic digit) the patterns alone decide.
      {"tab after the date", "2024-01-15\t10:30:00.123 UTC [7] LOG:  up", "PG|pid=7|LOG|up"},
      {"vertical tab before the zone", "2024-01-15 10:30:00.123\vUTC [7] LOG:  up", "PG|pid=7|LOG|up"},
      {"no-break space after the date", "2024-01-15\u00a010:30:00.123 UTC [7] LOG:  up", "PG|pid=7|LOG|up"},
      {"arabic-indic digit", "2024-01-15T10:30:00.12345\u0663Z 8 [Note] x", "MY|tid=8|Note|x"},
      {"mysql time with a zone word", "2026-12-12T22:18:41.123 UTC [7] LOG:  up", std::nullopt},
      {"short fraction", "2026-12-12T22:18:41.12345Z 8 [Note] x", std::nullopt},
      // Digits without the shape of a date or a Redis pid are no database line.
      {"numbered", "2024 lines: 12:34 x", std::nullopt},
      {"continuation", "\tProcess 20889 waits for ShareLock", std::nullopt},
      {"plain", "nothing here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(db::compact_db_line(c.line), c.want) << c.name;
}

TEST(DbLogPlugin, DetectionShare) {
  // Each text below is built from these one-line pieces, each ending in "\n".
  const std::string hit = PG + "LOG:  ready\n";
  const std::string miss = "other\n";
  // Confidence is the share of recognised lines: 3 of 10 matches, but 2 of 10 does not. Ten hits
  // placed after ten misses add nothing, so only leading lines are read. A last line ending in
  // "\r\n", or with no end at all, still counts: "x" makes 1 of 2, and "other" is the third line
  // of the last case.
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  } cases[] = {
      {repeat(hit, 3) + repeat(miss, 7), true, 0.3f},
      {repeat(hit, 2) + repeat(miss, 8), false, 0.2f},
      {repeat(miss, 10) + repeat(hit, 10), false, 0.0f},
      {hit + "x\r\n", true, 0.5f},
      // A key written with a "\u" escape is read as MongoDB's; other escapes name no "ctx".
      {R"({"s":"I","c":"NET","\u0063tx":"conn1","msg":"hi"})" "\n" R"({"Action":"output","Output":"ok\n"})" "\n",
       true, 0.5f},
      {R"({"t":1,"s":"I","c":"NET","ctx":"conn1","msg":"hi"})" "\n" R"(x "ctx":"c2" "msg":"Build Info")" "\nother",
       true, 2.0f / 3.0f},
  };
  // The plugin asks the slice's word pass for a "ctx" key before reading any line as MongoDB's.
  const db::DbLogPlugin plugin;
  for (const Case& c : cases) {
    // The free function and the plugin's detect over a slice built by test_engines must agree on
    // every text.
    for (const auto d : {db::detect_db_log(c.text), plugin.detect(test_engines::slice_of(c.text))}) {
      EXPECT_EQ(d.matched, c.matched) << c.text;
      EXPECT_FLOAT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
  EXPECT_FALSE(db::detect_db_log("").matched);
}

TEST(DbLogPlugin, CompressKeepsUnknownLinesAndNeverGrows) {
  // Lines with an error signal stay as written, their time included; warnings are still marked.
  const std::string log = PG + "ERROR:  deadlock detected\n\tProcess 1 waits\r\n" + PG + "LOG:  done\n" + PG +
                          "WARNING:  there is no transaction in progress\n" + PG +
                          "LOG:  duration: 250.0 ms  statement: select * from jobs\n";
  // The ERROR line and the tab-led line under it stay raw, though the latter loses its "\r". LOG,
  // WARNING and duration lines become markers, and 250 ms counts as SLOW.
  EXPECT_EQ(db::compact_db_log(log), PG + "ERROR:  deadlock detected\n\tProcess 1 waits\nPG|pid=20878|LOG|done\n"
                                          "!PG|pid=20878|WARNING|there is no transaction in progress\n"
                                          "PG|pid=20878|SLOW|250.0ms|select * from jobs\n");
  // One error line from each family is used: PG FATAL and PANIC, a MY ERROR, a REDIS "#" line and
  // a MONGO line with severity E. Each stays as written while the LOG lines after it are compacted
  // as usual.
  for (const std::string line :
       {PG + "FATAL:  database \"nosuchdb\" does not exist", PG + "PANIC:  could not write to file",
        std::string("2026-12-12T22:18:41.123456Z 8 [ERROR] [MY-010119] Aborting"),
        std::string("1234:M 12 Dec 2026 22:18:41.752 # Failed opening the RDB file"),
        std::string(R"({"t":{"$date":"2024-05-01T10:00:04.505+00:00"},"s":"E","c":"WRITE","id":20445,"ctx":"conn12",)"
                    R"("msg":"Plan executor error during findAndModify","attr":{"error":{"code":11000}}})")}) {
    const std::string text = line + "\n" + repeat(PG + "LOG:  checkpoint starting: time\n", 3);
    EXPECT_EQ(db::compact_db_log(text), line + "\n" + repeat("PG|pid=20878|LOG|checkpoint starting: time\n", 3))
        << line;
  }
  // Nothing to shorten: the text itself, without an added line feed.
  EXPECT_EQ(db::compact_db_log("a\nb"), "a\nb");

  // Run through the engine helper, the whole log comes back as a single token under the name
  // db_log.
  db::DbLogPlugin plugin;
  test_engines::Engines e;
  auto result = e.compress(plugin, log);
  ASSERT_EQ(result.tokens.size(), 1u);
  EXPECT_EQ(result.plugin_name, "db_log");
}

// The plugin writes no reversible lines: decompress gives any text back as it is, lines that look like
// database markers included.
TEST(DbLogPlugin, DecompressLeavesEveryTextAlone) {
  db::DbLogPlugin plugin;
  Dictionary dict;
  // The inputs include CRLF ends, a last line with no end, and a "!PG" marker of the kind
  // compaction writes; each must come back byte for byte.
  for (std::string text : {std::string("$DB|PG|2026-12-12 22:00:00.000 UTC|1|ERROR|boom\n"),
                           std::string("$DB|MY|t|1|Warning|x\r\n$DB|PG|a|b|c|d"), std::string("a\r\nb"),
                           std::string("!PG|pid=1|ERROR|x\n")}) {
    EXPECT_FALSE(plugin.decompress_needed(text));
    EXPECT_EQ(plugin.decompress(text, dict), text);
  }
}

// The scanner that stands for the context-and-message pattern finds what the pattern finds.
TEST(DbLogPlugin, MongoTextScannerAgreesWithThePattern) {
  // Built once as a static. The ctx and msg groups each need one or more non-quote characters. The
  // check at the end of the next test shows that the last "msg" pair on a line is the one
  // reported.
  static const Regex mongo_re(R"re("ctx"\s*:\s*"(?P<ctx>[^"]+)".*"msg"\s*:\s*"(?P<msg>[^"]+)")re");
  // The pieces mix quote and colon fragments, white space, multi-byte sequences, "\x0B", "\r" and
  // a lone "\xFF". The scanner must therefore treat the spacing around ":" and non-ASCII bytes the
  // same way the pattern does.
  const std::vector<std::string> pieces = {"\"ctx\"", "\"msg\"", "\"", ":", " ", "\t", "\n", "a", "b|", "x",
                                           "\xC2\xA0", "\xE2\x80\xA8", "\xC2\x85", "\xE1\xA0\x8E", "\xE3\x80\x80",
                                           "\xE1\x9A\x80", "\xE2\x80\x8A", "\xE2\x80\x8B", "\xEF\xBB\xBF",
                                           "\xE2\x80\xA9", "\x0B", "\r",
                                           "\xFF", "\"s\":"};
  // A fixed seed repeats the same 40000 lines on every run, each built from 1 to 24 pieces.
  std::mt19937 rng(27);
  for (int round = 0; round < 40000; ++round) {
    std::string line;
    size_t n = 1 + rng() % 24;
    for (size_t i = 0; i < n; ++i) line += pieces[rng() % pieces.size()];
    auto want = mongo_re.captures(line);
    auto got = db::find_mongo_text(line);
    // Presence must agree first; the captured texts are compared only when the pattern matched.
    ASSERT_EQ(want.has_value(), got.has_value()) << line;
    if (!want) continue;
    EXPECT_EQ(got->ctx, want->str("ctx")) << line;
    EXPECT_EQ(got->msg, want->str("msg")) << line;
  }
}

TEST(DbLogPlugin, LongMongoLinesStayLinear) {
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"many contexts, no message", repeat("\"ctx\":\"a\" ", 40000)},
      {"many unclosed messages", "\"ctx\":\"a\"" + repeat("\"msg\":\"", 40000)},
      {"many messages", "\"ctx\":\"a\" " + repeat("\"msg\":\"m\" ", 40000)},
      {"contexts and unclosed messages", repeat("\"ctx\":\"a\" \"msg\":\"", 20000)},
  };
  for (const Case& c : cases) {
    // Results are discarded; each line is compacted five times and only has to return.
    for (int i = 0; i < 5; ++i) (void)db::compact_db_line(c.line);
  }
  // With a thousand "msg" pairs before "last", the marker takes the last one, and "?" appears
  // because no severity is present.
  EXPECT_EQ(db::compact_db_line("\"ctx\":\"a\" " + repeat("\"msg\":\"m\" ", 1000) + "\"msg\":\"last\""),
            "MONGO|ctx=a|?|last");
}
