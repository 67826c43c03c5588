#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/observability/scope_probe.h"
#include "core/stream_reader/types.h"
#include "core/utils/regex.h"

namespace ob = mossglint::core::observability;
namespace sr = mossglint::core::stream_reader;
using mossglint::core::utils::Regex;

namespace {

using Env = std::vector<std::pair<const char*, const char*>>;  // value nullptr: unset

int LAST_CHILD_STATUS = 0;

// Runs `body` in a child process with the given environment and returns what it wrote to stderr.
std::string child_stderr(const Env& env, const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "<pipe failed>";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    unsetenv("MG_MON_VERBOSE");
    unsetenv("MG_MON_MIN_MS");
    for (const auto& [k, v] : env) v ? setenv(k, v, 1) : unsetenv(k);
    body();
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  LAST_CHILD_STATUS = status;
  return out;
}

void quick_probe() { ob::ScopeProbe probe("stream_reader", "from_str"); }

bool verbose_with(const char* value) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("MG_MON_VERBOSE", value, 1);
    _exit(ob::monitor_verbose() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

TEST(Probes, VerboseSwitchValues) {
  for (const char* on : {"1", "TRUE", "True", "true", "tRuE"}) EXPECT_TRUE(verbose_with(on)) << on;
  for (const char* off : {"yes", "on", " 1", "true ", "0", "", "truee"}) EXPECT_FALSE(verbose_with(off)) << off;
}

TEST(Probes, LineFormats) {
  static const Regex END_RE(
      R"(\A\[MG_MON\] event=end scope=stream_reader action=from_str elapsed_ms=\d+ mem_avail_delta_bytes=-?\d+ input_bytes=1234\n\z)");
  // Verbose: a start line, then the end line whatever the duration.
  std::string verbose = child_stderr({{"MG_MON_VERBOSE", "1"}}, [] {
    std::string text(1234, 'x');
    sr::StreamReader::from_str(text);
  });
  const std::string start = "[MG_MON] event=start scope=stream_reader action=from_str\n";
  ASSERT_TRUE(verbose.starts_with(start)) << verbose;
  EXPECT_TRUE(END_RE.is_match(verbose.substr(start.size()))) << verbose;

  // Threshold 0 outside verbose mode: end lines only; a probe without fields ends with a space.
  std::string zero = child_stderr({{"MG_MON_MIN_MS", "0"}}, [] {
    ob::ScopeProbe p("text_slicer", "with_dict_manager");
  });
  static const Regex BARE_RE(
      R"(\A\[MG_MON\] event=end scope=text_slicer action=with_dict_manager elapsed_ms=\d+ mem_avail_delta_bytes=-?\d+ \n\z)");
  EXPECT_TRUE(BARE_RE.is_match(zero)) << zero;

  std::string fields = child_stderr({{"MG_MON_MIN_MS", "0"}}, [] {
    ob::ScopeProbe p("content_analyzer", "new");
    p.add_field("lines", uint64_t{7}).add_field("cached", true).add_field("tagged", false);
    p.add_field("bytes", UINT64_MAX).add_field("kept", true);
  });
  EXPECT_TRUE(fields.ends_with(" lines=7 cached=true tagged=false bytes=18446744073709551615 kept=true\n")) << fields;
}

TEST(Probes, CallReadsTheSettingsOnce) {
  // A call's probes keep the settings read as it began; a nested call reads afresh and gives its caller's back.
  const std::string out = child_stderr({}, [] {
    {
      const ob::MonitorCall call;
      setenv("MG_MON_VERBOSE", "1", 1);
      quick_probe();  // quiet: the call began so
      {
        const ob::MonitorCall inner;
        ob::ScopeProbe probe("inner", "call");
      }
      quick_probe();  // quiet again
    }
    ob::ScopeProbe probe("after", "call");  // outside any call: the environment as it is now
  });
  size_t starts = 0;
  for (size_t at = out.find("event=start"); at != std::string::npos; at = out.find("event=start", at + 1)) ++starts;
  EXPECT_EQ(starts, 2u) << out;
  EXPECT_TRUE(out.starts_with("[MG_MON] event=start scope=inner action=call\n")) << out;
  EXPECT_NE(out.find("[MG_MON] event=start scope=after action=call\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("stream_reader"), std::string::npos) << out;
}

TEST(Probes, ThresholdParsing) {
  struct Case {
    Env env;
    bool slow;       // the probe sleeps 60 ms
    bool expect_end;
  };
  const Case cases[] = {
      {{}, false, false},                                 // default 200
      {{{"MG_MON_MIN_MS", "abc"}}, false, false},         // letters: 200
      {{{"MG_MON_MIN_MS", "-5"}}, false, false},          // negative: 200
      {{{"MG_MON_MIN_MS", ""}}, false, false},            // empty: 200
      {{{"MG_MON_MIN_MS", "+"}}, false, false},           // a sign alone: 200
      {{{"MG_MON_MIN_MS", "++0"}}, false, false},         // two signs: 200
      {{{"MG_MON_MIN_MS", "+50"}}, true, true},           // 50
      {{{"MG_MON_MIN_MS", "+50"}}, false, false},
      {{{"MG_MON_MIN_MS", "340282366920938463463374607431768211455"}}, true, false},  // 2^128-1
      {{{"MG_MON_MIN_MS", "340282366920938463463374607431768211456"}}, false, false}, // overflow: 200
      {{{"MG_MON_MIN_MS", "0"}}, false, true},
  };
  for (const Case& c : cases) {
    std::string out = child_stderr(c.env, [slow = c.slow] {
      ob::ScopeProbe p("stream_reader", "iter_lines");
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    });
    EXPECT_EQ(out.find("event=start"), std::string::npos);
    EXPECT_EQ(out.find("event=end") != std::string::npos, c.expect_end)
        << (c.env.empty() ? "unset" : c.env[0].second) << " slow=" << c.slow << ": " << out;
  }
}

TEST(Probes, ClosedStderrIsIgnored) {
  std::string out = child_stderr({{"MG_MON_VERBOSE", "1"}}, [] {
    close(STDERR_FILENO);
    quick_probe();
    quick_probe();
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(WIFEXITED(LAST_CHILD_STATUS) && WEXITSTATUS(LAST_CHILD_STATUS) == 0);
}

TEST(Probes, AvailableMemoryIsReported) { EXPECT_GT(ob::available_memory_bytes(), 0u); }
