// Text that already holds a plugin's marker syntax or a pipeline form (a pasted result, notes about this system)
// must come back from decompress as it was written: compress carries each such line in a Marker token, whose value
// no restorer sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app/registry.h"
#include "core/compression/json.h"
#include "core/compression_pipeline/entry.h"
#include "core/compression_pipeline/types.h"
#include "core/rehydration_pipeline/shield.h"
#include "core/rehydration_pipeline/types.h"

namespace {

using namespace mossglint::core;
namespace cp = compression_pipeline;
using compression::Token;

struct Form {
  const char* name;
  const char* line;
};

// One or more forms for every plugin whose decompress rewrites lines, and the pipeline's own forms.
const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"java_stack frame", "$JST|com.acme|Service.run|(Service.java:42)"},
      {"java_stack exception", "$JEX|Exception in thread \"main\" |java.lang.IllegalStateException|: boom"},
      {"java_stack cause", "$JCB|java.io.IOException|: disk full"},
      {"node_error exception", "$ND|EX|TypeError|x is undefined"},
      {"node_error frame", "$ND|FL|4|handler|src/app.js|10|5"},
      {"python_traceback header", "$PY|TB"},
      {"python_traceback frame", "$PY|FL|12|main|app.py"},
      {"python_traceback exception", "$PY|EX|ValueError|bad input"},
      {"xcode_log directory", "$XC|CD|0|build/out"},
      {"xcode_log response file", "$XC|RF|1|build/args.resp"},
      {"xcode_log build step", "$XC|B|2|clang|-c main.c"},
      {"json document", "$JSON|{\"a\":1}"},
      {"yaml block", "$YAML|"},
      {"smart_code spaces", "$S|5"},
      {"smart_code spaces in a command", "echo $S|5 done"},
      {"syslog line", "$SYS|Dec 12 22:19:18|web01|sshd|4121|Accepted publickey for deploy"},
      {"web_log access line", "$W|A|10.0.0.1|12/Mar/2024:10:00:01 +0000|GET|/index.html|200|512|-|curl/8.0"},
      {"web_log error line", "$W|E|2023/10/10 13:55:36|error|open() failed"},
      {"pipeline tag", "$PL hello"},
      {"pipeline tag at the end", "step done $PL"},
      {"full expansion tag", "$FL $M1 x"},
      {"fuzzy duplicate", "x // [FUZZY_DUP] base=hello world, patch=0:hello->bye"},
  };
  return all;
}

std::string round_trip(std::string_view text, std::string* json = nullptr) {
  cp::CallResult c = cp::compress_entry(text, mossglint::cli::app::shared_plugins);
  EXPECT_EQ(c.failure, cp::CallFailure::None) << c.text;
  if (json) *json = c.text;
  cp::CallResult d = cp::decompress_entry(c.text, mossglint::cli::app::shared_plugins);
  EXPECT_EQ(d.failure, cp::CallFailure::None) << d.text;
  return d.text;
}

TEST(UserMarkerLines, EveryFormComesBackAsWritten) {
  for (const Form& f : forms()) {
    const std::string line = f.line;
    const std::string texts[] = {
        line,
        "notes:\n" + line + "\nend\n",
        "a\r\n" + line + "\r\nb",
        line + "\n" + line + "\n",
        "x = 1\n\n" + line,
    };
    for (const std::string& text : texts) {
      std::string json;
      EXPECT_EQ(round_trip(text, &json), text) << f.name;
      // Carried apart (a "$YAML|" line opens a block only with its line end).
      if (text.starts_with("notes:")) {
        EXPECT_NE(json.find("{\"Marker\":"), std::string::npos) << f.name << ": " << json;
      }
    }
  }
}

// The plugins' own markers next to the user's: the plugin's lines are restored, the user's stay.
TEST(UserMarkerLines, PluginMarkersBesideTheUsersAreRestored) {
  std::string log;
  for (int i = 10; i < 30; ++i)
    log += "Dec 12 22:19:" + std::to_string(i) + " build-server-eu-west-1 kernel-watchdog-daemon[" +
           std::to_string(4000 + i) + "]: heartbeat ok from worker " + std::to_string(i) + "\n";
  const std::string text = log + "$SYS|Dec 12 22:19:18|web01|sshd|4121|Accepted publickey for deploy\n" + log;
  std::string json;
  EXPECT_EQ(round_trip(text, &json), text);
  EXPECT_NE(json.find("$SYS|Dec 12 22:19:10|$M"), std::string::npos) << json;  // the plugin's own markers
}

