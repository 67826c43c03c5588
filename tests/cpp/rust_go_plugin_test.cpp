/*
 * Tests for the Rust and Go plugin: detection from a text's first lines, `fold_runs` on cargo and
 * go test runs, compression of fixtures through the shared `test_engines` helpers, the saturating
 * counters, and the hand-written location matcher checked against a regex with the same groups.
 * Each test builds its own `RustGoPlugin`, so no state passes between tests. Decompress needs the
 * dictionary that came with the compressed text, so tests that check a round trip keep the whole
 * `Outcome` from `run` rather than only its text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "core/utils/regex.h"
#include "core/utils/saturating.h"
#include "plugins/rust_go_plugin/types.h"

#include "test_engines.h"

namespace rg = mossglint::plugins::rust_go_plugin;
using mossglint::core::utils::Regex;
using test_engines::slice_of;

namespace {

// Fixtures are read from the plugin's own folder, named "rust_go".
std::string fixture(const std::string& name) { return test_engines::read_fixture("rust_go", name); }

using test_engines::Outcome;

// A fresh plugin compresses the text; the `Outcome` carries both the output and the dictionary
// that `decompress` later needs.
Outcome run(std::string_view text) { return test_engines::compress_outcome(rg::RustGoPlugin(), text, "rust_go"); }

}  // namespace

TEST(RustGoDetect, RatioOfFirstLines) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // Two error codes among ten lines; the case expects a match with confidence 0.4.
  std::string ten = "error[E0308]: a\nerror[E0425]: b\n";
  for (int i = 0; i < 8; ++i) ten += "plain\n";
  std::string late;
  // Fifteen plain lines come first, so the error code sits on the sixteenth line; that case
  // expects no match.
  for (int i = 0; i < 15; ++i) late += "plain\n";
  const Case cases[] = {
      {"", false, 0.0f},
      {ten, true, 0.4f},
      {" --> src/a.rs:1:2\n", true, 1.0f},
      {"panic: boom\n\n\ngoroutine 1 [running]:\n", true, 0.75f},
      {late + "error[E0308]: a\n", false, 0.0f},
      {"hello\nworld\n", false, 0.0f},
  };
  rg::RustGoPlugin plugin;
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    // Confidence is only compared when both sides agree on a match, so the 0.0f given for
    // unmatched cases is never checked.
    if (d.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
  // The plugin hands its output on to exactly one follower, smart_path.
  EXPECT_EQ(plugin.next_plugins().size(), 1u);
  EXPECT_EQ(plugin.next_plugins()[0], "smart_path");
}

TEST(RustGoFold, RunsOfEachTool) {
  struct Case {
    std::string in, out;
  };
  std::string compiling;
  // Twelve Compiling lines, folded below into a single count line: "Compiling 12 crates".
  for (int i = 0; i < 12; ++i) compiling += "   Compiling dep" + std::to_string(i) + " v0.1.0\n";
  const Case cases[] = {
      {compiling + "    Finished `dev` profile [unoptimized] target(s) in 4.2s\nafter\n",
       "[CARGO] Compiling 12 crates (details suppressed)\n[CARGO] Finished `dev` profile [unoptimized] target(s) in "
       "4.2s\nafter\n"},
      {"running 1 test\ntest a ... ok\n", "running 1 test\ntest a ... ok\n"},
      {"running 2 tests here\n", "running 2 tests here\n"},
      // Mend: what a failed test printed (why it failed) used to be dropped with the passing tests' output.
      {"=== RUN   TestX\n    x_test.go:3: boom\n--- FAIL: TestX (0.00s)\nFAIL\nFAIL\tpkg\t0.005s\n",
       "[GO TEST] 0 passed, 1 failed\n=== RUN   TestX\n    x_test.go:3: boom\n--- FAIL: TestX\nFAIL\tpkg\t0.005s\n"},
      {"=== RUN   TestOk\n    ok_test.go:5: fine\n--- PASS: TestOk (0.00s)\n=== RUN   TestBad\n"
       "    bad_test.go:9: got 3 want 2\n    bad_test.go:10: and more\n--- FAIL: TestBad (0.01s)\nFAIL\n",
       "[GO TEST] 1 passed, 1 failed\n=== RUN   TestBad\n    bad_test.go:9: got 3 want 2\n"
       "    bad_test.go:10: and more\n--- FAIL: TestBad\n"},
      // Subtests print under their parent; their own result lines follow the parent's, a failed one kept.
      {"=== RUN   TestT\n=== RUN   TestT/a\n    t_test.go:4: a broke\n=== RUN   TestT/b\n--- FAIL: TestT (0.00s)\n"
       "    --- FAIL: TestT/a (0.00s)\n    --- PASS: TestT/b (0.00s)\nFAIL\n",
       "[GO TEST] 0 passed, 1 failed\n=== RUN   TestT\n    t_test.go:4: a broke\n    --- FAIL: TestT/a (0.00s)\n"
       "--- FAIL: TestT\n"},
      // -count=2: each run keeps its own output.
      {"=== RUN   TestR\n    r_test.go:3: one\n--- FAIL: TestR (0.00s)\n=== RUN   TestR\n    r_test.go:3: two\n"
       "--- FAIL: TestR (0.00s)\nFAIL\n",
       "[GO TEST] 0 passed, 2 failed\n=== RUN   TestR\n    r_test.go:3: one\n--- FAIL: TestR\n=== RUN   TestR\n"
       "    r_test.go:3: two\n--- FAIL: TestR\n"},
      {"=== RUN   TestA\n--- PASS: TestA (0.00s)\nok  \tpkg\t0.012s\nPASS\n",
       "[GO TEST] 1 passed, 0 failed (0.012s)\nPASS\n"},
  };
  // `fold_runs` is called directly, without detection or tokens, so the expected text shows paths
  // as written. A lone "running 1 test" stays unchanged, and so does a header with trailing words.
  // Passing go tests fold to a count, with the package time taken from the "ok" line. A failed
  // test's "(0.00s)" is cut from its top-level FAIL line but kept on a subtest's.
  for (const Case& c : cases) EXPECT_EQ(rg::fold_runs(c.in), c.out) << c.in;
}

// The closing "test result:" line ends the run, so what follows it (the failed command's error) stays.
// Mend: the panic text (why a test failed) and the failed run's "test result:" line used to be dropped.
TEST(RustGoCompress, CargoTestKeepsNamesReasonsAndTrailingError) {
  // The fixture goes through the whole plugin, so the `[TEST]` lines come from compression and not
  // only from folding.
  const std::string out = run(fixture("cargo_test_failure.txt")).out;
  EXPECT_NE(out.find("[TEST] Running 4 tests\n"
                     "[TEST] 2 passed, 1 failed, 1 ignored (details below)\n"
                     "test tests::adds_wrong ... FAILED\n"
                     "thread 'tests::adds_wrong' (6728) panicked at src/lib.rs:6:31:\n"
                     "assertion `left == right` failed\n  left: 4\n right: 5\n"
                     "test result: FAILED. 2 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; finished in "
                     "0.02s\n"),
            std::string::npos)
      << out;
  // The failed command's error after "test result:" must stay the last line.
  EXPECT_TRUE(out.ends_with("\nerror: test failed, to rerun pass `--lib`\n")) << out;
  // The hint about setting a backtrace variable is dropped.
  EXPECT_EQ(out.find("RUST_BACKTRACE"), std::string::npos) << out;

  // cargo test on a crate with a failing assert_eq! with a message and a panicking parse.
  EXPECT_EQ(rg::fold_runs(fixture("cargo_test_panics.txt")),
            "    Finished `test` profile [unoptimized + debuginfo] target(s) in 0.10s\n"
            "     Running unittests src/lib.rs (target/debug/deps/rcrate-69d8cb0314e49b4a)\n\n"
            "[TEST] Running 5 tests\n[TEST] 2 passed, 2 failed, 1 ignored (details below)\n"
            "test tests::adds_wrong ... FAILED\ntest tests::parses_bad_port ... FAILED\n"
            "thread 'tests::adds_wrong' (32150) panicked at src/lib.rs:20:9:\n"
            "assertion `left == right` failed: math is broken\n  left: 4\n right: 5\n"
            "thread 'tests::parses_bad_port' (32151) panicked at src/lib.rs:6:15:\n"
            "port must be a number: ParseIntError { kind: InvalidDigit }\n"
            "test result: FAILED. 2 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.01s\n"
            "\nerror: test failed, to rerun pass `--lib`\n");

  // With RUST_BACKTRACE=1 the frames are left out, the panic stays; a test returning Err keeps its error line;
  // a passing run's result line stays folded.
  EXPECT_EQ(rg::fold_runs("running 2 tests\ntest a ... FAILED\ntest b ... FAILED\n\nfailures:\n\n---- a stdout ----\n"
                          "thread 'a' panicked at src/lib.rs:3:5:\nboom\nstack backtrace:\n"
                          "   0: core::panicking::panic_fmt\n             at /rustc/x/panicking.rs:80:14\n"
                          "note: Some details are omitted.\n\n---- b stdout ----\nstarting b\nError: \"no config\"\n\n"
                          "failures:\n    a\n    b\n\ntest result: FAILED. 0 passed; 2 failed\n"),
            "[TEST] Running 2 tests\n[TEST] 0 passed, 2 failed, 0 ignored (details below)\ntest a ... FAILED\n"
            "test b ... FAILED\nthread 'a' panicked at src/lib.rs:3:5:\nboom\nError: \"no config\"\n"
            "test result: FAILED. 0 passed; 2 failed\n");
  // A run where every test passes keeps only the two summary lines; its "test result:" line goes.
  EXPECT_EQ(rg::fold_runs("running 2 tests\ntest a ... ok\ntest b ... ok\n\ntest result: ok. 2 passed; 0 failed\n"),
            "[TEST] Running 2 tests\n[TEST] 2 passed, 0 failed, 0 ignored (details below)\n");
}

TEST(RustGoCompress, GoTestKeepsFailuresAndPanic) {
  // go test -v on a package whose two tests fail with t.Errorf and t.Fatalf.
  EXPECT_EQ(run(fixture("go_test_verbose.txt")).out,
            "[GO TEST] 1 passed, 2 failed\n=== RUN   TestAdd\n    b_test.go:7: got 3 want 2\n--- FAIL: TestAdd\n"
            "=== RUN   TestAddZero\n    b_test.go:13: Add(0, 0) = 1, want 0\n--- FAIL: TestAddZero\n"
            "FAIL\texample.com/calc\t0.043s\nFAIL\n");

  // This fixture holds a recovered panic, whose goroutine frames follow the failed test.
  const Outcome r = run(fixture("go_test_failure.txt"));
  for (const char* kept : {"[GO TEST] 1 passed, 2 failed\n", "    calc_test.go:13: Add(2, 2) = 4, want 5\n--- FAIL: TestAddWrong\n", "--- FAIL: TestPanics\n",
                           "panic: assignment to entry in nil map [recovered]\n", "FAIL\texample.com/calc\t0.037s\n"})
    EXPECT_NE(r.out.find(kept), std::string::npos) << kept << "\n" << r.out;
  rg::RustGoPlugin plugin;
  // The frame lines are looked for only after decompress with the run's dictionary, since the
  // compressed output need not hold their paths as written.
  const std::string back = plugin.decompress(r.out, r.dictionary);
  EXPECT_NE(back.find("\t/home/dev/calc/calc_test.go:19 +0x2e\n"), std::string::npos) << back;
  EXPECT_NE(back.find("\t/usr/lib/go-1.19/src/testing/testing.go:1396 +0x24e\n"), std::string::npos) << back;
}

TEST(RustGoCompress, LocationsBecomeTokensAndComeBack) {
  const std::string text =
      "warning: unused variable\n  --> src/server/handler.rs:42:9\n"
      "goroutine 7 [running]:\nmain.main()\n\t/home/u/go/src/app/main.go:27 +0x1d\n\t/home/u/go/src/app/util.go:3\n";
  const Outcome r = run(text);
  // The location's path turns into a `$P` token right after the arrow and its indentation.
  EXPECT_NE(r.out.find("  --> $P"), std::string::npos) << r.out;
  // The last path component and the line:column stay literal after the token, as does the go
  // frame's offset in the next check.
  EXPECT_NE(r.out.find("/handler.rs:42:9\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/main.go:27 +0x1d\n"), std::string::npos) << r.out;
  rg::RustGoPlugin plugin;
  // Decompressing with the run's dictionary must give back the input byte for byte.
  ASSERT_TRUE(plugin.decompress_needed(r.out));
  EXPECT_EQ(plugin.decompress(r.out, r.dictionary), text);
  // Lines without tokens, CRLF and a missing final line feed are kept as they are.
  EXPECT_EQ(plugin.decompress(" --> a.rs:1:2\r\nx", r.dictionary), " --> a.rs:1:2\r\nx");
  // Text with no token needs no decompress.
  EXPECT_FALSE(plugin.decompress_needed("plain text"));
}

TEST(RustGoCompress, RepeatedErrorCodesBecomeStatsNamingEveryError) {
  const std::string out = run(fixture("cargo_build_errors.txt")).out;
  // Both E0308 errors collapse into one count, while every error message and the closing lines are
  // still named, joined with "; " on one line.
  EXPECT_EQ(out,
            "[ERROR_STATS] error[E0308] occurred 2 times; error[E0425]: cannot find value `undefined_value` in this "
            "scope; error[E0308]: mismatched types; For more information about an error, try `rustc --explain "
            "E0308`.; error: could not compile `rbuild` (bin \"rbuild\") due to 3 previous errors\n");
  // Every code once: no statistics, the normal compaction stands.
  const std::string once = "error[E0308]: mismatched types\n --> src/main.rs:3:18\nerror[E0425]: nope\n";
  // No code repeats here, so no statistics line is written.
  EXPECT_EQ(run(once).out.find("[ERROR_STATS]"), std::string::npos);
}

TEST(RustGoCounters, Saturate) {
  namespace u = mossglint::core::utils;
  // Sums past a bound stop at it: INT32_MAX + 1 stays INT32_MAX, and INT32_MIN - 1 stays
  // INT32_MIN.
  EXPECT_EQ(u::saturating_add<int32_t>(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(u::saturating_add<int32_t>(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(u::saturating_add<uint64_t>(UINT64_MAX - 1, 5), UINT64_MAX);
  // 2^40 does not fit in int32_t and is clamped to INT32_MAX, while 7 passes through unchanged.
  EXPECT_EQ(u::saturate_cast<int32_t>(uint64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(u::saturate_cast<int32_t>(uint64_t{7}), 7);
}

TEST(RustGoPatterns, LocationAgreesWithBacktrackingFormOnRandomInput) {
  // The regex is the reference: optional blanks around the arrow, then a file with no colon, then
  // digits for the line and for the column, filling the whole string.
  const Regex location(R"(^(?P<prefix>\s*-->\s*)(?P<file>[^:]+):(?P<line>\d+):(?P<col>\d+)$)");
  const std::vector<std::string> atoms = {"-->", " ", "  ", "\t", ":", "1", "23", "a", "b.rs", "/", "\xC2\xA0",
                                          "\xE2\x80\x83", "\xD9\xA3", "-", ">", "x y", "\n"};
  std::mt19937 rng(31);
  // 40000 strings of zero to nine atoms, from a fixed seed so a failure repeats; every capture
  // group must agree whenever the regex matches.
  for (int n = 0; n < 40000; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 10);
    for (int k = 0; k < len; ++k) s += atoms[rng() % atoms.size()];
    const auto want = location.captures(s);
    const auto got = rg::match_location(s);
    ASSERT_EQ(want.has_value(), got.has_value()) << "[" << s << "]";
    if (want) {
      EXPECT_EQ(got->prefix, want->str("prefix")) << s;
      EXPECT_EQ(got->file, want->str("file")) << s;
      EXPECT_EQ(got->line, want->str("line")) << s;
      EXPECT_EQ(got->col, want->str("col")) << s;
    }
  }
  // 200000 blanks between the arrow and the file.
  const std::string blanks(200000, ' ');
  // A non-digit column must give no match even after the long run of blanks.
  EXPECT_FALSE(rg::match_location("-->" + blanks + "a:1:x"));
  // The prefix takes every blank, so the file is just "a", as the regex's greedy prefix gives.
  EXPECT_EQ(rg::match_location("-->" + blanks + "a:1:2")->file, "a");
}

// Decompress meets text that is not UTF-8 when a result's dictionary holds such bytes: no location, no throw.
TEST(RustGoLocation, NotUtf8GivesNoLocation) {
  // The byte that is not UTF-8 is put first, in the file part, alone, and right after the arrow;
  // each case must give no location and must not throw.
  for (std::string s : {"\xff --> a:1:2", "  --> \xff:1:2", "\xff", "  -->\xff"}) {
    EXPECT_NO_THROW(EXPECT_FALSE(rg::match_location(s).has_value()) << s);
  }
}
