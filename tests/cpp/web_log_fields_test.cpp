#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/utils/text.h"
#include "plugins/cloud_log_plugin/records.h"
#include "plugins/kit/access_lines.h"
#include "plugins/web_log_plugin/access_fields.h"

namespace wl = mossglint::plugins::web_log_plugin;
namespace kit = mossglint::plugins::kit;
namespace cl = mossglint::plugins::cloud_log_plugin;

namespace {

using Names = std::vector<std::string>;

std::optional<Names> names(std::initializer_list<const char*> list) { return Names(list.begin(), list.end()); }

}  // namespace

TEST(WebLogFields, CsvHeader) {
  struct Case {
    const char* line;
    std::optional<Names> header;
  } cases[] = {
      {"time,status,method,path", names({"time", "status", "method", "path"})},
      {"id,status,code", std::nullopt},  // no method or request column
      {"msg_id,message", names({"msg_id", "message"})},
      {"Time, Status ,Request_URI", names({"time", "status", "request_uri"})},
      {"  {\"message\":1,\"x\":2}", std::nullopt},
      {"[message,status]", std::nullopt},
      {"message", std::nullopt},  // one cell
      // Quotes are taken out of a cell's text, also inside a word.
      {"id,mes\"sage\"", names({"id", "message"})},
      {"\"St\"\"atus\",method", std::nullopt},
      {"\"a,b\",\"STATUS\",\"Method\"", names({"a,b", "status", "method"})},
      {"\"a\",\"b\"", std::nullopt},
      // Words found in any case wherever the line puts them: across a 16-byte step, in the last bytes, after a
      // near miss ("mesage", "sstatus").
      {"0123456789abcd,MeSsAgE", names({"0123456789abcd", "message"})},
      {"mesage,stat_us,x,sstatus,y,REQUEST", names({"mesage", "stat_us", "x", "sstatus", "y", "request"})},
      {"aaaaaaaaaaaaaaaa,bbbbbbbbbbbbbbbb,MESSAGES", names({"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "messages"})},
      {"aaaaaaaaaaaaaaaa,messag,e,statu,s,method", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wl::csv_header(c.line), c.header) << c.line;
}

TEST(WebLogFields, SplitCsvLine) {
  struct Case {
    const char* line;
    Names cells;
  } cases[] = {
      {"a,\"b, c\",d", {"a", "b, c", "d"}},
      {"\"say \"\"hi\"\"\", x ", {"say \"hi\"", "x"}},
      {"a,b,", {"a", "b", ""}},
      {"", {""}},
      {"\"a\"b,c", {"ab", "c"}},  // a closed quote goes on unquoted
      {"\"open, never closed", {"open, never closed"}},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::split_csv_line(c.line), c.cells) << c.line;
}

TEST(WebLogFields, CsvAndW3cValueLookups) {
  const Names cols = {"request_uri", "uri", "client_ip"};
  const std::vector<std::string> fields = {"/long", "/short", "1.2.3.4"};
  static constexpr std::string_view URI[] = {"uri"};
  static constexpr std::string_view IP[] = {"ip"};
  static constexpr std::string_view NONE[] = {"status"};
  EXPECT_EQ(wl::csv_value(cols, fields, URI), "/short");  // the exact pass wins over containment
  EXPECT_EQ(wl::csv_value(cols, fields, IP), "1.2.3.4");  // contained in "client_ip"
  EXPECT_EQ(wl::csv_value(cols, fields, NONE), std::nullopt);
  EXPECT_EQ(wl::csv_value(cols, {"/long"}, URI), std::nullopt);  // the line lacks that column
  const std::vector<std::string_view> words(fields.begin(), fields.end());
  EXPECT_EQ(wl::w3c_value(cols, words, URI), "/short");
  EXPECT_EQ(wl::w3c_value(cols, words, IP), std::nullopt);  // no containment pass
}

TEST(WebLogFields, W3cHeader) {
  EXPECT_EQ(wl::w3c_header("  #Fields: date time CS-Method cs-uri-stem sc-status"),
            names({"date", "time", "cs-method", "cs-uri-stem", "sc-status"}));
  EXPECT_EQ(wl::w3c_header("#Fields: date time cs-method cs-uri-stem"), std::nullopt);
  EXPECT_EQ(wl::w3c_header("#fields: cs-method sc-status"), std::nullopt);
  EXPECT_EQ(wl::split_w3c_line(" a \t b\u3000c "), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(WebLogFields, TextCompaction) {
  struct Case {
    std::string (*fn)(std::string_view);
    const char* in;
    const char* out;
  } cases[] = {
      {wl::compact_time, "2024-05-01T10:20:30.123Z", "2024-05-01 10:20:30"},
      {wl::compact_time, "2024-05-01T10:20:30+02:00", "2024-05-01 10:20:30"},
      {wl::compact_time, " \"01/May/2024:10:20:30 +0000\" ", "01/May/2024:10:20:30"},
      {wl::compact_time, "2024-05-01 10:20:30 UTC", "2024-05-01 10:20:30"},  // the "T" of "UTC" is no clock mark
      {wl::compact_time, "Tue May 1 10:20:30", "Tue May 1 10:20:30"},
      {wl::compact_time, "2024-05-01T.5", "2024-05-01T.5"},  // empty clock
      {wl::compact_w3c_text, "/p%3Fq%3D1+x", "/p?q=1 x"},
      {wl::compact_w3c_text, "%2f%20", "%2f "},  // lower-case escapes stay
      {mossglint::core::utils::collapse_white_space, "  a \t b\u2003\u2003c  ", "a b c"},
      {kit::compact_stream, "a/b", "a/b"},
      {kit::compact_stream, "2024/05/01/abcdef0123456789", "2024/05/abcdef01"},
      {kit::compact_stream, "a//b/", "a//"},
      {kit::compact_stream, "g/s/abcdefg\u00e9xyz", "g/s/abcdefg\u00e9xyz"},  // byte 8 inside a character
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(WebLogFields, DurationsInMilliseconds) {
  struct Case {
    const char* in;
    std::optional<uint64_t> ms;
  } cases[] = {
      {"0.0125", 13},   {"1.5s", 1500}, {"\"0.250s\"", 250}, {"250ms", std::nullopt},
      {"-", std::nullopt}, {"", std::nullopt}, {"-1", 0}, {"0.0005", 1},  // halves away from zero
      {"1e30", UINT64_MAX}, {"abc", std::nullopt}, {"+.5", 500}, {"2.", 2000},
      // Mend: the float reader's words were read as durations (inf saturated, nan gave 0).
      {"inf", std::nullopt}, {"-inf", std::nullopt}, {"Infinity", std::nullopt}, {"infs", std::nullopt},
      {"nan", std::nullopt}, {"NaN", std::nullopt}, {"\"nan\"", std::nullopt}, {"+nan", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wl::parse_duration_ms(c.in), c.ms) << c.in;
}

TEST(WebLogFields, TableNoise) {
  for (const char* noise : {"+----+----+", "|--------|", "| timestamp | message |", "   ", "| @TimeStamp | Message |"})
    EXPECT_TRUE(wl::is_cloudwatch_table_noise(noise)) << noise;
  for (const char* row : {"| 2024-05-01 | GET / |", "|--", "timestamp message", "+", "-", "--"})
    EXPECT_FALSE(wl::is_cloudwatch_table_noise(row)) << row;
}

TEST(WebLogFields, PathsAndReasons) {
  EXPECT_EQ(wl::path_from_url(" https://h.example/api?x=1 "), "/api?x=1");
  EXPECT_EQ(wl::path_from_url("http://h.example"), "/");
  EXPECT_EQ(wl::path_from_url("HTTP://h/x"), "HTTP://h/x");  // scheme test is case-sensitive
  EXPECT_EQ(wl::path_from_url("relative/x"), "relative/x");
  EXPECT_EQ(wl::status_reason("502"), "Bad Gateway");
  EXPECT_EQ(wl::status_reason("418"), "");
  EXPECT_EQ(wl::status_reason("2000"), "");
}

// The quote-blind word test that rules CSV headers out unsplit agrees with removing the quotes first, and never
// rules out a line one of whose cells holds the word: seeded random lines of the words' letters, quotes and commas.
TEST(WebLogFields, HoldsWithoutQuotesAgreesWithTheCells) {
  const std::string alphabet = "\"\"\",, tTiImMeEsSaAgGuUx\xc3";
  std::mt19937 rng(1216);
  size_t held = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    for (size_t n = rng() % 48; n > 0; --n) line.push_back(alphabet[rng() % alphabet.size()]);
    std::string bare;
    for (char c : line)
      if (c != '"') bare.push_back(c);
    for (std::string_view word : {"time", "message", "status", "ss"}) {
      const bool fast = kit::holds_without_quotes(line, word);
      EXPECT_EQ(fast, mossglint::core::utils::contains_ignore_ascii_case(bare, word)) << line << " / " << word;
      bool in_cell = false;
      for (const std::string& cell : kit::split_csv_line(line))
        in_cell = in_cell || mossglint::core::utils::contains_ignore_ascii_case(cell, word);
      if (in_cell) EXPECT_TRUE(fast) << line << " / " << word;
      held += fast ? 1 : 0;
    }
  }
  EXPECT_GT(held, 1000u);  // the words do occur
}

// The date-shape test before the stream and ISO level patterns never rules out a line either pattern takes:
// seeded random openings of digits (ASCII and Arabic-Indic), "-", "T", blanks, then a stream line's rest.
TEST(WebLogFields, IsoDateOpeningNeverRulesOutAStreamOrLevelLine) {
  const std::vector<std::string> pieces = {"2024", "05", "0", "7", "-", "T", "t", " ", "\xd9\xa3", "10:20:30Z", ":"};
  const std::vector<std::string> rests = {" app/web/abc GET / 200", " ERROR api-7 failed to start", " x y"};
  std::mt19937 rng(1217);
  size_t taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = round % 3 == 0 ? "2024-05-01T" : "";
    for (size_t n = rng() % 9; n > 0; --n) line += pieces[rng() % pieces.size()];
    line += rests[rng() % rests.size()];
    const bool full = kit::stream_re().is_match(line) || cl::iso_level_re().is_match(line);
    if (!kit::may_open_with_iso_date(line)) EXPECT_FALSE(full) << line;
    taken += full ? 1 : 0;
  }
  EXPECT_GT(taken, 1000u);
}
