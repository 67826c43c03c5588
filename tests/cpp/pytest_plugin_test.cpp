#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/dictionary_engine/engine.h"
#include "core/utils/regex.h"
#include "plugins/pytest_plugin/types.h"

#include "test_engines.h"

namespace pt = mossglint::plugins::pytest_plugin;
namespace de = mossglint::core::dictionary_engine;
namespace u = mossglint::core::utils;
using test_engines::slice_of;

namespace {

std::string fixture(const std::string& name) { return test_engines::read_fixture("pytest", name); }

std::string compact(std::string_view text) {
  de::DictionaryEngine engine(nullptr);
  return pt::compact_pytest(text, engine);
}

std::string count_line(const std::string& report) {
  const size_t at = report.find("PYTEST: ");
  if (at == std::string::npos) return "";
  return report.substr(at, report.find('\n', at) - at);
}

}  // namespace

TEST(PytestDetect, Words) {
  pt::PytestPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"", false},
      {"==== test session starts ====\n", true},
      {"collected 3 items\n", true},
      {"tests/test_a.py::test_x PASSED\n", true},
      {"=== short test summary info ===\n", true},
      {"make: *** [all] Error 1\n", false},
      // A word is no line of pytest's: a diff of requirements, rsync's itemized changes, prose.
      {"2c2\n< pytest==7.2.1\n---\n> pytest==7.4.0\n", false},
      {"*deleting   _pytest_old/python.py\n>f+++++++++ _pytest/python.py\n", false},
      {"Memory of the runtime is never\ncollected heap, in *unmanaged memory*.\n", false},
      {"_______ test_sync_all _______\nE   assert False (tests/test_logs.py::test_sync_all)\n", true},
      // Result lines without a heading, where the slice reads as printed (a grep of them), stay the user's.
      {"FAILED tests/a.py::test_x - assert 1\nFAILED tests/a.py::test_y - assert 2\n", true},
      {"$ grep FAILED ci.log\nFAILED tests/a.py::test_x - assert 1\nFAILED tests/a.py::test_y - assert 2\n", false},
  };
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, pt::PYTEST_CONFIDENCE);
  }
}

TEST(PytestDetect, LineKinds) {
  using K = pt::PytestLine;
  struct Case {
    const char* line;
    K kind;
  };
  const Case cases[] = {
      {"============================= test session starts ==============================", K::Heading},
      {"= FAILURES =", K::Heading},
      {"==== 3 failed, 12 passed in 0.04s ====", K::Heading},
      {"=========== slowest 5 durations ===========", K::Heading},
      {"_______________ test_add[2-2-5] _______________", K::Heading},
      {"----------- Captured log call -----------", K::Heading},
      {"!!!!!!! Interrupted: 1 error during collection !!!!!!!", K::Heading},
      {"collected 9 items", K::Heading},
      {"collecting ... collected 10 items", K::Heading},
      {"platform linux -- Python 3.11.2, pytest-7.2.1, pluggy-1.0.0", K::Heading},
      {"tests/test_calc.py::test_add PASSED                [ 10%]", K::Other},
      {"[gw1] [ 50%] FAILED tests/a.py::t2", K::Other},
      {"tests/test_logs.py FF..F                            [100%]", K::Other},
      {"..F.s                                              [ 40%]", K::Other},
      {"4 failed, 5 passed in 0.43s", K::Other},
      {"FAILED tests/a.py::test_x - assert 4 == 5", K::Other},
      {"E       assert 4 == 5", K::Other},
      {"E    ", K::None},
      {"ERROR tests/test_db.py - ModuleNotFoundError: No module named 'psycopg'", K::Other},
      {"collected heap, in *unmanaged memory*.", K::None},
      {"> pytest==7.4.0", K::None},
      {"=== Installation ===", K::None},
      {"==================", K::None},
      {"--- generated xml file: /tmp/report.xml ---", K::None},
      {"FAILED to start the server", K::None},
      {"Type [ 50%] to go on", K::None},
  };
  for (const Case& c : cases) EXPECT_EQ(pt::pytest_line_kind(c.line), c.kind) << c.line;
}

