#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_manager/dictionary_manager.h"
#include "core/utils/text.h"
#include "plugins/syslog_plugin/types.h"
#include "test_engines.h"

namespace sl = mossglint::plugins::syslog_plugin;
using mossglint::core::dictionary_engine::Dictionary;
using mossglint::core::dictionary_manager::DictionaryManager;

namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string round_trip(const std::string& text) {
  auto manager = DictionaryManager::create();
  std::string compact = sl::compact_syslog(text, manager.get());
  return sl::restore_syslog(compact, manager->snapshot());
}

}  // namespace

TEST(SyslogPlugin, DetectionShare) {
  const std::string hit = "Dec 12 22:19:18 vm sshd[4121]: Accepted publickey\n";
  const std::string miss = "other\n";
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  } cases[] = {
      {repeat(hit, 3) + repeat(miss, 2), true, 0.6f},
      {repeat(hit, 2) + repeat(miss, 3), false, 0.4f},
      {repeat(hit, 2) + repeat(miss, 2), true, 0.5f},
      {repeat(miss, 5) + repeat(hit, 5), false, 0.0f},
  };
  for (const Case& c : cases) {
    auto d = sl::detect_syslog(c.text);
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_FLOAT_EQ(d.confidence, c.confidence) << c.text;
  }
  EXPECT_FALSE(sl::detect_syslog("").matched);
}

TEST(SyslogPlugin, MarkerLinesAndTheirRestore) {
  struct Case {
    const char* name;
    std::string line;
    std::string marker;  // with a dictionary manager; "" when the line stays as written
  } cases[] = {
      {"pid", "Dec 12 22:19:18 buildhost-01 sshd[4121]: Accepted publickey for deploy",
       "$SYS|Dec 12 22:19:18|$M1|sshd|4121|Accepted publickey for deploy"},
      {"no pid", "Dec 12 22:19:18 buildhost-01 kernel: EXT4-fs warning",
       "$SYS|Dec 12 22:19:18|$M1|kernel||EXT4-fs warning"},
      {"one-digit day", "Dec  1 00:00:01 buildhost-01 cron[7]: x", "$SYS|Dec  1 00:00:01|$M1|cron|7|x"},
      {"9-byte host verbatim, 10-byte process", "Dec 12 22:19:18 host9char postgresql[88]: ERROR:  boom",
       "$SYS|Dec 12 22:19:18|host9char|$M1|88|ERROR:  boom"},
      {"bars in the message", "Dec 12 22:19:18 buildhost-01 app[1]: a | b || c|",
       "$SYS|Dec 12 22:19:18|$M1|app|1|a | b || c|"},
      {"two blanks after the colon", "Dec 12 22:19:18 buildhost-01 app[1]:  x", ""},
      {"tab between parts", "Dec 12 22:19:18\tbuildhost-01 app[1]: x", ""},
      {"not syslog", "12 Dec 22:19:18 buildhost-01 app: x", ""},
  };
  for (const Case& c : cases) {
    auto manager = DictionaryManager::create();
    std::string out = sl::compact_syslog(c.line + "\n", manager.get());
    EXPECT_EQ(out, (c.marker.empty() ? c.line : c.marker) + "\n") << c.name;
    EXPECT_EQ(sl::restore_syslog(out, manager->snapshot()), c.line + "\n") << c.name;
  }
}

// Without tokens a marker is longer than its line, so the output-size rule keeps the text.
TEST(SyslogPlugin, WithoutManagerTheTextStays) {
  const std::string line = "Dec 12 22:19:18 db-primary postgresql[88]: ERROR:  boom";
  EXPECT_EQ(sl::compact_syslog(line, nullptr), line);
}

TEST(SyslogPlugin, RoundTripsMixedText) {
  const std::string log =
      "Dec 12 22:19:18 buildhost-01 systemd[1]: backup.service: Failed with result 'exit-code'.\r\n"
      "a plain line | with a bar\n"
      "Dec 12 22:19:19 buildhost-01 postgresql[8830]: ERROR:  relation \"orders\" does not exist | retrying\n"
      "Dec 12 22:19:19 buildhost-01 systemd[1]: backup.service: Main process exited, code=exited\n";
  EXPECT_EQ(round_trip(log), [&] {
    std::string lf = log;
    lf.erase(lf.find('\r'), 1);  // compress writes line feeds only
    return lf;
  }());
}

// A lone "\r" ends a line as "\n" does: every syslog line between them becomes a marker of its own, and each
// comes back with its own end (CRLF comes back from the pipeline, which gives each rewritten line its end).
TEST(SyslogPlugin, LoneCarriageReturnsEndMarkerLines) {
  const std::string log = test_engines::read_fixture("syslog", "rsyslog_messages.log");
  const auto lines = mossglint::core::utils::lines(log);
  ASSERT_GE(lines.size(), 6u);
  auto count_markers = [](const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find(sl::MARKER); at != std::string::npos; at = s.find(sl::MARKER, at + 1)) ++n;
    return n;
  };
  for (const char* ends : {"\n", "\r", "\n\r", "\r\r\n", "\n\n\r"}) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text.append(lines[i]).push_back(ends[i % std::strlen(ends)]);
    auto manager = DictionaryManager::create();
    const std::string compact = sl::compact_syslog(text, manager.get());
    EXPECT_EQ(count_markers(compact), lines.size()) << ends;  // every line of the file is a syslog line
    // A text that does not end with "\n" gets one after its last "\r".
    EXPECT_EQ(sl::restore_syslog(compact, manager->snapshot()), text.ends_with('\n') ? text : text + "\n") << ends;
  }
}

