#include <gtest/gtest.h>

#include <fstream>
#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "plugins/json_plugin/types.h"
#include "plugins/ndjson_plugin/types.h"

#include "test_engines.h"

namespace nd = mossglint::plugins::ndjson_plugin;
namespace de = mossglint::core::dictionary_engine;
using test_engines::slice_of;

namespace {

struct Compressed {
  std::string out;
  de::Dictionary dict;
};

Compressed compress(std::string_view text, nd::NdjsonConfig config = {}, bool with_manager = true) {
  nd::NdjsonPlugin plugin(config);
  de::DictionaryEngine engine = with_manager ? de::DictionaryEngine() : de::DictionaryEngine(nullptr);
  mossglint::core::dedup_engine::DedupEngine dedup;
  std::pmr::monotonic_buffer_resource arena;
  auto r = plugin.compress(slice_of(text), engine, dedup, arena);
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("ndjson"));
  return {std::string(r.tokens.at(0).as_text()->str()), with_manager ? engine.manager->snapshot() : de::Dictionary{}};
}

// One go test event line; `extra` is appended inside the object.
std::string event(std::string_view action, std::string_view package, std::string_view test,
                  std::string_view extra = "") {
  std::string s = R"({"Time":"2024-05-01T10:00:00.000000000Z","Action":")" + std::string(action) + "\"";
  if (!package.empty()) s += R"(,"Package":")" + std::string(package) + "\"";
  if (!test.empty()) s += R"(,"Test":")" + std::string(test) + "\"";
  s += extra;
  return s + "}\n";
}

std::string elapsed(std::string_view seconds) { return ",\"Elapsed\":" + std::string(seconds); }

// The summary of a stream without a manager (package names in clear).
std::string summary(const std::string& stream, nd::NdjsonConfig config = {}) {
  auto packages = nd::aggregate_go_test_events(nd::parse_go_test_events(stream).events, config);
  return nd::render_go_test_summary(packages, {}, nullptr, config);
}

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
       "PKG: mod/db | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n"
       "PKG: mod/ok | 1 tests, 1 passed, 0 failed, 0 skipped\n"
       "SUMMARY: 3 packages, 2 tests, 1 passed, 1 failed, 0 skipped, 2 packages failed"},
      {"no readable event", "{\"Action\":1}\n{}\n", "go test -json\nSUMMARY: 0 packages, 0 tests, 0 passed, 0 failed, 0 skipped"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.stream), c.out) << c.name;
}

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
  EXPECT_EQ(summary(stream), "go test -json\nPKG: p | 2 tests, 1 passed, 1 failed, 0 skipped\n  \u2717 TestBig (0.50s)\n"
                             "SUMMARY: 1 packages, 2 tests, 1 passed, 1 failed, 0 skipped");
}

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
  };
  for (const Case& c : cases) EXPECT_EQ(nd::read_go_test_event(c.object).has_value(), c.reads) << c.object;
  auto e = nd::read_go_test_event(R"({"Action":"fail","Package":"p","Test":"T","Elapsed":2,"Output":"x"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->action, "fail");
  EXPECT_EQ(e->package, std::optional<std::string>("p"));
  EXPECT_EQ(e->test, std::optional<std::string>("T"));
  EXPECT_EQ(e->output, std::optional<std::string>("x"));
  EXPECT_EQ(e->elapsed, std::optional<double>(2.0));
}

// The real stream of a run with a failing test, a failing TestMain and a passing package.
TEST(NdjsonPluginGoTest, RealGoTestRun) {
  std::ifstream f(std::string(MOSSGLINT_TEST_FIXTURES) + "/ndjson/go_test.ndjson", std::ios::binary);
  std::stringstream buf;
  buf << f.rdbuf();
  const std::string stream = buf.str();
  const Compressed run = compress(stream);
  const std::string want =
      "go test -json\n"
      "PKG: $P1/cart | 3 tests, 1 passed, 1 failed, 1 skipped | FAIL\n"
      "  \u2717 TestTotalSums (0.00s)\n"
      "PKG: $P1/ledger | 0 tests, 0 passed, 0 failed, 0 skipped | FAIL\n"
      "PKG: $P1/store | 1 tests, 1 passed, 0 failed, 0 skipped\n"
      "SUMMARY: 3 packages, 4 tests, 2 passed, 1 failed, 1 skipped, 2 packages failed";
  EXPECT_EQ(run.out, want);
  const std::string restored = nd::NdjsonPlugin().decompress(run.out, run.dict);
  EXPECT_NE(restored.find("PKG: example.com/shop/cart | 3 tests"), std::string::npos);
  EXPECT_NE(restored.find("PKG: example.com/shop/ledger | 0 tests"), std::string::npos);
}

// Lines of the stream that are not events (a tool's messages on the same stream) stay.
TEST(NdjsonPluginGoTest, LinesWithoutObjectsStay) {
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

  // An error record in the dropped middle is kept after the cut.
  std::string with_error = numbered(8);
  with_error += "{\"seq\":9,\"msg\":\"FATAL: disk full\"}\n" + numbered(8);
  const std::string out = compress(with_error).out;
  EXPECT_NE(out.find("... 7 lines truncated ...\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "{\"seq\":9,\"msg\":\"FATAL: disk full\"}");

  // Never longer than the slice.
  const std::string tiny = "{\"Action\":\"run\"}\n{}\n";
  EXPECT_EQ(compress(tiny).out, tiny);
}

// Only the package field of package lines is expanded; tokens on other lines belong to other plugins.
TEST(NdjsonPluginDecompress, OnlyPackageLines) {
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
  EXPECT_FALSE(plugin.decompress_needed("$P1 $M1\n"));
  EXPECT_TRUE(plugin.decompress_needed("a\nPKG: x"));
}

TEST(NdjsonPlugin, LoadConfig) {
  nd::NdjsonPlugin plugin;
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(nd::NdjsonConfig{3, false, true})));
  EXPECT_EQ(plugin.config().max_output_lines, 3u);
  EXPECT_FALSE(plugin.config().go_test_summary);
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(mossglint::plugins::json_plugin::JsonConfig{})),
            std::optional<std::string>("Invalid config"));
  EXPECT_TRUE(plugin.config().collect_output);
}

}  // namespace