// Real runs of a small suite with 3 failures, a setup error, a skip, an xfail and an xpass.
TEST(PytestCompress, RealRuns) {
  const std::string verbose = fixture("verbose.txt");
  const std::string quiet = fixture("quiet.txt");
  ASSERT_FALSE(verbose.empty());
  ASSERT_FALSE(quiet.empty());

  // -v in one slice: the run's summary line as written is the count line; the failing tests' result lines keep
  // what they said (id, status, progress); then details under the headings that say what failed, then the short
  // summary.
  const std::string v = compact(verbose);
  EXPECT_EQ(v,
            "============================= test session starts ==============================\n"
            "3 failed, 3 passed, 1 skipped, 1 xfailed, 1 xpassed, 1 error in 0.05s\n"
            "tests/test_calc.py::test_add_wrong FAILED [ 30%]\ntests/test_calc.py::test_strings FAILED [ 50%]\n"
            "tests/test_calc.py::test_lists FAILED [ 60%]\ntests/test_calc.py::test_uses_db ERROR [ 70%]\n"
            "==================================== ERRORS ====================================\n"
            "________________________ ERROR at setup of test_uses_db ________________________\n"
            "> raise RuntimeError(\"database unavailable\")\nE RuntimeError: database unavailable\n"
            "tests/test_calc.py:10: RuntimeError\n"
            "=================================== FAILURES ===================================\n"
            "> assert add(2, 2) == 5\nE assert 4 == 5\nE + where 4 = add(2, 2)\ntests/test_calc.py:22: AssertionError\n"
            "> assert \"mossglint\".upper() == \"MOSSGLINT!\"\nE AssertionError: assert 'MOSSGLINT' == 'MOSSGLINT!'\n"
            "E - MOSSGLINT!\nE ? -\nE + MOSSGLINT\ntests/test_calc.py:30: AssertionError\n"
            "> assert [1, 2, 3] == [1, 2, 4]\nE assert [1, 2, 3] == [1, 2, 4]\nE At index 2 diff: 3 != 4\nE Full diff:\n"
            "E - [1, 2, 4]\nE ? ^\nE + [1, 2, 3]\nE ? ^\ntests/test_calc.py:34: AssertionError\n"
            "FAILED tests/test_calc.py::test_add_wrong - assert 4 == 5\n"
            "FAILED tests/test_calc.py::test_strings - AssertionError: assert 'MOSSGLINT' ...\n"
            "FAILED tests/test_calc.py::test_lists - assert [1, 2, 3] == [1, 2, 4]\n"
            "ERROR tests/test_calc.py::test_uses_db - RuntimeError: database unavailable");

  // The pieces the pipeline hands over: the result lines alone are tallied; the tail, which opens with the last
  // failure's location, keeps the summary line as written and does not repeat its first line.
  const size_t results = verbose.find("tests/test_calc.py::test_add PASSED");
  const size_t errors = verbose.find("\n\n====", results);
  EXPECT_EQ(compact(verbose.substr(results, errors + 1 - results)),
            "tests/test_calc.py::test_add PASSED                                      [ 10%]\n"
            "PYTEST: passed=3 failed=3 skipped=1 errors=1 xfail=1 xpass=1\n"
            "tests/test_calc.py::test_add_wrong FAILED [ 30%]\ntests/test_calc.py::test_strings FAILED [ 50%]\n"
            "tests/test_calc.py::test_lists FAILED [ 60%]\ntests/test_calc.py::test_uses_db ERROR [ 70%]");
  const std::string tail = compact(verbose.substr(verbose.rfind("tests/test_calc.py:34: AssertionError")));
  EXPECT_EQ(tail,
            "tests/test_calc.py:34: AssertionError\n"
            "3 failed, 3 passed, 1 skipped, 1 xfailed, 1 xpassed, 1 error in 0.05s\n"
            "FAILED tests/test_calc.py::test_add_wrong - assert 4 == 5\n"
            "FAILED tests/test_calc.py::test_strings - AssertionError: assert 'MOSSGLINT' ...\n"
            "FAILED tests/test_calc.py::test_lists - assert [1, 2, 3] == [1, 2, 4]\n"
            "ERROR tests/test_calc.py::test_uses_db - RuntimeError: database unavailable");

  // -q: the summary line as written. The assertion details fill only the places the failing tests' names leave,
  // so every name reaches the report even after long tracebacks.
  const std::string q = compact(quiet);
  EXPECT_EQ(count_line(q), "");
  EXPECT_NE(q.find("\n3 failed, 3 passed, 1 skipped, 1 xfailed, 1 xpassed, 1 error in 0.04s\n"), std::string::npos)
      << q;
  for (const char* name : {"test_add_wrong - assert 4 == 5", "test_strings - AssertionError",
                           "test_lists - assert [1, 2, 3] == [1, 2, 4]", "ERROR tests/test_calc.py::test_uses_db"})
    EXPECT_NE(q.find(name), std::string::npos) << name << "\n" << q;
  EXPECT_NE(q.find("\nE assert 4 == 5\n"), std::string::npos) << q;
  EXPECT_LE(q.size(), quiet.size());
}

