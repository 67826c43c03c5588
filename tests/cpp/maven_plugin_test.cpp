/*
 * Tests the Maven plugin's compression of build logs through test_engines::compress_outcome.
 * Slices under a size threshold pass through, while longer logs have download runs folded and
 * javac warnings and errors rewritten into [JAVAC] lines grouped by message. Surefire results are
 * summed into [JUNIT] lines, and a [MAVEN] build summary is appended at the end. Other tests cover
 * detection scores, config loading, and count saturation. They also check that match_javac and
 * has_javadoc_line agree with the regex forms on random input and stay linear on long lines.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/utils/regex.h"
#include "plugins/maven_plugin/types.h"

#include "test_engines.h"

namespace mv = mossglint::plugins::maven_plugin;
using mossglint::core::utils::Regex;
using test_engines::slice_of;

namespace {

// Reads a captured Maven log stored with the "maven" fixtures.
std::string fixture(const std::string& name) { return test_engines::read_fixture("maven", name); }

// Builds a fresh plugin from config for each call and returns only the compressed text.
std::string run(std::string_view text, mv::MavenConfig config = {}) {
  return test_engines::compress_outcome(mv::MavenPlugin(config), text, "maven").out;
}

// Pads a log past the size under which it is returned as it is, with lines every rule copies.
std::string padded(std::string text) {
  while (text.size() < 400) text += "plain progress line that no rule touches\n";
  // 400 bytes lies well above the 199-byte slice that ShortSliceUnchanged shows being returned
  // unchanged, so the rules run on every padded log.
  return text;
}

bool has(const std::string& out, std::string_view needle) { return out.find(needle) != std::string::npos; }

}  // namespace

TEST(MavenDetect, Scores) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const std::string javadoc = "[2024-01-01T10:00:00.1Z] Generating /a/b/C.html...\n";
  const Case cases[] = {
      {"", false, 0.0f},
      {"[INFO] Building demo 1.0\n", true, 0.5f},
      {"reading from pom.xml\n", true, 0.5f},
      {javadoc, true, 0.6f},
      {"Downloading from central: https://repo/x.pom", true, 0.6f},
      {"Downloading from central: https://repo/x.pom\nsecond line", false, 0.0f},
      {"[INFO] Building x\n" + javadoc, true, 1.0f},
      {"[INFO] Compiling 3 source files\n", false, 0.0f},
  };
  mv::MavenPlugin plugin;
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (d.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

// The two marker lines take 42 bytes; 156 'x' and a newline bring the slice to exactly 199, which
// still comes back as written.
TEST(MavenCompress, ShortSliceUnchanged) {
  std::string text = "[INFO] Building demo\n[INFO] BUILD SUCCESS\n";
  text += std::string(199 - text.size() - 1, 'x') + "\n";
  ASSERT_EQ(text.size(), 199u);
  EXPECT_EQ(run(text), text);
}

TEST(MavenCompress, DownloadRunsAndSingleDownloads) {
  // Three download lines fold into "Resolving 3 dependencies" and the plugin goal header is
  // dropped. The 12 from "Compiling 12 source files" reappears in the final summary as classes
  // compiled.
  const std::string three =
      "Downloading from central: https://repo.maven.apache.org/maven2/org/a/1.0/a-1.0.pom\n"
      "Downloaded from central: https://repo.maven.apache.org/maven2/org/a/1.0/a-1.0.pom\n"
      "Downloading from central: https://repo.maven.apache.org/maven2/org/b/1.0/b-1.0.pom\n"
      "[INFO] --- maven-compiler-plugin:3.1:compile (default-compile) @ demo ---\n"
      "[INFO] Compiling 12 source files to /home/dev/demo/target/classes\n"
      "[INFO] BUILD SUCCESS\n";
  const std::string out = run(padded(three));
  EXPECT_EQ(out.substr(0, out.find("[MAVEN] BUILD")),
            "[MAVEN] Resolving 3 dependencies (details suppressed)\n"
            "[INFO] Compiling 12 source files to /home/dev/demo/target/classes\n"
            "[INFO] BUILD SUCCESS\n");
  EXPECT_TRUE(out.ends_with("[MAVEN] BUILD SUCCESS: 12 classes compiled\n")) << out;

  // Two download lines are not folded. The first line's URL becomes a $P token, while the
  // [INFO]-prefixed second line keeps its URL in clear.
  const std::string two =
      "Downloading from central: https://repo.maven.apache.org/maven2/org/apache/a/1.0/a-1.0.pom\n"
      "[INFO] Downloading from central: https://repo.maven.apache.org/maven2/org/apache/b/1.0/b-1.0.pom\n";
  const std::string out2 = run(padded(two));
  EXPECT_TRUE(out2.starts_with("Downloading $P")) << out2;
  EXPECT_TRUE(has(out2, "/a-1.0.pom\n[INFO] Downloading from central: https://repo.maven.apache.org")) << out2;

  // With fold_downloads off, the first download line survives as written.
  mv::MavenConfig off;
  off.fold_downloads = false;
  EXPECT_TRUE(run(padded(three), off).starts_with("Downloading from central:"));
}

TEST(MavenCompress, JavacBlocks) {
  // The three "unchecked call" warnings collapse onto the first location, and "[3,1]" becomes
  // ":3:1" with "2 similar warnings suppressed". The continuation line under the first warning is
  // dropped. "deprecated API" differs, so it keeps its own line, and the "4 warnings" count line
  // stays.
  const std::string warnings =
      "[WARNING] /src/A.java:[3,1] unchecked call\n"
      "  detail of the first\n"
      "[WARNING] /src/B.java:[5,2] unchecked call\n"
      "[WARNING] /src/C.java:[7,3] unchecked call\n"
      "[WARNING] /src/C.java:[9,4] deprecated API\n"
      "[WARNING] 4 warnings\n";
  std::string out = run(padded(warnings));
  EXPECT_TRUE(out.starts_with("[JAVAC] Warning: unchecked call in /src/A.java:3:1 (2 similar warnings suppressed)\n"
                              "[JAVAC] Warning: deprecated API in /src/C.java:9:4\n"
                              "[WARNING] 4 warnings\n"))
      << out;

  // Only the first error is rewritten. The "symbol:" continuation, the drive-letter error and
  // "[INFO] 2 errors" leave nothing before the COMPILATION ERROR line.
  const std::string errors =
      "[ERROR] /src/A.java:[3,1] cannot find symbol\n"
      "  symbol:   class Foo\n"
      "[ERROR] C:\\src\\B.java:[4,2] cannot find symbol\n"
      "[INFO] 2 errors\n"
      "[ERROR] COMPILATION ERROR :\n";
  out = run(padded(errors));
  EXPECT_TRUE(out.starts_with("[JAVAC] Error: cannot find symbol in /src/A.java:3:1\n[ERROR] COMPILATION ERROR :\n"))
      << out;
}

// An error after a run of warnings ends the warning block and survives it.
TEST(MavenCompress, ErrorEndsWarningBlock) {
  const std::string text =
      "[WARNING] /src/A.java:[3,1] unchecked call\n"
      "[WARNING] /src/A.java:[4,1] unchecked call\n"
      "[WARNING] /src/A.java:[5,1] unchecked call\n"
      "[ERROR] /src/B.java:[3,1] cannot find symbol\n";
  const std::string out = run(padded(text));
  EXPECT_TRUE(out.starts_with("[JAVAC] Warning: unchecked call in /src/A.java:3:1 (2 similar warnings suppressed)\n"
                              "[JAVAC] Error: cannot find symbol in /src/B.java:3:1\n"))
      << out;
}

// The warning block ends where the surefire banner opens the test block, and at any line that reports a failure.
TEST(MavenCompress, WarningBlockEndsAtTestBannerAndFailures) {
  // mvn 3.8.7 test (offline, Debian's plugins): four javac warnings, then a test run of 4 tests, 1 skipped.
  const std::string out = run(fixture("warnings_then_tests.txt"));
  // The fixture's four javac warnings end before the surefire banner, its totals become one
  // [JUNIT] line, and the summary adds test counts and elapsed time.
  EXPECT_TRUE(has(out, "[JAVAC] Warning: legacy() in com.acme.Stock has been deprecated in "
                       "/tmp/work_inventory/inventory/src/main/java/com/acme/Report.java:5:26\n"))
      << out;
  EXPECT_TRUE(has(out, "[JUNIT] Tests run: 4, Failures: 0, Errors: 0, Skipped: 1\n")) << out;
  EXPECT_TRUE(out.ends_with("[MAVEN] BUILD SUCCESS: 2 classes compiled, 4 tests (0 failed) (15.354 s)\n")) << out;

  // The "failed" line closes the first warning block and is kept, so the second warning starts its
  // own block instead of folding into the first. The goal header and the banner vanish, and the
  // totals line becomes [JUNIT].
  const std::string text =
      "[WARNING] /src/A.java:[3,1] unchecked call\n"
      "[INFO] --- maven-antrun-plugin:3.1.0:run (verify) @ demo ---\n"
      "[INFO] Hook execution failed: exit code 3\n"
      "[WARNING] /src/A.java:[4,1] unchecked call\n"
      "[INFO]  T E S T S\n"
      "[INFO] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0\n";
  const std::string cut = run(padded(text));
  EXPECT_TRUE(cut.starts_with("[JAVAC] Warning: unchecked call in /src/A.java:3:1\n"
                              "[INFO] Hook execution failed: exit code 3\n"
                              "[JAVAC] Warning: unchecked call in /src/A.java:4:1\n"
                              "[JUNIT] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0\n"))
      << cut;
}

// Failing tests are listed once on a "Failed tests:" line, the assertion message is kept, and the
// summary reports 1 failed.
TEST(MavenCompress, SurefireBlockCountsFailingClassesOnce) {
  const std::string out = run(fixture("test_failure.txt"));
  EXPECT_TRUE(has(out, "[JUNIT] Tests run: 3, Failures: 1, Errors: 0, Skipped: 0\n"
                       "[JUNIT] Failed tests: [ERROR] testAdd(a.BTest)  Time elapsed: 0.01 s\n"))
      << out;
  EXPECT_TRUE(has(out, "java.lang.AssertionError: expected:<4> but was:<5>\n")) << out;
  EXPECT_TRUE(out.ends_with("[MAVEN] BUILD FAILURE: 4 classes compiled, 3 tests (1 failed) (2.104 s)\n")) << out;

  // Per-class lines alone are summed when no totals follow.
  const std::string classes =
      "[INFO]  T E S T S\n"
      "[INFO] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0.1 s - in a.ATest\n"
      "[INFO] Tests run: 5, Failures: 0, Errors: 0, Skipped: 1, Time elapsed: 0.1 s - in a.BTest\n"
      "[INFO] BUILD SUCCESS\n";
  // The per-class counts 2 and 5 sum to 7 tests with 1 skipped. Without a compile count, the
  // summary takes its comma form.
  EXPECT_TRUE(run(padded(classes)).starts_with("[JUNIT] Tests run: 7, Failures: 0, Errors: 0, Skipped: 1\n"));
  EXPECT_TRUE(run(padded(classes)).ends_with("[MAVEN] BUILD SUCCESS, 7 tests (0 failed)\n"));
}

TEST(MavenCompress, CompileErrorFixture) {
  const std::string out = run(fixture("compile_error.txt"));
  EXPECT_TRUE(has(out, "[JAVAC] Error: cannot find symbol in /home/dev/demo/src/main/java/a/A.java:3:5\n")) << out;
  EXPECT_TRUE(has(out, "[JAVAC] Error: incompatible types: java.lang.String cannot be converted to int in "
                       "/home/dev/demo/src/main/java/a/B.java:7:16\n"))
      << out;
  EXPECT_TRUE(has(out, "[MAVEN] Resolving 4 dependencies (details suppressed)\n")) << out;
  EXPECT_TRUE(out.ends_with("[MAVEN] BUILD FAILURE: 2 classes compiled (1.262 s)\n")) << out;
  // Compression must more than halve this fixture.
  EXPECT_LT(out.size(), fixture("compile_error.txt").size() / 2);
}

// A failed build whose error words all fold away gets its first error line back, never a zero count.
TEST(MavenCompress, KeepsFirstErrorLine) {
  // A drive-letter path is no javac line the block can rewrite, so the block drops it.
  const std::string text = padded("[ERROR] C:\\src\\B.java:[4,2] cannot find symbol\n[INFO] 1 error\n");
  // The drive-letter error is dropped and the "1 error" line folds away, so the first error line
  // is appended at the very end, without a trailing newline.
  const std::string out = run(text);
  EXPECT_FALSE(has(out, "Errors: 0")) << out;
  EXPECT_TRUE(out.ends_with("\n[ERROR] C:\\src\\B.java:[4,2] cannot find symbol")) << out;
}

TEST(MavenCompress, JavadocRuns) {
  // Builds n javadoc lines with distinct timestamps and file names; four fold into one line, three
  // stay as written.
  auto javadoc = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "[2024-01-01T10:00:0" + std::to_string(i) + "Z] Generating /d/C" + std::to_string(i) + ".html...\n";
    return s;
  };
  EXPECT_TRUE(run(padded(javadoc(4))).starts_with("[JAVADOC] Generating HTML documentation (4 lines suppressed)\n"));
  EXPECT_TRUE(run(padded(javadoc(3))).starts_with(javadoc(3)));
}

TEST(MavenCompress, CountsSaturate) {
  const std::string big = "99999999999999999999";  // past 64 bits: reads as 0
  // The largest 64-bit value: the [JUNIT] line copies it verbatim, while the summary holds both
  // the test and failure totals at 2147483647.
  const std::string huge = "18446744073709551615";
  std::string text = "[INFO]  T E S T S\n";
  text += "[INFO] Tests run: " + huge + ", Failures: " + huge + ", Errors: 0, Skipped: 0\n";
  text += "[INFO] Tests run: 5, Failures: 5, Errors: 0, Skipped: " + big + "\n";
  text += "[INFO] BUILD FAILURE\n";
  const std::string out = run(padded(text));
  EXPECT_TRUE(out.starts_with("[JUNIT] Tests run: " + huge + ", Failures: " + huge + ", Errors: 0, Skipped: 0\n"))
      << out;
  EXPECT_TRUE(out.ends_with("[MAVEN] BUILD FAILURE, 2147483647 tests (2147483647 failed)\n")) << out;
}

TEST(MavenConfig, LoadsOnlyItsOwnType) {
  mv::MavenPlugin plugin;
  mv::MavenConfig config{false, false, false};
  // A matching config type loads with no error and is stored, as fold_javadoc reads back false.
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(config)));
  EXPECT_FALSE(plugin.config().fold_javadoc);
  int other = 3;
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(other)),
            std::optional<std::string>("Invalid config type"));
  // Decompression leaves a [MAVEN] line as it is.
  EXPECT_EQ(plugin.decompress("[MAVEN] x", {}), "[MAVEN] x");
}

// The scanners return what the patterns as first written return.
TEST(MavenPatterns, AgreeWithBacktrackingFormsOnRandomInput) {
  // The file is taken up to the first colon, and line and column are digits inside brackets,
  // followed by the rest of the line as message. The javadoc form needs a bracketed timestamp
  // ending in Z, then "Generating", then ".html...".
  const Regex error(R"(^\[ERROR\]\s+(?P<file>[^:]+):\[(?P<line>\d+),(?P<col>\d+)\]\s+(?P<message>.+)$)");
  const Regex javadoc(R"(\[\d+-\d+-\d+T[\d:\.]+Z\]\s+Generating\s+.*\.html\.\.\.)");
  // Tabs, newlines and multi-byte UTF-8 sequences test that the scanners' whitespace and digit
  // handling matches the regex classes byte for byte.
  const std::vector<std::string> atoms = {"[ERROR]", " ", "  ", "\t", "\n", ":", ":[", "1", "23", ",", "]", "[",
                                          "a", "B.java", "/", "\xC2\xA0", "\xE2\x80\x83", "\xD9\xA3", "x y",
                                          "[2024-1-2T1:2Z]", "Generating", ".html...", ".html", "Z", "-", "T"};
  std::mt19937 rng(29);
  for (int n = 0; n < 40000; ++n) {
    // Half the inputs begin with "[ERROR]" so the anchored error pattern often gets past its first
    // token.
    std::string s = n % 2 == 0 ? "[ERROR]" : "";
    const int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) s += atoms[rng() % atoms.size()];
    const auto want = error.captures(s);
    const auto got = mv::match_javac(s, "[ERROR]");
    ASSERT_EQ(want.has_value(), got.has_value()) << "[" << s << "]";
    if (want) {
      EXPECT_EQ(got->file, want->str("file")) << s;
      EXPECT_EQ(got->line, want->str("line")) << s;
      EXPECT_EQ(got->col, want->str("col")) << s;
      EXPECT_EQ(got->message, want->str("message")) << s;
    }
    ASSERT_EQ(javadoc.is_match(s), mv::has_javadoc_line(s)) << "[" << s << "]";
  }
}

TEST(MavenPatterns, LongAdversarialLines) {
  const std::string blanks(200000, ' ');
  // After 200000 blanks, the first line has no message and fails, while the second must still
  // yield file "a" without quadratic rescanning.
  EXPECT_FALSE(mv::match_javac("[ERROR]" + blanks + "a:[1,2]", "[ERROR]"));
  EXPECT_EQ(mv::match_javac("[ERROR]" + blanks + "a:[1,2] m", "[ERROR]")->file, "a");
  std::string heads;
  // 20000 javadoc heads with no ".html..." ending must be rejected in one pass.
  for (int i = 0; i < 20000; ++i) heads += "[1-1-1T1Z] Generating ";
  EXPECT_FALSE(mv::has_javadoc_line(heads + "x.html"));
  // Block starts that find nothing are not walked again from each later start.
  std::string headers, warnings;
  for (int i = 0; i < 60000; ++i) {
    headers += "[INFO]  T E S T S\n";
    warnings += "[WARNING] C:\\a.java:[1,1] drive letters never match\n";
  }
  // On 60000 banners or unmatchable warnings, compact_maven returns its input unchanged and in
  // linear time.
  EXPECT_EQ(mv::compact_maven(headers, {}, {}), headers);
  EXPECT_EQ(mv::compact_maven(warnings, {}, {}), warnings);
}
