/*
 * Checks the noise filter. noise_confidence and looks_binary judge whether text holds binary
 * bytes, terminal redraws, runs of progress words or long hex runs. filter_noise rewrites such
 * text: it summarises binary paragraphs while keeping their error lines, keeps each redrawn line's
 * last frame, folds runs of six or more progress lines, and replaces hex runs with path tokens or
 * notes. Tokens come from a callable, here FakeTokens, so expected outputs can name $P1 directly.
 * The plugin tests then repeat these steps through NoiseFilterPlugin, its rule for printed text
 * and its config switches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "plugins/noise_filter_plugin/types.h"

namespace nf = mossglint::plugins::noise_filter_plugin;

namespace {

// Stands in for the dictionary: numbers each distinct run as a path token.
struct FakeTokens {
  // Holds distinct runs in the order first seen. A run's token number is its index plus one, so
  // the first run is $P1 and a repeat reuses its number.
  std::vector<std::string> seen;
  std::string operator()(std::string_view run) {
    const auto at = static_cast<size_t>(std::find(seen.begin(), seen.end(), run) - seen.begin());
    if (at == seen.size()) seen.emplace_back(run);
    return "$P" + std::to_string(at + 1);
  }
};

// A fresh FakeTokens per call, so numbering restarts at $P1 for every expected output.
std::string filter(std::string_view text, nf::NoiseFilterConfig config = {}) {
  FakeTokens tokens;
  return nf::filter_noise(text, config, tokens);
}

// Appends the index to each copy, giving distinct lines such as "Copying f0" to "Copying f5"; a
// fold note names the first of them.
std::string repeat_lines(std::string_view line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(line) + std::to_string(i) + "\n";
  return s;
}

}  // namespace

// A control byte scores 1.0, as does text made only of noise lines, carriage returns score 0.95,
// and a long hex run scores 0.6. One noise line in ten scores 0.4 and four in five score 0.8. Text
// with none of these gets no score at all.
TEST(NoiseFilterText, Detection) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<float> conf;
  };
  // 2000 bytes and then a NUL; the probe reads only the first 1024 bytes, so the NUL is never
  // seen.
  std::string nul_late(2000, 'x');
  nul_late += '\0';
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"control byte", std::string("ab\x01", 3), 1.0f},
      {"NUL beyond the first KiB is not seen", nul_late, std::nullopt},
      {"colour is not binary", "\x1B[31merror:\x1B[0m x\n", std::nullopt},
      {"bell and backspace are not binary", "title\x07 a\bb\n", std::nullopt},
      {"carriage return", "a\r\nb\r\n", 0.95f},
      {"coloured progress", "\x1B[32m10%\r\x1B[32m100%\n", 0.95f},
      // Mend: a lone "\r" ending the lines of a stack trace read as a redraw, so the filter took the slice and
      // kept the last frame of each line only. The trace plugins keep every frame and every "\r".
      {"JVM trace with lone CRs", "Exception in thread \"main\" java.lang.Error: x\r\tat a.B.c(B.java:1)\r\tat a.B.d(B.java:2)\n",
       std::nullopt},
      {"Python traceback with lone CRs",
       "Traceback (most recent call last):\r  File \"/srv/a.py\", line 1, in <module>\r    main()\nKeyError: 'x'\n",
       std::nullopt},
      {"trace with noise lines", "Copying a\rCaused by: java.io.IOException: x\n", 1.0f},
      {"one noise line in ten", "Copying a\n" + repeat_lines("x", 9), 0.4f},
      {"four in five", "Copying a\nInstalling b\nSkiped c\nskipping d\nother\n", 0.8f},
      {"noise only", "Generating x\nChecking y", 1.0f},
      {"hex run", "id " + std::string(32, 'a') + "\n", 0.6f},
      {"plain", "hello world\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nf::noise_confidence(c.in), c.conf) << c.name;
}

TEST(NoiseFilterText, BinaryLine) {
  // The note gives the input's byte count, 3 and 5 here, followed by a digest; both inputs are one
  // line with no line feed.
  EXPECT_EQ(filter(std::string("\x01\x02\x03", 3)), "[BINARY_DATA: Size=3B, MD5=5289df73]");
  EXPECT_EQ(filter(std::string("ab\0cd", 5)), "[BINARY_DATA: Size=5B, MD5=5d622b3d]");
}

// Text with a few control bytes is text: an SCCS keyword (^A) in a script, a form feed between sections.
TEST(NoiseFilterText, FewControlBytesInTextAreText) {
  // Two ^A bytes and one form feed in a few hundred bytes stay well under a tenth of control
  // bytes, so the script passes through as written.
  const std::string script =
      "#!/bin/sh\n# \x01" "Id: rcs2log,v 1.2 \x01\n# Convert RCS logs to ChangeLog format.\n\n"
      "Copyright='Copyright 1992-1998 Free Software Foundation, Inc.'\n\x0c\nexit 0\n";
  EXPECT_FALSE(nf::looks_binary(script));
  EXPECT_EQ(nf::noise_confidence(script), std::nullopt);
  EXPECT_EQ(filter(script), script);
  struct Case {
    const char* name;
    std::string in;
    bool binary;
  } cases[] = {
      {"NUL anywhere in the probe", std::string("#!/bin/sh\n\0\n", 13), true},
      {"a tenth control bytes", std::string("\x01\x02") + std::string(18, 'x'), true},
      {"under a tenth", std::string("\x01\x02") + std::string(19, 'x'), false},
      // The probe is read sixteen, then eight bytes a step: control bytes past the last whole step count as well.
      {"controls at the end", std::string(18, 'x') + "\x01\x02", true},
      {"NUL in the eight-byte step after the sixteen-byte ones", std::string(20, 'x') + '\0' + "xxx", true},
      {"controls ending a sixteen-byte step", std::string(14, 'x') + "\x01\x02", true},
      {"bytes above 0x7F are no control bytes", std::string(40, '\xC3') + std::string(1, '\x01'), false},
      {"terminal bytes are text", std::string("\x07\x08\t\n\x0B\x0C\r\x0E\x0F\x1B") + std::string(6, 'x'), false},
      {"the bytes around them are control bytes", std::string("\x06\x10\x1A\x1C") + std::string(12, 'x'), true},
      {"NUL in the last byte of the probe", std::string(1023, 'x') + '\0', true},
      {"NUL past the probe", std::string(1024, 'x') + '\0', false},
      {"ELF header", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), true},
  };
  // The rows fix the rule: a NUL inside the 1024-byte probe makes text binary, and otherwise
  // control bytes must reach a tenth, so 2 of 20 is binary and 2 of 21 is not. Bell, backspace,
  // tab, line feed, vertical tab, form feed, carriage return, SO, SI and ESC are text. 0x06, 0x10,
  // 0x1A and 0x1C count, and bytes above 0x7F do not.
  for (const Case& c : cases) EXPECT_EQ(nf::looks_binary(c.in), c.binary) << c.name;
}

TEST(NoiseFilterText, StrayControlByteDeepInLogKeepsTheLog) {
  std::string log = repeat_lines("build step ", 5000);  // about 70 KB
  // One ^A inserted 100 bytes before the end lies far past the probe, so the log must come back
  // unchanged.
  log.insert(log.size() - 100, 1, '\x01');
  const std::string out = filter(log);
  EXPECT_EQ(out.find("[BINARY_DATA"), std::string::npos);
  EXPECT_EQ(out, log);
}

TEST(NoiseFilterText, ColouredOutputIsNeverBinary) {
  // Colour sequences begin with ESC, which counts as text, so these lines pass through unchanged.
  const std::string in = "\x1B[1m\x1B[31merror:\x1B[0m bad thing\n\x1B[33mwarning:\x1B[0m other\n";
  EXPECT_EQ(filter(in), in);
}

// "tput sgr0" under screen or tmux ends every coloured span with ESC ( B and SI: such output is text.
TEST(NoiseFilterText, ShiftBytesAreTerminalOutput) {
  const std::string lines[] = {
      "\x1B[1m\x1B[31merror:\x1B(B\x0F\x1B[m undefined reference to `main'\n",
      "\x0E" "build\x0F ok\nsecond line\n",
      "plain\x0F\n",
  };
  for (const std::string& in : lines) {
    // 1.0 is the score given to binary input; SO and SI must not earn it, and each line passes
    // through unchanged.
    EXPECT_NE(nf::noise_confidence(in), std::optional<float>(1.0f)) << in;
    EXPECT_EQ(filter(in), in);
  }
}

TEST(NoiseFilterText, BinarySlicesKeepTheirErrorLines) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> kept;
  } cases[] = {
      {"nul amid a build log", std::string("cc -c a.c\nobj\0data\na.c:3: error: expected ';'\nmake: *** Error 1\n", 64),
       {"a.c:3: error: expected ';'", "make: *** Error 1"}},
      {"control bytes then a fatal line", std::string("\x01\x02\x03\nFATAL: core dumped\r\n"), {"FATAL: core dumped"}},
      {"panic on the binary line itself", std::string("\x01\x02\x03 panic: boom"), {"\x01\x02\x03 panic: boom"}},
  };
  // Each output must open with the binary note and carry every error, fatal or panic line on its
  // own line after it, including the binary line itself when it holds the panic.
  for (const Case& c : cases) {
    const std::string out = filter(c.in);
    EXPECT_EQ(out.rfind("[BINARY_DATA: Size=", 0), 0u) << c.name;
    for (const std::string& line : c.kept) EXPECT_NE(out.find("\n" + line), std::string::npos) << c.name << ": " << out;
  }
  // With no error signal in the binary paragraph, the note is the whole output, with no line feed
  // at all.
  EXPECT_EQ(filter(std::string("\x01\x02\x03\nno signal\x04 here\n")).find('\n'), std::string::npos);
  // Text lines after the line of the last binary byte are no part of it ("git status -z; hg log"): as written.
  const std::string after = filter(std::string(" M f.txt\0?? new.txt\0\nchangeset:   1:9ea12cf83557\nuser:        Bob\n", 66));
  // The binary paragraph is the 20 bytes before the first line feed after the last NUL: eight, a
  // NUL, ten, a NUL. The note counts those 20, and the two text lines follow it as written.
  EXPECT_EQ(after.rfind("[BINARY_DATA: Size=20B, ", 0), 0u) << after;
  EXPECT_TRUE(after.ends_with("]\nchangeset:   1:9ea12cf83557\nuser:        Bob\n")) << after;
}

// Folding and redraw collapsing drop progress, never a line that reports a failure.
TEST(NoiseFilterText, ErrorSignalsSurviveFoldingAndRedraws) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> kept;
  } cases[] = {
      {"error inside a copy run",
       repeat_lines("Copying a", 3) + "Copying c: error: No space left on device\n" + repeat_lines("Copying b", 4),
       {"Copying c: error: No space left on device\n"}},
      {"fatal line opening a run", "Installing x: fatal: bad archive\n" + repeat_lines("Installing y", 6),
       {"Installing x: fatal: bad archive\n"}},
      {"failed line closing a run", repeat_lines("Generating z", 6) + "Generating q failed\n",
       {"Generating q failed\n"}},
      {"error before a redraw", "downloading 10%\rerror: connection reset\rdownloading 100%\n",
       {"error: connection reset\n", "downloading 100%\n"}},
      {"error redrawn away to nothing", "step 1\rpanic: worker died\r   \nnext\n", {"panic: worker died\n", "next\n"}},
      // A trace whose lines end in lone carriage returns reads as one redrawn line.
      {"exception lines of a trace", "Exception in thread \"main\" java.lang.IllegalStateException: boom\r\tat A.b(A.java:1)"
       "\rCaused by: java.io.IOException: disk full\r\tat C.d(C.java:2)\nnext\n",
       {"Exception in thread \"main\" java.lang.IllegalStateException: boom\n", "Caused by: java.io.IOException: disk full\n"}},
      {"traceback in a binary paragraph", std::string("obj\0data\nTraceback (most recent call last):\n", 44),
       {"Traceback (most recent call last):"}},
  };
  // Each listed line must appear somewhere in the output, whether a run folded or a redraw
  // collapsed around it.
  for (const Case& c : cases) {
    const std::string out = filter(c.in);
    for (const std::string& line : c.kept) EXPECT_NE(out.find(line), std::string::npos) << c.name << ": " << out;
  }
  // Runs around the error line still fold; plain redraws still collapse.
  EXPECT_EQ(filter(repeat_lines("Copying a", 6) + "Copying c: error: disk\n" + repeat_lines("Copying b", 6)),
            "Copying a0 (and 5 similar lines suppressed)\nCopying c: error: disk\nCopying b0 (and 5 similar lines suppressed)\n");
  // The error line splits the copies into two runs of six, each folding to its first line with a
  // count of 5; a redraw with no error keeps only its last frame.
  EXPECT_EQ(filter("10%\r50%\r100% done\n"), "100% done\n");
}

TEST(NoiseFilterText, Compaction) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The lengths sit on the thresholds: 31 stays as is, 32 can become a token, 128 is still
  // tokenised and 129 becomes a note; 40 lies between them.
  const std::string h31(31, 'a'), h32(32, 'b'), h128(128, 'c'), h129(129, 'd'), h40(40, 'e');
  // Six noise lines fold to the first with a count of five, while five stay. Noise words are
  // case-sensitive: Checking, Copying, Installing, Generating, skipping and Skiped mix in one run,
  // but lower-case copying, Skipping and Skipped start none. A hex run becomes a token only if the
  // output holds it twice, while 129 or more characters become a note even once. A run quoted on
  // both sides, after 0x or followed by a letter stays as written.
  const Case cases[] = {
      {"empty", "", ""},
      {"line feed added", "abc", "abc\n"},
      {"crlf to lf", "a\r\nb\r\n", "a\nb\n"},
      // The last frame as written; carriage returns at a line's end are its end, not a frame (a pty writes a CRLF
      // file's lines with "\r\r\n").
      {"last progress state", "10%\r50%\r 100% done \n", " 100% done \n"},
      {"a line opening with a carriage return keeps its indentation", "\r        double sum = 0.0;\r\n",
       "        double sum = 0.0;\n"},
      {"a trailing lone carriage return ends the line", "x\nabc\r", "x\nabc\n"},
      {"carriage returns before the line feed", "echo one\r\r\necho two\r\r\n", "echo one\necho two\n"},
      {"six noise lines fold", repeat_lines("Copying f", 6) + "done\n",
       "Copying f0 (and 5 similar lines suppressed)\ndone\n"},
      {"five noise lines stay", repeat_lines("Copying f", 5), repeat_lines("Copying f", 5)},
      {"mixed noise words are one run",
       "Checking a\nCopying b\nInstalling c\nGenerating d\nskipping e\nSkiped f\n",
       "Checking a (and 5 similar lines suppressed)\n"},
      {"wrong case is no noise", repeat_lines("copying ", 6) , repeat_lines("copying ", 6)},
      {"Skipping is no noise word", repeat_lines("Skipping ", 6), repeat_lines("Skipping ", 6)},
      {"Skipped is no noise word", repeat_lines("Skipped ", 6), repeat_lines("Skipped ", 6)},
      {"last line starts no run", "x\nCopying a", "x\nCopying a\n"},
      {"hex 31 stays", h31 + "\n", h31 + "\n"},
      // Only a run the output holds twice becomes a token: one seen once would only lengthen the text.
      {"hex 32 twice becomes a token", "id " + h32 + " ok " + h32 + "\n", "id $P1 ok $P1\n"},
      {"hex 32 once stays", "id " + h32 + " ok\n", "id " + h32 + " ok\n"},
      {"hex 128 twice becomes a token", h128 + "\n" + h31 + " " + h128 + "\n", "$P1\n" + h31 + " $P1\n"},
      {"only the repeated run", h40 + " " + h32 + "\n" + h40 + "\n", "$P1 " + h32 + "\n$P1\n"},
      {"a run in folded lines is not counted", repeat_lines("Copying " + h32 + " ", 6),
       "Copying " + h32 + " 0 (and 5 similar lines suppressed)\n"},
      {"hex 129 becomes a note", "x " + h129 + "\n", "x [HEX_DUMP: 129 chars]\n"},
      {"notes and tokens on one line", h32 + " " + h129 + " " + h32 + "|" + h129 + "\n",
       "$P1 [HEX_DUMP: 129 chars] $P1|[HEX_DUMP: 129 chars]\n"},
      {"decimal digits past 128 are a number", "x " + std::string(200, '7') + "\n", "x " + std::string(200, '7') + "\n"},
      {"a quoted run is a literal", "k = fromHex(\"" + h129 + "\")\n", "k = fromHex(\"" + h129 + "\")\n"},
      {"quotes on one side only", "k = '" + h129 + "\n", "k = '[HEX_DUMP: 129 chars]\n"},
      {"0x prefix is no boundary", "0x" + h40 + "\n", "0x" + h40 + "\n"},
      {"glued to a letter", h40 + "g\n", h40 + "g\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter(c.in), c.out) << c.name;
}

TEST(NoiseFilterText, RunsUseFollowingLinesAsTheyCame) {
  // A redrawn line first in a run starts it; later redrawn lines are judged by their input form.
  const std::string first = "10%\rCopying a\n" + repeat_lines("Copying b", 5);
  // The redrawn line's last frame, Copying a, opens the run, so it and the five Copying b lines
  // fold into one note.
  EXPECT_EQ(filter(first), "Copying a (and 5 similar lines suppressed)\n");
  const std::string later = repeat_lines("Copying b", 3) + "10%\rCopying a\n" + repeat_lines("Copying c", 3);
  // In mid-run the raw form 10%\rCopying a is no noise line, so it splits the run into three and
  // three, and neither reaches six.
  EXPECT_EQ(filter(later), repeat_lines("Copying b", 3) + "Copying a\n" + repeat_lines("Copying c", 3));
}

TEST(NoiseFilterText, SwitchesTurnStepsOff) {
  nf::NoiseFilterConfig off{false, false, false};
  const std::string in = "1\r2\n" + std::string(40, 'a') + "\n" + repeat_lines("Copying ", 6);
  // With all three switches off, neither the carriage return, the 40-character hex run nor the six
  // Copying lines change.
  EXPECT_EQ(filter(in, off), in);
}

TEST(NoiseFilterText, NormalizeBracketedPercentages) {
  // Digits inside brackets, with or without spaces around them, become ...%; a non-digit such as x
  // stays.
  EXPECT_EQ(nf::normalize_progress("a [ 42% ] b [100%] c [x%]"), "a [...%] b [...%] c [x%]");
}


#include "test_engines.h"

namespace {

using test_engines::slice_of;

}  // namespace

TEST(NoiseFilterPlugin, ContractValues) {
  nf::NoiseFilterPlugin plugin;
  // Empty text is not claimed, and CRLF text is claimed at 0.95. normalize applies the
  // bracketed-percentage rewrite, and decompress returns even a fold note and its CRLF as given.
  EXPECT_FALSE(plugin.detect(slice_of("")).matched);
  auto d = plugin.detect(slice_of("a\r\nb"));
  EXPECT_TRUE(d.matched);
  EXPECT_EQ(d.confidence, 0.95f);
  EXPECT_EQ(plugin.normalize("[ 42% ]"), "[...%]");
  mossglint::core::dictionary_engine::Dictionary dict;
  EXPECT_EQ(plugin.decompress("Copying a (and 5 similar lines suppressed)\r\nx", dict),
            "Copying a (and 5 similar lines suppressed)\r\nx");
}

// What a user printed is the file's text, not a build's output: its long runs, "Copying" lines and carriage
// returns stay. Only binary bytes are summarised there (no file of text holds a NUL).
TEST(NoiseFilterPlugin, PrintedTextIsNotClaimed) {
  nf::NoiseFilterPlugin plugin;
  const std::string hex(160, 'e'), installs = repeat_lines("Installing demo script to bin ", 8);
  struct Case {
    const char* name;
    std::string text;
    bool printed;  // as the slicer marks output of a print command
    bool matched;
  } cases[] = {
      {"a hex literal behind sed -n", "$ sed -n 90,96p hash_test.go\n\tfromHex(\"" + hex + "\"),\n", false, false},
      {"a later paragraph of a printed log", installs, true, false},
      {"redraws in a printed file", "a\rb\r\nc\r\n", true, false},
      {"binary bytes behind cat", "$ cat a.out\n" + std::string("\x7f" "ELF\x02\x01\x01\0\0", 9), false, true},
      {"an install's own output", installs, false, true},
      {"a terminal's redraws in bare text that reads as code", "a = 1\nb = 2\nc = 3\n10%\r100%\n", false, true},
      {"a progress run in bare text that reads as code", repeat_lines("x = ", 10) + repeat_lines("Installing ", 6),
       false, false},
      {"a dump's data", "payload " + hex + "\n", false, true},
  };
  // Unprinted rows still differ: a redraw in code-like text is claimed but a progress run there is
  // not, and a hex literal shown by sed is not claimed, while a bare dump's hex is.
  for (const Case& c : cases) {
    auto slice = slice_of(c.text);
    slice.printed = c.printed;
    EXPECT_EQ(plugin.detect(slice).matched, c.matched) << c.name;
  }
}

TEST(NoiseFilterPlugin, HexRunsBecomePathTokensOfTheCall) {
  nf::NoiseFilterPlugin plugin;
  test_engines::Engines e;
  const std::string line = "commit " + std::string(40, 'f') + "\nmerge " + std::string(40, 'f') + "\n";
  // The two equal 40-character runs share one token in a single text token, and the dictionary
  // snapshot resolves that text back to the input.
  auto r = e.compress(plugin, line);
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].as_text()->str(), "commit $P1\nmerge $P1\n");
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("noise_filter"));
  EXPECT_EQ(e.dictionary.manager->snapshot().resolve_or_self("commit $P1\nmerge $P1\n"), line);

  // Empty input still yields exactly one token, an empty text.
  r = e.compress(plugin, "");
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].as_text()->str(), "");
}

TEST(NoiseFilterPlugin, LoadConfigReplacesTheSwitches) {
  using mossglint::core::plugin_dispatcher::ConfigRef;
  nf::NoiseFilterPlugin plugin;
  const int wrong = 3;
  // A config of the wrong type is refused with a message and leaves fold_noise_runs at its
  // default, true.
  EXPECT_EQ(plugin.load_config(ConfigRef(wrong)), std::optional<std::string>("Invalid config type"));
  EXPECT_TRUE(plugin.config().fold_noise_runs);
  const nf::NoiseFilterConfig off{true, false, true};
  // The loaded switches replace the old ones: fold_noise_runs is now false, and replace_hex_runs
  // stays true.
  EXPECT_EQ(plugin.load_config(ConfigRef(off)), std::nullopt);
  EXPECT_FALSE(plugin.config().fold_noise_runs);
  EXPECT_TRUE(plugin.config().replace_hex_runs);
}