TEST(PytestCompress, ReportParts) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string pad = "\n" + std::string(200, '.') + "\n";
  const Case cases[] = {
      {"collected line and workers",
       "== test session starts ==\n   collected   4  items\n[gw0] [ 25%] PASSED a.py::t1\n"
       "[gw1] [ 50%] FAILED a.py::t2\n[gw0] [ 75%] RERUN a.py::t3\ncreated: 2/2 workers\n"
       "scheduling tests via LoadScheduling\nTOTAL   120   12   90%\nTOTAL lines without percent\n"
       "generated xml file: /tmp/report.xml" + pad,
       "== test session starts ==\ncollected 4 items\nPYTEST: passed=1 failed=1 skipped=0 errors=0 xfail=0 xpass=0 "
       "reruns=1\nXDIST: created: 2/2 workers\nXDIST: scheduling tests via LoadScheduling\nCOVERAGE: TOTAL 120 12 90%\n"
       "JUNITXML: generated xml file: /tmp/report.xml\n[gw1] [ 50%] FAILED a.py::t2\n[gw0] [ 75%] RERUN a.py::t3"},
      // Mend: the count line restated the summary in other words ("errors=2"), without its time.
      {"quiet summary with errors",
       "..EE" + pad + "2 passed, 2 errors in 0.1s",
       "..EE\n2 passed, 2 errors in 0.1s"},
      {"fenced summary without its fence",
       "..F" + pad + "= 1 failed, 2 passed in 0.12s (0:00:01) =",
       "..F\n1 failed, 2 passed in 0.12s (0:00:01)"},
      // Mend: the rerun lines were added to the summary's rerun count (4 for the 2 the summary gives), and the
      // first line came back a second time as a failure line.
      {"rerun lines with the summary",
       "a.py::t RERUN\na.py::t RERUN" + pad + "1 passed, 2 rerun in 0.2s",
       "a.py::t RERUN\n1 passed, 2 rerun in 0.2s\na.py::t RERUN"},
      {"result lines without a summary are tallied",
       "a.py::t1 PASSED  [ 50%]\na.py::t2 XFAIL  [100%]" + pad,
       "a.py::t1 PASSED  [ 50%]\nPYTEST: passed=1 failed=0 skipped=0 errors=0 xfail=1 xpass=0"},
      // pytest stops writing at its count line: a slice that opens with it holds the end of one run, written once,
      // and the next run is a report of its own.
      {"summary line as the first line is not repeated",
       "==== 2 failed in 0.3s ====\n..F   [100%]" + pad + "1 failed, 2 passed in 0.1s",
       "==== 2 failed in 0.3s ====\n1 failed, 2 passed in 0.1s"},
      {"coverage failure",
       "pytest run\nFAIL Required test coverage of 90% not reached. Total coverage: 80.00%" + pad,
       "pytest run\nFAIL Required test coverage of 90% not reached. Total coverage: 80.00%"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact(c.in), c.out) << c.name;
}

