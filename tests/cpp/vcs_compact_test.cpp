#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>

#include "core/compression_pipeline/types.h"
#include "plugins/vcs_plugin/compact_conventions.h"
#include "plugins/vcs_plugin/compact_lines.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/compact_text.h"
#include "plugins/vcs_plugin/size_mentions.h"
#include "plugins/vcs_plugin/types.h"
#include "core/utils/text.h"
#include "test_engines.h"
#include "vcs_test_support.h"

namespace vp = mossglint::plugins::vcs_plugin;

TEST(VcsCompactSize, HumanSizeUnitsAndTies) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"0", "0B"},
      {"1023", "1023B"},
      {"1024", "1K"},
      {"1075", "1K"},
      {"1076", "1.1K"},
      {"1280", "1.2K"},  // a tie goes to the even digit
      {"1536", "1.5K"},
      {"2047", "2.0K"},
      {"52,341", "51.1K"},
      {"1,048,576", "1M"},
      {"12,345,678", "11.8M"},
      {"+2048", "2K"},
      {"1125899906842624", "1024T"},
      {"18446744073709551615", "16777216T"},  // no unit above T
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"-5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vp::compact_human_size_text(c.in), c.out) << c.in;
  }
}

TEST(VcsCompactSize, MentionsInText) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"grouped bytes", "Received 12,345,678 bytes", "Received 11.8M"},
      {"small bytes", "512 bytes", "512B"},
      {"glued b", "2048b", "2K"},
      {"content length", "Content-Length: 52341", "Content-Length: 51.1K"},
      {"short form not shorter", "size=100", "size=100"},
      {"spaced key", "FILE SIZE = 4096", "FILE SIZE = 4K"},
      {"quoted member", "{\"size\": 1048576}", "{\"size\": 1M}"},
      {"no digits", "nothing to see here\n", "nothing to see here\n"},
      {"field with byte word", "size: 2048 bytes", "size: 2K"},
      {"plain and grouped agree", "1,234,567 bytes and 1234567 bytes", "1.2M and 1.2M"},
      {"tail of a word", "x12b", "x12b"},
      {"too large", "99999999999999999999999 bytes", "99999999999999999999999 bytes"},
      {"case", "4096 BYTES", "4K"},
      // Abbreviated hashes are never sizes.
      {"hash of seven digits and b", "commit 1234567b merged", "commit 1234567b merged"},
      {"hash of eight", "12345678b", "12345678b"},
      {"short glued size", "20480b", "20K"},
      {"spaced b is a size", "1234567 b", "1.2M"},
      // A "b" that starts a file name or path is no byte word: a revision and a file stay as written.
      {"file after a revision", "ST:1.2 b.c\nCM:b.c@1.2 b.c\n", "ST:1.2 b.c\nCM:b.c@1.2 b.c\n"},
      {"path after a count", "2 b/x.txt and 3 b\\y", "2 b/x.txt and 3 b\\y"},
      {"sentence end", "sent 4096 bytes.\n", "sent 4K.\n"},
      // Each line on its own: a number never joins a byte word on the next line.
      {"no match across lines", "total 4096\nbytes sent\n", "total 4096\nbytes sent\n"},
      {"crlf kept", "sent 4096 bytes\r\nok\r\n", "sent 4K\r\nok\r\n"},
      // Diff bodies stay verbatim; headers and context outside hunks are still shortened.
      {"diff body", "diff --git a/c b/c\n+  size: 52341\n+MAX = 4096 bytes\n- 2048b\nwrote 4096 bytes\n",
       "diff --git a/c b/c\n+  size: 52341\n+MAX = 4096 bytes\n- 2048b\nwrote 4K\n"},
      {"before a diff", "+MAX = 4096 bytes\n", "+MAX = 4K\n"},
  };
  for (const Case& c : cases) {
    const std::string once = vp::compact_size_mentions_for_text(c.in);
    EXPECT_EQ(once, c.out) << c.name;
    EXPECT_EQ(vp::compact_size_mentions_for_text(once), once) << c.name << ": not stable";
  }
}

// Long runs of digits and blanks stay linear.
TEST(VcsCompactSize, LongRunsAreFast) {
  const std::string text = std::string(200000, '7') + std::string(200000, ' ') + "x";
  EXPECT_EQ(vp::compact_size_mentions_for_text(text), text);
}

