/*
 * Tests the dotnet plugin end to end: how it scores text for detection, how it compacts stack
 * frames and compiler error lines, how its frame parser agrees with a reference regex, that long
 * hostile lines finish, and how it normalizes user folders. Most compaction cases go through a
 * helper with a default config. The plugin-level checks then load a config and confirm that later
 * compression follows it.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/utils/regex.h"
#include "plugins/dotnet_plugin/types.h"
#include "test_engines.h"

namespace dn = mossglint::plugins::dotnet_plugin;
using mossglint::core::plugin_dispatcher::ConfigRef;
using mossglint::core::utils::Regex;

namespace {

// Uses a fresh default DotNetConfig on every call, so these results ignore any config loaded into
// a plugin.
std::string compact(const std::string& text) { return dn::compact_dotnet(text, dn::DotNetConfig{}); }

}  // namespace

TEST(DotNetPlugin, Detection) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // The "using System.IO;" case is expected not to match, so its 0.3 is never compared.
  const Case cases[] = {
      {"using System.IO;\n", false, 0.3f},
      {"   at App.Main(String[] args) in C:\\src\\Program.cs:line 12\n", true, 0.4f},
      {"Program.cs(10,5): error CS1002: ; expected\n", true, 0.5f},
      {"Unhandled exception. System.Exception: boom\n   at App.Main()\n", true, 0.3f + 0.4f},
      {"System.Exception\n   at App.Main()\nProgram.cs(1,1): error CS0103: x\n", true, 1.0f},
      {"at the end of the day (really)\n", false, 0.0f},
      // The white space after "at" is the pattern's \s: a tab or a Unicode space as well as a blank.
      {"x\n\tat\tApp.Main()\n", true, 0.4f},
      {"x\r\n  at\u3000App.Main()\r\n", true, 0.4f},
      {"x\n  at\u00a0App.Main()\n", true, 0.4f},
      // Only white space, a Unicode space too, stands before the "at" on its line.
      {"x\n\u3000at App.Main()\n", true, 0.4f},
      {"look at App.Main()\n", false, 0.0f},
      {"", false, 0.0f},
  };
  dn::DotNetPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(test_engines::slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (c.matched) {
      // Floats are compared exactly, so expected sums are written as the same float additions,
      // like 0.3f + 0.4f, to round the same way.
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

TEST(DotNetPlugin, CompressRewritesFramesAndErrors) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A rewritten frame gets two leading spaces, "(...)" for its arguments and a closing "\n" even
  // where the input had "\r\n" or no newline. A rewritten error line only has its runs of blanks
  // collapsed.
  const Case cases[] = {
      {"   at App.Main(String[] args) in C:\\src\\Program.cs:line 12",
       "  at App.Main(...) in C:\\src\\Program.cs:line 12\n"},
      {"   at System.Threading.Tasks.Task.Wait()\r\n", "  at System.Threading.Tasks.Task.Wait(...)\n"},
      {"Unhandled exception. System.InvalidOperationException: bad state\r\n"
       "   at App.Worker.<Run>b__0_0(Object state) in /src/Worker.cs:line 7\r\n",
       "Unhandled exception. System.InvalidOperationException: bad state\n"
       "  at App.Worker.<Run>b__0_0(...) in /src/Worker.cs:line 7\n"},
      {"Program.cs(10,5):   error   CS1002:  ; expected", "Program.cs(10,5): error CS1002: ; expected"},
      // Both rewrites in one slice; the error line keeps its place.
      {"Build FAILED.\nA.cs(3,9): error  CS0103: The name 'x' does not exist\n   at B.C(int a)\n",
       "Build FAILED.\nA.cs(3,9): error CS0103: The name 'x' does not exist\n  at B.C(...)\n"},
      {"no frames here\r\nnor errors", "no frames here\r\nnor errors"},
      // The error's white space stays on its line: a message on the next line is not pulled up.
      {"A.cs(1,2): error CS1002:\n  next line\n", "A.cs(1,2): error CS1002:\n  next line\n"},
      {"A.cs(1,2): error CS1002: ; expected\r\nnext\r\n", "A.cs(1,2): error CS1002: ; expected\r\nnext\r\n"},
  };
  // Calls the free function directly, with no plugin or engine involved.
  for (const Case& c : cases) EXPECT_EQ(compact(c.in), c.out) << c.in;

  dn::DotNetPlugin plugin;
  test_engines::Engines e;
  const std::string frame = "   at App.Main()\n";
  // Goes through the engine, so the frame comes back as a text token under the plugin name
  // "dotnet".
  auto r = e.compress(plugin, frame);
  EXPECT_EQ(r.plugin_name, "dotnet");
  EXPECT_EQ(r.tokens.at(0).as_text()->str(), "  at App.Main(...)\n");
  // Decompression returns compacted text as it is, because the dropped arguments cannot be
  // rebuilt.
  EXPECT_EQ(plugin.decompress("  at App.Main(...)\n", {}), "  at App.Main(...)\n");

  // With this config the frame is left untouched, as the next check shows.
  dn::DotNetConfig off{false, false, true};
  ASSERT_EQ(plugin.load_config(ConfigRef(off)), std::nullopt);
  EXPECT_EQ(e.compress(plugin, frame).tokens.at(0).as_text()->str(), frame);
  // A config of the wrong type is rejected with a message, and the config loaded earlier stays in
  // place.
  EXPECT_EQ(plugin.load_config(ConfigRef(1)), "Invalid config type");
  EXPECT_FALSE(plugin.config().condense_stack_frames);
}

// The location survives a ")" inside the file path: the arguments end before " in ...:line N".
TEST(DotNetPlugin, LocationAfterParenthesisedPath) {
  // The ")" in "(x86)" must not end the arguments, because the location after the real ")" is kept
  // whole.
  const std::string line = R"(   at App.Main(String[] args) in C:\Program Files (x86)\App\Program.cs:line 12)";
  auto f = dn::parse_stack_frame(line);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->method, "App.Main");
  EXPECT_EQ(f->args, "String[] args");
  EXPECT_EQ(f->file, R"(C:\Program Files (x86)\App\Program.cs)");
  EXPECT_EQ(f->line, "12");
  EXPECT_EQ(compact(line), "  at App.Main(...) in C:\\Program Files (x86)\\App\\Program.cs:line 12\n");
}

// The frame scanner matches the frame pattern, with a location taken wherever one can follow a ")".
TEST(DotNetPlugin, FrameScannerAgreesWithPattern) {
  // Reference pattern with an optional location. When a path holds ")", it can bind a different
  // file than the scanner does, and the counter "moved" tallies those cases.
  static const Regex original(
      R"(^\s*at\s+(?P<method>[\w\.<>]+)\((?P<args>.*)\)(?:\s+in\s+(?P<file>.*?):line\s+(?P<line>\d+))?)");
  static const Regex with_location(
      R"(^\s*at\s+(?P<method>[\w\.<>]+)\((?P<args>.*)\)\s+in\s+(?P<file>.*?):line\s+(?P<line>\d+))");
  // Repeated entries make location fragments come up more often, so that located frames are
  // common.
  const std::string pieces[] = {"at", " ", "\t", "(", ")", " in ", "in", ":line ", ":line", "7", "x", "A.b", "<",
                                "\xC2\xA0", ":", "\\", "\r", ") in ", ") in ", ":line 7", ":line 7", ")"};
  // A fixed seed keeps the 20000 rounds the same on every run.
  std::mt19937 rng(9);
  int located = 0, moved = 0;  // frames with a location; of those, ones the original pattern loses
  for (int round = 0; round < 20000; ++round) {
    // Three rounds in four start as a frame. Every fourth starts empty, which tests text with no
    // frame prefix.
    std::string s = round % 4 ? "  at A.b<c>(" : "";
    size_t n = rng() % 16;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    auto got = dn::parse_stack_frame(s);
    // A match with a location is the expected answer. Only without one does the optional-location
    // pattern decide.
    auto want = with_location.captures(s);
    if (want) {
      ++located;
      if (original.captures(s)->str("file") != want->str("file")) ++moved;
    } else {
      want = original.captures(s);
    }
    // Stops at the first disagreement on whether there is a frame, since the checks below
    // dereference both results.
    ASSERT_EQ(got.has_value(), want.has_value()) << s;
    if (!got) continue;
    EXPECT_EQ(got->method, want->str("method")) << s;
    EXPECT_EQ(got->args, want->str("args")) << s;
    EXPECT_EQ(got->file, want->str("file")) << s;
    EXPECT_EQ(got->line, want->str("line")) << s;
  }
  // Makes sure the random inputs really produced located frames and disagreements with the
  // original pattern.
  EXPECT_GT(located, 200);
  EXPECT_GT(moved, 20);
}

TEST(DotNetPlugin, LongLinesStayLinear) {
  // Each input is hundreds of thousands of characters, for example 40000 copies of ") in x". The
  // test passes only by finishing in time.
  const std::string hostile[] = {
      "   at A(" + std::string(200000, ')'),
      "   at A(" + [] { std::string s; for (int i = 0; i < 40000; ++i) s += ") in x"; return s; }() + ":line",
      "   at A()" + [] { std::string s; for (int i = 0; i < 40000; ++i) s += ":line 1 "; return s; }(),
      [] { std::string s; for (int i = 0; i < 40000; ++i) s += "(1,2): error "; return s; }(),
      std::string(100000, '\n') + "   at A(",
  };
  for (const std::string& s : hostile) {
    // Results are discarded; only the running time is under test.
    dn::dotnet_score(s);
    compact(s);
  }
}

TEST(DotNetPlugin, NormalizeUserFolders) {
  dn::DotNetPlugin plugin;
  // A lower-case drive letter comes out as "C:", and each user folder name becomes [USER],
  // including a second one on the same line.
  EXPECT_EQ(plugin.normalize(R"(at X() in d:\Users\ann.lee\src\App.cs:line 3; C:\Users\bob\x)"),
            R"(at X() in C:\Users\[USER]\src\App.cs:line 3; C:\Users\[USER]\x)");
  // With no name after "Users\" the text is left as it is.
  EXPECT_EQ(plugin.normalize(R"(C:\Users\)"), R"(C:\Users\)");
}