// pytest stops writing at its count line: what follows is another command's output, up to the next line of
// pytest's own shape, where a run of its own starts.
TEST(PytestCompress, OutputEndsAtTheCountLine) {
  const std::string pad = std::string(200, '.') + "\n";
  const std::string help = "Usage: ls [OPTION]... [FILE]...\n  -a, --all                  do not ignore entries\n";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"help text after the count line",
       "$ pytest -q; ls --help\n.F   [100%]\n" + pad + "1 failed, 1 passed in 0.05s\n" + help,
       "$ pytest -q; ls --help\n1 failed, 1 passed in 0.05s\n" + help},
      {"fenced count line, CRLF after it",
       "..   [100%]\r\n" + pad + "==== 2 passed in 0.01s ====\r\nmake: Leaving directory '/src'\r\n",
       "..   [100%]\n2 passed in 0.01s\nmake: Leaving directory '/src'\r\n"},
      {"a recipe line between two runs",
       ".F   [100%]\n" + pad + "1 failed, 1 passed in 0.05s\nmake: [Makefile:2: check] Error 1 (ignored)\n"
       "pytest -q b.py\n..   [100%]\n" + pad + "2 passed in 0.01s\n" + help,
       ".F   [100%]\n1 failed, 1 passed in 0.05s\nmake: [Makefile:2: check] Error 1 (ignored)\npytest -q b.py\n"
       "2 passed in 0.01s\n" + help},
      // What a command printed before pytest's first line is no line of the run; the run's report is the one it
      // gives alone behind its command (its count line first, its progress line gone).
      {"a diff before the run behind one command line",
       "$ diff old.txt new.txt; pytest -q\n2c2\n< pytest==7.2.1\n---\n> pytest==7.4.0\n.F   [100%]\n" + pad +
           "1 failed, 1 passed in 0.05s\n",
       "$ diff old.txt new.txt; pytest -q\n2c2\n< pytest==7.2.1\n---\n> pytest==7.4.0\n"
       "1 failed, 1 passed in 0.05s"},
      // A transcript's bare command line: the list runs another command before pytest.
      {"a bare list's command line",
       "declare -p || pytest -q\ndeclare -x HOME=\"/root\"\ndeclare -x LANG=\"C.UTF-8\"\n.F   [100%]\n" + pad +
           "1 failed, 1 passed in 0.05s\n",
       "declare -p || pytest -q\ndeclare -x HOME=\"/root\"\ndeclare -x LANG=\"C.UTF-8\"\n1 failed, 1 passed in 0.05s"},
      {"two runs behind one command line",
       "$ pytest -q a.py; pytest -q b.py\n.F   [100%]\n" + pad + "1 failed, 1 passed in 0.05s\n..   [100%]\n" + pad +
           "2 passed in 0.01s\n",
       "$ pytest -q a.py; pytest -q b.py\n1 failed, 1 passed in 0.05s\n2 passed in 0.01s"},
      {"a quiet run that is its count line alone",
       "$ ls; pytest -q\nMakefile\n" + pad + "1 failed in 0.05s\n" + help,
       "$ ls; pytest -q\nMakefile\n" + pad + "1 failed in 0.05s\n" + help},
      {"a run cut before its count line",
       ".F   [100%]\n" + pad + "1 failed, 1 passed in 0.05s\nls\n..F  [ 50%]\nE   assert 1 == 2\n" + pad,
       ".F   [100%]\n1 failed, 1 passed in 0.05s\nls\nE assert 1 == 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact(c.in), c.out) << c.name;
}

TEST(PytestCompress, FailureLinesCapped) {
  std::string run = "== test session starts ==\n";
  for (int i = 0; i < 30; ++i) run += "E       assert " + std::to_string(i) + " == 0\n";
  run += "FAILED t.py::test_a - assert 0 == 1\nFAILED t.py::test_b - assert 1 == 2\n";
  const std::string out = compact(run);
  // The two named failures and the failure's first 12 error lines; a note counts the 18 left out.
  // Mend: details took only the places the names left (10 here), and nothing counted the rest.
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 15u) << out;  // anchor, 12 error lines, 2 names and the note, joined
  EXPECT_NE(out.find("E assert 11 == 0\nFAILED t.py::test_a"), std::string::npos) << out;
  EXPECT_EQ(out.find("E assert 12 == 0"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("FAILED t.py::test_b - assert 1 == 2\n(18 more failure lines)")) << out;
  // Only an anchor: the text comes back, with its error line kept by the error-signal rule only when shorter.
  EXPECT_EQ(compact("pytest\nsomething\n"), "pytest\nsomething\n");
}