// The log family's compact result passes through the size pass (Mercurial and the other tools alike).
TEST(VcsCompactSize, LogFamilyResultsAreShortened) {
  vp::VcsPlugin plugin{vp::VcsPlugin::DefaultsOnly{}};
  test_engines::Engines engines;
  vp::ScopedCompactMode on(true, 0);
  const std::string text =
      "hg log\nchangeset:   1:abcdef012345\nuser:        alice\ndate:        Mon Jan 01 10:00:00 2024 +0000\n"
      "summary:     raise the cache to 52341 bytes\n\n";
  auto r = engines.compress(plugin, text);
  const std::string out(r.tokens.at(0).as_text()->str());
  EXPECT_NE(out.find("51.1K"), std::string::npos) << out;
  EXPECT_EQ(out.find("52341"), std::string::npos) << out;
}

namespace {

// Status blocks without a repeated line (repeats would become shared references before any plugin sees them).
std::string status_blocks(size_t min_bytes) {
  std::string text;
  for (size_t i = 0; text.size() < min_bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "git status -- src/m" + n + ".rs\nOn branch topic" + n + "\n\tmodified:   src/m" + n + ".rs\n";
  }
  return text;
}

size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string run_pipeline(std::string_view text, uint64_t threshold, uint32_t workers = 4) {
  namespace cp = mossglint::core::compression_pipeline;
  cp::PipelineConfig config;
  config.parallel_threshold = threshold;
  config.parallel_workers = workers;
  config.parallel_chunks_per_worker = 1;  // paragraphs restart at every cut, which moves the count
  mossglint::core::plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<vp::VcsPlugin>(vp::VcsPlugin::DefaultsOnly{}));
  cp::CompressionPipeline pipeline(std::move(config), std::move(plugins), mossglint::core::metrics::MetricsCollector({}));
  auto out = std::get<mossglint::core::compression::CompressionOutput>(pipeline.compress_str(text));
  std::string joined;
  for (const auto& t : out.tokens)
    if (auto* x = t.as_text()) joined += x->str();
  return joined;
}

}  // namespace

// The parallel road's workers run with the caller's switch and profile: every chunk takes the compact road,
// not only the one the calling thread works on.
TEST(VcsCompactMode, ParallelRoadKeepsTheSwitch) {
  const std::string text = status_blocks(1100000);
  vp::ScopedCompactMode on(true, 0);
  const size_t sequential = count_of(run_pipeline(text, UINT64_MAX), "BR:topic");
  const size_t parallel = count_of(run_pipeline(text, 1, 4), "BR:topic");
  EXPECT_GT(sequential, 1000u);
  // A chunk cut can change at most a block or two per chunk.
  EXPECT_GE(parallel + 8, sequential);
  EXPECT_LE(parallel, sequential + 8);
}

// The names the module takes for the profiles, and the setter of the calling thread that it uses.
TEST(VcsCompactMode, ProfileNamesAndTheThreadSetter) {
  const std::pair<const char*, uint8_t> names[] = {{"auto", 0}, {"status", 1}, {"log", 2}, {"diff", 3}, {"other", 4}};
  for (auto [name, value] : names) EXPECT_EQ(vp::compact_profile_from_name(name), value) << name;
  for (const char* bad : {"", "Auto", "log ", "3", "stat"}) EXPECT_EQ(vp::compact_profile_from_name(bad), std::nullopt);
  ASSERT_FALSE(vp::compact_mode_on());
  vp::VcsPlugin plugin(vp::VcsPlugin::DefaultsOnly{});
  EXPECT_FALSE(plugin.detect(test_engines::slice_of("")).matched);
  vp::set_compact_mode(true, 3);  // every slice is version-control output of the diff family
  EXPECT_TRUE(vp::compact_mode_on());
  EXPECT_EQ(vp::compact_profile(), 3);
  EXPECT_TRUE(plugin.detect(test_engines::slice_of("")).matched);
  vp::set_compact_mode(true, 9);  // read as 0
  EXPECT_EQ(vp::compact_profile(), 0);
  EXPECT_FALSE(plugin.detect(test_engines::slice_of("")).matched);
  vp::set_compact_mode(false, 0);
  EXPECT_FALSE(vp::compact_mode_on());
}

