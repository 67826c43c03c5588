/*
 * Tests the gcc/clang build-log plugin from detection through per-line rewriting, whole-log
 * compaction and the final path legend, down to its hand-written matchers.
 * compress_line_standardized turns one line into a tagged form ($NINJA, $CTEST, $CMAKE, $LD, $GCC,
 * $MAKE, $SKIP), handing paths to a DictionaryEngine. compact_gcc_log runs that over a log: it
 * folds repeated warnings, drops source excerpts under diagnostics and appends a [SUMMARY].
 * finalize_gcc_compaction then keeps an inline "paths:" legend only when it shortens the output.
 * Most driver tests use an engine without a manager so paths stay literal and expected outputs can
 * be written in full.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/plugin_config_loader/types.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/gcc_log_plugin/types.h"
#include "test_engines.h"

namespace g = mossglint::plugins::gcc_log_plugin;
using mossglint::core::dictionary_engine::DictionaryEngine;
using mossglint::core::utils::Regex;

namespace {

// The engine without a manager leaves paths as written, so driver outputs are plain text.
const DictionaryEngine& no_tokens() {
  // Built once with a null manager and shared read-only by every test that calls no_tokens.
  static const DictionaryEngine engine(nullptr);
  return engine;
}

// No timestamp converter and the default for the several-commands flag, so timestamps and other
// commands' lines are not a factor in these expectations.
std::string compact(std::string_view text) { return g::compact_gcc_log(text, no_tokens(), nullptr); }

}  // namespace

// Each case gives the text, whether it must match and the exact score; scores are compared with
// EXPECT_EQ, so a table value must equal the computed float exactly. Indented or quoted CMake and
// CTest lines, package names, search hits and sourced scripts must not match even when they name a
// compiler.
TEST(GccLogDetect, CueTable) {
  struct Case {
    const char* name;
    const char* text;
    bool matched;
    float confidence;
  } cases[] = {
      {"percent progress alone", "[ 50%] Built target app", false, 0.3f},
      {"compiler name", "g++ -O2 -c main.cpp -o main.o", true, 0.8f},
      {"ninja step line", "[3/10] Building CXX object src/a.cpp.o", true, 1.0f},
      {"one gcc diagnostic", "src/a.c:3:5: error: 'x' undeclared", true, 1.0f},
      {"one clang diagnostic", "src/a.cpp:1:2: warning: unused variable 'y' [-Wunused-variable]", true, 1.0f},
      {"diagnostics over lines (not the last line)", "a.c:1:2: error: x\nmore text", true, 0.5f},
      {"compiler named in a diagnostic", "x.cpp:3:1: error: y\n/usr/lib/gcc/12/include/a.h:2:1: note: z", true, 1.0f},
      {"make directory", "make[1]: Entering directory '/src/app'", true, 0.8f},
      {"ctest summary", "The following tests FAILED:\n\t  3 - math_test (Failed)", true, 0.4f},
      {"linker driver error", "collect2: error: ld returned 1 exit status", true, 0.5f},
      {"cmake progress build", "[ 14%] Building CXX object CMakeFiles/a.dir/a.cpp.o", true, 0.8f},
      {"undefined reference alone", "main.cpp:(.text+0x1c): undefined reference to `f()'", false, 0.0f},
      {"prose", "The build finished and everyone went home.", false, 0.0f},
      {"git log", "commit 1a2b3c\nAuthor: Dev <dev@example.com>\n\n    Fix the build\n", false, 0.0f},
      // A compiler counts where a line runs it; named in a package, a hit or an indented recipe it runs nothing.
      {"package name holding gcc", "Setting up libgcc-s1:amd64 (12.2.0-14) ...", false, 0.0f},
      {"search hit naming gcc", "README.md:39:   * A C/C++ compiler toolchain, like [GCC](https://gcc.gnu.org)", false,
       0.0f},
      {"indented recipe", "\tgcc -c main.c -o main.o", false, 0.0f},
      {"compiler by path", "/usr/bin/g++-12 -O2 -o CMakeFiles/app.dir/main.cpp.o -c /src/main.cpp", true, 0.8f},
      {"wrapped compiler", "libtool: compile:  gcc -DHAVE_CONFIG_H -I. -c util.c", true, 0.8f},
      {"cross compiler", "+ aarch64-linux-gnu-gcc-12 -c a.c", true, 0.8f},
      {"include tree of gcc -H", ". /usr/include/c++/12/string\n.. /usr/lib/gcc/x86_64-linux-gnu/12/include/stddef.h", true,
       0.8f},
      {"a script sourcing a file", ". /usr/lib/gcc/env.sh\nmake all", false, 0.0f},
      {"error word in a hit", "src/app.js:12:  log('error: retry')", false, 0.0f},
      {"test word in a hit", "src/app.test.js:3:  it('Test #3 waits', () => {})", false, 0.0f},
      // CMake and CTest write their lines at column 0; indented, they are a document's example.
      {"cmake configured", "-- Configuring done\n-- Generating done", true, 0.4f},
      {"ctest verdict", "Errors while running CTest", true, 0.4f},
      {"cmake lines in a document", "   ```console\n   $ cmake -B build\n   -- Configuring done\n   ```", false, 0.0f},
      {"ctest verdict quoted", "\tThe following tests FAILED:", false, 0.0f},
  };
  for (const auto& c : cases) {
    auto d = g::detect_gcc_log(c.text);
    EXPECT_EQ(d.matched, c.matched) << c.name;
    // A score is checked for every match and also for a non-match that expects a positive score,
    // as with "[ 50%] Built target app" scoring 0.3 but staying unmatched.
    if (c.matched || c.confidence > 0.0f) {
      EXPECT_EQ(d.confidence, c.confidence) << c.name;
    }
  }
}

// Expected strings call tok on the same engine while the table is built, before any line is
// compressed, so they hold only if a path already added comes back with its earlier token. CTest
// failure lines stay as written (only "Failed" rows lose their leading blanks), and names with
// blanks get underscores, as "net test" becomes "net_test". A timed or indented "-- Configuring
// done" stays as written.
TEST(GccLogStandardiser, PartExamplesPerTag) {
  DictionaryEngine engine;
  auto tok = [&](std::string_view p) { return engine.add_path_layered(p); };
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"   \t ", ""},
      // $NINJA
      {"[12/40] Building C object lib/util.c.o", "$NINJA 12/40 CC " + tok("lib/util.c.o")},
      {"[3/10] Building CXX object src/a.cpp.o", "$NINJA 3/10 CXX " + tok("src/a.cpp.o")},
      {"[5/7] Linking CXX executable bin/widget_cli", "$NINJA 5/7 LINK " + tok("bin/widget_cli")},
      {"[1/2] Running custom command tools/gen.py", "$NINJA 1/2 CUSTOM " + tok("tools/gen.py")},
      {"[7/9] Generating docs", "$NINJA 7/9 Generating docs"},
      // $CTEST; lines that report a failure stay as written (a failed test's dot leader dropped).
      {"The following tests FAILED:", "The following tests FAILED:"},
      {"x Errors while running CTest", "x Errors while running CTest"},
      {"  3 - math_test (Failed)", "3 - math_test (Failed)"},
      {"\t  4 - net test (Timeout)", "$CTEST timeout 4 net_test"},
      {"  5 - io_test (Not Run)", "  5 - io_test (Not Run)"},
      {"1/3 Test #1: unit_math ......   Passed    0.01 sec", "$CTEST pass #1 unit_math"},
      {"2/3 Test #2: slow test .......***Timeout  10.00 sec", "$CTEST timeout #2 slow_test"},
      // A line that only says "Test" and "Timeout" is none of CTest's.
      {"retry.test.js:12:  it('Test Timeout on retry', t)", "retry.test.js:12:  it('Test Timeout on retry', t)"},
      {"3/3 Test #3: io .......***Failed  0.10 sec", "3/3 Test #3: io ***Failed 0.10 sec"},
      {"1/1 Test #1: re ...***Failed  Required regular expression not found. Regex=[ok]  0.01 sec",
       "1/1 Test #1: re ***Failed Required regular expression not found. Regex=[ok] 0.01 sec"},
      {"    Start 1: unit_math", "$CTEST start Start_1:_unit_math"},
      {"Total Test time (real) =   0.02 sec", "Total Test time (real) =   0.02 sec"},
      // $CMAKE
      {"-- The CXX compiler identification is GNU 11.4.0", "$CMAKE CXX=GNU 11.4.0"},
      {"-- The C compiler identification is Clang 14.0.6", "$CMAKE C=Clang 14.0.6"},
      {"-- Detecting CXX compiler ABI info - done", "$CMAKE detect:ok CXX compiler ABI info"},
      {"-- Detecting C compile features - skipped", "$CMAKE detect:skip C compile features"},
      {"-- Check for working CXX compiler: /usr/bin/c++ - skipped", "$CMAKE check:skip compiler"},
      {"-- Configuring done", "$CMAKE configured"},
      {"-- Configuring done (0.4s)", "-- Configuring done (0.4s)"},
      {"   -- Configuring done", "   -- Configuring done"},
      {"[cmake] -- Generating done", "$CMAKE generated"},
      {"-- Build files have been written to: /home/dev/widget/build", "$CMAKE build_dir " + tok("/home/dev/widget/build")},
      // $LD
      {"/usr/bin/ld: main.o: in function 'main': main.c:(.text+0x1a): undefined reference to 'init'",
       "$LD " + tok("main.o") + ":main main.c:(.text+0x1a): undefined reference to 'init'"},
      {"/usr/bin/ld: obj/net.o: undefined reference to `poll_once'",
       "$LD " + tok("obj/net.o") + " undefined reference to `poll_once'"},
      {"/usr/bin/ld: undefined reference to foo", "/usr/bin/ld: undefined reference to foo"},
      {"src/app/main.cpp:(.text+0x1c): undefined reference to `helper_missing(int)'",
       "$LD " + tok("src/app/main.cpp") + " .text+0x1c undef helper_missing(int)"},
      // $GCC
      {"[app] src/x.c:3:5: warning: declaration of 'y' shadows a parameter [-Wshadow]",
       "[app] $GCC " + tok("src/x.c") + ":3:5 warning declaration of 'y' shadows a parameter [-Wshadow]"},
      {"/home/dev/widget/src/a.cpp:10:2: fatal error: missing.h: No such file or directory",
       "$GCC " + tok("/home/dev/widget/src/a.cpp") + ":10:2 fatal error missing.h: No such file or directory"},
      {"a.c:1:2: note: in expansion of macro (\"/home/dev/widget/include/m.h\")",
       "$GCC a.c:1:2 note in expansion of macro (\"" + tok("/home/dev/widget/include/m.h") + "\")"},
      // $MAKE
      {"make[1]: Entering directory '/src/app'", "make[1] $MAKE 1 Entering " + tok("/src/app")},
      {"make[2]: Leaving directory '/home/dev/widget/build'", "make[2] $MAKE 2 Leaving " + tok("/home/dev/widget/build")},
      // $SKIP
      {"skipping /tmp/obj.o", " $SKIP " + tok("/tmp/obj.o")},
      {"[ar] skipping /home/dev/widget/old.o", "[ar] $SKIP " + tok("/home/dev/widget/old.o")},
      // Other lines: paths after a blank, quote, "(" or -I/-L only.
      {"no paths here at all", "no paths here at all"},
      {"gcc -I/home/dev/widget/include -c x.c -o ./out/x.o",
       "gcc -I" + engine.skeletonize_path(tok("/home/dev/widget/include")) + " -c x.c -o " +
           engine.skeletonize_path(tok("./out/x.o"))},
      {"/usr/bin/ld: src/main.o: in function `main':", "/usr/bin/ld: src/main.o: in function `main':"},
  };
  // The line itself is streamed on failure, since the table has no case names.
  for (const auto& c : cases) EXPECT_EQ(g::compress_line_standardized(c.line, engine), c.expected) << c.line;
}

// A word is a path only when it holds a "/" separator, so "0.5" and ".x" stay; the managerless
// engine leaves even a real path as written.
TEST(GccLogStandardiser, ReplacePathsLeavesPathlessTextAlone) {
  DictionaryEngine engine;
  EXPECT_EQ(g::replace_paths_in_text("plain words only", engine), "plain words only");
  EXPECT_EQ(g::replace_paths_in_text("see /home/dev/widget/a.c", engine),
            "see " + engine.add_path_layered("/home/dev/widget/a.c"));
  EXPECT_EQ(g::replace_paths_in_text("ratio 0.5 and .x", engine), "ratio 0.5 and .x");  // no separator
  EXPECT_EQ(g::replace_paths_in_text("see /home/dev/widget/a.c", no_tokens()), "see /home/dev/widget/a.c");
}

// Up to three equal warnings are printed; from the fourth on, one [WARNING] line reports the
// total, with 3 shown and total minus 3 suppressed (5 gives 2 suppressed). The summary counts
// errors then notes or warnings, and an undefined reference adds to errors (2 + 1 = 3). A line
// holding both "warning:" and "error:" counts as a warning, and notes alone get no summary.
TEST(GccLogDriver, WarningFoldingAndSummary) {
  const std::string w = "a.c:1:1: warning: shadowed declaration [-Wshadow]\n";
  struct Case {
    const char* name;
    std::string input, expected;
  } cases[] = {
      {"empty slice", "", ""},
      {"five equal warnings fold after the third", w + w + w + w + w,
       "$GCC a.c:1:1 warning shadowed declaration [-Wshadow]\n"
       "$GCC a.c:1:1 warning shadowed declaration [-Wshadow]\n"
       "$GCC a.c:1:1 warning shadowed declaration [-Wshadow]\n"
       "[WARNING] Same warning [-Wshadow] shadowed declaration repeated 5 times (first 3 shown, 2 suppressed)\n"
       "[SUMMARY] 5 warnings\n"},
      {"three equal warnings stay", w + w + w,
       "$GCC a.c:1:1 warning shadowed declaration [-Wshadow]\n"
       "$GCC a.c:1:1 warning shadowed declaration [-Wshadow]\n"
       "$GCC a.c:1:1 warning shadowed declaration [-Wshadow]\n"
       "[SUMMARY] 3 warnings\n"},
      {"notes alone: no summary", "a.c:2:3: note: declared here\n", "$GCC a.c:2:3 note declared here\n"},
      {"one error", "a.c:4:1: error: expected ';'\n", "$GCC a.c:4:1 error expected ';'\n[SUMMARY] 1 errors\n"},
      {"errors and an undefined reference add up",
       "a.c:4:1: error: x\nb.c:5:1: error: y\nm.cpp:(.text+0x1c): undefined reference to `f()'\n",
       "$GCC a.c:4:1 error x\n$GCC b.c:5:1 error y\n$LD m.cpp .text+0x1c undef f()\n[SUMMARY] 3 errors\n"},
      {"a line with warning: and error: is a warning", "a.c:1:2: warning: error: odd\n",
       "$GCC a.c:1:2 warning error: odd\n[SUMMARY] 1 warnings\n"},
      {"make error counts", "make: *** [Makefile:7: a.o] Error 1\na.c:3:3: note: here\n",
       "make: *** [Makefile:7: a.o] Error 1\n$GCC a.c:3:3 note here\n[SUMMARY] 1 errors, 1 notes\n"},
      {"make directory tracking",
       "make[1]: Entering directory '/w/app'\nmake[1]: Leaving directory '/w/app'\n",
       "make[1] $MAKE 1 Entering /w/app\nmake[1] $MAKE 1 Leaving /w/app\n"},
  };
  // The case name is streamed on failure because the inputs are multi-line.
  for (const auto& c : cases) EXPECT_EQ(compact(c.input), c.expected) << c.name;
}

// Excerpt and caret lines are dropped only while they directly follow a diagnostic, folded ones
// included. A coloured diagnostic is kept as written, yet its excerpt is still dropped and its
// error still counted. Rows after a "psql: error:" line or a Markdown table stay, and a blank line
// ends an excerpt run, so "    2 | y" after it is kept.
TEST(GccLogDriver, ExcerptLinesDropOnlyUnderDiagnostics) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  } cases[] = {
      {"gcc excerpt and caret under an error",
       "a.c:6:14: error: 'v' was not declared\n    6 |   return n + v;\n      |              ^\nnext\n",
       "$GCC a.c:6:14 error 'v' was not declared\nnext\n[SUMMARY] 1 errors\n"},
      {"excerpt under a folded warning",
       "a.c:1:1: warning: w [-Wx]\na.c:1:1: warning: w [-Wx]\na.c:1:1: warning: w [-Wx]\n"
       "a.c:1:1: warning: w [-Wx]\n    1 | int x;\n      |     ^\n",
       "$GCC a.c:1:1 warning w [-Wx]\n$GCC a.c:1:1 warning w [-Wx]\n$GCC a.c:1:1 warning w [-Wx]\n"
       "[WARNING] Same warning [-Wx] w repeated 4 times (first 3 shown, 1 suppressed)\n[SUMMARY] 4 warnings\n"},
      {"coloured diagnostic",
       "\x1b[01m\x1b[Ka.c:6:14:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[Kbad\n    6 |   x\n      |   ^\n",
       "\x1b[01m\x1b[Ka.c:6:14:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[Kbad\n[SUMMARY] 1 errors\n"},
      {"table rows after a non-diagnostic error line stay",
       "psql: error: oops\n  1 | alice\n  2 | bob\n",
       "psql: error: oops\n  1 | alice\n  2 | bob\n[SUMMARY] 1 errors\n"},
      {"markdown table in a build log stays",
       "g++ -c a.cpp\n| step | result |\n|---|---|\n| build | ok |\n",
       "g++ -c a.cpp\n| step | result |\n|---|---|\n| build | ok |\n"},
      {"a blank line ends the excerpt run",
       "a.c:1:2: error: e\n    1 | x\n\n    2 | y\n",
       "$GCC a.c:1:2 error e\n\n    2 | y\n[SUMMARY] 1 errors\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.input), c.expected) << c.name;
}

// The signature is the closed "[-W...]" flag, or "[unknown]", followed by the message up to any
// later "warning:". In "first warning: second [-Wx]" that gives "[-Wx] first"; an unclosed
// "[-Wopen" counts as no flag, and an error line gives no signature.
TEST(GccLogDriver, WarningSignatureAndContextLines) {
  struct Sig {
    const char* line;
    const char* signature;
  } sigs[] = {
      {"a.c:1:1: warning: shadowed declaration [-Wshadow]", "[-Wshadow] shadowed declaration"},
      {"a.c:1:1: warning: no flag here", "[unknown] no flag here"},
      {"a.c:1:1: warning: first warning: second [-Wx]", "[-Wx] first"},
      {"x [-Wopen warning: never closed", "[unknown] never closed"},
  };
  // value_or("-") makes a missing signature print as "-" in the failure message instead of failing
  // to compare.
  for (const auto& s : sigs) EXPECT_EQ(g::gcc_warning_signature(s.line).value_or("-"), s.signature) << s.line;
  EXPECT_FALSE(g::gcc_warning_signature("a.c:1:1: error: x"));

  // A context line is an optional line number, then "|" and anything, or a "|" after leading
  // blanks. A "|" at column 0 with more text after it is a table row, and so is text before a
  // number.
  for (const char* yes : {"   12 |   int x = y;", "      |   ^~~", "|", "7 |"})
    EXPECT_TRUE(g::is_gcc_diagnostic_context_line(yes)) << yes;
  // A "|" that opens a line with more behind it is a table row (a Markdown table printed after the build).
  for (const char* no : {"x | y", "12 x | y", "", "   12   ", "| 10:00 | /api/items | 3 |", "|---|---|"})
    EXPECT_FALSE(g::is_gcc_diagnostic_context_line(no)) << no;
}

// Times are rendered relative to the first stamp: 08:00:00Z gives T+0ms and 08:00:01.5Z gives
// T+1500ms.
TEST(GccLogDriver, TimestampsGoThroughTheConverter) {
  mossglint::core::timestamp_converter::TimestampConverter ts;
  std::string out = g::compact_gcc_log("[2024-05-01T08:00:00Z] a.c:3:4: error: boom\n"
                                       "[2024-05-01T08:00:01.5Z] a.c:5:1: note: here\n",
                                       no_tokens(), &ts);
  EXPECT_EQ(out, "[T+0ms] $GCC a.c:3:4 error boom\n[T+1500ms] $GCC a.c:5:1 note here\n[SUMMARY] 1 errors, 1 notes\n");
}

// Twelve include lines share one directory, so a legend entry pays and each line then uses the
// token. substr(0, 3) takes the directory token from a fresh path under it, such as "$P1" from
// "$P1/x.h". Two diagnostics with distinct paths keep the full paths and lose the final line feed.
// A single short line comes back byte for byte.
TEST(GccLogDriver, PathDictionaryOnlyWhenItPays) {
  // An include tree (g++ -H) lists one directory many times: the inline dictionary pays.
  std::string tree = "g++ -H -c src/main.cpp\n";
  for (int i = 0; i < 12; ++i) tree += ". /home/dev/widget/include/part_" + std::to_string(i) + ".h\n";
  {
    DictionaryEngine engine;
    std::string out = g::finalize_gcc_compaction(tree, g::compact_gcc_log(tree, engine, nullptr), engine);
    const std::string token = engine.add_path_layered("/home/dev/widget/include/x.h").substr(0, 3);
    EXPECT_NE(out.find("\npaths: " + token + "=/home/dev/widget/include\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n. " + token + "/part_11.h\n"), std::string::npos) << out;
    EXPECT_LT(out.size(), tree.size());
  }
  // Two diagnostics: no dictionary line pays for itself; the paths are written in full.
  {
    DictionaryEngine engine;
    std::string text = "/home/dev/widget/src/a.cpp:1:2: error: x\n    1 | int a = b;\n      |         ^\n"
                       "/home/dev/widget/src/b.cpp:3:4: error: y\n    3 | int c = d;\n      |         ^\n";
    std::string out = g::finalize_gcc_compaction(text, g::compact_gcc_log(text, engine, nullptr), engine);
    EXPECT_EQ(out,
              "$GCC /home/dev/widget/src/a.cpp:1:2 error x\n$GCC /home/dev/widget/src/b.cpp:3:4 error y\n"
              "[SUMMARY] 2 errors");  // the optimiser drops the final line feed with the unused line
  }
  // One short diagnostic: anything but the input would be longer.
  {
    DictionaryEngine engine;
    std::string text = "/home/dev/widget/src/a.cpp:1:2: error: x\n";
    EXPECT_EQ(g::finalize_gcc_compaction(text, g::compact_gcc_log(text, engine, nullptr), engine), text);
  }
}

// Mend: clang's "In file included from src/a.cpp:3:" lines read to the path optimiser as status lines, so the
// legend listed "$P4=file included from src" and the lines read "In $P4/a.cpp:3:".
TEST(GccLogDriver, LegendOfTemplateErrorsNamesOnlyPaths) {
  const std::string in = test_engines::read_fixture("gcc_log", "clang_template_includes.txt");
  ASSERT_FALSE(in.empty());
  DictionaryEngine engine;
  const std::string out = g::finalize_gcc_compaction(in, g::compact_gcc_log(in, engine, nullptr), engine);
  EXPECT_LE(out.size(), in.size());
  for (std::string_view line : mossglint::core::utils::lines(out)) {
    if (line.starts_with("In ")) {
      EXPECT_NE(in.find(std::string(line) + "\n"), std::string::npos) << line;  // as clang wrote it
    }
    if (!line.starts_with("paths: ")) continue;
    for (std::string_view pair : mossglint::core::utils::split_char(line.substr(7), ';')) {
      std::string_view value = mossglint::core::utils::trim(pair.substr(pair.find('=') + 1));
      EXPECT_EQ(value.find(' '), std::string_view::npos) << line;
    }
  }
  // A default-constructed engine has a manager, unlike no_tokens, so its snapshot lists every path
  // the run stored.
  for (const auto& [token, path] : engine.manager->snapshot().paths)
    EXPECT_EQ(path.find(' '), std::string::npos) << token << "=" << path;
}

// load_config accepts a compiled plugin config and returns no error; any other config type, here
// an int, gives "Invalid config type". Six equal warnings, each with its excerpt, compress to one
// text token with three shown and three suppressed, and decompress returns its text unchanged.
TEST(GccLogPlugin, ContractAndConfig) {
  g::GccLogPlugin plugin;
  EXPECT_EQ(plugin.name(), "gcc_log");
  EXPECT_EQ(plugin.priority(), 150);
  mossglint::core::plugin_config_loader::CompiledPluginConfig compiled;
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(compiled)), std::nullopt);
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(42)), "Invalid config type");

  test_engines::Engines e;
  std::string text;
  for (int i = 0; i < 6; ++i) text += "a.c:1:1: warning: same [-Wx]\n    1 | int a;\n      | ^\n";
  auto r = e.compress_with_context(plugin, text);
  ASSERT_EQ(r.tokens.size(), 1u);
  ASSERT_TRUE(r.tokens[0].as_text());
  EXPECT_EQ(r.plugin_name, "gcc_log");
  EXPECT_EQ(r.tokens[0].as_text()->str(),
            "$GCC a.c:1:1 warning same [-Wx]\n$GCC a.c:1:1 warning same [-Wx]\n$GCC a.c:1:1 warning same [-Wx]\n"
            "[WARNING] Same warning [-Wx] same repeated 6 times (first 3 shown, 3 suppressed)\n[SUMMARY] 6 warnings\n");
  EXPECT_EQ(plugin.decompress("$GCC x\n", {}), "$GCC x\n");
}

// A later piece of a command line's output that runs several commands ("./ci.sh; make"): the build's lines are its
// part, another command's lines around them come back as written, and a piece such lines open is not the build's.
TEST(GccLogPlugin, APieceOfSeveralCommandsOutputKeepsTheOthersLines) {
  g::GccLogPlugin plugin;
  const std::string diagnostics = "a.c:1:1: warning: same [-Wx]\n    1 | int a;\n      | ^\n";
  const std::string status = "On branch main\nnothing to commit, working tree clean\n";
  const std::string cargo = "   Compiling rbuild v0.1.0 (/home/dev/rbuild)\nerror[E0425]: cannot find value `v` in this scope\n"
                            " --> src/main.rs:5:32\n  |\n5 |     println!(\"{}\", v);\n  |                    ^ not found in this scope\n";
  struct Case {
    std::string text;
    bool several, matched;
    std::string after;  // what stands after the summary, as written
  } cases[] = {
      {"Finished: FAILURE\n" + diagnostics, true, false, ""},
      {"Finished: FAILURE\n" + diagnostics, false, true, ""},  // one command: all of it may be the build's
      {diagnostics + status, true, true, status},
      {"[Pipeline] End of Pipeline\n" + diagnostics, true, false, ""},
      // rustc's excerpts in its narrower gutter are cargo's lines, not the build's.
      {diagnostics + cargo, true, true, cargo},
  };
  for (const Case& c : cases) {
    auto slice = mossglint::core::text_slicer::Slice::viewing(c.text);
    slice.continues_output = true;
    slice.output.kind.several = c.several;
    EXPECT_EQ(plugin.detect(slice).matched, c.matched) << c.text;
    if (!c.matched) continue;
    // The fourth argument passes the same several-commands flag the slice carried into detect.
    const std::string out = g::compact_gcc_log(c.text, no_tokens(), nullptr, c.several);
    EXPECT_TRUE(out.ends_with("[SUMMARY] 1 warnings\n" + c.after)) << out;
  }
}

// Another command's lines inside the build's part come back as written: a diff's blank context line keeps its blank.
TEST(GccLogDriver, LinesOfOnlyBlanksStayAsWritten) {
  // Lines of only a blank or only a tab sit between two diagnostics and must come back as written,
  // not emptied.
  const std::string text = "a.c:1:1: warning: same [-Wx]\n \n-old\n+new\n\t\na.c:2:1: warning: same [-Wx]\n";
  const std::string out = g::compact_gcc_log(text, no_tokens(), nullptr, false);
  EXPECT_NE(out.find("\n \n-old\n+new\n\t\n"), std::string::npos) << out;
}

// The scanners and linear patterns return what the patterns as first written return.
TEST(GccLogPatterns, AgreeWithBacktrackingFormsOnRandomInput) {
  const Regex diagnostic(
      R"((?:^|\]\s*)(?P<file>[^:\n\[\]]+):(?P<line>\d+):(?P<col>\d+):\s*(?P<lvl>error|warning|note|fatal error): (?P<msg>.*)$)");
  const Regex ninja(R"(^\[(?P<step>\d+/\d+)\]\s+(?P<msg>.+)$)");
  const Regex linker(R"(^(?P<file>.+):\((?P<offset>[^)]+)\): undefined reference to [`'](?P<sym>[^`']+)[`'])");
  const std::vector<std::string> atoms = {"]", "[", " ", "  ", "\t", "\n", ":", "1", "23", "a", "b.c", "/",
                                          "error", "warning", "note", "fatal error", ": ", "x", "(", ")", "`",
                                          "'", "): undefined reference to ", ":(", "\xC2\xA0", "%", "1/2", "\v", "\r"};
  std::mt19937 rng(19);
  for (int n = 0; n < 40000; ++n) {
    std::string s;
    int len = static_cast<int>(rng() % 14);
    for (int k = 0; k < len; ++k) s += atoms[rng() % atoms.size()];
    if (n % 3 == 0) s = "[" + std::to_string(rng() % 9) + "/9]" + s;

    auto want_d = diagnostic.captures(s);
    auto got_d = g::match_diagnostic(s);
    // ASSERT stops at the first disagreement on whether a match exists, since the capture
    // comparisons below dereference both results.
    ASSERT_EQ(want_d.has_value(), got_d.has_value()) << "diagnostic: [" << s << "]";
    if (want_d) {
      EXPECT_EQ(got_d->file, want_d->str(1)) << s;
      EXPECT_EQ(got_d->line, want_d->str(2)) << s;
      EXPECT_EQ(got_d->col, want_d->str(3)) << s;
      EXPECT_EQ(got_d->level, want_d->str(4)) << s;
      EXPECT_EQ(got_d->message, want_d->str(5)) << s;
    }
    auto want_n = ninja.captures(s);
    auto got_n = g::match_ninja_progress(s);
    ASSERT_EQ(want_n.has_value(), got_n.has_value()) << "ninja: [" << s << "]";
    if (want_n) {
      EXPECT_EQ(got_n->step, want_n->str(1)) << s;
      EXPECT_EQ(got_n->message, want_n->str(2)) << s;
    }
    auto want_l = linker.captures(s);
    auto got_l = g::match_linker_source_ref(s);
    ASSERT_EQ(want_l.has_value(), got_l.has_value()) << "linker: [" << s << "]";
    if (want_l) {
      EXPECT_EQ(got_l->file, want_l->str(1)) << s;
      EXPECT_EQ(got_l->offset, want_l->str(2)) << s;
      EXPECT_EQ(got_l->symbol, want_l->str(3)) << s;
    }
  }
}

// Long runs of blanks after "]" or many ":(" cost one pass, not one pass per start.
TEST(GccLogPatterns, LongAdversarialLines) {
  const std::string blanks(200000, ' ');
  EXPECT_FALSE(g::match_diagnostic("]" + blanks + "x"));
  EXPECT_EQ(g::match_diagnostic("]" + blanks + "a.c:1:2: error: m")->file, "a.c");
  std::string colons;
  for (int i = 0; i < 50000; ++i) colons += "a:(b";
  EXPECT_FALSE(g::match_linker_source_ref(colons + " undefined reference"));
  EXPECT_FALSE(g::match_ninja_progress("[1/2]" + blanks + "x\ny"));
  EXPECT_EQ(g::match_ninja_progress("[1/2]" + blanks)->message, " ");
}
