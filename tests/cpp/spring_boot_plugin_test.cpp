/*
 * Tests the Spring Boot plugin: detection scores from download lines, the banner and lifecycle log
 * lines, compression that rewrites those lines with dictionary tokens under three config switches,
 * normalisation, and config loading. run builds a plugin from a config and returns the test
 * engines' Outcome, whose output text and dictionary the rewrite test reads back. A seeded random
 * test holds match_lifecycle to a backtracking regex, a sweep over paddings holds
 * holds_lifecycle_line to every alignment of the dash run, and a final test feeds very long
 * adversarial lines.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "core/utils/regex.h"
#include "plugins/spring_boot_plugin/types.h"

#include "test_engines.h"

namespace sb = mossglint::plugins::spring_boot_plugin;
using mossglint::core::utils::Regex;
using test_engines::slice_of;

namespace {

std::string fixture(const std::string& name) { return test_engines::read_fixture("spring_boot", name); }

using test_engines::Outcome;

Outcome run(std::string_view text, sb::SpringBootConfig config = {}) {
  return test_engines::compress_outcome(sb::SpringBootPlugin(config), text, "spring_boot");
}

// An INFO lifecycle line: timestamp, level, pid, "---", thread, logger, ":" and message.
const char* const TOMCAT =
    "2024-01-15 10:30:00.123  INFO 12345 --- [main] o.s.b.w.e.t.TomcatWebServer : Tomcat started on port 8080";

}  // namespace

TEST(SpringBootDetect, Scores) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const std::string download = "Downloading from central: https://repo/a.pom\n";
  const Case cases[] = {
      {"", false, 0.0f},
      {download + download, true, 0.6f},
      {" :: Spring Boot ::\n", true, 0.5f},
      {std::string(TOMCAT) + "\n", true, 0.4f},
      {" :: Spring Boot ::\n" + download + TOMCAT, true, 1.0f},
      {"2024 WARN 1 --- [main] a.B : x\n", false, 0.0f},
  };
  sb::SpringBootPlugin plugin;
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (d.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

TEST(SpringBootCompress, LineRewrites) {
  const Outcome r = run(fixture("startup.txt"));
  auto token = [&](std::string_view value) {
    // Finds the key whose value in the packages, macros or paths table equals the given text, or
    // returns "?", so a missing entry shows up as a failed find.
    for (const auto* table : {&r.dictionary.packages, &r.dictionary.macros, &r.dictionary.paths})
      for (const auto& [k, v] : *table)
        if (v == value) return k;
    return std::string("?");
  };
  // A rewritten INFO lifecycle line keeps only its logger and message, and download URLs become
  // tokens up to their last slash; ERROR lines, the banner and the short bean name stay as
  // written.
  const std::string want_lines[] = {
      "Downloading " + token("https://repo.maven.apache.org/maven2/org/springframework/boot/spring-boot-starter-web/3.2.1") +
          "/spring-boot-starter-web-3.2.1.pom\n",
      // The URL runs to the end of the line, so its last "/" is the one in "kB/s".
      "Downloaded " +
          token("https://repo.maven.apache.org/maven2/org/springframework/boot/spring-boot-starter-web/3.2.1/"
                "spring-boot-starter-web-3.2.1.pom (2.9 kB at 41 kB") +
          "/s)\n",
      token("o.s.b.w.embedded.tomcat.TomcatWebServer") + " Tomcat initialized with port 8080 (http)\n",
      "  Init bean " + token("applicationTaskExecutor") + "\n",
      "  Init bean dataPool\n",
      "2024-01-15T10:30:01.600Z ERROR 12345 --- [           main] o.s.boot.SpringApplication               : "
      "Application run failed\n",
      " :: Spring Boot ::                (v3.2.1)\n",
  };
  for (const std::string& line : want_lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_NE(r.out.find("2024-01-15T10:30:01.400Z  WARN 12345"), std::string::npos);
  // No INFO line keeps its level, while the WARN line's prefix stays whole.
  EXPECT_EQ(r.out.find(" INFO "), std::string::npos) << r.out;
  EXPECT_LT(r.out.size(), fixture("startup.txt").size());
}

TEST(SpringBootCompress, SwitchesAndEdges) {
  struct Case {
    std::string in;
    sb::SpringBootConfig config;
    std::string out;
  };
  // The first field turns download rewrites off when false, and the second does the same for
  // lifecycle lines, while a false third field does not stop the lifecycle rewrite; a Maven
  // "[INFO]" prefix blocks the download rewrite, and each output gains a final line feed.
  const Case cases[] = {
      {"[INFO] Downloading from central: https://repo/a/b.pom", {}, "[INFO] Downloading from central: https://repo/a/b.pom\n"},
      {"plain", {}, "plain\n"},
      {TOMCAT, {true, true, false}, "o.s.b.w.e.t.TomcatWebServer Tomcat started on port 8080\n"},
      {TOMCAT, {true, false, true}, std::string(TOMCAT) + "\n"},
      {"Downloading from central: https://repo/a.pom", {false, true, true}, "Downloading from central: https://repo/a.pom\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.in, c.config).out, c.out) << c.in;
}

TEST(SpringBootNormalize, ThreadsAndContextIds) {
  sb::SpringBootPlugin plugin;
  // Bracketed words such as "[INFO]" and "[main-1]" become [THREAD] and a hex-like path segment
  // becomes [CTX], while the one-letter "[a]" stays.
  EXPECT_EQ(plugin.normalize("[INFO] [main-1] at /deadbeef01/x [a]"), "[THREAD] [THREAD] at /[CTX]/x [a]");
  EXPECT_EQ(plugin.decompress("a INFO b", {}), "a INFO b");
}

TEST(SpringBootConfig, LoadsOnlyItsOwnType) {
  sb::SpringBootPlugin plugin;
  sb::SpringBootConfig config{false, true, false};
  // load_config returns no error for its own type and adopts it.
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(config)));
  EXPECT_FALSE(plugin.config().rewrite_downloads);
  int other = 2;
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(other)),
            std::optional<std::string>("Invalid config type"));
}

// The scanner gives the logger and message the layout's pattern gives, on one line.
TEST(SpringBootPatterns, LifecycleAgreesWithBacktrackingFormOnRandomInput) {
  // The greedy .* groups make this form backtrack, and match_lifecycle must accept the same lines
  // and give the same logger and message.
  const Regex lifecycle(R"(^(?P<ts>.*)\s+(?P<level>INFO|DEBUG)\s+.*\s+---\s+\[.*\]\s+(?P<logger>[\w\.]+)\s+:\s+(?P<msg>.*)$)");
  // The atoms mix near-miss levels, brackets, dots, dashes and two-byte non-ASCII characters, so
  // the word and space classes are exercised outside ASCII.
  const std::vector<std::string> atoms = {" ", "  ", "\t", "INFO", "DEBUG", "WARN", "---", "[", "]", "[main]", ":",
                                          " : ", "a.b", "Log", ".", "x", "\xC2\xA0", "\xC3\xA9", "1", "-"};
  std::mt19937 rng(113);
  for (int n = 0; n < 60000; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 16);
    for (int k = 0; k < len; ++k) s += atoms[rng() % atoms.size()];
    const auto want = lifecycle.captures(s);
    const auto got = sb::match_lifecycle(s);
    ASSERT_EQ(want.has_value(), got.has_value()) << "[" << s << "]";
    if (want) {
      EXPECT_EQ(got->logger, want->str("logger")) << s;
      EXPECT_EQ(got->message, want->str("msg")) << s;
    }
  }
}

// The line search finds "---" sixteen bytes a step: a lifecycle line is found wherever its dashes fall, after
// lines of lone and paired dashes or a "---" rule, and a line split by a dash run's cut is none.
TEST(SpringBootPatterns, LifecycleLineFoundAtEveryOffset) {
  const std::string rule = "a-b--c ---\n-- x -\r\n";
  for (size_t pad = 0; pad < 40; ++pad) {
    const std::string line = std::string(pad, 'x') + " INFO 1 --- [main] a.B : up";
    // Three texts per padding: the line alone, the line after a rule of short dash runs with CRLF,
    // and the line after a line of pad dashes with a trailing lone dash.
    for (const std::string& text : {line, rule + line + "\r\n", std::string(pad, '-') + "\n" + line + "\n-"}) {
      EXPECT_TRUE(sb::holds_lifecycle_line(text)) << text;
      std::string cut = text;
      // A line feed after the first dash of "--- [" splits the run, so no line holds a whole
      // "---".
      cut.insert(cut.find("--- [") + 1, "\n");
      EXPECT_FALSE(sb::holds_lifecycle_line(cut)) << cut;
      EXPECT_EQ(sb::SpringBootPlugin().detect(slice_of(text)).confidence, 0.4f) << text;
    }
    // A rule followed by a dash run of any length below 40, with no lifecycle line, never matches.
    EXPECT_FALSE(sb::holds_lifecycle_line(rule + std::string(pad, '-')));
  }
}

TEST(SpringBootPatterns, LongAdversarialLines) {
  std::string s = "t";
  // 20000 repeats of level, dash and bracket pieces give a line with many ways to split it.
  for (int i = 0; i < 20000; ++i) s += " INFO  --- [x] ";
  EXPECT_FALSE(sb::match_lifecycle(s + "no colon"));
  // With a closing " a.B : m", the logger is taken from that final segment.
  EXPECT_EQ(sb::match_lifecycle(s + "a.B : m")->logger, "a.B");
  const std::string blanks(100000, ' ');
  // Gaps of 100000 blanks with no closing bracket must be rejected.
  EXPECT_FALSE(sb::match_lifecycle("t" + blanks + "INFO" + blanks + "---" + blanks + "[" + blanks));
}