// A failing test's captured output stays in place under its test's heading, and the durations table closes the
// report, each capped with a count of the lines cut; captured sections past the cap are counted as a whole.
TEST(PytestCompress, CapturedOutputAndDurations) {
  std::string run = "== test session starts ==\n== FAILURES ==\n";
  for (int t = 0; t < 14; ++t) {
    run += "______ test_" + std::to_string(t) + " ______\ntests/test_a.py:" + std::to_string(t) + ": in test_" +
           std::to_string(t) + "\n    assert f()\nE   assert False\n";
    run += "------ Captured log call ------\n";
    for (int i = 0; i < (t == 0 ? 30 : 1); ++i)
      run += "WARNING  app:a.py:8 retry " + std::to_string(i) + "  with  timeout=30\n";
  }
  run += "====== slowest 20 durations ======\n";
  for (int i = 0; i < 20; ++i) run += "0." + std::to_string(10 + i) + "s call     tests/test_a.py::test_" + std::to_string(i) + "\n";
  run += "== short test summary info ==\nFAILED tests/test_a.py::test_0 - assert False\n== 14 failed in 1.20s ==\n";
  const std::string out = compact(run);
  // Each test's heading stands where its report began, before its assertion; captured lines keep their blanks.
  EXPECT_NE(out.find("\n___ test_0 ___\ntests/test_a.py:0: in test_0\nE assert False\n--- Captured log call ---\n"
                     "WARNING  app:a.py:8 retry 0  with  timeout=30\n"), std::string::npos) << out;
  EXPECT_NE(out.find("retry 11  with  timeout=30\n(18 more lines)\n___ test_1 ___\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("retry 12 "), std::string::npos) << out;
  EXPECT_NE(out.find("___ test_11 ___\ntests/test_a.py:11: in test_11\nE assert False\n--- Captured log call ---\n"
                     "WARNING  app:a.py:8 retry 0"),
            std::string::npos)
      << out;  // the twelfth failure keeps its lines; the 13th and 14th are counted
  EXPECT_NE(out.find("\n(4 more failure lines)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("___ test_12 ___"), std::string::npos) << out;
  EXPECT_NE(out.find("(2 more captured sections)\n=== slowest 20 durations ===\n0.10s call     tests/test_a.py::test_0\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("tests/test_a.py::test_11\n(8 more lines)"), std::string::npos) << out;
  EXPECT_EQ(out.find("test_12\n"), std::string::npos) << out;
  // A slice that opens with a captured section writes its heading once, as the anchor.
  const std::string tail = compact("------ Captured stdout call ------\nsyncing 5 items\n== 1 failed in 0.1s ==\n");
  EXPECT_EQ(tail, "------ Captured stdout call ------\n1 failed in 0.1s\nsyncing 5 items") << tail;
}

TEST(PytestTestIds, TokensAndRestore) {
  de::DictionaryEngine plain(nullptr);
  EXPECT_EQ(pt::compact_test_id("no_separator", plain), "no_separator");
  EXPECT_EQ(pt::compact_test_id("tests/unit/deep/test_a.py::test_x[1]", plain),
            "tests/unit/deep/test_a.py::test_x[1]");

  de::DictionaryEngine engine;
  const std::string id = pt::compact_test_id("tests/unit/deep/test_a.py::test_x[1]", engine);
  ASSERT_EQ(id.rfind("$P", 0), 0u) << id;
  EXPECT_NE(id.find("/test_a.py::test_x[1]"), std::string::npos) << id;

  // Through the plugin: the token in the id field is restored; other lines and line ends stay as they are.
  pt::PytestPlugin plugin;
  std::string run = "== test session starts ==\n";
  for (int i = 0; i < 8; ++i) run += "tests/unit/deep/test_a.py::test_" + std::to_string(i) + " FAILED    [ 20%]\n";
  const std::string out = test_engines::compress_text(plugin, engine, run, "pytest");
  const std::string token = pt::compact_test_id("tests/unit/deep/test_a.py::t", engine);
  const std::string dir = token.substr(0, token.find('/'));
  EXPECT_NE(out.find("\n" + dir + "/test_a.py::test_0 FAILED [ 20%]\n"), std::string::npos) << out;
  const de::Dictionary dict = engine.manager->snapshot();
  // The token opening the id field of each failure-line form is restored; other tokens, unknown tokens and line
  // ends stay as they are.
  const std::string forms = "\r\nFAILED " + dir + "/test_a.py::t - assert 0\r\n[gw1] [ 5%] ERROR " + dir +
                            "/test_a.py::t\r\nkeep " + dir + " here\r\nFAILED $P9999/x.py::t";
  const std::string rebuilt = plugin.decompress(out + forms, dict);
  EXPECT_NE(rebuilt.find("\ntests/unit/deep/test_a.py::test_0 FAILED [ 20%]\n"), std::string::npos) << rebuilt;
  EXPECT_NE(rebuilt.find("\r\nFAILED tests/unit/deep/test_a.py::t - assert 0\r\n[gw1] [ 5%] ERROR "
                         "tests/unit/deep/test_a.py::t\r\nkeep " + dir + " here\r\nFAILED $P9999/x.py::t"),
            std::string::npos)
      << rebuilt;
  EXPECT_FALSE(plugin.decompress_needed("FAILED tests/a.py::t"));
}

// The patterns read test ids as one run of non-blanks and check "::" in code; they agree with the
// backtracking forms on random lines.
TEST(PytestPatterns, AgreeWithBacktrackingForms) {
  const u::Regex result_bt(R"(^(?P<test>\S+::\S+)\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|XFAIL|XPASS|RERUN)\b)");
  const u::Regex xdist_bt(
      R"(^\[gw\d+\]\s+\[\s*\d+%\]\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|RERUN)\s+(?P<test>\S+::\S+))");
  const u::Regex count_bt(
      R"((?i)(?P<count>\d+)\s+(?P<kind>failed|passed|skipped|error|errors|xfailed|xpassed|rerun|reruns|warnings?))");
  const char* pieces[] = {":",      "::",     "a",     "t",      " ",      "\t",     "PASSED", "FAILED", "XFAIL",
                          "ERRORS", "RERUN",  "[gw1]", "[ 5%]",  "[",      "]",      "%",      "1",      "07",
                          "passed", "errors", "x",     "_",      "\xc3\xa9", "\xe2\x80\x83", "failed", "rerun"};
  std::mt19937 rng(25);
  int result_hits = 0, xdist_hits = 0, count_hits = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const char* id_pieces[] = {":", "::", "a", "t", "_", "\xc3\xa9"};
    const char* statuses[] = {" PASSED", "\tXPASS", "\xe2\x80\x83" "ERROR", " FAILEDx", "  SKIPPED"};
    if (rng() % 3 == 0) line = "[gw" + std::to_string(rng() % 3) + "] [ 5%] " + (rng() % 2 ? "FAILED " : "RERUN\t");
    if (rng() % 3 == 1) {
      for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) line += id_pieces[rng() % std::size(id_pieces)];
      line += statuses[rng() % std::size(statuses)];
    }
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) line += pieces[rng() % std::size(pieces)];
    const auto want_result = result_bt.captures(line);
    const auto got_result = pt::result_line(line);
    ASSERT_EQ(want_result.has_value(), got_result.has_value()) << line;
    if (got_result) {
      ++result_hits;
      EXPECT_EQ(want_result->str("test"), got_result->test) << line;
      EXPECT_EQ(want_result->str("status"), got_result->status) << line;
    }
    const auto want_xdist = xdist_bt.captures(line);
    const auto got_xdist = pt::xdist_line(line);
    ASSERT_EQ(want_xdist.has_value(), got_xdist.has_value()) << line;
    if (got_xdist) {
      ++xdist_hits;
      EXPECT_EQ(want_xdist->str("test"), got_xdist->test) << line;
    }
    std::vector<std::string> want_counts, got_counts;
    count_bt.for_each(line, [&](const u::Captures& m) {
      want_counts.push_back(std::string(m.str(0)));
      return true;
    });
    pt::SUMMARY_COUNT_RE().for_each(line, [&](const u::Captures& m) {
      got_counts.push_back(std::string(m.str(0)));
      return true;
    });
    EXPECT_EQ(want_counts, got_counts) << line;
    count_hits += got_counts.empty() ? 0 : 1;
  }
  EXPECT_GT(result_hits, 100);
  EXPECT_GT(xdist_hits, 100);
  EXPECT_GT(count_hits, 100);
  // Long hostile lines stay fast.
  std::string ids;
  for (int i = 0; i < 20000; ++i) ids += "a::";
  EXPECT_FALSE(pt::result_line(ids + " PASSEDX"));
  EXPECT_FALSE(pt::result_line(std::string(100000, ':')));
  EXPECT_FALSE(pt::SUMMARY_COUNT_RE().is_match(std::string(100000, '7') + " in"));
}