TEST(VcsCompactConventions, ShortDateForms) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"seconds dropped", "2024-01-15 10:30:45", "20240115 10:30"},
      {"zone letter kept", "2024-01-15T10:30:45Z", "20240115 10:30Z"},
      {"offset kept", "2024/01/15 10:30 +0100", "20240115 10:30 +0100"},
      {"several blanks", "2024-01-15   10:30", "20240115 10:30"},
      {"mixed separators", "2024/01-15 10:30", "20240115 10:30"},
      {"no time", "2024-01-15", "2024-01-15"},
      {"one-digit seconds", "2024-01-15 10:30:4", "20240115 10:30:4"},
      {"three-digit seconds", "2024-01-15 10:30:456", "20240115 10:30:456"},
      {"lower-case t", "2024-01-15t10:30", "2024-01-15t10:30"},
      {"no date", "nothing here 10:30", "nothing here 10:30"},
      {"empty", "", ""},
      {"two dates", "from 2024-01-15 10:30:00 to 2024-02-01T08:00:59", "from 20240115 10:30 to 20240201 08:00"},
      // The fraction goes with the seconds it belongs to.
      {"fraction", "2024-01-15T10:30:45.123", "20240115 10:30"},
      {"fraction and zone", "2024-01-15 10:30:45.5+02:00", "20240115 10:30+02:00"},
      // A longer digit run is not a year.
      {"digit before the year", "12024-01-15 10:30", "12024-01-15 10:30"},
      // A date at a line's end and a time at the next line's start stay apart.
      {"no join across lines", "released 2024-01-15\n10:30 standup\n", "released 2024-01-15\n10:30 standup\n"},
      {"carriage return kept", "Date: 2024-01-15 10:30:45\r\nx\r\n", "Date: 20240115 10:30\r\nx\r\n"},
      // Diff bodies are content: kept verbatim.
      {"diff body", "diff --git a/x b/x\n+stamp = \"2024-01-15 10:30:45\"\n 2024-01-15 10:30:45\n",
       "diff --git a/x b/x\n+stamp = \"2024-01-15 10:30:45\"\n 2024-01-15 10:30:45\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(vp::normalize_compact_vcs_conventions(c.in), c.out) << c.name;
}

namespace {

std::string text_pass(std::string_view text, bool inner = false,
                      vp::AckLineRewriter ack = &vp::compact_common_vcs_ack_line,
                      vp::VcsPluginSettings settings = {}) {
  static test_engines::Engines engines;
  settings.dictionaryize_paths = false;
  return vp::compact_vcs_text_with_paths(settings, text, engines.dictionary, inner, ack);
}

std::string drop_transmitting(std::string_view line) {
  return line.starts_with("Transmitting file data") || line == "ack me" ? std::string() : std::string(line);
}

}  // namespace

TEST(VcsCompactText, StepByStep) {
  struct Case {
    const char* name;
    std::string in, out;
    bool inner = false;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"blank lines only", "\n\n\n", ""},
      {"colour codes", "\x1b[31mM\x1b[0m src/a.rs\n", "M src/a.rs"},
      {"rule of ten dropped", "a\n----------\nb\n", "a\nb"},
      {"nine dashes stay", "a\n---------\n-----=-----\n", "a\n---------\n-----=-----"},
      {"transfer progress", "remote: Counting objects: 100% (5/5), done.\nTotal 3 (delta 1), reused 0 (delta 0)\nok\n",
       "ok"},
      {"total files stays", "Total 3 files\n", "Total 3 files"},
      {"diff body kept", "diff --git a/x b/x\n+   a   =   b\n", "diff --git a/x b/x\n+   a   =   b"},
      {"inner spacing", "a    b\n", "a b", true},
      {"table row", "ID    TITLE    STATUS\n", "ID  TITLE  STATUS", true},
      {"two addresses", "http://a.example/x  http://b.example/y\n", "http://a.example/x  http://b.example/y", true},
      // A time keeps its zone.
      {"date zone", "Date:   Mon Jan 1 10:00:00 2024 +0100\n", "Date:   Mon Jan 1 10:00:00 2024 +0100"},
      {"date name", "Date: Mon Jan 1 (UTC)\n", "Date: Mon Jan 1 (UTC)"},
      {"date without zone", "Date: Mon Jan 1 2024\n", "Date: Mon Jan 1 2024"},
      {"remote repeats", "To https://h/r.git\nx\nTo https://h/r.git\n", "To https://h/r.git\nx"},
      // Each is a line the tool printed ("git describe --tags; git describe --long").
      {"three identical all stay", "same\nsame\nsame\nother\nsame\n", "same\nsame\nsame\nother\nsame"},
      {"whitespace check quotes", "a.c:3: trailing whitespace.\n+    x = 1;   \n", "a.c:3: trailing whitespace.\n+    x = 1;   "},
      {"blank run", "a\n\n\n\nb\n", "a\n\nb"},
      {"crlf", "a\r\nb\r\n", "a\nb"},
      // Repeated lines of a hunk body are content, not noise.
      {"duplicate body lines kept", "diff --git a/x b/x\n@@ -1,2 +1,4 @@\n+}\n+}\n }\n }\n",
       "diff --git a/x b/x\n@@ -1,2 +1,4 @@\n+}\n+}\n }\n }"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_pass(c.in, c.inner), c.out) << c.name;
}