// decompress changes marker lines this plugin writes and nothing else: other bytes, line ends included,
// stay as they are.
TEST(SyslogPlugin, DecompressRewritesOnlyItsOwnLines) {
  Dictionary dict;
  dict.macros["$M1"] = "buildhost-01";
  dict.macros["$M2"] = "a|b";
  dict.macros["$M3"] = "not a host";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"no markers", "a\r\nb\rc", "a\r\nb\rc"},
      {"crlf kept, no final line feed", "$SYS|Dec 12 22:19:18|$M1|cron|4|x\r\n$SYS|Dec 12 22:19:18|vm|cron||y",
       "Dec 12 22:19:18 buildhost-01 cron[4]: x\r\nDec 12 22:19:18 vm cron: y"},
      {"message holding a bar", "$SYS|Dec 12 22:19:18|vm|app|1|a|b|c\n", "Dec 12 22:19:18 vm app[1]: a|b|c\n"},
      {"token in the message left alone", "$SYS|Dec 12 22:19:18|$M1|app|1|see $M2 | $M1\n",
       "Dec 12 22:19:18 buildhost-01 app[1]: see $M2 | $M1\n"},
      {"host token holding a bar", "$SYS|Dec 12 22:19:18|$M2|app|1|m\n", "$SYS|Dec 12 22:19:18|$M2|app|1|m\n"},
      {"host token holding a blank", "$SYS|Dec 12 22:19:18|$M3|app|1|m\n", "$SYS|Dec 12 22:19:18|$M3|app|1|m\n"},
      {"unknown token", "$SYS|Dec 12 22:19:18|$M9|app|1|m\n", "$SYS|Dec 12 22:19:18|$M9|app|1|m\n"},
      {"not a time", "$SYS|yesterday|vm|app|1|m\n", "$SYS|yesterday|vm|app|1|m\n"},
      {"pid not a number", "$SYS|Dec 12 22:19:18|vm|app|x1|m\n", "$SYS|Dec 12 22:19:18|vm|app|x1|m\n"},
      {"too few fields", "$SYS|Dec 12 22:19:18|vm|app|1\n", "$SYS|Dec 12 22:19:18|vm|app|1\n"},
      {"message with leading blank", "$SYS|Dec 12 22:19:18|vm|app|1| m\n", "$SYS|Dec 12 22:19:18|vm|app|1| m\n"},
      {"marker not at line start", "x $SYS|Dec 12 22:19:18|vm|app|1|m", "x $SYS|Dec 12 22:19:18|vm|app|1|m"},
      // Mend: only the first of the markers between two line feeds was rebuilt.
      {"lone carriage returns end lines", "$SYS|Dec 12 22:19:18|$M1|cron|4|x\r$SYS|Dec 12 22:19:18|vm|cron||y\rz\r",
       "Dec 12 22:19:18 buildhost-01 cron[4]: x\rDec 12 22:19:18 vm cron: y\rz\r"},
      {"every end kept", "$SYS|Dec 12 22:19:18|vm|a||1\r\n$SYS|Dec 12 22:19:18|vm|b||2\r$SYS|Dec 12 22:19:18|vm|c||3\n",
       "Dec 12 22:19:18 vm a: 1\r\nDec 12 22:19:18 vm b: 2\rDec 12 22:19:18 vm c: 3\n"},
  };
  sl::SyslogPlugin plugin;
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.text, dict), c.want) << c.name;
  EXPECT_FALSE(plugin.decompress_needed("plain\n"));
}

TEST(SyslogPlugin, CompressResult) {
  sl::SyslogPlugin plugin;
  test_engines::Engines e;
  const std::string log = "Dec 12 22:19:18 vm sshd[4121]: a\nDec 12 22:19:18 vm sshd[4121]: b";
  auto result = e.compress(plugin, log);
  ASSERT_EQ(result.tokens.size(), 1u);
  EXPECT_EQ(result.plugin_name, "syslog");
  EXPECT_EQ(plugin.next_plugins().size(), 1u);
  EXPECT_EQ(plugin.next_plugins()[0], "smart_path");
}

// The three-byte test detect runs before the regex never rules out a line the regex takes: syslog lines of the
// fixture with their opening bytes replaced at random (ASCII letters, digits, blanks, multi-byte characters).
TEST(SyslogPlugin, ThreeBytePrecheckNeverRulesOutASyslogLine) {
  const std::string text = test_engines::read_fixture("syslog", "rsyslog_messages.log");
  std::vector<std::string> lines;
  for (std::string_view line : mossglint::core::utils::lines_crlf(text))
    if (!line.empty()) lines.emplace_back(line);
  ASSERT_FALSE(lines.empty());
  const std::vector<std::string> pieces = {"A", "Z", "a", "z", "J", "an", "Dec", "d", "0", "9", " ", "\t", "\xc2\xa0",
                                           "\xc3\x89", "\xe2\x80\x80", "[", "@", "`", "{", "M\xc3\xa4r", ""};
  std::mt19937 rng(20261216);
  size_t taken = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string& base = lines[rng() % lines.size()];
    std::string line;
    for (size_t n = rng() % 4; n > 0; --n) line += pieces[rng() % pieces.size()];
    line += base.substr(std::min<size_t>(rng() % 5, base.size()));
    const bool full = sl::is_syslog_line(line);
    if (!sl::may_be_syslog_line(line)) EXPECT_FALSE(full) << line;
    taken += full ? 1 : 0;
  }
  EXPECT_GT(taken, 1000u);  // the mutations leave many lines the regex takes
}
