/*
 * Checks the Android Gradle plugin: detection cues, the Gradle summary pass
 * optimize_generic_gradle, the folding of resource warnings and environment-variable blocks,
 * end-to-end compression of a failed-build fixture, and config loading. Three helpers build
 * inputs. fixture reads from the android_gradle fixture set, run returns only the output text of
 * compress_outcome, and tasks writes executed, UP-TO-DATE and FAILED task lines in that order.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/android_gradle_plugin/types.h"

#include "test_engines.h"

namespace ag = mossglint::plugins::android_gradle_plugin;
using test_engines::slice_of;

namespace {

std::string fixture(const std::string& name) { return test_engines::read_fixture("android_gradle", name); }

std::string run(std::string_view text) {
  return test_engines::compress_outcome(ag::AndroidGradlePlugin(), text, "android_gradle").out;
}

// Each executed line is "> Task :app:stepN" plus a line feed, which is 18 bytes for N below 10;
// the size check in EachLineOnce relies on that length.
std::string tasks(int executed, int up_to_date, int failed) {
  std::string s;
  for (int i = 0; i < executed; ++i) s += "> Task :app:step" + std::to_string(i) + "\n";
  for (int i = 0; i < up_to_date; ++i) s += "> Task :app:cached" + std::to_string(i) + " UP-TO-DATE\n";
  for (int i = 0; i < failed; ++i) s += "> Task :app:broken" + std::to_string(i) + " FAILED\n";
  return s;
}

}  // namespace

// Every case, matched or not, expects the same GRADLE_CONFIDENCE; a bare Gradle version line and
// empty text are not cues.
TEST(AndroidGradleDetect, Cues) {
  struct Case {
    const char* text;
    bool matched;
  };
  const Case cases[] = {{"> Task :app:build\n", true}, {"./gradlew build\n", true}, {"com.android.tools\n", true},
                        {"Gradle 8\n", false}, {"", false}};
  ag::AndroidGradlePlugin plugin;
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, ag::GRADLE_CONFIDENCE);
  }
}

TEST(AndroidGradleSummary, CountsContextAndKeptLines) {
  struct Case {
    std::string in, out;
  };
  const std::string noise = "Configuring project progress line that nobody reads\n";
  // The expected outputs keep the input's first line. Next comes a counts line whose tasks value
  // sums the three kinds (8+3+1=12), then the failed tasks, with repeated result lines appearing
  // once and noise lines dropped. A later "actionable tasks" line replaces the executed and
  // up-to-date counts (2 and 10), while failed stays at the number of FAILED lines.
  const Case cases[] = {
      // Four task lines: left alone.
      {tasks(4, 0, 0) + "BUILD SUCCESSFUL in 1s\n", tasks(4, 0, 0) + "BUILD SUCCESSFUL in 1s\n"},
      {"Welcome to Gradle 8.4!\n" + tasks(8, 3, 1) + noise + "BUILD FAILED in 2s\nBUILD FAILED in 2s\n",
       "Welcome to Gradle 8.4!\n[GRADLE] tasks=12 executed=8 up_to_date=3 failed=1\n"
       "> Task :app:broken0 FAILED\nBUILD FAILED in 2s"},
      {tasks(8, 3, 1) + noise + "12 actionable tasks: 2 executed, 10 up-to-date\n",
       "> Task :app:step0\n[GRADLE] tasks=12 executed=2 up_to_date=10 failed=1\n> Task :app:broken0 FAILED\n"
       "12 actionable tasks: 2 executed, 10 up-to-date"},
      // An unreadable count abandons its line; the next one counts.
      {tasks(6, 0, 0) + noise + "6 actionable tasks: 99999999999999999999 executed\n6 actionable tasks: 6 skipped\n",
       "> Task :app:step0\n[GRADLE] tasks=6 executed=0 skipped=6\n6 actionable tasks: 99999999999999999999 executed\n"
       "6 actionable tasks: 6 skipped"},
  };
  for (const Case& c : cases) EXPECT_EQ(ag::optimize_generic_gradle(c.in), c.out) << c.in;
  // A summary that would not be shorter is not used.
  // Five distinct failed tasks: the list repeats each of them after the counts line.
  std::string tight;
  for (char c : std::string("abcde")) tight += std::string("> Task ") + c + " FAILED\n";
  EXPECT_EQ(ag::optimize_generic_gradle(tight), tight);
}

// Compiler and native errors pass the keep tests even without a Gradle cue.
TEST(AndroidGradleSummary, KeepsCompilerErrors) {
  // The three progress lines are dropped, while both error lines, the javac-style one and the
  // native fatal one, survive.
  const std::string text = tasks(6, 0, 0) + "/src/A.java:10: error: cannot find symbol\n" +
                           "native/lib.c:3:1: fatal: missing header\nprogress\nprogress\nprogress\n";
  const std::string out = ag::optimize_generic_gradle(text);
  EXPECT_NE(out.find("/src/A.java:10: error: cannot find symbol"), std::string::npos) << out;
  EXPECT_NE(out.find("native/lib.c:3:1: fatal: missing header"), std::string::npos) << out;
  EXPECT_EQ(out.find("progress"), std::string::npos) << out;
}

// Repeated lines collapse against every earlier line, counts line included, keeping first-seen order.
TEST(AndroidGradleSummary, EachLineOnce) {
  // The 3000 warnings cycle through 7 texts. The input's own counts line equals the generated one,
  // so it disappears as a repeat.
  std::string text = tasks(6, 0, 0);
  for (int i = 0; i < 3000; ++i) text += "warning: deprecated call " + std::to_string(i % 7) + "\n";
  text += "[GRADLE] tasks=6 executed=6\n";
  const std::string out = ag::optimize_generic_gradle(text);
  std::string want = "> Task :app:step0\n[GRADLE] tasks=6 executed=6";
  for (int i = 0; i < 7; ++i) want += "\nwarning: deprecated call " + std::to_string(i);
  EXPECT_EQ(out, want);

  // Many distinct kept lines cost one set look-up each, not a walk over every earlier line.
  std::string many = tasks(6, 0, 0);
  for (int i = 0; i < 100000; ++i) many += "warning: call " + std::to_string(i) + "\n";
  // Expected size: all six 18-byte task lines go (108 bytes), and the first returns joined to the
  // counts line as 17+1+27=45 bytes. Each warning keeps its length because its line feed moves in
  // front of it.
  EXPECT_EQ(ag::optimize_generic_gradle(many).size(), many.size() - 6 * 18 + 45);
}

TEST(AndroidGradleFolding, ResourceWarnings) {
  auto warnings = [](const std::string& pkg, std::string names) {
    std::string s;
    for (char c : names) s += "warn: removing resource " + pkg + ":string/" + c + " without default value.\n";
    return s;
  };
  struct Case {
    std::string in, out;
  };
  // Seven warnings of one package fold to the first and last names with a total, while five stay
  // as they are. Runs broken up by alternating packages also stay, and a missing final line feed
  // is added.
  const Case cases[] = {
      {"x\n" + warnings("com.example.app", "abcdefg") + "y",
       "x\n[RES_WARN_AGG: warn removing resource without default value; com.example.app: [a, ..., g] (total 7)]\ny\n"},
      {warnings("com.example.app", "abcde"), warnings("com.example.app", "abcde")},
      {warnings("p.one", "a") + warnings("p.two", "b") + warnings("p.one", "c") + warnings("p.two", "d") +
           warnings("p.one", "e") + warnings("p.two", "f"),
       warnings("p.one", "a") + warnings("p.two", "b") + warnings("p.one", "c") + warnings("p.two", "d") +
           warnings("p.one", "e") + warnings("p.two", "f")},
      {"no final line feed", "no final line feed\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ag::optimize_resource_warnings(c.in), c.out) << c.in;
}

TEST(AndroidGradleFolding, EnvironmentBlocks) {
  std::string twelve;
  for (int i = 0; i < 12; ++i) {
    // JOB_NAME and GIT_BRANCH sit among generic names so the expected key_info shows which keys
    // are picked out.
    if (i == 3) twelve += "JOB_NAME=app\n";
    else if (i == 7) twelve += "GIT_BRANCH=main\n";
    else twelve += "VAR_" + std::to_string(i) + "=v\n";
  }
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "V" + std::to_string(i) + "=x\n";
  std::string all;
  for (int i = 0; i < 9; ++i) all += "A" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  struct Case {
    std::string in, out;
  };
  // Blocks of twelve and nine variables fold, while eight stay. After a leading line, key_info
  // names only JOB_NAME and GIT_BRANCH, or nothing for the A-variables, but a block that opens the
  // input lists all nine.
  const Case cases[] = {
      {"start\n" + twelve + "end", "start\n[ENV_BLOCK: 12 vars (key_info: JOB_NAME=app, GIT_BRANCH=main)]\nend\n"},
      {"start\n" + eight + "end", "start\n" + eight + "end\n"},
      {"s\n" + all + "e\n", "s\n[ENV_BLOCK: 9 vars (key_info: )]\ne\n"},
      {all, "[ENV_BLOCK: 9 vars (key_info: A0=0, A1=1, A2=2, A3=3, A4=4, A5=5, A6=6, A7=7, A8=8)]\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ag::optimize_jenkins_env(c.in), c.out) << c.in;
}

TEST(AndroidGradleCompress, FailedBuildFixture) {
  const std::string text = fixture("build_failure.txt");
  const std::string out = run(text);
  EXPECT_EQ(out,

            "[ENV_BLOCK: 11 vars (key_info: JOB_NAME=app-android, WORKSPACE=/var/lib/jenkins/workspace/app-android, "
            "GIT_BRANCH=origin/main, BUILD_NUMBER=42, ANDROID_HOME=/opt/android-sdk)]\n"
            "$ ./gradlew assembleDebug testDebugUnitTest\n"
            "Downloading https://services.gradle.org/distributions/gradle-8.4-bin.zip\n"
            "> Configure project :app\n"
            "[GRADLE] tasks=15 executed=14 up_to_date=2 failed=1\n"
            "[GRADLE] downloads=2\n"
            "> Task :app:compileDebugJavaWithJavac FAILED\n"
            "/home/dev/app/src/main/java/com/example/app/A.java:10: error: cannot find symbol\n"
            "1 error\n"
            "FAILURE: Build failed with an exception.\n"
            "* What went wrong:\n"
            "Execution failed for task ':app:compileDebugJavaWithJavac'.\n"
            "> Compilation failed; see the compiler error output for details.\n"
            "BUILD FAILED in 14s\n"
            "16 actionable tasks: 14 executed, 2 up-to-date\n"
            "ERROR: Job failed: exit code 1\n");
  ag::AndroidGradlePlugin plugin;
  // The compressed form is plain text, so decompress returns it unchanged and reports no need to
  // decompress.
  EXPECT_EQ(plugin.decompress(out, {}), out);
  EXPECT_FALSE(plugin.decompress_needed(out));
}

TEST(AndroidGradleConfig, LoadsOnlyItsOwnType) {
  ag::AndroidGradlePlugin plugin;
  // load_config reports success as an empty optional, hence EXPECT_FALSE, and the stored pair's
  // first member then reads false; a config of any other type gives "Invalid config".
  ag::AndroidGradleConfig config{false, true};
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(config)));
  EXPECT_FALSE(plugin.config().first);
  int other = 1;
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(other)),
            std::optional<std::string>("Invalid config"));
}
