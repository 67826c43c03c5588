#include <gtest/gtest.h>

#include <string>

#include "core/utils/text.h"
#include "plugins/ci_log_plugin/types.h"

#include "test_engines.h"

namespace ci = mossglint::plugins::ci_log_plugin;
using test_engines::slice_of;

namespace {

std::string fixture(const std::string& name) { return test_engines::read_fixture("ci_log", name); }

bool detects(std::string_view text) {
  ci::CiLogPlugin plugin;
  const auto d = plugin.detect(slice_of(text));
  EXPECT_EQ(d.confidence, ci::CI_CONFIDENCE);
  return d.matched;
}

// The text as the pipeline hands it to compress: unwrapped first when the plugin unwraps it.
std::string compact(const std::string& text) {
  const auto inner = ci::unwrap_ci_log(text);
  return ci::compact_ci_log(inner ? *inner : text);
}

// A long neutral line, so that the summary of a short log is shorter than the log: its last, or the one before the
// runner's closing line (a line after that would be another command's output).
std::string padded(std::string_view body) {
  const std::string dots = std::string(300, '.') + "\n";
  std::string_view rest = body;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  const size_t last = rest.rfind('\n') + 1;  // 0 when one line
  const std::string_view line = rest.substr(last);
  for (std::string_view closing : {"Finished: ", "Job succeeded", "ERROR: Job failed", "##[section]Finishing: "})
    if (line.starts_with(closing)) return std::string(body.substr(0, last)) + dots + std::string(body.substr(last));
  return std::string(body) + dots;
}

// The summary line of a compacted (padded) log.
std::string summary(const std::string& text) {
  const std::string out = ci::compact_ci_log(padded(text));
  const size_t at = out.find("CI|SUMMARY|");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

std::string status(const std::string& text) {
  const std::string s = summary(text);
  const size_t at = s.find(" status=");
  if (at == std::string::npos) return "";
  return s.substr(at + 8, s.find(' ', at + 8) - at - 8);
}

}  // namespace

TEST(CiLogDetect, MarkersAndExitCodes) {
  struct Case {
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"", false},
      {"plain text\nnothing to see\n", false},
      {"::group::Build\n", true},
      {"Running with gitlab-runner 16.6.0\n", true},
      {"[Pipeline] { (Build)\n", true},
      {"##[section]Starting: Build\n", true},
      {"##teamcity[blockOpened name='x']\n", true},
      {"travis_fold:start:install\n", true},
      {"### Step: lint\n", true},
      {"Error: Process completed with exit code 2.\n", true},
      {"Finished: UNSTABLE\n", true},
      // A container that stops cleanly is no CI failure; one that does not is.
      {"web-1 exited with code 0\ndb-1 exited with code 0\n", false},
      {"web-1 exited with code 137\n", true},
      {"worker exited with code 10\n", true},
      {"process exited with code\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(detects(c.text), c.matched) << c.text;
}

// A runner's own tags at a line's start make its log even where its lines read as code: the end of a Jenkins log
// after unwrapping is mostly block lines. A hit quoting the tag after a path is no log.
TEST(CiLogDetect, RunnerTagsDecideWhereLinesReadAsCode) {
  EXPECT_TRUE(detects("[Pipeline] }\n// stage\n[Pipeline] }\n// timeout\n[Pipeline] }\n// withEnv\n[Pipeline] }\n"
                      "// node\nEnd of Pipeline\nERROR: script returned exit code 1\nFinished: FAILURE\n"));
  EXPECT_FALSE(detects("ci/Jenkinsfile:12:    // [Pipeline] stage\nsrc/a.c:3:  x = 1;\nsrc/b.c:4: }\n"));
}

TEST(CiLogCompress, ProviderLogs) {
  struct Case {
    const char* file;
    const char* out;
  };
  // Every line with an error signal follows the summary as written; a raw Actions log keeps its stamp there.
  const Case cases[] = {
      {"github_actions_raw.txt",
       "##[group]Run actions/checkout@v4\n"
       "CI|SUMMARY|provider=github_actions status=failed steps=5 errors=3 warn=0 art=1 cache=1 retry=0\n"
       "CI|STEP|n=Run npm test st=failed l=8 e=3 w=0\n"
       "!CI|ERROR|s=Run npm test msg=expected parse(\"\") to throw\n"
       "2024-01-15T10:30:46.3234567Z ##[error]Error: expected parse(\"\") to throw\n"
       "2024-01-15T10:30:46.4234567Z Tests: 1 failed, 41 passed, 42 total\n"
       "2024-01-15T10:30:46.5234567Z ##[error]Process completed with exit code 1."},
      {"gitlab.txt",
       "Running with gitlab-runner 16.6.0 (3046fee8)\n"
       "CI|SUMMARY|provider=gitlab_ci status=failed steps=4 errors=2 warn=1 art=0 cache=1 retry=0\n"
       "CI|STEP|n=job st=failed l=3 e=1 w=0\n"
       "CI|STEP|n=step_script st=failed l=4 e=1 w=1\n"
       "!CI|ERROR|s=step_script msg=test_login - ConnectionRefusedError\n"
       "ERROR: tests/test_api.py::test_login - ConnectionRefusedError\n"
       "1 error in 0.41s\n"
       "ERROR: Job failed: exit code 1"},
      {"azure.txt",
       "##[section]Starting: Build\n"
       "CI|SUMMARY|provider=azure_pipelines status=failed steps=2 errors=2 warn=1 art=0 cache=0 retry=0\n"
       "CI|STEP|n=Build st=ok l=4 e=0 w=1\n"
       "CI|STEP|n=Test st=failed l=3 e=2 w=0\n"
       "!CI|ERROR|s=Test msg=Widget.Tests.ParserTests.RejectsEmpty failed: expected exception\n"
       "##[error]Widget.Tests.ParserTests.RejectsEmpty failed: expected exception\n"
       "Total tests: 42. Passed: 41. Failed: 1."},
      {"teamcity.txt",
       "##teamcity[buildStatisticValue key='buildStageDuration:firstStepPreparation' value='12.0']\n"
       "CI|SUMMARY|provider=teamcity status=failed steps=3 errors=3 warn=0 art=0 cache=0 retry=0\n"
       "CI|STEP|n=job st=failed l=3 e=2 w=0\n"
       "CI|STEP|n=compile javac st=failed l=2 e=1 w=0\n"
       "!CI|ERROR|s=compile javac msg=Parser.java:17: cannot find symbol\n"
       "##teamcity[message text='Parser.java:17: cannot find symbol' status='ERROR']\n"
       "##teamcity[buildProblem description='Compilation failed']\n"
       "##teamcity[buildStatus status='FAILURE' text='Compilation error']"},
      {"jenkins.txt",
       "Started by user admin\n"
       "CI|SUMMARY|provider=jenkins status=failed steps=3 errors=3 warn=0 art=0 cache=0 retry=0\n"
       "CI|STEP|n=job st=failed l=14 e=2 w=0\n"
       "CI|STEP|n=Build st=failed l=5 e=1 w=0\n"
       "!CI|ERROR|s=Build msg=src/parse.c:17:5: error: 'tokn' undeclared (first use in this...\n"
       "src/parse.c:17:5: error: 'tokn' undeclared (first use in this function)\n"
       "make: *** [Makefile:12: build/parse.o] Error 1\n"
       "ERROR: script returned exit code 2\n"
       "Finished: FAILURE"},
  };
  for (const Case& c : cases) {
    const std::string in = fixture(c.file);
    ASSERT_FALSE(in.empty()) << c.file;
    const auto inner = ci::unwrap_ci_log(in);
    EXPECT_TRUE(detects(inner ? *inner : in)) << c.file;
    EXPECT_EQ(compact(in), c.out) << c.file;
  }
}

TEST(CiLogSteps, StepLineForms) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  };
  const std::string seventy(70, 'x');
  const Case cases[] = {
      {"::group::Install deps", "Install deps"},
      {"##[group]Run npm ci", "Run npm ci"},
      {"##[section]Starting: Build", "Build"},
      {"##[section]Finishing: Build", std::nullopt},
      {"##[section]Publish", "Publish"},
      {"--- lint", "lint"},
      {"+++ :docker: Build image", "docker: Build image"},
      {"[Pipeline] { (Unit tests))", "Unit tests"},
      {"section_start:1700000009:step_script[collapsed=true]", "step_script"},
      {"section_start:1700000009:step_script[collapsed=true] Running script", "Running script"},
      {"##teamcity[blockOpened name='Compile sources']", "Compile sources"},
      {"##teamcity[blockOpened description='no name']", std::nullopt},
      {"##teamcity[compilationStarted compiler='kotlinc']", "compile kotlinc"},
      {"##teamcity[compilationStarted]", "compile"},
      {"travis_fold:start:install", "install"},
      {"12:00 ### Step: [lint]", "lint"},
      {"[ci] step:  unit   tests ", "unit tests"},
      {"[ACME-CI] STEP deploy", "deploy"},
      {">>> [package] building", "package"},
      {">>> no bracket", std::nullopt},
      {"Run Run actions/setup-node@v4", "actions/setup-node@v4"},
      {"Run ", "step"},
      {"::group::\"()\"", "step"},
      {"Running tests", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ci::parse_step_name(c.line), c.name) << c.line;

  // Names are cut at 64 characters, counted as characters, not bytes.
  EXPECT_EQ(ci::parse_step_name("::group::" + seventy), seventy.substr(0, 61) + "...");
  EXPECT_EQ(ci::parse_step_name("::group::" + std::string(64, 'y')), std::string(64, 'y'));
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\xc3\xa9";
  std::string cut;
  for (int i = 0; i < 61; ++i) cut += "\xc3\xa9";
  EXPECT_EQ(ci::truncate(accents), cut + "...");
  // A long "Run " line is ordinary output.
  EXPECT_EQ(ci::parse_step_name("Run " + std::string(116, 'z')), std::nullopt);
}

// Two commands of one command line print one after the other: a runner's log runs from its first line to its last
// (a verdict, a task's end, the last stamped line), and the other command's lines come back as written beside the
// summary, before it or after it.
TEST(CiLogCompress, AnotherCommandsLinesStayAsWritten) {
  const std::string dots = std::string(300, '.') + "\n";
  const std::string status = "On branch main\nChanges not staged for commit:\n\tmodified:   app.conf\n";
  struct Case {
    const char* name;
    std::string log;
  };
  const Case cases[] = {
      {"GitLab", "Running with gitlab-runner 16.6.0\n" + dots + "ERROR: Job failed: exit code 1\n"},
      {"Jenkins", "Started by user admin\n" + dots + "ERROR: script returned exit code 2\nFinished: FAILURE\n"},
      {"Azure", "##[section]Starting: Test\n" + dots + "##[error]Tests failed\n##[section]Finishing: Test\n"},
      {"raw Actions", "2024-03-06T09:14:05.1234567Z ##[group]Run make\n2024-03-06T09:14:06.1234567Z " + dots +
                          "2024-03-06T09:14:07.1234567Z ##[error]Process completed with exit code 2.\n"},
      {"tox", "py311 run-test: commands[0] | pytest -q\n" + dots + "3 passed in 0.1s\n" +
                  "lint run-test: commands[0] | flake8\nERROR: InvocationError for command flake8\n" +
                  "___________ summary ___________\n  py311: commands succeeded\nERROR:   lint: commands failed\n"},
  };
  for (const Case& c : cases) {
    if (std::string_view(c.name) == "tox") {  // tox writes no first line of its own: only its summary ends it
      const std::string after = ci::compact_ci_log("$ tox; git status\n" + c.log + status);
      EXPECT_NE(after.find("CI|SUMMARY|"), std::string::npos) << after;
      EXPECT_TRUE(after.ends_with("\n" + status)) << after;
      continue;
    }
    const std::string after = ci::compact_ci_log("$ ./ci.sh; git status\n" + c.log + status);
    EXPECT_NE(after.find("CI|SUMMARY|"), std::string::npos) << c.name << ": " << after;
    EXPECT_TRUE(after.ends_with("\n" + status)) << c.name << ": " << after;
    const std::string before = ci::compact_ci_log("$ git status; ./ci.sh\n" + status + c.log);
    EXPECT_TRUE(before.starts_with("$ git status; ./ci.sh\n" + status)) << c.name << ": " << before;
    EXPECT_NE(before.find("CI|SUMMARY|"), std::string::npos) << c.name << ": " << before;
  }
  // A task that opens after a task's end is the log's still: no line after the first task is another command's.
  const std::string tasks = "##[section]Starting: Build\n" + dots + "##[section]Finishing: Build\n" +
                            "##[section]Starting: Test\n##[error]Tests failed\n";
  EXPECT_TRUE(ci::compact_ci_log(tasks).ends_with("##[error]Tests failed")) << ci::compact_ci_log(tasks);
}

TEST(CiLogCompress, StepsAndErrors) {
  // Without a step header every line belongs to one "job" step; after a closing line "job" is the same step.
  const std::string dots(100, '.');
  EXPECT_EQ(ci::compact_ci_log("[ci] starting\ncompiling a" + dots + "\ncompiling b" + dots + "\n"),
            "[ci] starting\nCI|SUMMARY|provider=custom_ci status=unknown steps=1 errors=0 warn=0 art=0 cache=0 "
            "retry=0\nCI|STEP|n=job st=ok l=3 e=0 w=0");
  EXPECT_EQ(ci::compact_ci_log("::group::A\na" + dots + "\n::endgroup::\nx" + dots + "\n::group::A\nb" + dots +
                               "\n::endgroup::\ny" + dots + "\n"),
            "::group::A\nCI|SUMMARY|provider=github_actions status=unknown steps=2 errors=0 warn=0 art=0 cache=0 "
            "retry=0\nCI|STEP|n=A st=ok l=2 e=0 w=0\nCI|STEP|n=job st=ok l=2 e=0 w=0");

  // The first error line is detailed; every distinct error line follows as written, repeats counted.
  const std::string two_errors =
      "::group::Build\n::error::first problem here\n::error file=a.c,line=3::second problem\n"
      "::error::first problem here\n::endgroup::\n";
  const std::string out = ci::compact_ci_log(padded(two_errors));
  EXPECT_NE(out.find("errors=3"), std::string::npos) << out;
  EXPECT_NE(out.find("CI|STEP|n=Build st=failed l=3 e=3 w=0\n!CI|ERROR|s=Build msg=first problem here\n"
                     "::error::first problem here [x2]\n::error file=a.c,line=3::second problem"),
            std::string::npos)
      << out;

  // Seven notable steps: six are listed, all seven counted.
  std::string many;
  for (int i = 1; i <= 7; ++i) many += "### Step: s" + std::to_string(i) + "\nwarning: w" + std::to_string(i) + "\n";
  const std::string listed = ci::compact_ci_log(padded(many));
  EXPECT_NE(listed.find("steps=7 errors=0 warn=7"), std::string::npos) << listed;
  EXPECT_NE(listed.find("CI|STEP|n=s6 "), std::string::npos) << listed;
  EXPECT_EQ(listed.find("CI|STEP|n=s7 "), std::string::npos) << listed;

  // Blank lines only: no anchor, the text comes back.
  EXPECT_EQ(ci::compact_ci_log("\n  \n\t\n"), "\n  \n\t\n");
}

TEST(CiLogCompress, StatusOverrides) {
  struct Case {
    const char* text;
    const char* status;
  };
  const Case cases[] = {
      {"[ci] start\nsuccess but tests failed\n", "failed"},
      {"[ci] start\ntests failed\nFinished: SUCCESS\n", "success"},
      {"[ci] start\nFinished: UNSTABLE\n", "unstable"},
      {"[ci] start\nbuild cancelled by user\n", "canceled"},
      {"[ci] start\nsomething happened\n", "unknown"},  // no result stated: none reported
      {"[ci] start\nerror: disk full\n", "failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(status(c.text), c.status) << c.text;
}

// Where the log writes the job's verdict, the status follows it, whatever other lines say; error lines are still
// counted. A build tool's verdict (Maven's) stands where it is written, as result words do. Mend: the status came
// from the last line with a result word ("successfully finalized" after a failed step, a TeamCity launch line
// naming "recentlyFailedTests"), and Maven's "BUILD FAILURE" set none.
TEST(CiLogCompress, JobVerdictDecidesStatus) {
  static constexpr const char* TEAMCITY_BODY =
      "[10:11:04]i:\t [Step 1/1] ##teamcity[importData type='junit' path='out/TEST-*.xml']\n"
      "[10:11:04] :\t [Step 1/1] Starting: /usr/bin/java -Dteamcity.tests.recentlyFailedTests.file=/tmp/t.txt -jar "
      "it.jar\n[10:12:37] :\t [Step 1/1] Total tests run: 5, Passes: 5, Failures: 0, Skips: 0\n";
  struct Case {
    const char* name;
    const char* text;
    const char* status;
  };
  const Case cases[] = {
      {"GitHub: a step failed, a later step succeeded",
       "##[group]Run make lint\n##[error]Process completed with exit code 1.\n##[group]Run actions/upload-artifact@v4\n"
       "Artifact logs.zip successfully finalized. Artifact ID 12\n",
       "failed"},
      {"GitLab: an error line, the job succeeded",
       "Running with gitlab-runner 16.6.0\nHealth check error:\nservice \"db-wait-for-service\" timeout\n"
       "Job succeeded\n",
       "success"},
      {"GitLab: a system failure", "Running with gitlab-runner 16.6.0\n$ make\nbuild succeeded\n"
       "ERROR: Job failed (system failure): prepare environment: exit code 1\n", "failed"},
      {"Jenkins: aborted", "[Pipeline] { (Test)\ntests failed\nFinished: ABORTED\n", "canceled"},
      {"Jenkins: unstable after a successful build", "[Pipeline] { (Test)\n[INFO] BUILD SUCCESS\nFinished: UNSTABLE\n",
       "unstable"},
      {"TeamCity header: the build passed", "Build 'W :: IT' #2\nFinished 2024-03-05 10:12:40 with status NORMAL "
       "'Tests passed: 5'\n[10:11:04] :\t [Step 1/1] Starting: java -Dteamcity.tests.recentlyFailedTests.file=x\n",
       "success"},
      {"TeamCity header over the build's own service message and Maven's verdict",
       "Build 'W :: Maven' #3\nFinished 2024-03-06 14:03:05 with status FAILURE 'Tests failed: 1, passed: 41'\n"
       "##teamcity[buildStatus status='SUCCESS' text='all good']\n[INFO] BUILD SUCCESS\n",
       "failed"},
      // A build log's header stands apart (a blank line follows it): the step's launch line is no result.
      {"TeamCity: the part after a build log's header", TEAMCITY_BODY, "unknown"},
      {"TeamCity service message", "##teamcity[blockOpened name='Test']\nrun 1 failed, retrying\n"
       "##teamcity[buildStatus status='SUCCESS' text='passed on retry']\n##teamcity[blockClosed name='Test']\n",
       "success"},
      // Maven's reactor summary names each module's result: its last line is the build's verdict.
      {"Maven: a module failed", "[ci] run\n[INFO] core ................... SUCCESS [  2.1 s]\n"
       "[INFO] api .................... FAILURE [  0.4 s]\n[INFO] BUILD FAILURE\n", "failed"},
      {"Maven: a later command failed", "[ci] run\n[INFO] BUILD SUCCESS\nnpm ERR! Test failed.\n", "failed"},
      {"Maven: the build passed after a failed attempt", "[ci] run\n[ERROR] Failed to download x, retrying\n"
       "[INFO] BUILD SUCCESS\n", "success"},
      // Lines that only look like a verdict.
      {"no verdict words", "[ci] run\nFinished: 3 jobs\nFinished 3 builds with status OK\n",
       "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(status(c.text), c.status) << c.name;
  // Error lines are still counted; the launch line's words are no error.
  EXPECT_NE(summary("Running with gitlab-runner 16.6.0\nHealth check error:\nJob succeeded\n").find("errors=1 "),
            std::string::npos);
  EXPECT_NE(summary(TEAMCITY_BODY).find("errors=0 "), std::string::npos) << summary(TEAMCITY_BODY);
}

// Logs modelled on each provider's own line forms that state the verdict: the status follows it, and each error
// line still stands beside the summary as written.
TEST(CiLogCompress, ProviderVerdictLogs) {
  struct Case {
    const char* file;
    const char* status;
    const char* kept;  // an error line that stays
  };
  const Case cases[] = {
      {"github_actions_lint_failed.txt", "failed",
       "2024-03-06T09:14:42.5109540Z ##[error]Process completed with exit code 1."},
      {"teamcity_build_log_normal.txt", "success", ""},
      {"teamcity_build_log_tests_failed.txt", "failed", "[ERROR]   PriceTest.roundsHalfUp:31 expected: <10.05>"},
      {"jenkins_maven_unstable.txt", "unstable", "[ERROR] There are test failures."},
      {"gitlab_exception.txt", "success", "Unhandled exception in worker: could not connect to server"},
      {"gitlab.txt", "failed", "ERROR: Job failed: exit code 1"},
      {"jenkins.txt", "failed", "Finished: FAILURE"},
      {"teamcity.txt", "failed", "##teamcity[buildStatus status='FAILURE' text='Compilation error']"},
  };
  for (const Case& c : cases) {
    const std::string out = compact(fixture(c.file));
    EXPECT_NE(out.find(std::string(" status=") + c.status + " "), std::string::npos) << c.file << "\n" << out;
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.file << "\n" << out;
  }
}

// A passing test summary names its zero failures; only a standalone zero counts as one.
TEST(CiLogMends, ZeroCountsAreNoFailure) {
  struct Case {
    const char* line;
    const char* status;
    bool error;
  };
  const Case cases[] = {
      {"Tests: 10 passed, 0 failed", "unknown", false},
      {"failures: 0, errors: 0", "unknown", false},
      {"Ran 12 tests, 0 failures", "unknown", false},
      {"Tests: 10 failed, 2 passed", "failed", true},
      {"Tests: 3 failed, 0 errors", "failed", true},
      {"tests failed: 01", "failed", true},
      {"100 failures", "failed", true},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("[ci] run\n") + c.line + "\n";
    EXPECT_EQ(status(text), c.status) << c.line;
    EXPECT_EQ(summary(text).find("errors=0") == std::string::npos, c.error) << c.line;
    EXPECT_EQ(ci::compact_ci_log(padded(text)).find("st=failed") != std::string::npos, c.error) << c.line;
  }
}

TEST(CiLogMends, CleanExitAndCommandTextAreNoError) {
  struct Case {
    const char* line;
    const char* status;
  };
  const Case cases[] = {
      {"web-1 exited with code 0", "unknown"},
      {"web-1 exited with code 1", "failed"},
      {"db-1 exited with code 137", "failed"},
      {"Run the command below to reproduce", "unknown"},
      {"The command '/bin/sh -c make' returned a non-zero code: 2", "failed"},
      {"The command completed", "unknown"},
      {"Process completed with exit code 0.", "success"},
      {"Process completed with exit code 2.", "failed"},
      {"subprocess returned exit status: 3", "failed"},
      {"check the exit code below", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(status(std::string("[ci] run\n") + c.line + "\n"), c.status) << c.line;
}

TEST(CiLogMends, UnsuccessfulIsNoSuccess) {
  EXPECT_EQ(status("[ci] run\n> Task :app:test FAILED\nBUILD UNSUCCESSFUL in 3s\n"), "failed");
  EXPECT_EQ(status("[ci] run\ncompiled 3 files\nBUILD UNSUCCESSFUL in 3s\n"), "failed");
  EXPECT_EQ(status("[ci] run\nBUILD SUCCESSFUL in 3s\n"), "success");
}

// Failure words of runtimes and git count as errors, and every line with an error signal stays as written, also
// when the job itself ends well and the summary already names its error count.
TEST(CiLogMends, ErrorLinesStayBesideTheSummary) {
  struct Case {
    const char* line;
    const char* status;
    bool error;
    bool kept;
  };
  const Case cases[] = {
      {"Unhandled exception in worker: could not connect to server", "success", true, true},
      {"fatal: repository 'https://example.com/acme/widget.git/' not found", "success", true, true},
      {"panic: runtime error: index out of range [3] with length 3", "success", true, true},
      {"Traceback (most recent call last):", "success", false, true},
      // Read as failures without an error word: exit codes, a TeamCity build problem, a failed build.
      {"web-1 exited with code 137", "success", true, true},
      {"Process completed with exit code 2.", "success", true, true},
      {"##teamcity[buildProblem description='Tests crashed']", "success", true, true},
      {"BUILD UNSUCCESSFUL in 3s", "failed", false, true},
      {"all checks passed", "success", false, false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("[ci] run\nstarting\n") + c.line +
                             (std::string_view(c.status) == "success" ? "\nJob succeeded\n" : "\n");
    const std::string out = ci::compact_ci_log(padded(text));
    EXPECT_EQ(status(text), c.status) << c.line;
    EXPECT_EQ(summary(text).find("errors=0") == std::string::npos, c.error) << c.line;
    EXPECT_EQ(out.find(std::string("\n") + c.line + "\n") != std::string::npos || out.ends_with("\n" + std::string(c.line)),
              c.kept)
        << out;
  }

  // Zero counts are no error, yet the line names failures and stays; the anchor is not written twice.
  const std::string zero = ci::compact_ci_log(padded("Tests: 0 failed, 12 passed\n[ci] done\nTests: 0 failed, 12 passed\n"));
  EXPECT_NE(zero.find("errors=0"), std::string::npos) << zero;
  EXPECT_NE(zero.find("\nTests: 0 failed, 12 passed"), std::string::npos) << zero;
  EXPECT_EQ(zero.find("12 passed [x"), std::string::npos) << zero;
}

TEST(CiLogDetect, ProviderOfRawActionsAndAzureLogs) {
  struct Case {
    const char* text;
    const char* provider;
  };
  const Case cases[] = {
      {"##[group]Run actions/checkout@v4\n##[endgroup]\n##[error]Process completed with exit code 1.\n",
       "github_actions"},
      {"Current runner version: '2.311.0'\n##[group]Operating System\nUbuntu\n##[endgroup]\n", "github_actions"},
      // Azure tasks open with "##[section]", even when a script inside writes its own groups.
      {"##[section]Starting: Test\n##[group]Run tests\n##[endgroup]\n##[section]Finishing: Test\n",
       "azure_pipelines"},
      {"##[section]Starting: Build\n##[error]Build failed\n", "azure_pipelines"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ci::detect_provider(mossglint::core::utils::to_ascii_lower(c.text)), c.provider) << c.text;
    EXPECT_NE(summary(c.text).find(std::string("provider=") + c.provider + " "), std::string::npos) << c.text;
  }
}

TEST(CiLogUnwrap, ActionsTimestamps) {
  // Timestamps go, line count and carriage returns stay.
  EXPECT_EQ(ci::unwrap_ci_log("2024-01-15T10:30:45.1234567Z Run actions/checkout@v4"),
            std::optional<std::string>("Run actions/checkout@v4"));
  EXPECT_EQ(ci::unwrap_ci_log("2024-01-15T10:30:45.1234567Z ##[group]Run make\r\n"
                              "2024-01-15T10:30:45.2234567Z make: ok\r\n\n2024-01-15T10:30:45.3234567Z\n"),
            std::optional<std::string>("##[group]Run make\r\nmake: ok\r\n\n2024-01-15T10:30:45.3234567Z\n"));
  EXPECT_EQ(ci::unwrap_ci_log("\xEF\xBB\xBF" "2024-01-15T10:30:45.1234567Z ##[group]Run make\n"
                              "2024-01-15T10:30:45.2234567Z make: ok"),
            std::optional<std::string>("\xEF\xBB\xBF##[group]Run make\nmake: ok"));
  EXPECT_EQ(ci::unwrap_ci_log("\xEF\xBB\xBFplain"), std::nullopt);
  // Lines with an error signal keep their stamp (and a Jenkins tag), so their time survives.
  EXPECT_EQ(ci::unwrap_ci_log("2024-01-15T10:30:45.1234567Z ##[group]Run make\n"
                              "2024-01-15T10:30:46.1234567Z make: *** [all] Error 2\n"
                              "2024-01-15T10:30:46.2234567Z ##[error]Process completed with exit code 2.\n"),
            std::optional<std::string>("##[group]Run make\n2024-01-15T10:30:46.1234567Z make: *** [all] Error 2\n"
                                       "2024-01-15T10:30:46.2234567Z ##[error]Process completed with exit code 2.\n"));
  EXPECT_EQ(ci::unwrap_ci_log("[Pipeline] sh\n[Pipeline] error\n"), std::optional<std::string>("sh\n[Pipeline] error\n"));
  EXPECT_EQ(ci::parse_step_name(*ci::unwrap_ci_log("2024-01-15T10:30:45.1234567Z Run actions/checkout@v4")),
            "actions/checkout@v4");

  // Lines that are not runner output stay as they are.
  const char* unchanged[] = {
      "",
      "plain text\n",
      // Same stamp on every line, but an application log, not a runner's.
      "2024-01-15T10:30:45.1234567Z service started\n2024-01-15T10:30:46.1234567Z listening on :80\n",
      // A runner line among lines without a stamp.
      "2024-01-15T10:30:45.1234567Z ##[group]Run make\nnot stamped\n",
      // Byte 27 is "Z" and byte 28 a blank, but this is no timestamp.
      "2024 rows copied to tables Z ::group::x\n",
  };
  for (const char* text : unchanged) EXPECT_EQ(ci::unwrap_ci_log(text), std::nullopt) << text;
}

// Jenkins tags go, except on block lines, which detection and step names read after unwrapping.
TEST(CiLogMends, JenkinsLogRecognisedAfterUnwrap) {
  const std::string log = fixture("jenkins.txt");
  const auto inner = ci::unwrap_ci_log(log);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->find("[Pipeline] sh"), std::string::npos);
  EXPECT_NE(inner->find("\nsh\n+ make all\n"), std::string::npos);
  EXPECT_NE(inner->find("[Pipeline] { (Build)\n"), std::string::npos);
  EXPECT_NE(inner->find("[Pipeline] }\n"), std::string::npos);
  EXPECT_TRUE(detects(*inner));
  const std::string out = ci::compact_ci_log(*inner);
  EXPECT_NE(out.find("provider=jenkins"), std::string::npos) << out;
  EXPECT_NE(out.find("CI|STEP|n=Build st=failed"), std::string::npos) << out;

  // The same count of lines, other lines byte for byte.
  EXPECT_EQ(ci::unwrap_ci_log("[Pipeline] echo\r\nhello [Pipeline] x\n[Pipeline] }\n[Pipeline]\n"),
            std::optional<std::string>("echo\r\nhello [Pipeline] x\n[Pipeline] }\n[Pipeline]\n"));
  // Only block lines: nothing to unwrap.
  EXPECT_EQ(ci::unwrap_ci_log("[Pipeline] { (Build)\nmake\n[Pipeline] }\n"), std::nullopt);
}

TEST(CiLogPlugin, ResultAndSizeRule) {
  ci::CiLogPlugin plugin;
  test_engines::Engines e;
  const std::string log = fixture("azure.txt");
  auto r = e.compress(plugin, log);
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("ci_log"));
  EXPECT_EQ(test_engines::only_text(r), ci::compact_ci_log(log));
  // A short log whose summary would be longer comes back unchanged.
  EXPECT_EQ(ci::compact_ci_log("[ci] ok\n"), "[ci] ok\n");
  EXPECT_EQ(ci::compact_ci_log("\x1b[31m::error::boom\x1b[0m\n"), "\x1b[31m::error::boom\x1b[0m\n");
  EXPECT_FALSE(plugin.decompress_needed("CI|SUMMARY|provider=ci"));
}

TEST(CiLogUnwrap, LargeTextsStayCheap) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "2024-01-15 10:30:45 INFO request served in 3 ms\n";
  EXPECT_EQ(ci::unwrap_ci_log(text), std::nullopt);
  // Many steps with lines between their closing and the next header stay linear.
  std::string steps;
  for (int i = 0; i < 20000; ++i) steps += "::group::s" + std::to_string(i) + "\nx\n::endgroup::\ny\n";
  EXPECT_NE(ci::compact_ci_log(steps).find("steps=20001"), std::string::npos);
}