TEST(VcsCompactText, PorcelainBlameLinesAndDrawnProgress) {
  static test_engines::Engines engines;
  vp::VcsPluginSettings settings;
  settings.dictionaryize_paths = false;
  auto pass = [&](std::string_view text, bool drawn) {
    return vp::compact_vcs_text_with_paths(settings, text, engines.dictionary, false, &vp::compact_common_vcs_ack_line,
                                           vp::VcsTool::Git, drawn);
  };
  // After a porcelain header the file's line follows its tab as written, an empty one too; a tab line with no
  // header before it is no file text.
  const std::string id = "dce7b3d4d3e1cf6fb138ed7e4f16aeb6b6fb92d6";
  EXPECT_EQ(pass(id + " 5 5 1\nauthor Bob Ops\n\tedition   =   \"2021\"\n" + id + " 6 6\n\t\n" + id +
                     " 7 7\n\t    \"color\",\n",
                 false),
            id + " 5 5 1\nauthor Bob Ops\n\tedition   =   \"2021\"\n" + id + " 6 6\n\t\n" + id +
                " 7 7\n\t    \"color\",");
  EXPECT_EQ(pass(id + " 5 5\nx\n\tkey = 1\n\tkey = 2\n", false), id + " 5 5\nx\n\tkey = 1\n\tkey=2");
  EXPECT_EQ(pass("abc1234 5 5\n\tkey = 1\n", false), "abc1234 5 5\n\tkey=1");
  // Through a terminal the progress lines are the last frames it showed; otherwise they go.
  const std::string progress = "remote: Counting objects: 100% (5/5), done.\nTotal 3 (delta 1), reused 0 (delta 0)\nok\n";
  EXPECT_EQ(pass(progress, true), "remote: Counting objects: 100% (5/5), done.\nTotal 3 (delta 1), reused 0 (delta 0)\nok");
  EXPECT_EQ(pass(progress, false), "ok");
}

TEST(VcsCompactText, AcknowledgementLines) {
  EXPECT_EQ(text_pass("Sending a\nTransmitting file data .\nack me\nend\n", false, &drop_transmitting),
            "Sending a\n\nend");
  // Diff bodies never reach the rewriter.
  EXPECT_EQ(text_pass("diff --git a/x b/x\n ack me\nack me\n", false, &drop_transmitting),
            "diff --git a/x b/x\n ack me\n");
}

// Before: after the back ends' "DIFF:..." headers hunk lines were no diff body, so the pass trimmed context
// markers, squeezed " = ", halved indentation and dropped " ==========" as a rule, leaving a hunk shorter
// than its header says. Whatever header opened it, a body line comes out as it went in.
TEST(VcsCompactText, DiffBodiesAfterAnyHeaderStayVerbatim) {
  const std::string body =
      "@@ -1,5 +1,8 @@\n Title\n ==========\n \n-x = 1\n+x  =  2\n     nested = 2\n+-----------\n+Sending  a.c\n"
      "+at 2024-01-15 10:30:45\n";
  for (const char* header : {"DIFF://src/a.c\n", "DIFF:notes.txt\n", "DIFF2://d/a.c#1 - //d/a.c#2\n",
                             "diff --git a/x b/x\n", "Index: notes.txt\n", ""}) {
    SCOPED_TRACE(header);
    const std::string in = header + body;
    EXPECT_EQ(text_pass(in), in.substr(0, in.size() - 1));
    EXPECT_EQ(vp::normalize_compact_vcs_conventions(in), in);
  }
  // Counted lines only: what follows the hunk is compacted again, and a removed rule of dashes inside the
  // hunk is content ("---" starts it).
  EXPECT_EQ(text_pass("DIFF://a.c\n@@ -1,2 +1 @@\n-----------\n-  keep  =  me\n+x\n----------\nSending   b.c\n"),
            "DIFF://a.c\n@@ -1,2 +1 @@\n-----------\n-  keep  =  me\n+x\nM b.c");
  // Without counts, "+", "-" and blank-led lines after a "DIFF:" header are body lines, as after "diff --git".
  EXPECT_EQ(text_pass("DIFF:notes.txt\n@@ -x @@\n ==========\n-a = b\n"), "DIFF:notes.txt\n@@ -x @@\n ==========\n-a = b");
  // Before any header a blank-led rule is a rule.
  EXPECT_EQ(text_pass("a\n ==========\nb\n"), "a\nb");
}