// Lines that only look near a marker are no marker of any plugin: they take the usual road (no Marker token).
TEST(UserMarkerLines, LinesNoRestorerRewritesAreNotClaimed) {
  const plugin_dispatcher::PluginList plugins = mossglint::cli::app::get_plugins();
  rehydration_pipeline::LineShield shield(plugins);
  // A location whose file token resolves to nothing is rebuilt as it was; "$YAML|" opens a block only with its end.
  const char* kept[] = {
      "echo $HOME and $1\n", "cost: $5 or $\n", "$PLATFORM $PL_DIR \"$PL\"\n", "see $P1/main.rs\n",
      "$JSTx|a|b\n", "plain line\n", "$SYS|too|few\n", "   --> $SRC/main.rs:3:5\n", "$YAML|",
  };
  ASSERT_TRUE(shield.look_at("$ and // [FUZZY_DUP]"));
  for (const char* line : kept) EXPECT_FALSE(shield.claims(line)) << line;
  for (const Form& f : forms()) EXPECT_TRUE(shield.claims(std::string(f.line) + "\n")) << f.name;
  EXPECT_FALSE(shield.look_at("no dollar, no duplicate marker\n"));
  for (const char* line : kept) EXPECT_EQ(round_trip(line), line);
}

// A line of the text looked at is judged as it is alone: the plugins the whole text needs no decompress from are
// passed over for its lines, so every form is still claimed beside plain and token lines, each in a text of its own.
TEST(UserMarkerLines, LinesOfTheTextLookedAtAreJudgedAsAlone) {
  const plugin_dispatcher::PluginList plugins = mossglint::cli::app::get_plugins();
  for (const Form& f : forms()) {
    rehydration_pipeline::LineShield shield(plugins);
    const std::string text = std::string("see $P1/main.rs\nplain line\n") + f.line + "\necho $HOME\n";
    ASSERT_TRUE(shield.look_at(text)) << f.name;
    std::vector<bool> claimed;
    for (size_t at = 0; at < text.size();) {
      const size_t next = text.find('\n', at) + 1;
      claimed.push_back(shield.claims(std::string_view(text).substr(at, next - at)));
      at = next;
    }
    EXPECT_EQ(claimed, (std::vector<bool>{false, false, true, false})) << f.name;
  }
}

// Both roads: a log of several megabytes (split over workers, its repeated lines made references) with the forms
// among its lines, some of them repeated.
// The first line where `got` leaves `want`: gtest's own diff of megabytes would take gigabytes.
std::string first_difference(std::string_view got, std::string_view want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line == std::string_view::npos ? 0 : line + 1;
  return "at byte " + std::to_string(at) + ": got \"" + std::string(got.substr(from, 200)) + "\", want \"" +
         std::string(want.substr(from, 200)) + "\"";
}

// A large text with a form every 97 lines; `other(i)` gives the lines between.
template <typename Other>
std::string large_text(Other other) {
  std::string text;
  for (int i = 0; text.size() < (size_t{3} << 20); ++i) {
    text += i % 97 == 0 ? std::string(forms()[static_cast<size_t>(i / 97) % forms().size()].line) : other(i);
    text += '\n';
  }
  return text;
}

// Log lines that compact, and lines no plugin compacts (the result is then the input itself, its forms still
// carried out of the restorers' reach).
TEST(UserMarkerLines, LargeInputsOnEveryRoad) {
  const std::string texts[] = {
      large_text([](int i) {
        return i % 2 ? "Dec 12 22:19:" + std::to_string(10 + i % 50) + " web01 sshd[" + std::to_string(4000 + i % 9) +
                           "]: Accepted publickey for deploy from 10.0.0." + std::to_string(i % 200)
                     : "2024-05-01 10:00:00 INFO [worker-" + std::to_string(i % 8) + "] request took " +
                           std::to_string(i % 7) + " ms";
      }),
      large_text([](int i) {
        std::string line;
        for (uint64_t x = static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15ULL; line.size() < 48; x = x * 6364136223846793005ULL + 1)
          line += "0123456789abcdef"[x >> 60];
        return line;
      }),
  };
  for (const std::string& text : texts) {
    const std::string parallel = round_trip(text);
    EXPECT_TRUE(parallel == text) << first_difference(parallel, text);
    cp::PipelineConfig sequential;
    sequential.parallel_threshold = UINT64_MAX;
    cp::CompressionPipeline pipeline(sequential, mossglint::cli::app::get_plugins(), metrics::MetricsCollector({}));
    const auto out = std::get<compression::CompressionOutput>(pipeline.compress_str(text));
    rehydration_pipeline::RehydrationPipeline back(out.dictionary, mossglint::cli::app::get_plugins());
    const std::string rebuilt = std::get<std::string>(back.rehydrate(out));
    EXPECT_TRUE(rebuilt == text) << first_difference(rebuilt, text);
  }
}

}  // namespace
