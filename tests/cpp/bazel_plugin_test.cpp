/*
 * Tests the Bazel plugin's detection of command and summary lines, and its compression of build
 * and test logs, other command forms, blocks that are not Bazel's, and short inputs. Helpers read
 * files from the "bazel" fixture set and run the plugin through the shared test engines, comparing
 * only the output text. Detection cases check both the matched flag and, on a match, the plugin's
 * fixed confidence. Compression cases compare whole output strings, so any change to a summary
 * format must be mirrored here.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/bazel_plugin/types.h"

#include "test_engines.h"

namespace bz = mossglint::plugins::bazel_plugin;
using test_engines::slice_of;

namespace {

// An empty result means the fixture could not be read; the compression test asserts against that
// before comparing.
std::string fixture(const std::string& name) { return test_engines::read_fixture("bazel", name); }

// The plugin's output text for a slice.
std::string run(std::string_view text) { return test_engines::compress_outcome(bz::BazelPlugin(), text, "bazel").out; }

}  // namespace

// Command words match regardless of case ("Bazel Test"), and an INFO analysis line or a completion
// line matches with no command at all, while a "bazel query" line alone does not.
TEST(BazelDetect, Words) {
  bz::BazelPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"", false},
      {"$ bazel build //...\n", true},
      {"$ Bazel Test //x\n", true},
      {"INFO: Analyzed target //a:b\n", true},
      {"Build completed successfully, 3 total actions\n", true},
      {"$ bazel query //...\n", false},
      {"make: Nothing to be done\n", false},
  };
  // Streaming the case text makes a failing row name itself.
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    // Confidence is pinned only for matches; an unmatched result's confidence is left unchecked.
    if (d.matched) {
      EXPECT_EQ(d.confidence, bz::BAZEL_CONFIDENCE);
    }
  }
}

// The expected output keeps the command, the INFO summary lines, error lines and per-target
// results, and drops the trailing newline of the last line.
TEST(BazelCompress, BuildAndTestLogs) {
  struct Case {
    const char* file;
    const char* out;
  };
  const Case cases[] = {
      {"test_failing.txt",
       "$ bazel test //...\n"
       "INFO: Analyzed 12 targets (45 packages loaded, 812 targets configured).\n"
       "INFO: Found 9 targets and 3 test targets...\n"
       "INFO: Elapsed time: 4.512s, Critical Path: 2.10s\n"
       "INFO: 12 processes: 4 internal, 8 linux-sandbox.\n"
       "INFO: Build completed, 1 test FAILED, 5 total actions\n"
       "//src:parse_test PASSED in 0.3s\n"
       "//src:util_test FAILED in 1.2s"},
      {"build_error.txt",
       "$ bazel build //src:widget\n"
       "INFO: Analyzed target //src:widget (1 packages loaded, 6 targets configured).\n"
       "INFO: Found 1 target...\n"
       "ERROR: /home/dev/widget/src/BUILD:12:10: Compiling src/lexer.cc failed: (Exit 1): gcc failed: error executing "
       "command /usr/bin/gcc -c src/lexer.cc -o bazel-out/k8-fastbuild/bin/src/_objs/widget/lexer.o\n"
       "src/lexer.cc:17:5: error: 'tokn' was not declared in this scope\n"
       "Target //src:widget failed to build\n"
       "Use --verbose_failures to see the command lines of failed build steps.\n"
       "INFO: Elapsed time: 2.031s, Critical Path: 1.20s\n"
       "INFO: 3 processes: 2 internal, 1 linux-sandbox.\n"
       "FAILED: Build did NOT complete successfully"},
  };
  for (const Case& c : cases) {
    const std::string in = fixture(c.file);
    // Stopping here keeps a missing fixture from showing up as a long, misleading diff.
    ASSERT_FALSE(in.empty()) << c.file;
    EXPECT_EQ(run(in), c.out) << c.file;
  }
}

// Each case puts the server start-up line after the command; none of the expected outputs contain
// it.
TEST(BazelCompress, CommandForms) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string noise = "Starting local Bazel server and connecting to it... please wait a moment\n";
  // Worked forms: version lines fold into "VER <label> target=<target>", query targets are counted
  // and listed with leading blanks trimmed ("  //a:c" becomes "//a:c"), and "[1 / 5]" progress
  // lines vanish while runs of blanks in a result line shrink to one.
  const Case cases[] = {
      {"version", "$ bazel version\n" + noise + "Build label: 7.1.0\nBuild target: @@//src/main/java/com/google/"
       "devtools/build/lib/bazel:BazelServer\nBuild time: Mon Mar 11 17:55:51 2024 (1710179751)\n",
       "$ bazel version\nVER 7.1.0 target=@@//src/main/java/com/google/devtools/build/lib/bazel:BazelServer"},
      {"version without target", "$ bazel version\n" + noise + "Build label: 7.1.0\nBuild time: Mon Mar 11 2024\n",
       "$ bazel version\nVER 7.1.0"},
      {"query", "$ bazel query //...\n" + noise + "//a:b\n  //a:c\n//d:e\n",
       "$ bazel query //...\nTARGETS[3]: //a:b, //a:c, //d:e"},
      {"query with an error",
       "$ bazel query //...\n" + noise + "//a:b\n//a:c\nERROR: package contains errors: d\n//d:e\n",
       "$ bazel query //...\nTARGETS[3]: //a:b, //a:c, //d:e\nERROR: package contains errors: d"},
      {"clean", "$ bazel clean --expunge\n" + noise + "INFO: Starting clean.\n",
       "$ bazel clean --expunge\nCLEAN: output base removed"},
      {"sync", "$ bazel sync\n" + noise + "Loading: 0 packages loaded\n",
       "$ bazel sync\nSYNC: repositories up-to-date"},
      {"progress is dropped",
       "$ bazel build //...\n[1 / 5] Compiling a.cc; 0s linux-sandbox\n[2 / 5] Compiling b.cc; 0s linux-sandbox\n"
       "INFO: Build completed successfully, 5 total actions\n//pkg:test     PASSED in 0.3s\n",
       "$ bazel build //...\nINFO: Build completed successfully, 5 total actions\n//pkg:test PASSED in 0.3s"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.in), c.out) << c.name;
}

// A block with no Bazel command or summary line is expected back byte for byte, even when it holds
// error lines.
TEST(BazelCompress, BlocksThatNeverNameBazelComeBackWhole) {
  // The shell-session chain hands over every command block; error lines alone do not make a block Bazel's.
  const char* cases[] = {
      "$ make\ncc -c foo.c\nfoo.c:3:1: error: expected ';' before '}'\n   int x\n        ^\nmake: *** [foo.o] Error 1\n",
      "        # find group indices\n        for group in groups:\n            raise ValueError(f'empty {group}')\n",
      "# ./deploy.sh\nuploading 3 files\nupload failed: timeout\nretrying\n",
  };
  for (const char* in : cases) EXPECT_EQ(run(in), in);
}

TEST(BazelCompress, Fallbacks) {
  // Only the anchor survives: the text comes back (without its escape sequences when that is shorter).
  EXPECT_EQ(run("$ bazel build //x\nLoading: 0 packages loaded\n"), "$ bazel build //x\nLoading: 0 packages loaded\n");
  // The escape-free text is 4 bytes shorter than the input here, so that form is expected.
  EXPECT_EQ(run("\x1b[32m$ bazel build //x\x1b[0m\nLoading: 0 packages\n"), "$ bazel build //x\nLoading: 0 packages\n");
  // A summary never longer than the slice.
  const std::string short_log = "bazel query\n//a\n//b\n";
  // Here the input is 20 bytes, while a query-style summary ("bazel query\nTARGETS[2]: //a, //b")
  // would be 32, so the input is expected back unchanged.
  EXPECT_EQ(run(short_log), short_log);
  bz::BazelPlugin plugin;
  // The summary text is reported as needing no decompression step.
  EXPECT_FALSE(plugin.decompress_needed("VER 7.1.0"));
}
