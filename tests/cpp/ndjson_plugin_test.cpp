/*
 * Exercises the ndjson plugin: detection of newline-delimited JSON and of go test event streams,
 * and the go test summary. That summary is built by parse_go_test_events, then
 * aggregate_go_test_events, then render_go_test_summary. Other record streams are folded to a head
 * and a tail, and the tests also cover decompression of package lines and config loading. Helpers
 * build event lines and run the plugin through test_engines with or without a dictionary manager.
 * Without a manager, package names appear in clear; with one, they become path tokens such as $P1,
 * which decompress expands. Outputs are compared as whole strings, so any change to spacing,
 * wording or order in the summary fails these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/dictionary_engine/engine.h"
#include "plugins/json_plugin/types.h"
#include "plugins/ndjson_plugin/types.h"

#include "test_engines.h"

namespace nd = mossglint::plugins::ndjson_plugin;
namespace de = mossglint::core::dictionary_engine;
using test_engines::slice_of;

namespace {

// Keeps the output together with a snapshot of the dictionary taken after compression; decompress
// needs that snapshot to expand tokens in the output.
struct Compressed {
  std::string out;
  de::Dictionary dict;
};

Compressed compress(std::string_view text, nd::NdjsonConfig config = {}, bool with_manager = true) {
  // With with_manager false the engine gets a null manager, and the return below reads
  // engine.manager only when with_manager is true, so the null pointer is never dereferenced.
  de::DictionaryEngine engine = with_manager ? de::DictionaryEngine() : de::DictionaryEngine(nullptr);
  std::string out = test_engines::compress_text(nd::NdjsonPlugin(config), engine, text, "ndjson");
  return {std::move(out), with_manager ? engine.manager->snapshot() : de::Dictionary{}};
}

// One go test event line; `extra` is appended inside the object.
std::string event(std::string_view action, std::string_view package, std::string_view test,
                  std::string_view extra = "") {
  // Time and Action always come first. An empty package or test leaves that field out, which is
  // how the tests build package-level events. extra must begin with a comma.
  std::string s = R"({"Time":"2024-05-01T10:00:00.000000000Z","Action":")" + std::string(action) + "\"";
  if (!package.empty()) s += R"(,"Package":")" + std::string(package) + "\"";
  if (!test.empty()) s += R"(,"Test":")" + std::string(test) + "\"";
  s += extra;
  return s + "}\n";
}

// Returns the text with a leading comma for use as `extra`; the seconds go in unquoted, as a JSON
// number.
std::string elapsed(std::string_view seconds) { return ",\"Elapsed\":" + std::string(seconds); }

// The summary of a stream without a manager (package names in clear).
std::string summary(const std::string& stream, nd::NdjsonConfig config = {}) {
  // Calls the three summary stages directly with an empty dictionary argument and a null manager,
  // so package names stay in clear.
  auto packages = nd::aggregate_go_test_events(nd::parse_go_test_events(stream).events, config);
  return nd::render_go_test_summary(packages, {}, nullptr, config);
}

// Per the cases, one object line never matches, and blank or space-only lines are not counted.
// Four objects and one plain line match, but three objects and one plain line do not, so the
// required share of object lines lies above 3 in 4 and at most 4 in 5. Action values of pass and
// run raise confidence to 0.95. A stream of only start actions, or one with a space after the
// colon, stays at 0.85. CRLF line ends are accepted.
TEST(NdjsonPluginDetect, ShareOfObjectLinesAndGoTestCue) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const std::string obj = "{\"level\":\"info\"}\n";
  const Case cases[] = {
      {obj, false, 0.0f},
      {obj + "\n  \n" + obj, true, 0.85f},
      {obj + obj + obj + obj + "plain\n", true, 0.85f},
      {obj + obj + obj + "plain\n", false, 0.0f},
      {"{\"Action\":\"pass\"}\r\n{\"Action\":\"run\"}\r\n", true, 0.95f},
      {"{\"Action\":\"start\"}\n{\"Action\":\"start\"}\n", true, 0.85f},
      {"{\"Action\": \"pass\"}\n{\"Action\": \"pass\"}\n", true, 0.85f},
      {"plain\nwords\n", false, 0.0f},
      {"", false, 0.0f},
  };
  nd::NdjsonPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (c.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

// A stream of records is never one JSON document: the json plugin leaves it to this one.
TEST(NdjsonPluginDetect, JsonPluginStepsAsideForRecordStreams) {
  // Several records on separate lines are rejected, even with surrounding spaces, CRLF, a blank
  // line or a trailing line that is not JSON. A single document spread over several lines, or
  // followed by one newline, is still accepted.
  mossglint::plugins::json_plugin::JsonPlugin json;
  for (std::string_view stream : {"{\"a\":1}\n{\"b\":2}\n", " {\"a\":{\"x\":1}} \r\n\n{\"b\":2}", "{\"a\":1}\nnot json"}) {
    EXPECT_FALSE(json.detect(slice_of(stream)).matched) << stream;
  }
  for (std::string_view doc : {"{\n\"a\": 1}\n", "{\"a\": {\"b\": 1}\n}", "{\"a\":1}\n"}) {
    EXPECT_TRUE(json.detect(slice_of(doc)).matched) << doc;
  }
}

TEST(NdjsonPluginGoTest, SummaryLines) {
  struct Case {
    const char* name;
    std::string stream;
    std::string out;
  };
  // Per the rows, passes are listed only when slower than one second: T2 at 1.01s is listed and T1
  // at 1.0s is not. Times show two decimals, and the exact halves 0.125 and 0.375 round to even
  // (0.12 and 0.38). A failure without Elapsed shows no time, and skips are counted but never
  // listed. A test with several verdicts counts once, by its last verdict. An empty package prints
  // as unknown. Packages sort by byte value, so Zeta precedes alpha, and a package with only run
  // events still gets a zero line.
  const Case cases[] = {
      {"pass and fail",
       event("run", "mod/store", "TestA") + event("pass", "mod/store", "TestA", elapsed("0.5")) +
           event("run", "mod/store", "TestB") + event("fail", "mod/store", "TestB", elapsed("2.25")),
       "go test -json\nPKG: mod/store | 2 tests, 1 passed, 1 failed, 0 skipped\n  \u2717 TestB (2.25s)\n"
       "SUMMARY: 1 packages, 2 tests, 1 passed, 1 failed, 0 skipped"},
      {"slow passes, two decimals with ties to even, no elapsed",
       event("pass", "p", "T1", elapsed("1.0")) + event("pass", "p", "T2", elapsed("1.01")) +
           event("pass", "p", "T3", elapsed("3")) + event("fail", "p", "T4") +
           event("fail", "p", "T5", elapsed("0.125")) + event("fail", "p", "T6", elapsed("0.375")) +
           event("skip", "p", "T7", elapsed("9")),
       "go test -json\nPKG: p | 7 tests, 3 passed, 3 failed, 1 skipped\n  \u2713 T2 (1.01s)\n  \u2713 T3 (3.00s)\n"
       "  \u2717 T4\n  \u2717 T5 (0.12s)\n  \u2717 T6 (0.38s)\nSUMMARY: 1 packages, 7 tests, 3 passed, 3 failed, 1 skipped"},
      {"last verdict counts once",
       event("fail", "p", "T", elapsed("2")) + event("pass", "p", "T", elapsed("0.1")) + event("pass", "p", "T"),
       "go test -json\nPKG: p | 1 tests, 1 passed, 0 failed, 0 skipped\n"
       "SUMMARY: 1 packages, 1 tests, 1 passed, 0 failed, 0 skipped"},
      {"unknown package, byte order, run-only package",
       event("pass", "", "T") + event("fail", "alpha", "T") + event("run", "Zeta", "T"),
       "go test -json\nPKG: Zeta | 0 tests, 0 passed, 0 failed, 0 skipped\n"
       "PKG: alpha | 1 tests, 0 passed, 1 failed, 0 skipped\n  \u2717 T\n"
       "PKG: unknown | 1 tests, 1 passed, 0 failed, 0 skipped\n"
       "SUMMARY: 3 packages, 2 tests, 1 passed, 1 failed, 0 skipped"},
      // A package that fails as a whole (build, TestMain, timeout) is marked, whether or not a test failed.
      {"package-level failures",
       event("output", "mod/db", "", R"(,"Output":"setup: database unreachable\n")") +
           event("fail", "mod/db", "", elapsed("0.02")) + event("fail", "mod/api", "TestX") +
           event("fail", "mod/api", "") + event("pass", "mod/ok", "T") + event("pass", "mod/ok", ""),
       "go test -json\nPKG: mod/api | 1 tests, 0 passed, 1 failed, 0 skipped | FAIL\n  \u2717 TestX\n"
       "PKG: mod/db | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n    setup: database unreachable\n"
       "PKG: mod/ok | 1 tests, 1 passed, 0 failed, 0 skipped\n"
       "SUMMARY: 3 packages, 2 tests, 1 passed, 1 failed, 0 skipped, 2 packages failed"},
      {"no readable event", "{\"Action\":1}\n{}\n", "go test -json\nSUMMARY: 0 packages, 0 tests, 0 passed, 0 failed, 0 skipped"},
  };
  // The rows with package-level fail events expect "| FAIL" on the package line, its own output
  // indented four spaces, and "N packages failed" added to SUMMARY. Lines whose Action is not a
  // string are skipped, leaving only the header and a zero summary.
  for (const Case& c : cases) EXPECT_EQ(summary(c.stream), c.out) << c.name;
}

// The failed test prints 13 output lines. The first 10 are kept with four-space indent and the
// other 3 are counted on a marker line; the passing test's output is dropped entirely.
TEST(NdjsonPluginGoTest, CollectedOutputOfFailedTests) {
  nd::NdjsonConfig config;
  config.collect_output = true;
  std::string stream = event("run", "p", "TestBig");
  for (int i = 1; i <= 13; ++i)
    stream += event("output", "p", "TestBig", ",\"Output\":\"  line " + std::to_string(i) + "\\n\"");
  stream += event("fail", "p", "TestBig", elapsed("0.5")) + event("output", "p", "TestOk", R"(,"Output":"ok\n")") +
            event("pass", "p", "TestOk");
  std::string want = "go test -json\nPKG: p | 2 tests, 1 passed, 1 failed, 0 skipped\n  \u2717 TestBig (0.50s)\n";
  for (int i = 1; i <= 10; ++i) want += "    line " + std::to_string(i) + "\n";
  want += "    ... 3 more lines truncated ...\nSUMMARY: 1 packages, 2 tests, 1 passed, 1 failed, 0 skipped";
  EXPECT_EQ(summary(stream, config), want);
  // The default config yields the same text as collect_output = true, so collecting is on unless
  // turned off.
  EXPECT_EQ(summary(stream), want);  // on by default: why a test failed stays beside the fold
  config.collect_output = false;
  EXPECT_EQ(summary(stream, config), "go test -json\nPKG: p | 2 tests, 1 passed, 1 failed, 0 skipped\n  \u2717 TestBig (0.50s)\n"
                                     "SUMMARY: 1 packages, 2 tests, 1 passed, 1 failed, 0 skipped");
}

// Escapes newline, tab and double quote into their JSON escapes and copies every other byte
// unchanged, so text passed here must not contain a backslash or other control characters.
std::string output(std::string_view package, std::string_view test, std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\n') escaped += "\\n";
    else if (c == '\t') escaped += "\\t";
    else if (c == '"') escaped += "\\\"";
    else escaped += c;
  }
  return event("output", package, test, ",\"Output\":\"" + escaped + "\"");
}

// The lines that say why a test, a build or a package failed stay beside the fold.
TEST(NdjsonPluginGoTest, FailureReasons) {
  struct Case {
    const char* name;
    std::string stream;
    std::string out;
  };
  // The "=== RUN" and "--- FAIL" lines are framing and are expected to be dropped. The ten lines
  // kept are the panic line and the first 9 of the 12 identical stack lines. After those, the
  // first gopanic line stays, and the remaining 3 stack lines plus the repeated gopanic line make
  // the 4 truncated lines. The blank line is not counted, and the package's own "FAIL\tp" line is
  // not shown.
  std::string long_panic = event("run", "p", "TestIndex") + output("p", "TestIndex", "=== RUN   TestIndex\n") +
                           output("p", "TestIndex", "--- FAIL: TestIndex (0.00s)\n") +
                           output("p", "TestIndex", "panic: runtime error: index out of range [3] with length 3 [recovered]\n");
  for (int i = 0; i < 12; ++i) long_panic += output("p", "TestIndex", "\t/usr/lib/go/src/testing/testing.go:1396 +0x24e\n");
  long_panic += output("p", "TestIndex", "runtime.gopanic(0x0?)\n") + output("p", "TestIndex", "runtime.gopanic(0x0?)\n") +
                output("p", "TestIndex", "\n") + event("fail", "p", "TestIndex", elapsed("0")) +
                output("p", "", "FAIL\tp\t0.015s\n") + event("fail", "p", "", elapsed("0.016"));
  std::string long_panic_out = "go test -json\nPKG: p | 1 tests, 0 passed, 1 failed, 0 skipped | FAIL\n  \u2717 TestIndex (0.00s)\n"
                               "    panic: runtime error: index out of range [3] with length 3 [recovered]\n";
  for (int i = 0; i < 9; ++i) long_panic_out += "    /usr/lib/go/src/testing/testing.go:1396 +0x24e\n";
  long_panic_out += "    runtime.gopanic(0x0?)\n    ... 4 more lines truncated ...\n"
                    "SUMMARY: 1 packages, 1 tests, 0 passed, 1 failed, 0 skipped, 1 packages failed";
  // The expected outputs show the following. For a failed test, the package's bare FAIL lines are
  // dropped. Build events are filed under their package through ImportPath, and the "[build
  // failed]" line is kept. When a test never gets a verdict, all of its output, framing included,
  // becomes the failed package's reason. A passing package keeps its cleanup warning but not its
  // coverage or ok lines. A slice without the verdict keeps only the line with "failed" and counts
  // no test.
  const Case cases[] = {
      {"run and result framing left out",
       event("run", "p", "TestAdd") + output("p", "TestAdd", "=== RUN   TestAdd\n") +
           output("p", "TestAdd", "    calc_test.go:10: Add(2, 2) = 5, want 4\n") +
           output("p", "TestAdd", "--- FAIL: TestAdd (0.00s)\n") + event("fail", "p", "TestAdd", elapsed("0")) +
           output("p", "", "FAIL\n") + output("p", "", "FAIL\tp\t0.002s\n") + event("fail", "p", "", elapsed("0.002")),
       "go test -json\nPKG: p | 1 tests, 0 passed, 1 failed, 0 skipped | FAIL\n  \u2717 TestAdd (0.00s)\n"
       "    calc_test.go:10: Add(2, 2) = 5, want 4\nSUMMARY: 1 packages, 1 tests, 0 passed, 1 failed, 0 skipped, 1 packages failed"},
      // Past the first ten lines only distinct lines with an error word stay; the rest are counted.
      {"long panic", long_panic, long_panic_out},
      // go 1.24 on: build output comes as events naming the package by its import path.
      {"build output events",
       R"({"ImportPath":"mod/srv [mod/srv.test]","Action":"build-output","Output":"# mod/srv [mod/srv.test]\n"})" "\n"
       R"({"ImportPath":"mod/srv [mod/srv.test]","Action":"build-output","Output":"srv/srv_test.go:6:7: undefined: newTestServer\n"})" "\n"
       R"({"ImportPath":"mod/srv [mod/srv.test]","Action":"build-fail"})" "\n" +
           event("start", "mod/srv", "") + output("mod/srv", "", "FAIL\tmod/srv [build failed]\n") +
           event("fail", "mod/srv", "", elapsed("0") + R"(,"FailedBuild":"mod/srv [mod/srv.test]")"),
       "go test -json\nPKG: mod/srv | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n    # mod/srv [mod/srv.test]\n"
       "    srv/srv_test.go:6:7: undefined: newTestServer\n    FAIL\tmod/srv [build failed]\n"
       "SUMMARY: 1 packages, 0 tests, 0 passed, 0 failed, 0 skipped, 1 packages failed"},
      // A timeout ends the binary inside a test that never gets a result: its output is the package's reason.
      {"timeout",
       event("run", "p", "TestHang") + output("p", "TestHang", "=== RUN   TestHang\n") +
           output("p", "TestHang", "panic: test timed out after 1s\n") + output("p", "", "FAIL\tp\t1.043s\n") +
           event("fail", "p", "", elapsed("1.044")),
       "go test -json\nPKG: p | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n    === RUN   TestHang\n"
       "    panic: test timed out after 1s\nSUMMARY: 1 packages, 0 tests, 0 passed, 0 failed, 0 skipped, 1 packages failed"},
      // A package that passed keeps only its own lines with an error word.
      {"passing package",
       event("pass", "p", "T") + output("p", "", "coverage: 80.0% of statements\n") +
           output("p", "", "warning: cleanup error: temp dir busy\n") + output("p", "", "ok  \tp\t0.01s\n") +
           event("pass", "p", ""),
       "go test -json\nPKG: p | 1 tests, 1 passed, 0 failed, 0 skipped\n    warning: cleanup error: temp dir busy\n"
       "SUMMARY: 1 packages, 1 tests, 1 passed, 0 failed, 0 skipped"},
      // A slice that ends before a test's result: its lines with an error word stay.
      {"result in a later slice",
       event("run", "p", "TestDB") + output("p", "TestDB", "=== RUN   TestDB\n") +
           output("p", "TestDB", "    db_test.go:9: connecting\n") +
           output("p", "TestDB", "    db_test.go:12: query failed: relation \"jobs\" does not exist\n"),
       "go test -json\nPKG: p | 0 tests, 0 passed, 0 failed, 0 skipped\n"
       "    db_test.go:12: query failed: relation \"jobs\" does not exist\n"
       "SUMMARY: 1 packages, 0 tests, 0 passed, 0 failed, 0 skipped"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.stream), c.out) << c.name;
}

// `go test -json ./... 2>&1` with go 1.19 over a failing test, a slow test, a skipped test and a package whose
// test does not build (the compiler's lines come on stderr, without objects, before the stream; the package's
// verdict is a plain line after it). The package that did not build counts as failed.
TEST(NdjsonPluginGoTest, RealRunWithBuildError) {
  // The stream is compressed without a manager, so package paths stay in clear. The plain compiler
  // lines that open the stream are kept in front of the summary, and the plain verdict line of the
  // package that did not build follows its PKG line.
  const Compressed run = compress(test_engines::read_fixture("ndjson", "go_test_build_error.ndjson"), {}, false);
  EXPECT_EQ(run.out,
            "# example.com/shop/srv [example.com/shop/srv.test]\nsrv/srv_test.go:6:7: undefined: newTestServer\n"
            "go test -json\nPKG: example.com/shop/calc | 4 tests, 2 passed, 1 failed, 1 skipped | FAIL\n"
            "  \u2717 TestAdd (0.00s)\n    calc_test.go:10: Add(2, 2) = 5, want 4\n"
            "    calc_test.go:12: checked the sum of two small numbers\n  \u2713 TestSlowMul (1.11s)\n"
            "PKG: example.com/shop/srv | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n"
            "FAIL\texample.com/shop/srv [build failed]\n"
            "SUMMARY: 2 packages, 4 tests, 2 passed, 1 failed, 1 skipped, 2 packages failed");
}

// Accepted: unknown fields with any value, even nested or repeated, and null for Package, Output
// and Elapsed. Rejected: a repeated known key (even when one copy is null), a missing or null
// Action, a field of the wrong type (Elapsed as a string, Test or Time as a number), 1e999 out of
// double range, and a trailing comma. ImportPath follows the same rules for build events.
TEST(NdjsonPluginGoTest, EventReading) {
  struct Case {
    std::string_view object;
    bool reads;
  };
  const Case cases[] = {
      {R"({"Action":"pass","Package":"p","Test":"T","Elapsed":1,"Extra":{"deep":[1,2]},"Extra":3})", true},
      {R"({"Action":"pass","Package":null,"Output":null,"Elapsed":null})", true},
      {R"({"Action":"pass","Action":"fail"})", false},
      {R"({"Action":"pass","Elapsed":null,"Elapsed":1})", false},
      {R"({"Package":"p"})", false},
      {R"({"Action":null})", false},
      {R"({"Action":"pass","Elapsed":"1.5"})", false},
      {R"({"Action":"pass","Test":7})", false},
      {R"({"Action":"pass","Time":0})", false},
      {R"({"Action":"pass","Elapsed":1e999})", false},
      {R"({"Action":"pass",})", false},
      {R"({"ImportPath":"m [m.test]","Action":"build-output","Output":"x"})", true},
      {R"({"ImportPath":"m","ImportPath":"m","Action":"build-fail"})", false},
      {R"({"ImportPath":1,"Action":"build-fail"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(nd::read_go_test_event(c.object).has_value(), c.reads) << c.object;
  auto e = nd::read_go_test_event(R"({"Action":"fail","Package":"p","Test":"T","Elapsed":2,"Output":"x"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->action, "fail");
  EXPECT_EQ(e->package, std::optional<std::string>("p"));
  EXPECT_EQ(e->test, std::optional<std::string>("T"));
  EXPECT_EQ(e->output, std::optional<std::string>("x"));
  EXPECT_EQ(e->elapsed, std::optional<double>(2.0));
  EXPECT_EQ(nd::read_go_test_event(R"({"ImportPath":"m [m.test]","Action":"build-fail"})")->import_path,
            std::optional<std::string>("m [m.test]"));
}

// Strings decode as JSON says and numbers read as written, whether the flat reader or the general one reads them;
// a fault anywhere makes the object unreadable.
TEST(NdjsonPluginGoTest, EventValues) {
  struct Case {
    std::string_view object;
    std::optional<std::string> output;  // none: unreadable
    std::optional<double> elapsed = std::nullopt;
  };
  const Case cases[] = {
      {R"({"Action":"output","Output":"a\tb\n\"q\" \\ \/ \u003c\u00e9\ud83d\ude00 \u0000"})",
       std::string("a\tb\n\"q\" \\ / <\xC3\xA9\xF0\x9F\x98\x80 ") + '\0'},
      {"{\"Action\":\"output\",\"Output\":\"\xE2\x9C\x93 ok\"}", "\xE2\x9C\x93 ok"},
      {R"( {"Act\u0069on" : "output" , "Outpu\u0074":"x","Elapsed":-0} )", "x", -0.0},
      {R"({"Action":"output","Output":"x","Elapsed":2.5e-1,"Other":[{"Output":1}]})", "x", 0.25},
      {R"({"Action":"output","Output":"x","Elapsed":18446744073709551617})", "x", 18446744073709551616.0},
      {R"({"Action":"output","Output":"x","Elapsed":1e-400})", "x", 0.0},
      {R"({"Action":"output","Output":"\ud83d"})", std::nullopt},
      {R"({"Action":"output","Output":"\ude00"})", std::nullopt},
      {R"({"Action":"output","Output":"\x"})", std::nullopt},
      {"{\"Action\":\"output\",\"Output\":\"\xC0\x80\"}", std::nullopt},
      {"{\"Action\":\"output\",\"Output\":\"\xED\xA0\x80\"}", std::nullopt},
      {"{\"Action\":\"output\",\"Output\":\"a\tb\"}", std::nullopt},
      {R"({"Action":"output","Output":"x","Elapsed":01})", std::nullopt},
      {R"({"Action":"output","Output":"x","Act\u0069on":"pass"})", std::nullopt},
      {R"({"Action":"output","Output":"x"} x)", std::nullopt},
      {"\xEF\xBB\xBF{\"Action\":\"output\",\"Output\":\"x\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto e = nd::read_go_test_event(c.object);
    ASSERT_EQ(e.has_value(), c.output.has_value()) << c.object;
    if (!e) continue;
    EXPECT_EQ(e->output, c.output) << c.object;
    ASSERT_EQ(e->elapsed.has_value(), c.elapsed.has_value()) << c.object;
    // Checked apart because -0.0 == 0.0, so the EXPECT_EQ below would pass even if the sign were
    // lost.
    if (c.elapsed) EXPECT_EQ(std::signbit(*e->elapsed), std::signbit(*c.elapsed)) << c.object;
    EXPECT_EQ(e->elapsed, c.elapsed) << c.object;
  }
}

// The real stream of a run with a failing test, a failing TestMain and a passing package.
TEST(NdjsonPluginGoTest, RealGoTestRun) {
  const std::string stream = test_engines::read_fixture("ndjson", "go_test.ndjson");
  // Compressed with a manager, so the shared package prefix becomes $P1 in the output, and
  // decompress with the snapshot must restore the full path on the PKG lines.
  const Compressed run = compress(stream);
  const std::string want =
      "go test -json\n"
      "PKG: $P1/cart | 3 tests, 1 passed, 1 failed, 1 skipped | FAIL\n"
      "  \u2717 TestTotalSums (0.00s)\n"
      "    cart_test.go:14: Total = 9, want 12\n"
      "PKG: $P1/ledger | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n"
      "    setup: ledger database unreachable\n"
      "PKG: $P1/store | 1 tests, 1 passed, 0 failed, 0 skipped\n"
      "SUMMARY: 3 packages, 4 tests, 2 passed, 1 failed, 1 skipped, 2 packages failed";
  EXPECT_EQ(run.out, want);
  const std::string restored = nd::NdjsonPlugin().decompress(run.out, run.dict);
  EXPECT_NE(restored.find("PKG: example.com/shop/cart | 3 tests"), std::string::npos);
  EXPECT_NE(restored.find("PKG: example.com/shop/ledger | 0 tests"), std::string::npos);
}

// Lines of the stream that are not events (a tool's messages on the same stream) stay.
TEST(NdjsonPluginGoTest, LinesWithoutObjectsStay) {
  // The two plain lines sit between the first and second events, but the expected output places
  // them after the PKG line and before SUMMARY, not at their original position.
  const std::string stream = event("pass", "mod/a", "TestA") + "# mod/b\nb/b.go:4:9: undefined: sum\n" +
                             event("pass", "mod/a", "TestB") + event("pass", "mod/a", "TestC") +
                             event("pass", "mod/a", "TestD") + event("pass", "mod/a", "TestE") +
                             event("pass", "mod/a", "TestF") + event("pass", "mod/a", "TestG") +
                             event("pass", "mod/a", "TestH") + event("pass", "mod/a", "TestI");
  EXPECT_EQ(compress(stream).out,
            "go test -json\nPKG: mod/a | 9 tests, 9 passed, 0 failed, 0 skipped\n# mod/b\nb/b.go:4:9: undefined: sum\n"
            "SUMMARY: 1 packages, 9 tests, 9 passed, 0 failed, 0 skipped");
}

TEST(NdjsonPluginGeneric, HeadAndTail) {
  // Builds n numbered records of one message, each ending in sep.
  auto numbered = [](int n, std::string_view sep = "\n") {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "{\"seq\":" + std::to_string(i) + ",\"msg\":\"request served\"}" + std::string(sep);
    return s;
  };
  const std::string eleven = numbered(11);
  std::string want;
  for (int i = 1; i <= 5; ++i) want += "{\"seq\":" + std::to_string(i) + ",\"msg\":\"request served\"}\n";
  want += "... 1 lines truncated ...";
  for (int i = 7; i <= 11; ++i) want += "\n{\"seq\":" + std::to_string(i) + ",\"msg\":\"request served\"}";
  EXPECT_EQ(compress(eleven).out, want);
  EXPECT_EQ(compress(numbered(10)).out, numbered(10));
  EXPECT_EQ(compress(numbered(30, "\r\n")).out.find('\r'), std::string::npos);

  // Each distinct error record between head and tail stays in its place; repeats are counted with the rest.
  auto record = [](int seq, std::string_view fields) {
    return "{\"seq\":" + std::to_string(seq) + "," + std::string(fields) + "}\n";
  };
  std::string stream;
  for (int i = 1; i <= 6; ++i) stream += record(i, "\"msg\":\"request served\"");
  stream += "{\"msg\":\"FATAL: disk full\"}\n" + record(8, "\"msg\":\"request served\"") +
            "{\"msg\":\"FATAL: disk full\"}\n" + record(10, "\"level\":50,\"msg\":\"upstream timed out\"") +
            record(11, "\"level\": 40,\"msg\":\"slow\"") + record(12, "\"level\":60,\"msg\":\"exit\"") +
            record(13, "\"level\":\"error\",\"msg\":\"bad row\"") + record(14, "\"msg\":\"request served\"");
  for (int i = 15; i <= 19; ++i) stream += record(i, "\"msg\":\"request served\"");
  std::string want_errors;
  for (int i = 1; i <= 5; ++i) want_errors += record(i, "\"msg\":\"request served\"");
  want_errors += "... 1 lines truncated ...\n{\"msg\":\"FATAL: disk full\"}\n... 2 lines truncated ...\n" +
                 record(10, "\"level\":50,\"msg\":\"upstream timed out\"") + "... 1 lines truncated ...\n" +
                 record(12, "\"level\":60,\"msg\":\"exit\"") + record(13, "\"level\":\"error\",\"msg\":\"bad row\"") +
                 "... 1 lines truncated ...\n";
  for (int i = 15; i <= 19; ++i) want_errors += record(i, "\"msg\":\"request served\"");
  // Drops the final newline, since the folded output ends without one.
  want_errors.pop_back();
  EXPECT_EQ(compress(stream).out, want_errors);

  // Never longer than the slice.
  const std::string tiny = "{\"Action\":\"run\"}\n{}\n";
  // The first line is a go test event, yet the input returns unchanged: the summary would be
  // longer than these two lines.
  EXPECT_EQ(compress(tiny).out, tiny);
}

// Only the package field of package lines is expanded; tokens on other lines belong to other plugins.
TEST(NdjsonPluginDecompress, OnlyPackageLines) {
  // Per the cases, a line is expanded only if it starts exactly with "PKG: " and carries all four
  // counts, optionally followed by "| FAIL". A missing skipped count, another trailing field, a
  // leading space, or a token absent from the dictionary leaves the line as is. CRLF is preserved,
  // and tokens on other lines, or elsewhere on the line, stay untouched.
  nd::NdjsonPlugin plugin;
  de::Dictionary dict;
  dict.paths["$P1"] = "example.com/shop";
  dict.macros["$M1"] = "macro text";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"PKG: $P1/cart | 3 tests, 1 passed, 1 failed, 1 skipped | FAIL\r\n  \u2717 TestX $P1\r\nother $P1 $M1",
       "PKG: example.com/shop/cart | 3 tests, 1 passed, 1 failed, 1 skipped | FAIL\r\n  \u2717 TestX $P1\r\nother $P1 $M1"},
      {"x\nPKG: $P1 | 0 tests, 0 passed, 0 failed, 0 skipped", "x\nPKG: example.com/shop | 0 tests, 0 passed, 0 failed, 0 skipped"},
      {"PKG: $P1 | 0 tests, 0 passed, 0 failed\n", "PKG: $P1 | 0 tests, 0 passed, 0 failed\n"},
      {"PKG: $P1 | 0 tests, 0 passed, 0 failed, 0 skipped | extra\n", "PKG: $P1 | 0 tests, 0 passed, 0 failed, 0 skipped | extra\n"},
      {" PKG: $P1 | 0 tests, 0 passed, 0 failed, 0 skipped", " PKG: $P1 | 0 tests, 0 passed, 0 failed, 0 skipped"},
      {"PKG: $P9/a | 1 tests, 1 passed, 0 failed, 0 skipped\n", "PKG: $P9/a | 1 tests, 1 passed, 0 failed, 0 skipped\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.in, dict), c.out) << c.in;
  // decompress_needed looks only for a line starting with "PKG: ". Tokens alone answer false,
  // while "PKG: x" answers true even though it would not be expanded.
  EXPECT_FALSE(plugin.decompress_needed("$P1 $M1\n"));
  EXPECT_TRUE(plugin.decompress_needed("a\nPKG: x"));
}

TEST(NdjsonPlugin, LoadConfig) {
  nd::NdjsonPlugin plugin;
  // A successful load returns an empty optional, hence EXPECT_FALSE; the positional config gives
  // max_output_lines 3 and go_test_summary false.
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(nd::NdjsonConfig{3, false, true})));
  EXPECT_EQ(plugin.config().max_output_lines, 3u);
  EXPECT_FALSE(plugin.config().go_test_summary);
  // A config of another plugin's type is refused with the message "Invalid config".
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(mossglint::plugins::json_plugin::JsonConfig{})),
            std::optional<std::string>("Invalid config"));
  EXPECT_TRUE(plugin.config().collect_output);
}

}  // namespace

// A stream the engine cut, as the roads hand its pieces over (each slice with the text around it): the first piece
// gives the summary of the whole stream with the lines that say what failed the dispatcher would keep of it read
// alone (an event line it does not carry as written), a later one no token (the roads write nothing for it) and
// counts those lines; either is a go test stream's piece to detect, even behind its command.
TEST(NdjsonPluginGoTest, PiecesOfACutStreamReadAsOne) {
  // Builds six tests after a command line, each with a run event, one output line and a verdict.
  // TestQuery4 fails with an output line naming the cause, and the package fails at the end.
  std::string around = "$ go test -json ./store\n";
  const std::string failed = event("output", "mod/store", "TestQuery4", R"(,"Output":"    q_test.go:9: query failed: timeout\n")");
  for (int i = 0; i < 6; ++i) {
    const std::string test = "TestQuery" + std::to_string(i);
    around += event("run", "mod/store", test);
    around += i == 4 ? failed : event("output", "mod/store", test, R"(,"Output":"=== RUN\n")");
    around += event(i == 4 ? "fail" : "pass", "mod/store", test, elapsed("0.01"));
  }
  around += event("fail", "mod/store", "", elapsed("0.2"));
  // Removes the final newline so the stream ends on the package event; the expected first piece
  // below strips the newline from the failed line in the same way.
  around.pop_back();
  // The cut falls on TestQuery3's run event, so the failure at TestQuery4 lies in the later piece.
  const size_t cut = around.find(event("run", "mod/store", "TestQuery3"));
  // cut - 1 also leaves out the newline that ends the line before the cut.
  mossglint::core::text_slicer::Slice first = slice_of(std::string_view(around).substr(0, cut - 1));
  mossglint::core::text_slicer::Slice last = slice_of(std::string_view(around).substr(cut));
  // Both pieces see the whole text as their surroundings; only the later one is marked as
  // continuing output, from offset cut, with the strict and command flags set.
  for (auto* s : {&first, &last}) s->around = around;
  last.start_offset = cut;
  last.continues_output = true;
  last.output.strict = last.output.command = true;
  const nd::NdjsonPlugin plugin;
  // The engines get no manager, so package names stay in clear, matching `whole`, which is also
  // compressed without one.
  test_engines::Engines e(nullptr);
  for (const auto* s : {&first, &last}) EXPECT_TRUE(plugin.detect(*s).matched);
  const std::string whole = compress(around, {}, false).out;
  EXPECT_NE(whole.find("SUMMARY: 1 packages, 6 tests, 5 passed, 1 failed"), std::string::npos) << whole;
  // The first piece yields the summary of the whole stream, followed by the failed test's output
  // event as written, even though that event lies in the other piece.
  EXPECT_EQ(test_engines::only_text(plugin.compress(first, e.dictionary, e.dedup, e.arena)),
            whole + "\n" + failed.substr(0, failed.size() - 1));
  // The later piece writes no tokens and instead reports the failure line among its counted lines.
  const auto rest = plugin.compress(last, e.dictionary, e.dedup, e.arena);
  EXPECT_TRUE(rest.tokens.empty());
  ASSERT_EQ(rest.counted_lines.size(), 1u);
  EXPECT_NE(rest.counted_lines[0].find("query failed: timeout"), std::string_view::npos);
  // Read alone, the later piece is still no document of its own.
  last.around = {};
  EXPECT_FALSE(plugin.detect(last).matched);
}