// Every hunk form the tools write, its header included, passes the text pass and the date pass as written:
// unified with a section heading, combined, Darcs (plain and as a verbose log indents it, with its header
// trimmed by a back end) and normal (CVS's default). What follows a hunk is compacted again.
TEST(VcsCompactText, EveryHunkFormStaysAsWritten) {
  const std::vector<std::string> hunks = {
      "@@ -3,7 +3,7 @@ name = demo\n expires = 2024-05-01 00:00:00\n \n-port = 8080\n+port = 9090\n",
      "@@@ -1,4 -1,2 +1,4 @@@\n  a  =  1\n  \n++<<<<<<< HEAD\n +The demo  =  main\n- d\n",
      "hunk ./app.conf 2\n-name = demo\n+name  =  demo2\n",
      "    hunk ./app.conf 2\n    -name = demo\n    +expires = 2024-05-01 00:00:00\n",
      "hunk ./app.conf 2\n    -name = demo\n    +name  =  demo2\n",
      "2c2,3\n< name = demo\n---\n> name = demo2\n> at = 2024-05-01 00:00:00\n",
  };
  for (const std::string& hunk : hunks) {
    SCOPED_TRACE(hunk);
    const std::string in = "tool diff\n" + hunk + "Sending   b.c\n";
    EXPECT_EQ(text_pass(in), "tool diff\n" + hunk + "M b.c");
    EXPECT_EQ(vp::normalize_compact_vcs_conventions(in), in);
  }
  // A hunk ends where its counts or its form end: the line after it is no hunk line.
  EXPECT_EQ(text_pass("2c2\n< a = 1\n---\n> a = 2\n> b = 3\n"), "2c2\n< a = 1\n---\n> a = 2\n> b=3");
  EXPECT_EQ(text_pass("hunk ./a 1\n-x = 1\n  -y = 2\n"), "hunk ./a 1\n-x = 1\n  -y=2");
}

// The back ends' diffs through the whole compact road: every hunk line of the real output comes out unchanged
// and in order.
TEST(VcsCompactText, RealDiffsComeOutLineForLine) {
  vcs_test::FixtureCapabilities caps;
  vp::ScopedCompactMode on(true, 0);
  for (auto [dir, file] : {std::pair{"vcs_git", "git_diff_separators.txt"}, std::pair{"vcs_git", "git_show_separators.txt"},
                           std::pair{"vcs_svn", "svn_diff_separators.txt"}}) {
    SCOPED_TRACE(file);
    const std::string text = vcs_test::read_fixture(dir, file);
    const std::string out = vcs_test::compact_road(text);
    std::vector<std::string_view> hunk;
    bool in_hunk = false;
    mossglint::core::utils::for_each_line(text, [&](std::string_view line) {
      if (line.starts_with("@@ ")) in_hunk = true;
      else if (!line.starts_with(' ') && !line.starts_with('+') && !line.starts_with('-')) in_hunk = false;
      else if (in_hunk) hunk.push_back(line);
    });
    ASSERT_GE(hunk.size(), 8u);
    size_t at = 0;
    for (std::string_view line : hunk) {
      const size_t found = out.find("\n" + std::string(line) + "\n", at);
      ASSERT_NE(found, std::string::npos) << "[" << line << "]\n" << out;
      at = found + 1;
    }
  }
}

// A line a progress meter redrew keeps its last frame, and any frame that reported a failure; a "\r" that ends a
// line (CRLF) and a diff body are no redraws.
TEST(VcsCompactText, RedrawsKeepTheirLastFrame) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Receiving objects:  50% (1/2)\rReceiving objects: 100% (2/2), done.\nok\n",
       "Receiving objects: 100% (2/2), done.\nok\n"},
      {"Rebasing (1/2)\r[detached HEAD 1a2b3c4] Fix\r\n", "[detached HEAD 1a2b3c4] Fix\r\n"},
      {"step 1\rerror: disk full\rstep 3\n", "error: disk full\nstep 3\n"},
      {"50%\r100%\r\r\n", "100%\r\n"},  // the last redraw left the line empty: the frame before it shows
      {"a\r\nb\r\n", std::nullopt},
      {"no redraw\n", std::nullopt},
      {"diff --git a/x b/x\n@@ -1 +1 @@\n-a\rb\n+c\rd\n", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vp::keep_last_frames(in), out) << in;
}
