/*
 * Checks the Node.js plugin: its keyword detection and config loading, the line loop that
 * normalises line ends and swaps path directories for dictionary tokens, and
 * apply_advanced_compression. That function replaces the output of npm, yarn, pnpm, the TypeScript
 * compiler, ESLint, webpack and Jest with short summary lines. Sections are recognised from their
 * opening lines and end at the first line that doesn't belong to them. Lines outside a section,
 * and sections whose summary would not be shorter, pass through unchanged. The saturating counter
 * helpers are checked on their own, and a last test bounds the work done on runs that open
 * sections but count nothing.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/plugin_config_loader/types.h"
#include "plugins/nodejs_plugin/sections.h"
#include "plugins/nodejs_plugin/types.h"
#include "test_engines.h"

namespace nj = mossglint::plugins::nodejs_plugin;
using mossglint::core::dictionary_engine::DictionaryEngine;

namespace {

// Reads a named file from the nodejs fixture set.
std::string fixture(const std::string& name) { return test_engines::read_fixture("nodejs", name); }

// Ends every line, the last included, with a line feed, the form the section output takes.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Runs a fresh NodeJsPlugin through test_engines over the given engine, so path tokens it adds
// stay in that engine for the next call.
std::string compress_text(const std::string& text, DictionaryEngine& engine) {
  return test_engines::compress_text(nj::NodeJsPlugin(), engine, text, "nodejs");
}

// Seven pretty diagnostics, each with its code frame.
std::string tsc_run(const std::string& closing) {
  // Each diagnostic spans five lines: its header, a blank, the numbered source line, the tilde
  // underline and another blank. `closing` is appended as given and must bring its own line feed.
  std::vector<std::string> lines;
  for (int i = 1; i <= 7; ++i) {
    lines.push_back("src/app.ts:" + std::to_string(i) + ":5 - error TS2322: Type 'string' is not assignable.");
    lines.push_back("");
    lines.push_back(std::to_string(i) + " const n: number = \"seven\";");
    lines.push_back("        ~");
    lines.push_back("");
  }
  return join(lines) + closing;
}

// The same header as the i-th diagnostic of tsc_run, used to build the lines a section keeps.
std::string diag(int i) {
  return "src/app.ts:" + std::to_string(i) + ":5 - error TS2322: Type 'string' is not assignable.";
}

}  // namespace

// Every row, matched or not, expects 0.85, so the score is fixed and only the verdict changes;
// "NPMWARN" and a bare "error:" line must not match.
TEST(NodeJsPlugin, DetectAndConfig) {
  nj::NodeJsPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"see node_modules/x", true}, {"TypeError: x", true},       {"    at Module._compile", true},
      {"PNPM install", true},       {"Running Vitest", true},     {"error TS2322 here", true},
      {"NPMWARN", false},          {"error: plain failure", false}, {"", false},
  };
  for (const Case& c : cases) {
    auto d = plugin.detect(test_engines::slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, 0.85f) << c.text;
  }
  using mossglint::core::plugin_dispatcher::ConfigRef;
  const mossglint::core::plugin_config_loader::CompiledPluginConfig foreign{};
  // A config of another plugin's type is refused with a message. A NodeJsConfig is taken and
  // replaces the stored one, as compact_sections now reads false.
  EXPECT_EQ(plugin.load_config(ConfigRef(foreign)), std::optional<std::string>("Invalid config"));
  EXPECT_EQ(plugin.load_config(ConfigRef(nj::NodeJsConfig{false, true})), std::nullopt);
  EXPECT_FALSE(plugin.config().compact_sections);
}

TEST(NodeJsPlugin, LineLoopAndPaths) {
  DictionaryEngine engine;
  // Empty input gives empty output; CRLF becomes LF, and the unterminated last line gains a line
  // feed.
  EXPECT_EQ(compress_text("", engine), "");
  EXPECT_EQ(compress_text("a\r\nb", engine), "a\nb\n");
  // The directory part of the path is replaced through the dictionary, while the text before it
  // and the file name after it stay readable.
  const std::string out = compress_text("Error: cannot open /srv/application/src/config.js\nnext", engine);
  EXPECT_EQ(out.find("/srv/application/src"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 19), "Error: cannot open ") << out;
  EXPECT_TRUE(out.ends_with("/config.js\nnext\n")) << out;
}

TEST(NodeJsPlugin, InstallerSections) {
  const std::string dep = "npm WARN deprecated inflight@1.0.6: This module is not supported, and leaks memory";
  struct Case {
    const char* name;
    std::string in, out;
  };
  // npm: two deprecations are dropped without a note, while three earn the [NPM] count line; the
  // funding lines and the blank go, and the added and vulnerability lines stay. An add of 0
  // packages opens nothing, so its warnings stay. Yarn's note counts one warning and four steps
  // and drops the lockfile line, while a yarn run with nothing counted passes through. pnpm folds
  // two deprecations and the Packages line into one note.
  const std::vector<Case> cases = {
      {"npm, two deprecations", join({dep, dep, "added 120 packages in 3s"}), "added 120 packages in 3s\n"},
      {"npm, three deprecations", join({dep, dep, dep, "added 120 packages in 3s", "",
                                        "12 packages are looking for funding", "  run `npm fund` for details",
                                        "found 0 vulnerabilities", "after"}),
       "[NPM] 3 deprecation warnings suppressed\nadded 120 packages in 3s\nfound 0 vulnerabilities\nafter\n"},
      {"npm, nothing added", join({dep, dep, "added 0 packages in 1s"}), join({dep, dep, "added 0 packages in 1s"})},
      {"yarn, nothing counted", join({"yarn install v1.22.19", "Done in 2s"}),
       join({"yarn install v1.22.19", "Done in 2s"})},
      {"yarn, steps", join({"yarn install v1.22.19", "[1/4] Resolving packages...", "[2/4] Fetching packages...",
                            "[3/4] Linking dependencies...", "[4/4] Building fresh packages...",
                            "warning left-pad@1.3.0: use String.prototype.padStart()", "success Saved lockfile.",
                            "Done in 4.20s."}),
       "[YARN] install warnings=1 steps=4\nDone in 4.20s.\n"},
      {"pnpm", join({" WARN  deprecated request@2.88.2: request has been deprecated",
                     " WARN  deprecated har-validator@5.1.5: this library is no longer supported",
                     "Packages: +57", "Progress: resolved 57, reused 0, downloaded 57, added 57, done",
                     "Done in 3.1s", "tail"}),
       "[PNPM] install deprecated=2 Packages: +57\nProgress: resolved 57, reused 0, downloaded 57, added 57, "
       "done\nDone in 3.1s\ntail\n"},
      // Not shorter: pnpm declines, and "Packages: +1" then passes through.
      {"pnpm, not shorter", join({"Packages: +1"}), join({"Packages: +1"})},
  };
  for (const Case& c : cases) EXPECT_EQ(nj::apply_advanced_compression(c.in), c.out) << c.name;
  // "npm WARN deprecated" never opens the pnpm section: the npm one takes it.
  EXPECT_EQ(nj::apply_advanced_compression(join({dep, dep, dep, "added 5 packages"})),
            "[NPM] 3 deprecation warnings suppressed\nadded 5 packages\n");
}

TEST(NodeJsPlugin, TypeScriptSection) {
  // Seven diagnostics collapse to a count line, a note of five shown and two suppressed, and the
  // five headers without their code frames. "Found 7 errors." is dropped, while the line after it
  // is kept.
  const std::string head = "[TSC] 7 errors, 0 warnings\n(first 5 errors shown, 2 suppressed)\n" +
                           join({diag(1), diag(2), diag(3), diag(4), diag(5)});
  EXPECT_EQ(nj::apply_advanced_compression(tsc_run("Found 7 errors.\nerror Command failed with exit code 2.\n")),
            head + "error Command failed with exit code 2.\n");
  // "Found 1 error." is not part of the run.
  const std::string one = join({diag(1), "", "1 const n: number = \"seven\";", "        ~", "", "Found 1 error."});
  // A single diagnostic still gets its count line and loses its code frame, but "Found 1 error."
  // passes through.
  EXPECT_EQ(nj::apply_advanced_compression(one),
            "[TSC] 1 errors, 0 warnings\n" + diag(1) + "\nFound 1 error.\n");
  // Lines of other tools after the last diagnostic's code frame are not part of the frame.
  struct Case {
    const char* after;
  };
  // Each of these lines must stay after the kept headers rather than being swallowed into the
  // seventh diagnostic's code frame.
  for (const Case c : {Case{"npm ERR! code ELIFECYCLE"}, Case{"error Command failed with exit code 2."},
                       Case{"Tests:       1 failed, 1 total"}}) {
    const std::string out = nj::apply_advanced_compression(tsc_run(std::string(c.after) + "\n"));
    EXPECT_EQ(out, head + c.after + "\n") << c.after;
  }
}

TEST(NodeJsPlugin, TypeScriptFixtures) {
  // The pretty layout (escape codes removed): five diagnostics shown, the rest counted, the file table kept.
  const std::string pretty = fixture("tsc_pretty_nocolor.txt");
  // Nine diagnostics give five shown and four suppressed. The file table at the end is kept with
  // its blank lines, the Found line is dropped, and the output must be under half the input.
  const std::string out = nj::apply_advanced_compression(pretty);
  EXPECT_TRUE(out.starts_with("[TSC] 9 errors, 0 warnings\n(first 5 errors shown, 4 suppressed)\n"
                              "src/app.ts:3:20 - error TS2551: Property 'nam' does not exist"))
      << out;
  EXPECT_TRUE(out.ends_with("\n\nErrors  Files\n     7  src/app.ts:3\n     2  src/util.ts:2\n\n")) << out;
  EXPECT_EQ(out.find("Found 9 errors"), std::string::npos) << out;
  EXPECT_LT(out.size(), pretty.size() / 2);
  // The plain layout is no section: every diagnostic passes through.
  const std::string plain = fixture("tsc_plain.txt");
  EXPECT_EQ(nj::apply_advanced_compression(plain), plain);
}

TEST(NodeJsPlugin, EslintSection) {
  // Builds an error line in ESLint's stylish layout: line, column 5, severity, message and rule.
  auto message = [](int line, const std::string& rule) {
    return "  " + std::to_string(line) + ":5  error  Unexpected thing  " + rule;
  };
  std::vector<std::string> report = {"/srv/app/src/a.js"};
  for (int i = 1; i <= 5; ++i) report.push_back(message(i, i <= 3 ? "no-unused-vars" : "semi"));
  report.push_back("");
  report.push_back("/srv/app/src/b.js");
  for (int i = 1; i <= 7; ++i) report.push_back(message(i, i <= 3 ? "eqeqeq" : "no-undef"));
  report.push_back("");
  report.push_back("\u2716 12 problems (12 errors, 0 warnings)");
  report.push_back("tail");
  // Per-rule counts are no-unused-vars 3, semi 2, eqeqeq 3 and no-undef 4, and the top line names
  // no-undef (4), then eqeqeq (3). Only four messages stay, all from a.js, so b.js's header, the
  // blank lines and the ✖ summary go, while "tail" is kept.
  EXPECT_EQ(nj::apply_advanced_compression(join(report)),
            join({"[ESLINT] 12 problems (12 errors, 0 warnings)", "[ESLINT] Top errors: no-undef (4), eqeqeq (3)",
                  "(first 4 errors shown, 8 suppressed)", "/srv/app/src/a.js", message(1, "no-unused-vars"),
                  message(2, "no-unused-vars"), message(3, "no-unused-vars"), message(4, "semi"), "tail"}));

  // Seven problems: two hidden, and the note says so.
  std::vector<std::string> seven = {"/srv/app/src/a.js"};
  for (int i = 1; i <= 7; ++i) seven.push_back(message(i, "semi"));
  // With no summary line in the input, the count line is built from the messages: seven errors,
  // four shown, three hidden.
  EXPECT_EQ(nj::apply_advanced_compression(join(seven)),
            join({"[ESLINT] 7 problems (7 errors, 0 warnings)", "[ESLINT] Top errors: semi (7)",
                  "(first 4 errors shown, 3 suppressed)", seven[0], seven[1], seven[2], seven[3], seven[4]}));

  // Warnings only: no "Top errors" line; nothing hidden, no note.
  const std::string warn = "  3:1  warning  Unexpected console statement  no-console";
  EXPECT_EQ(nj::apply_advanced_compression(join({"/srv/app/src/a.js", warn})),
            join({"[ESLINT] 1 problems (0 errors, 1 warnings)", "/srv/app/src/a.js", warn}));

  // A TypeScript file header ends the run.
  const std::string e1 = message(1, "semi");
  // The .ts header and its message pass through after the section, and the count covers only
  // a.js's one error.
  EXPECT_EQ(nj::apply_advanced_compression(join({"/srv/app/src/a.js", e1, "/srv/app/src/b.ts", e1})),
            join({"[ESLINT] 1 problems (1 errors, 0 warnings)", "[ESLINT] Top errors: semi (1)", "/srv/app/src/a.js",
                  e1, "/srv/app/src/b.ts", e1}));
}

TEST(NodeJsPlugin, EslintFixture) {
  const std::string report = fixture("eslint.txt");
  const std::string out = nj::apply_advanced_compression(report);
  EXPECT_EQ(out, join({"", "[ESLINT] 12 problems (10 errors, 2 warnings)",
                       "[ESLINT] Top errors: no-unused-vars (3), semi (3)", "(first 4 errors shown, 8 suppressed)",
                       "/tmp/js28scratch/tools/lib/db.js",
                       "  2:10  error    'query' is defined but never used    no-unused-vars",
                       "  3:13  error    Missing semicolon                    semi",
                       "  4:11  error    Expected '===' and instead saw '=='  eqeqeq",
                       "  5:3   warning  Unexpected console statement         no-console",
                       "  3 errors and 0 warnings potentially fixable with the `--fix` option.", ""}));
}

TEST(NodeJsPlugin, WebpackSection) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Times in ms become seconds with three decimals: 2500 ms gives 2.500s, 1234ms gives 1.234s and
  // 9 ms gives 0.009s, while a time like 2.5s is left out. Of three assets only main.js and
  // vendor.js are listed, each with its size number and no unit. A successful compiled line is
  // dropped and a failed one kept, and a module count with no asset line opens no section.
  const std::vector<Case> cases = {
      {"modules, assets and time",
       join({"asset main.js 1.2 MiB [emitted] (name: main)", "asset vendor.js 300 KiB [emitted]",
             "asset extra.js 1 KiB [emitted]", "1200 modules", "  ./src/index.js 1 KiB [built]",
             "webpack 5.90.0 compiled successfully in 2500 ms", "after"}),
       join({"[WEBPACK] Built 1200 modules in 2.500s (details suppressed)",
             "[WEBPACK] Main assets: main.js (1.2), vendor.js (300)", "after"})},
      {"time with a unit suffix",
       join({"asset a.js 1 KiB", "12 modules", "webpack 5.1.0 compiled successfully in 1234ms"}),
       join({"[WEBPACK] Built 12 modules in 1.234s (details suppressed)", "[WEBPACK] Main assets: a.js (1)"})},
      {"time that is no whole number",
       join({"asset a.js 1 KiB", "12 modules", "webpack 5.1.0 compiled successfully in 2.5s"}),
       join({"[WEBPACK] Built 12 modules (details suppressed)", "[WEBPACK] Main assets: a.js (1)"})},
      {"a module count alone opens nothing", join({"12 modules", "webpack 5.1.0 compiled successfully in 9 ms"}),
       join({"12 modules", "webpack 5.1.0 compiled successfully in 9 ms"})},
      {"assets only", join({"asset main.js 10 KiB [emitted]", "webpack 5.1.0 compiled successfully in 9 ms"}),
       join({"[WEBPACK] Main assets: main.js (10)"})},
      {"a failed build keeps its compiled line",
       join({"asset main.js 10 KiB [emitted]", "3 modules", "  ./src/a.js 1 KiB [built] [1 error]",
             "webpack 5.1.0 compiled with 1 error in 9 ms"}),
       join({"[WEBPACK] Built 3 modules in 0.009s (details suppressed)", "[WEBPACK] Main assets: main.js (10)",
             "webpack 5.1.0 compiled with 1 error in 9 ms"})},
      {"nothing counted", join({"webpack 5.1.0 compiled successfully in 9 ms"}),
       join({"webpack 5.1.0 compiled successfully in 9 ms"})},
  };
  for (const Case& c : cases) EXPECT_EQ(nj::apply_advanced_compression(c.in), c.out) << c.name;
}

TEST(NodeJsPlugin, JestSection) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // The PASS lines and the summary become one [JEST] line giving passed, failed and skipped, with
  // the time's number when a Time line exists; a blank line inside the summary does not end it.
  // Counts beyond 32 bits are clamped: 3000000000 reads as 2147483647 and -3000000000 as
  // -2147483648. A failing run names its FAIL suites and keeps its ● lines.
  const std::vector<Case> cases = {
      {"passing run", join({"PASS src/a.test.js", "PASS src/b.test.js", "Test Suites: 2 passed, 2 total",
                            "Tests:       12 passed, 12 total", "Snapshots:   0 total", "Time:        3.1 s",
                            "Ran all test suites.", ""}),
       join({"[JEST] Tests: 12 passed, 0 failed, 0 skipped (12 total, 3.1)", ""})},
      {"blank line inside the summary", join({"PASS src/a.test.js", "Test Suites: 1 passed, 1 total", "",
                                              "Tests:       1 passed, 1 total", "after"}),
       join({"[JEST] Tests: 1 passed, 0 failed, 0 skipped (1 total)", "after"})},
      {"counts held to 32 bits", join({"FAIL src/a.test.js", "  \u25cf adds", "Test Suites: 1 failed, 1 total",
                                       "Tests:       3000000000 failed, -3000000000 skipped, 3000000000 total"}),
       join({"[JEST] Tests: 0 passed, 2147483647 failed, -2147483648 skipped (2147483647 total)",
             "[JEST] Failed suites: src/a.test.js (see details below)", "  \u25cf adds"})},
  };
  for (const Case& c : cases) EXPECT_EQ(nj::apply_advanced_compression(c.in), c.out) << c.name;
}

TEST(NodeJsPlugin, JestFixtureKeepsEveryFailure) {
  const std::string run = fixture("jest.txt");
  const std::string out = nj::apply_advanced_compression(run);
  // Besides the count line and the failed-suite list, every failure title, error message and frame
  // in the fixture must survive, while the PASS line goes.
  EXPECT_TRUE(out.starts_with("[JEST] Tests: 3 passed, 4 failed, 1 skipped (8 total, 3.568)\n"
                              "[JEST] Failed suites: tests/user.test.js, tests/math.test.js (see details below)\n"))
      << out;
  for (const char* kept : {"\u25cf user \u203a has a name", "\u25cf user \u203a is adult", "\u25cf adds strings",
                           "\u25cf divides by zero", "RangeError: division by zero",
                           "at div (lib/math.js:2:41)"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept;
  EXPECT_EQ(out.find("PASS tests/ok.test.js"), std::string::npos);
}

TEST(NodeJsPlugin, CountersSaturate) {
  int32_t n = std::numeric_limits<int32_t>::max() - 1;
  // max - 1 plus two increments stops at max instead of wrapping; a 64-bit sum past the top and a
  // cast below the 32-bit range clamp the same way.
  nj::saturating_inc(n);
  nj::saturating_inc(n);
  EXPECT_EQ(n, std::numeric_limits<int32_t>::max());
  uint64_t m = std::numeric_limits<uint64_t>::max() - 1;
  m = nj::saturating_add(m, 5);
  EXPECT_EQ(m, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(nj::saturate_cast<int32_t>(int64_t{-5'000'000'000}), std::numeric_limits<int32_t>::min());
}

TEST(NodeJsPlugin, RunsThatCountNothingStayLinear) {
  // Every line opens a section that walks to the end and finds nothing; each is walked once, not once per line.
  for (const char* line : {"yarn install v1", "added 0 packages", "asset x", "/srv/a.js\n1"}) {
    std::string text;
    // 40000 copies of one opener. A walk repeated from every line would take up to 40000 by 40000
    // steps, and since nothing is counted the output must equal the input.
    for (int i = 0; i < 40000; ++i) (text += line) += '\n';
    EXPECT_EQ(nj::apply_advanced_compression(text), text) << line;
  }
}
