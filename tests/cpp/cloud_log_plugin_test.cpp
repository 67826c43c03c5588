/*
 * Exercises the cloud log plugin from its smallest pieces up to the plugin class: hint scoring and
 * needle scanning, the per-line readers for CSV, pipe tables, JSON and text lines, whole-text
 * collection, rendering and value shortening, access-log grouping, multiline CSV cells, and the
 * compress and unwrap entry points. The anonymous helpers build CloudRecords and render record
 * lists, so expected outputs can be written as short literals. Several tests compare a fast path
 * with a plain reference over random text: separate scores, std::string::find, a whole-text
 * rescan, or the written regex forms. Each random generator is a std::mt19937 with a fixed seed,
 * so a failing input comes back the same on every run and is printed with the failure.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utils/json_value.h"
#include "core/utils/regex.h"
#include "core/utils/saturating.h"
#include "plugins/cloud_log_plugin/needles.h"
#include "plugins/cloud_log_plugin/records.h"
#include "plugins/cloud_log_plugin/types.h"
#include "plugins/kit/access_lines.h"
#include "test_engines.h"

namespace cl = mossglint::plugins::cloud_log_plugin;
namespace json = mossglint::core::utils::json;
using mossglint::core::utils::Regex;

namespace {

// Concatenates n copies of line, and returns an empty string when n is zero or negative. Callers
// pass lines that end in "\n", so each copy is a separate input line.
std::string repeat_lines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

// The parameters run time, message, level, source, provider, but CloudRecord is brace-initialised
// as provider, time, message, source, level. Keep both orders in mind when adding a field. The
// default provider "cloud" is the value that infer_provider returns when nothing names a provider,
// so records built here compare equal to parsed ones that carry no hint.
cl::CloudRecord rec(std::string time, std::string message, std::optional<std::string> level = std::nullopt,
                    std::optional<std::string> source = std::nullopt, std::string provider = "cloud") {
  return cl::CloudRecord{std::move(provider), std::move(time), std::move(message), std::move(source),
                         std::move(level)};
}

// Produces an access line of the form "INFO: ip:5000 - \"GET path HTTP/1.1\" status reason". The
// fixed ":5000" port is needed because the access pattern requires ":digits" after the IP. A
// message without a port is rejected further down.
std::string access_message(const std::string& ip, const std::string& path, const std::string& status,
                           const std::string& reason = "OK", const std::string& method = "GET") {
  return "INFO: " + ip + ":5000 - \"" + method + " " + path + " HTTP/1.1\" " + status + " " + reason;
}

// Appends the META line and then the record lines into one string, as the plugin writes them. The
// "one record" case shows that the META part can add nothing, so the output may begin directly
// with a $CL|REC line.
std::string render(const std::vector<cl::CloudRecord>& records) {
  std::string out;
  cl::append_cloud_meta_line(out, records);
  cl::append_cloud_record_messages(out, records);
  return out;
}

}  // namespace

// Each hint kind has one fixed weight: 0.45 for a cloud command, 0.45 for a structured field name,
// and 0.35 for each table or CSV form found. For example, "pipe and csv columns" finds both forms,
// 0.35 + 0.35 = 0.70. Keys only count when quoted, and the command hint is case-sensitive.
TEST(CloudLogHints, Scores) {
  struct Case {
    const char* name;
    std::string text;
    float command, structured, table;
  } cases[] = {
      {"empty", "", 0.0f, 0.0f, 0.0f},
      {"tail command", "$ aws logs tail /aws/lambda/x --follow\n", 0.45f, 0.0f, 0.0f},
      {"command in capitals", "AWS LOGS TAIL x\n", 0.0f, 0.0f, 0.0f},
      {"quoted key", "{\"textPayload\":\"x\"}", 0.0f, 0.45f, 0.0f},
      {"logStream is not inside the quoted logStreamName", "{\"logStreamName\":1}", 0.0f, 0.45f, 0.0f},
      {"unquoted key", "textPayload logGroup", 0.0f, 0.0f, 0.0f},
      {"bare __time__", "__time__,message\n", 0.0f, 0.45f, 0.0f},
      {"pipe column", "| timestamp | message |\n", 0.0f, 0.0f, 0.35f},
      {"pipe and csv columns", "| timestamp | message |\ntimestamp,message\n", 0.0f, 0.0f, 0.70f},
      {"everything", "aliyun \"RayID\" | datetime datetime,", 0.45f, 0.45f, 0.70f},
  };
  // Every score is compared with exact float equality and no tolerance. The combined
  // detect_hint_scores must equal the three separate scores added in this order.
  for (const Case& c : cases) {
    EXPECT_EQ(cl::detect_command_hint_score(c.text), c.command) << c.name;
    EXPECT_EQ(cl::detect_structured_field_hint_score(c.text), c.structured) << c.name;
    EXPECT_EQ(cl::detect_table_or_csv_hint_score(c.text), c.table) << c.name;
    float sum = 0.0f;
    sum += c.command;
    sum += c.structured;
    sum += c.table;
    EXPECT_EQ(cl::detect_hint_scores(c.text), sum) << c.name;
  }
}

// Random joins of fragments that are whole hints, prefixes of hints, or pieces that can combine
// into a hint across part boundaries. They stress the one-pass scanner against the three separate
// scorers. ASSERT_EQ stops at the first disagreement and prints the text.
TEST(CloudLogHints, OnePassScannerAgreesWithSeparateScoresOnRandomText) {
  const std::vector<std::string> parts = {"aws logs tail", "\"logGroup\"", "| timestamp", "datetime,", "__time__",
                                          "aws", " logs", "\"log", "| ", "time", ",", "x", "\n", "az monitor"};
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    // rng() % 8 gives zero to seven parts, so empty text is among the inputs.
    for (int k = rng() % 8; k > 0; --k) text += parts[rng() % parts.size()];
    float sum = 0.0f;
    sum += cl::detect_command_hint_score(text);
    sum += cl::detect_structured_field_hint_score(text);
    sum += cl::detect_table_or_csv_hint_score(text);
    ASSERT_EQ(cl::detect_hint_scores(text), sum) << text;
  }
}

// found() returns a bit mask in which bit n is set when needles[n] occurs anywhere in the text.
// The four-letter alphabet "abc " makes overlaps and near misses frequent, and texts reach at most
// 23 characters.
TEST(CloudLogHints, NeedleScannerFindsEveryNeedleLikeFind) {
  // Short needles, and long ones whose shared pairs and repeats test how far the scan skips ahead.
  const std::vector<std::vector<std::string_view>> sets = {
      {"ab", "abc", "bca", "ca", "aab"},
      {"abcab", "bcabca", "aaaa", "cab c", " abca"},
      {"aab a", "abab", "baba", "cc c"},
  };
  std::mt19937 rng(3);
  for (const auto& needles : sets) {
    // One scanner serves 3000 texts per set, so found() must give each text's answer independent
    // of earlier calls.
    cl::NeedleScanner scanner(needles);
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      for (int k = rng() % 24; k > 0; --k) text.push_back("abc "[rng() % 4]);
      uint64_t expected = 0;
      // uint64_t{1} keeps the shift in 64 bits. The sets here hold at most five needles.
      for (size_t n = 0; n < needles.size(); ++n)
        if (text.find(needles[n]) != std::string::npos) expected |= uint64_t{1} << n;
      ASSERT_EQ(scanner.found(text), expected) << text;
    }
  }
}

TEST(CloudLogHints, ParseRatioAndDetection) {
  const std::string record = "2024-05-01T10:00:00Z INFO app started the worker\n";
  const std::string plain = "plain words here\n";
  // Twelve lines: four blank, a CSV header, three records, four plain lines.
  std::string ratio_text = "\n\ntimestamp,level,message\n" + repeat_lines(record, 3) + "\n\n" + repeat_lines(plain, 4) +
                           repeat_lines(record, 20);
  // Worked value: the first twelve lines are blank, blank, header, three records, blank, blank and
  // four plain lines. That leaves eight non-blank lines, of which the header and three records
  // parse, so 4 / 8 × 0.5 = 0.25. The twenty trailing records change nothing, which shows that
  // only the first twelve lines are read.
  EXPECT_EQ(cl::detect_parse_ratio_score(ratio_text), 4.0f / 8.0f * 0.5f);
  // Empty text has no non-blank lines and scores zero, with no division.
  EXPECT_EQ(cl::detect_parse_ratio_score(""), 0.0f);
  // Twelve plain lines fill the whole window, 0 / 12, so the twelve records after them are never
  // counted.
  EXPECT_EQ(cl::detect_parse_ratio_score(repeat_lines(plain, 12) + repeat_lines(record, 12)), 0.0f);

  struct Case {
    const char* name;
    std::string text;
    bool matched;
    float confidence;
  } cases[] = {
      {"six of twelve parse", repeat_lines(record, 6) + repeat_lines(plain, 6), false, 0.25f},
      {"a command alone", "aws logs tail group\n" + plain, true, 0.45f},
      {"all parse", repeat_lines(record, 12), true, 0.5f},
      {"capped at one", "aws logs tail\n{\"logGroup\":\"g\",\"message\":\"m\"}\n| timestamp |\ntimestamp,x\n", true,
       1.0f},
  };
  for (const Case& c : cases) {
    cl::CloudDetection d = cl::detect_cloud_log(c.text);
    EXPECT_EQ(d.matched, c.matched) << c.name;
    EXPECT_EQ(d.confidence, c.confidence) << c.name;
  }
}

// The plugin stops reading lines once no ratio could reach a match: where it matches, it scores as detect_cloud_log.
TEST(CloudLogHints, PluginDetectMatchesTheWholeScore) {
  // The pool mixes parseable record lines, a JSON export line, CSV headers and rows, plain prose,
  // a blank line and a command line. Random texts therefore land on both sides of the match
  // threshold.
  const std::vector<std::string> lines = {"2024-05-01T10:00:00Z INFO app started the worker",
                                          "[2024-05-01 10:00:00] ERROR worker stopped",
                                          "{\"logGroup\":\"g\",\"message\":\"m\"}",
                                          "timestamp,level,message",
                                          "2024-05-01T10:00:00Z,INFO,started",
                                          // A header that says "time" only once its quotes are read.
                                          R"(ti"me",m"sg")",
                                          "2024-05-01,up",
                                          "plain words here",
                                          "",
                                          "aws logs tail group"};
  // detect is called on a const plugin, so the early-stop logic keeps no state between rounds.
  const cl::CloudLogPlugin plugin;
  std::mt19937 rng(9);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = rng() % 16; k > 0; --k) text += lines[rng() % lines.size()] + "\n";
    // The reference is the full-text detector over a viewing Slice. The plugin gets the same text
    // through the test engines' slicer.
    const cl::CloudDetection whole = cl::detect_cloud_log(mossglint::core::text_slicer::Slice::viewing(text));
    const auto d = plugin.detect(test_engines::slice_of(text));
    EXPECT_EQ(d.matched, whole.matched) << text;
    // Confidence is compared only on a match. After an early stop the plugin's confidence for a
    // non-match is left unchecked.
    if (d.matched) {
      EXPECT_EQ(d.confidence, whole.confidence) << text;
    }
  }
}

TEST(CloudLogHints, CommandLinesAndSources) {
  struct Case {
    std::string line;
    bool command;
  } cases[] = {
      {"AWS LOGS TAIL x", true},          {"aws ecs describe-tasks", false}, {"gcloud logging read x", true},
      {"aliyun", false},                  {"aliyun sls GetLogs", true},      {"run aliyun log", true},
      {"myaliyun x", false},              {"wrangler tail worker", true},    {"az monitor log-analytics query", true},
  };
  for (const Case& c : cases) EXPECT_EQ(cl::is_cloud_command_line(c.line), c.command) << c.line;
  // A slash makes any name a source, "myapp" passes without one, and "worker" is rejected.
  // Text-line parsing depends on this, since "worker" is why one line below yields no record.
  EXPECT_TRUE(cl::looks_like_cloud_source("a/b"));
  EXPECT_TRUE(cl::looks_like_cloud_source("myapp"));
  EXPECT_FALSE(cl::looks_like_cloud_source("worker"));
}

TEST(CloudLogHints, ProviderInference) {
  struct Case {
    std::string text;
    std::string_view provider;
  } cases[] = {
      {"", "cloud"},
      {"LogGroupName=x", "huawei"},
      {"logGroup only", "aws"},
      {"associated", "oci"},
      {"projects/p cls/x", "tencent"},
      {"https://logging.googleapis.com/v2", "gcp"},
      {"TimeGenerated", "azure"},
      {"__source__", "aliyun"},
      {"nothing at all", "cloud"},
  };
  for (const Case& c : cases) EXPECT_EQ(cl::infer_provider(c.text), c.provider) << c.text;

  // Only column names specific to a provider give an answer; generic names give nullopt. With both
  // an Azure and an Aliyun column present, "aliyun" wins, so the order of the checks decides mixed
  // headers.
  EXPECT_EQ(cl::infer_provider_from_headers({"Timestamp", "Message"}), std::nullopt);
  EXPECT_EQ(cl::infer_provider_from_headers({"@timestamp", "@message"}), "aws");
  EXPECT_EQ(cl::infer_provider_from_headers({"TimeGenerated", "__time__"}), "aliyun");

  // The lambda dereferences json::parse, so every literal passed to it must parse.
  auto json_provider = [](std::string_view text) { return cl::infer_provider_from_json(*json::parse(text)); };
  // Both a GCP-style logName and an AWS logGroup are present, and the answer is aws.
  EXPECT_EQ(json_provider(R"({"logName":"a","logGroup":"b"})"), "aws");
  // The key alone decides: a null topic still means tencent.
  EXPECT_EQ(json_provider(R"({"topic":null})"), "tencent");
  EXPECT_EQ(json_provider(R"({"source":"ocid1.instance.x"})"), "oci");
  EXPECT_EQ(json_provider(R"({"message":"x"})"), std::nullopt);

  // Only a line framed by pipes gives a hint. A generic header gives "cloud" rather than nullopt,
  // and that "cloud" clears an earlier hint in collection.
  EXPECT_EQ(cl::infer_provider_hint_from_pipe_line("| TimeGenerated | Message |"), "azure");
  EXPECT_EQ(cl::infer_provider_hint_from_pipe_line("| timestamp | message |"), "cloud");
  EXPECT_EQ(cl::infer_provider_hint_from_pipe_line("TimeGenerated Message"), std::nullopt);

  // A hint only replaces the default "cloud"; a provider already set stays. A nullopt hint changes
  // nothing.
  cl::CloudRecord aws = rec("", "m", std::nullopt, std::nullopt, "aws");
  cl::apply_provider_hint(aws, std::string("azure"));
  EXPECT_EQ(aws.provider, "aws");
  cl::CloudRecord plain = rec("", "m");
  cl::apply_provider_hint(plain, std::nullopt);
  EXPECT_EQ(plain.provider, "cloud");
  cl::apply_provider_hint(plain, std::string("azure"));
  EXPECT_EQ(plain.provider, "azure");
}

TEST(CloudLogReaders, CsvHeadersFieldsAndRecords) {
  // A header needs both a time column and a message column. "text" does not serve as the message,
  // and space-separated names are no CSV header.
  EXPECT_TRUE(cl::parse_csv_header("Timestamp,Level,Message"));
  EXPECT_FALSE(cl::parse_csv_header("time,level"));
  EXPECT_FALSE(cl::parse_csv_header("timestamp message"));
  // A quoted header may split a column's name; "@timestamp" and "LogMessage" hold the words in either case.
  EXPECT_TRUE(cl::parse_csv_header(R"(ti"me",m"sg")"));
  EXPECT_TRUE(cl::parse_csv_header("@TIMESTAMP,LogMessage"));
  EXPECT_FALSE(cl::parse_csv_header("timestamp,level,text"));

  // The names are tried in the order given, not in header order. "message" is looked for first and
  // its cell "b" wins, even though the "msg" column comes first.
  EXPECT_EQ(cl::pick_field_by_header_names({"msg", "message"}, {"a", "b"}, std::array<std::string_view, 2>{"message", "msg"}),
            "b");
  // Only the first column with a matching name is used. Its cell is only spaces, so the result is
  // nullopt rather than the later duplicate's "b".
  EXPECT_EQ(cl::pick_field_by_header_names({"message", "message"}, {" ", "b"}, std::array<std::string_view, 1>{"message"}),
            std::nullopt);

  const cl::Cells header = {"timestamp", "level", "message"};
  // A row needs a comma, and a message that is blank after trimming rejects the row. An empty
  // level cell leaves level as nullopt rather than "".
  EXPECT_FALSE(cl::parse_csv_record(header, "no comma here"));
  EXPECT_FALSE(cl::parse_csv_record(header, "2024-05-01T10:00:00Z,INFO,  "));
  auto no_level = cl::parse_csv_record(header, "2024-05-01T10:00:00Z,,disk full");
  ASSERT_TRUE(no_level);
  EXPECT_EQ(*no_level, rec("2024-05-01T10:00:00Z", "disk full"));
  EXPECT_FALSE(cl::parse_pipe_record_with_headers(header, "| only |"));

  // Extra columns join the message; a cell without header continues the last one.
  auto merged = cl::parse_csv_record({"timestamp", "message", "region"}, "t1,deploy done,eu,retry");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->message, "deploy done | region=eu / retry");
  // The @-prefixed names mark the export as aws. The @logStream column fills source unchanged;
  // shortening happens only when a record is rendered.
  auto aws = cl::parse_csv_record({"@timestamp", "@message", "@logStream"}, "t1,started,app/web/1234567890");
  ASSERT_TRUE(aws);
  EXPECT_EQ(aws->provider, "aws");
  EXPECT_EQ(aws->source, "app/web/1234567890");
}

TEST(CloudLogReaders, PipeRows) {
  struct Case {
    std::string line;
    std::optional<cl::Cells> cells;
  } split[] = {
      {"| a | b", std::nullopt},
      {"||", std::nullopt},
      {"a | b |", std::nullopt},
      {"| a |  | b |", cl::Cells{"a", "b"}},
  };
  for (const Case& c : split) EXPECT_EQ(cl::split_pipe_cells(c.line), c.cells) << c.line;

  struct RowCase {
    std::string line;
    std::optional<cl::CloudRecord> record;
  } rows[] = {
      {"| 2024-05-01T10:00:00Z | ERROR | db down |", rec("2024-05-01T10:00:00Z", "db down", "ERROR")},
      {"| 1714557600123 | started |", rec("1714557600123", "started")},
      {"| 171455760 | started |", rec("", "started")},
      {"| one cell |", std::nullopt},
  };
  for (const RowCase& c : rows) EXPECT_EQ(cl::parse_pipe_table_record(c.line), c.record) << c.line;
}

TEST(CloudLogReaders, JsonRecords) {
  // With no message, the httpRequest object is turned into an access line. The method is
  // upper-cased, the URL is cut to path and query, the port is written as 0, and status 503 gets
  // reason "ERR". The provider stays "cloud".
  auto synthesized = cl::parse_json_record(
      R"({"httpRequest":{"requestMethod":"get","requestUrl":"https://x.example/api?q=1","status":503,"remoteIp":"1.2.3.4"},"timestamp":"t"})");
  ASSERT_TRUE(synthesized);
  EXPECT_EQ(synthesized->message, "INFO: 1.2.3.4:0 - \"GET /api?q=1 HTTP/1.1\" 503 ERR");
  EXPECT_EQ(synthesized->provider, "cloud");

  // A present but empty message is still a record. A numeric severity becomes the string "3", and
  // a logName both marks gcp and fills source.
  auto empty = cl::parse_json_record(R"({"message":"","severity":3,"logName":"projects/p/logs/x"})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->message, "");
  EXPECT_EQ(empty->level, "3");
  EXPECT_EQ(empty->provider, "gcp");
  EXPECT_EQ(empty->source, "projects/p/logs/x");

  // Only a top-level object with no trailing text and a recognised message key gives a record.
  EXPECT_FALSE(cl::parse_json_record(R"("just a string")"));
  EXPECT_FALSE(cl::parse_json_record(R"(["a"])"));
  EXPECT_FALSE(cl::parse_json_record(R"({"message":"x"} tail)"));
  EXPECT_FALSE(cl::parse_json_record(R"({"other":"x"})"));
  // A member name written with an escape reads as the name.
  auto escaped = cl::parse_json_record(R"({"m\u0065ssage":"x"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->message, "x");

  // Paths are tried in order. Null, an array and an object are all skipped, and the dotted "c.d"
  // descends into c. Its number is turned into "2.5", so "e" is never reached.
  auto v = json::parse(R"({"a":null,"b":[1],"c":{"d":2.5},"e":true})");
  const std::array<std::string_view, 4> paths = {"a", "b", "c.d", "e"};
  EXPECT_EQ(cl::first_json_string(*v, paths), "2.5");
}

TEST(CloudLogReaders, ObjectFieldsNoiseAndInnerLogs) {
  // Keys may be in single or double quotes. A key with nothing after the colon gives "", while an
  // opened quote that never closes gives nullopt. Unquoted values are trimmed and end at a comma
  // or brace.
  EXPECT_EQ(cl::extract_object_field("{'shop':", "shop"), "");
  EXPECT_EQ(cl::extract_object_field("{'shop': 'A", "shop"), std::nullopt);
  EXPECT_EQ(cl::extract_object_field("{\"pos\": 3 }", "pos"), "3");
  EXPECT_EQ(cl::extract_object_field("{'a': 1, 'b': 2}", "a"), "1");

  // Rules, separators and header rows are noise; a data row that only mentions a column's name is not.
  for (const char* noise : {"", "   ", "+-----+", "|---|---|", "|===|", "| timestamp | level | message |",
                            "| TimeGenerated |", " @timestamp | @message ", "| time | host | text |"})
    EXPECT_TRUE(cl::is_table_noise(noise)) << noise;
  // None of these is noise: a lone "+" or "-", a line without bars, and rows in which a column
  // name is one word among data, as in "message arrived" or "error_count".
  for (const char* line :
       {"a message without bars", "| a | b |", "| 10:00 | message arrived |",
        "| 2024-05-01T10:00:01Z | ERROR | failed to decode message from queue |", "| INFO | message |",
        "| 1714557600123 | timestamp sync |", "| log | disk failed |", "| timestamp | error_count |", "+", "-"})
    EXPECT_FALSE(cl::is_table_noise(line)) << line;

  // Leading whitespace before the traceback banner is allowed.
  EXPECT_TRUE(cl::looks_like_inner_log("  Traceback (most recent call last):"));
  EXPECT_FALSE(cl::looks_like_inner_log("order saved"));
}

TEST(CloudLogReaders, TextLinePatterns) {
  struct Case {
    std::string line;
    std::optional<cl::CloudRecord> record;
  } cases[] = {
      {"2024-05-01T10:00:00Z INFO api request served", rec("2024-05-01T10:00:00Z", "request served", "INFO", "api")},
      {"2024-05-01T10:00:00Z /aws/lambda/fn ERROR: boom",
       rec("2024-05-01T10:00:00Z", "ERROR: boom", std::nullopt, "/aws/lambda/fn", "aws")},
      {"2024-05-01T10:00:00Z worker order saved", std::nullopt},
      {"[ERROR] 2024-05-01T10:00:00.000Z 4f1c-77 task failed",
       rec("2024-05-01T10:00:00.000Z", "task failed", "ERROR", "4f1c-77", "aws")},
      {"[2024-05-01 10:00:00,123] WARNING: slow", rec("2024-05-01 10:00:00,123", "slow", "WARNING")},
      {"aws logs tail /aws/x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cl::parse_cloud_record(c.line, nullptr), c.record) << c.line;

  // The access record is derived from the record's fields. The time is compacted, runs of spaces
  // in the reason collapse to one, and the source is shortened the same way compact_cloud_source
  // does.
  auto access = cl::parse_access_record(rec("2024-05-01T10:00:00Z", access_message("10.0.0.1", "/a", "404", "Not   Found"),
                                            std::nullopt, "/aws/lambda/checkout-service"));
  ASSERT_TRUE(access);
  EXPECT_EQ(access->time, "2024-05-01 10:00:00");
  EXPECT_EQ(access->ip, "10.0.0.1");
  EXPECT_EQ(access->reason, "Not Found");
  EXPECT_EQ(access->source, "/aws/checkout");
  // Without a ":port" after the IP the access pattern fails, so the record is rejected.
  EXPECT_FALSE(cl::parse_access_record(rec("t", "INFO: 10.0.0.1 - \"GET /a HTTP/1.1\" 200 OK")));
}

// The patterns run in possessive (linear) form; they must match exactly what the written forms match.
TEST(CloudLogReaders, LinearPatternsAgreeWithWrittenForms) {
  namespace kit = mossglint::plugins::kit;
  // written is compiled here from the backtracking form. linear is a reference to the plugin's own
  // compiled pattern, so the comparison checks exactly what parsing uses.
  struct Pair {
    Regex written;
    const Regex& linear;
    std::vector<std::string_view> groups;
  };
  const Pair pairs[] = {
      {Regex(R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<level>INFO|WARN|WARNING|ERROR|DEBUG|TRACE|CRITICAL|NOTICE)\s+(?P<source>\S+)\s+(?P<message>.+)$)re"),
       cl::iso_level_re(), {"time", "level", "source", "message"}},
      {Regex(R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<stream>\S+)\s+(?P<message>.+)$)re"), kit::stream_re(),
       {"time", "stream", "message"}},
      {Regex(R"re(^\[(?P<level>[A-Z]+)\]\s+(?P<time>\d{4}-\d{2}-\d{2}T\S+Z)\s+(?P<source>[a-f0-9\-]+)\s+(?P<message>.+)$)re"),
       cl::bracket_level_re(), {"level", "time", "source", "message"}},
      {Regex(R"re(^\[(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2},\d+)\]\s+(?P<level>[A-Z]+):\s+(?P<message>.+)$)re"),
       cl::bracket_time_re(), {"time", "level", "message"}},
      {Regex(R"re(^(?P<level>[A-Z]+):\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+-\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<reason>.*)$)re"),
       kit::level_access_re(), {"level", "ip", "method", "path", "status", "reason"}},
  };
  // The fragments are pieces of times, levels, ids, addresses and request text, plus tabs, stray
  // quotes and dashes. The heads bias lines toward each pattern's required opening, so matches are
  // common enough to compare groups.
  const std::vector<std::string> parts = {"2024-05-01", "T10:00:00", "T", "Z", " ", "  ", "INFO", "WARNING", "WARN",
                                          "ERROR", "src", "a-f0", "[", "]", "10:00:00,1", ":", "1.2.3.4", ":80",
                                          " - ", "\"GET /p HTTP/1.1\"", " 200 ", "OK", "x", "\t", "-", "\""};
  const std::vector<std::string> heads = {"", "[ERROR] ", "[2024-05-01 ", "INFO: ", "2024-05-01T1"};
  std::mt19937 rng(11);
  size_t matched = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string line = heads[rng() % heads.size()];
    for (int k = 1 + rng() % 10; k > 0; --k) line += parts[rng() % parts.size()];
    for (const Pair& p : pairs) {
      auto w = p.written.captures(line);
      auto l = p.linear.captures(line);
      // Both patterns must agree on whether the line matches. Where they do, every named group
      // must capture the same text; a difference in where one group stops shows up as a group
      // mismatch.
      ASSERT_EQ(w.has_value(), l.has_value()) << p.written.pattern() << "\n" << line;
      if (!w) continue;
      ++matched;
      for (std::string_view g : p.groups) ASSERT_EQ(w->str(g), l->str(g)) << g << "\n" << line;
    }
  }
  // The lower bound on matches keeps the comparison from passing because nothing ever matched.
  EXPECT_GT(matched, 500u);
}

TEST(CloudLogCollection, ExportsAndTables) {
  {
    // A shell command line, two AWS JSON lines and a prompt. order records one LineKind per input
    // line, and the prompt is the only unparsed line.
    std::string text =
        "$ aws logs tail /aws/lambda/fn\n"
        "{\"logStream\":\"s/1\",\"message\":\"started\",\"timestamp\":\"2024-05-01T10:00:00Z\"}\n"
        "{\"logStream\":\"s/1\",\"message\":\"done\",\"timestamp\":\"2024-05-01T10:00:01Z\"}\n"
        "user@host:~$ \n";
    cl::CloudCollectOutput out = cl::collect_cloud_records(text);
    EXPECT_EQ(out.command_lines, std::vector<std::string>{"$ aws logs tail /aws/lambda/fn"});
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(out.records[0].provider, "aws");
    EXPECT_EQ(out.unparsed_lines, std::vector<std::string>{"user@host:~$ "});
    EXPECT_EQ(out.order, (std::vector<cl::LineKind>{cl::LineKind::Command, cl::LineKind::Record,
                                                    cl::LineKind::Record, cl::LineKind::Unparsed}));
  }
  {
    // CRLF endings are stripped before parsing, and the blank line is neither a record nor an
    // unparsed line.
    std::string text = "@timestamp,@message,@logStream\r\n2024-05-01T10:00:00Z,started,web/1\r\n\r\n"
                       "2024-05-01T10:00:01Z,stopped,web/1\r\n";
    cl::CloudCollectOutput out = cl::collect_cloud_records(text);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(out.records[1].provider, "aws");
    EXPECT_EQ(out.records[1].message, "stopped");
    EXPECT_TRUE(out.unparsed_lines.empty());
  }
  {
    // The TimeGenerated header sets azure for every following row, and the separator row is
    // skipped. The short "| - | - |" row still becomes a record with message "-". record_lines
    // keeps each record's source line as written.
    std::string text =
        "| TimeGenerated | level | message |\n"
        "|-----------|-------|---------|\n"
        "| 2024-05-01T10:00:00Z | ERROR | db down |\n"
        "| 2024-05-01T10:00:01Z | INFO | the message queue |\n"
        "| - | - |\n";
    cl::CloudCollectOutput out = cl::collect_cloud_records(text);
    ASSERT_EQ(out.records.size(), 3u);
    EXPECT_EQ(out.records[0], rec("2024-05-01T10:00:00Z", "db down", "ERROR", std::nullopt, "azure"));
    EXPECT_EQ(out.records[1], rec("2024-05-01T10:00:01Z", "the message queue", "INFO", std::nullopt, "azure"));
    EXPECT_EQ(out.records[2].message, "-");
    EXPECT_EQ(out.record_lines[1], "| 2024-05-01T10:00:01Z | INFO | the message queue |");
  }
  {
    // Any tool's table (its header names no provider's column, with or without time and message columns) holds no
    // records: it is passed through whole, header and rules included, up to the first line that is no table line.
    const std::string tables[] = {
        "| timestamp | level | message |\n| --- | --- | --- |\n| 2024-05-01T10:00:00Z | ERROR | db down |\n",
        "| timestamp | endpoint | errors |\n|---|:---:|---:|\n| 2024-05-01 10:00:00 | /api/items | 3 |\n",
        "+------+-----+---------+\n| time | job | status  |\n+------+-----+---------+\n| 10:00 | lint | success |\n"
        "| 10:01 | unit | failed |\n+------+-----+---------+\n",
        // A bordered table, whatever its header names, and a piece of one that opens at a rule row.
        "+---------------------+-------------+\n| timestamp           | textPayload |\n+---------------------+-------------+\n"
        "| 2024-05-01 10:00:00 | started     |\n+---------------------+-------------+\n",
        "+-----+--------+\n|   1 | setosa |\n|   2 | setosa |\n+-----+--------+\n",
    };
    for (const std::string& table : tables) {
      // A blank line and a JSON record follow each table, so the records must stop exactly at the
      // table's end: the JSON line is the only record. The table's lines, rules and header
      // included, come back as unparsed lines and give no parse share.
      const std::string text = table + "\n{\"textPayload\":\"after\",\"timestamp\":\"t\"}\n";
      cl::CloudCollectOutput out = cl::collect_cloud_records(text);
      ASSERT_EQ(out.records.size(), 1u) << table;
      EXPECT_EQ(out.records[0].message, "after");
      const auto lines = mossglint::core::utils::lines_crlf(table);
      EXPECT_EQ(out.unparsed_lines, std::vector<std::string>(lines.begin(), lines.end())) << table;
      EXPECT_EQ(cl::detect_parse_ratio_score(table), 0.0f) << table;
    }
  }
  {
    // A quoted cell that spans lines is one cell: the row is one record, its text the lines as written.
    std::string text =
        "@timestamp,@message,@logStream\n"
        "2024-05-01 11:00:00.901,worker picked job 17,app/w/1\n"
        "2024-05-01 11:00:01.940,\"Traceback (most recent call last):\r\n"
        "  File \"\"/app/worker.py\"\", line 88, in run\n"
        "KeyError: 'customer_id'\",app/w/1\n"
        "2024-05-01 11:00:02.824,worker picked job 18,app/w/1\n";
    // The quoted cell runs over three lines, and the CRLF inside it becomes "\n". The message has
    // its doubled quotes undone, while record_lines keeps them as written.
    cl::CloudCollectOutput out = cl::collect_cloud_records(text);
    ASSERT_EQ(out.records.size(), 3u);
    EXPECT_EQ(out.records[1].time, "2024-05-01 11:00:01.940");
    EXPECT_EQ(out.records[1].source, "app/w/1");
    EXPECT_EQ(out.records[1].message,
              "Traceback (most recent call last):\n  File \"/app/worker.py\", line 88, in run\nKeyError: 'customer_id'");
    EXPECT_EQ(out.record_lines[1],
              "2024-05-01 11:00:01.940,\"Traceback (most recent call last):\n  File \"\"/app/worker.py\"\", line 88, in "
              "run\nKeyError: 'customer_id'\",app/w/1");
    EXPECT_TRUE(out.unparsed_lines.empty());
    // A quote that never closes: every line is read on its own.
    out = cl::collect_cloud_records("time,message\n1714557600125,\"open\n1714557600126,second\nthird\n");
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(out.records[1].message, "second");
    EXPECT_EQ(out.unparsed_lines, std::vector<std::string>{"third"});
  }
  {
    // A TimeGenerated line sets the hint for later records only; a CSV header naming no provider clears it.
    std::string text =
        "| 1714557600123 | first |\n"
        "| TimeGenerated |\n"
        "| 1714557600124 | second |\n"
        "time,message\n"
        "1714557600125,third\n";
    // Each record takes the hint in force at its own line. The first row comes before the
    // TimeGenerated line and stays "cloud"; the CSV header then resets the hint to none.
    cl::CloudCollectOutput out = cl::collect_cloud_records(text);
    ASSERT_EQ(out.records.size(), 3u);
    EXPECT_EQ(out.records[0].provider, "cloud");
    EXPECT_EQ(out.records[1].provider, "azure");
    EXPECT_EQ(out.records[2].provider, "cloud");
  }
  std::vector<cl::CloudRecord> access = {rec("t1", access_message("1.1.1.1", "/a", "200")),
                                         rec("t2", access_message("1.1.1.2", "/a", "200")),
                                         rec("t3", access_message("1.1.1.3", "/b", "500"))};
  // Strict collection succeeds only when every record parses as access. One non-access message
  // makes the whole result nullopt, while an empty list gives an empty vector, not nullopt.
  EXPECT_EQ(cl::collect_strict_access_records(access)->size(), 3u);
  access.push_back(rec("t4", "{not access}"));
  EXPECT_EQ(cl::collect_strict_access_records(access), std::nullopt);
  EXPECT_EQ(cl::collect_strict_access_records({})->size(), 0u);
}

TEST(CloudLogRender, ValueShorteners) {
  struct TimeCase {
    std::string in, out;
  } times[] = {
      {"2024-05-01T12:34:56.789Z", "2024-05-01 12:34:56"},
      {" 2024-05-01T12:34:56+02:00 ", "2024-05-01 12:34:56"},
      {"2024-05-01T12:34:56-07:00", "2024-05-01 12:34:56-07:00"},
      {"12:34:56", "12:34:56"},
      {"2024-05-01T", "2024-05-01T"},
      // Only the "T" after the date splits: words holding a capital T stay whole.
      {"Tue, 01 May 2024 10:00:00 GMT", "Tue, 01 May 2024 10:00:00 GMT"},
      {"10:00:00 UTC", "10:00:00 UTC"},
  };
  for (const TimeCase& c : times) EXPECT_EQ(cl::compact_cloud_time(c.in), c.out) << c.in;

  // "/aws/lambda/checkout-service" loses its middle part and its "-service" suffix. Two-part and
  // three-part short paths stay, and a cut counts whole UTF-8 characters, so no "é" is split.
  EXPECT_EQ(cl::compact_cloud_source("/aws/lambda/checkout-service"), "/aws/checkout");
  EXPECT_EQ(cl::compact_cloud_source("a/b"), "a/b");
  EXPECT_EQ(cl::compact_cloud_source("x/y/z"), "x/y/z");
  EXPECT_EQ(cl::compact_cloud_source("a/b/ééééé"), "a/b/éééé");

  // The value is trimmed first, so exactly three characters need no marker. The cut counts
  // characters, not bytes: two "é" are kept, then "<TRUNCATED>" is added.
  EXPECT_EQ(cl::compact_long_value("  abc  ", 3), "abc");
  EXPECT_EQ(cl::compact_long_value("ééééé", 2), "éé<TRUNCATED>");
  // A pipe between plain words becomes " / ", while the pipe before a key=value pair stays. The
  // space after "=" is removed, and the length cap depends on the key: 360 characters after
  // "payload=", 240 after "samples=".
  EXPECT_EQ(cl::compact_cloud_record_message("GET /api | 200 | user=bob"), "GET /api / 200 | user=bob");
  EXPECT_EQ(cl::compact_cloud_record_message("status = 200"), "status =200");
  EXPECT_EQ(cl::compact_cloud_record_message("payload=" + std::string(400, 'p')),
            "payload=" + std::string(360, 'p') + "<TRUNCATED>");
  EXPECT_EQ(cl::compact_cloud_record_message("samples=" + std::string(300, 's')),
            "samples=" + std::string(240, 's') + "<TRUNCATED>");
  // Worked: each dict becomes pos<pos>:<shop>:<price><currency>, a missing value is written "-",
  // and at most three entries are kept out of five.
  EXPECT_EQ(cl::compact_offer_examples(
                "[{'shop': 'A', 'price_value': 9.5, 'currency': 'EUR', 'pos': 1}, {'shop': 'B', 'pos': 2, 'rating': None}]"),
            "[pos1:A:9.5EUR;pos2:B:-]");
  EXPECT_EQ(cl::compact_offer_examples("[{'shop': 'A'}, {'shop': 'B'}, {'shop': 'C'}, {'shop': 'D'}, {'shop': 'E'}]"),
            "[pos-:A:-;pos-:B:-;pos-:C:-]");
  // A bracketed level, ISO time and request id, or an "[app] LEVEL:" prefix, are stripped, so
  // records that differ only in these compare equal when removing duplicates.
  EXPECT_EQ(cl::normalize_cloud_message_for_dedupe("[INFO] 2024-05-01T10:00:00Z 4f1c-77 order saved"), "order saved");
  EXPECT_EQ(cl::normalize_cloud_message_for_dedupe("[app] INFO: order saved"), "order saved");
}

// Rendering rules shown by the expected strings. A single record gets no META line, and empty
// fields are left out of REC lines but not of META. A leading "!" marks an error signal; a level
// of info suppresses the word "error" in the message. META lists providers sorted and at most
// three sources.
TEST(CloudLogRender, MetaAndRecordLines) {
  struct Case {
    const char* name;
    std::vector<cl::CloudRecord> records;
    std::string out;
  } cases[] = {
      {"one record", {rec("2024-05-01T10:00:00Z", "hello")}, "$CL|REC|t=2024-05-01 10:00:00|msg=hello\n"},
      {"duplicates",
       {rec("t", "same"), rec("t", "same")},
       "$CL|META|providers=cloud|sources=|records=2\n$CL|REC|t=t|msg=same\n"},
      {"prefix noise",
       {rec("t", "[INFO] 2024-05-01T10:00:00Z 4f1c-77 saved"), rec("t", "[INFO] 2024-05-01T10:00:09Z 9a9a-11 saved")},
       "$CL|META|providers=cloud|sources=|records=2\n$CL|REC|t=t|msg=[INFO] 2024-05-01T10:00:00Z 4f1c-77 saved\n"},
      {"different times",
       {rec("t1", "x"), rec("t2", "x")},
       "$CL|META|providers=cloud|sources=|records=2\n$CL|REC|t=t1|msg=x\n$CL|REC|t=t2|msg=x\n"},
      {"traceback without level", {rec("", "Traceback (most recent call last):")}, "!$CL|REC|msg=Traceback (most recent call last):\n"},
      {"info level hides the word", {rec("", "error count 0", "info")}, "$CL|REC|lvl=info|msg=error count 0\n"},
      {"critical", {rec("", "x", "Critical")}, "!$CL|REC|lvl=Critical|msg=x\n"},
      {"sources",
       {rec("", "1", std::nullopt, "a/b/c1", "aws"), rec("", "2", std::nullopt, "a/b/c2", "gcp"),
        rec("", "3", std::nullopt, "a/b/c3"), rec("", "4", std::nullopt, "a/b/c4")},
       "$CL|META|providers=aws,cloud,gcp|sources=a/b/c1,a/b/c2,a/b/c3|records=4\n$CL|REC|src=a/b/c1|msg=1\n"
       "$CL|REC|src=a/b/c2|msg=2\n$CL|REC|src=a/b/c3|msg=3\n$CL|REC|src=a/b/c4|msg=4\n"},
      {"sources shortened to one",
       {rec("", "1", std::nullopt, "p/q/longname1x"), rec("", "2", std::nullopt, "p/q/longname2x")},
       "$CL|META|providers=cloud|sources=p/q/longname|records=2\n$CL|REC|src=p/q/longname|msg=1\n"
       "$CL|REC|src=p/q/longname|msg=2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.records), c.out) << c.name;
}

// A level is part of the duplicate key: an ERROR after an INFO of the same text and second stays.
TEST(CloudLogRender, DuplicateKeyKeepsTheLevel) {
  // The second ERROR duplicates the first and is dropped, while the INFO one stays because its
  // level differs.
  EXPECT_EQ(render({rec("t", "x", "INFO"), rec("t", "x", "ERROR"), rec("t", "x", "ERROR")}),
            "$CL|META|providers=cloud|sources=|records=3\n$CL|REC|t=t|lvl=INFO|msg=x\n!$CL|REC|t=t|lvl=ERROR|msg=x\n");
}

TEST(CloudLogAccess, GroupsAndSummaryLines) {
  // Every record gets provider aws and level INFO. A nullopt source prints as "source=-".
  auto a = [](std::string time, std::string ip, std::string path, std::string status, std::string reason = "OK",
              std::string method = "GET") {
    return cl::AccessRecord{"aws", std::move(time), "INFO", std::move(ip), std::move(method), std::move(path),
                            std::move(status), std::move(reason), std::nullopt};
  };
  auto lines = [](std::vector<cl::AccessRecord> records) {
    std::string out;
    // Each group is non-empty, so dereferencing the formatted line is sound here.
    for (const auto& g : cl::group_access_records(std::move(records))) out += *cl::format_access_summary_line(g);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<cl::AccessRecord> records;
    std::string out;
  } cases[] = {
      {"example",
       {a("2024-05-01 10:00:00", "10.0.0.1", "/api/orders", "200"), a("2024-05-01 10:02:00", "10.0.0.2", "/api/orders", "200"),
        a("2024-05-01 10:05:00", "10.0.0.1", "/api/orders", "200")},
       "$CL|WEB_ACCESS|provider=aws|2024-05-01 10:00:00..2024-05-01 10:05:00|source=-|GET /api/orders|200 OK|hits=3|"
       "ips=10.0.0.1:2,10.0.0.2:1|level=INFO\n"},
      {"status splits groups, failures marked, earliest first",
       {a("10:05", "1", "/x", "200"), a("10:01", "1", "/x", "500", "ERR")},
       "!$CL|WEB_ACCESS|provider=aws|10:01..10:01|source=-|GET /x|500 ERR|hits=1|ips=1:1|level=INFO\n"
       "$CL|WEB_ACCESS|provider=aws|10:05..10:05|source=-|GET /x|200 OK|hits=1|ips=1:1|level=INFO\n"},
      {"health", {a("t", "1", "/health", "200", "ok")},
       "$CL|WEB_HEALTH|provider=aws|t..t|source=-|GET /health|200 ok|hits=1|ips=1:1|level=INFO\n"},
      {"not health", {a("t", "1", "/health/", "200")},
       "$CL|WEB_ACCESS|provider=aws|t..t|source=-|GET /health/|200 OK|hits=1|ips=1:1|level=INFO\n"},
      {"range follows input order", {a("t9", "1", "/x", "200"), a("t1", "1", "/x", "200")},
       "$CL|WEB_ACCESS|provider=aws|t9..t1|source=-|GET /x|200 OK|hits=2|ips=1:2|level=INFO\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.records), c.out) << c.name;
  // An empty group formats to nullopt.
  EXPECT_EQ(cl::format_access_summary_line({}), std::nullopt);
}

TEST(CloudLogAccess, SynthesisedRequestMessage) {
  const std::array<std::string_view, 1> ip = {"ClientIP"}, method = {"ClientRequestMethod"},
                                        path = {"ClientRequestURI"}, status = {"EdgeResponseStatus"};
  struct Case {
    std::string json;
    // The four paths name top-level keys because the prefix argument is nullopt. A missing IP
    // prints "-", the method is upper-cased, and the status may be a number or a string. 2xx and
    // 3xx give "OK", 4xx and 5xx give "ERR". An absolute URL is kept whole, and a missing path
    // gives nullopt.
    std::optional<std::string> line;
  } cases[] = {
      {R"({"ClientRequestMethod":"get","ClientRequestURI":"/login","EdgeResponseStatus":200})",
       "INFO: -:0 - \"GET /login HTTP/1.1\" 200 OK"},
      // Only failures read as errors.
      {R"({"ClientRequestMethod":"GET","ClientRequestURI":"/login","EdgeResponseStatus":201})",
       "INFO: -:0 - \"GET /login HTTP/1.1\" 201 OK"},
      {R"({"ClientRequestMethod":"GET","ClientRequestURI":"/login","EdgeResponseStatus":304})",
       "INFO: -:0 - \"GET /login HTTP/1.1\" 304 OK"},
      {R"({"ClientRequestMethod":"GET","ClientRequestURI":"/x","EdgeResponseStatus":"404","ClientIP":"9.9.9.9"})",
       "INFO: 9.9.9.9:0 - \"GET /x HTTP/1.1\" 404 ERR"},
      {R"({"ClientRequestMethod":"GET","ClientRequestURI":"https://host.example","EdgeResponseStatus":500})",
       "INFO: -:0 - \"GET https://host.example HTTP/1.1\" 500 ERR"},
      {R"({"ClientRequestMethod":"GET","EdgeResponseStatus":500})", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cl::synthesize_http_access_from_path(*json::parse(c.json), std::nullopt, ip, method, path, status), c.line)
        << c.json;
  // With the prefix "httpRequest" the keys are looked for under that member, which is absent here,
  // so nothing is made.
  EXPECT_EQ(cl::synthesize_http_access_from_path(*json::parse(R"({"a":1})"), "httpRequest", ip, method, path, status),
            std::nullopt);
}

TEST(CloudLogAccess, CountersSaturate) {
  // Worked: UINT64_MAX − 1 + 5 would wrap around, so the sum stays at UINT64_MAX; small sums add
  // normally.
  EXPECT_EQ(mossglint::core::utils::saturating_add<uint64_t>(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(mossglint::core::utils::saturating_add<uint64_t>(UINT64_MAX, 1), UINT64_MAX);
  EXPECT_EQ(mossglint::core::utils::saturating_add<uint64_t>(2, 3), 5u);
}

// The CSV row whose quoted cell holds a traceback carries an error signal and is copied with its
// line breaks and doubled quotes. The INFO row becomes a REC line, and META counts both rows.
TEST(CloudLogMultilineCsv, TracebackCellsBecomeOneRecord) {
  std::string text =
      "timestamp,level,message\n"
      "2024-05-01T10:00:00Z,ERROR,\"Traceback (most recent call last):\n"
      "  File \"\"app.py\"\", line 3, in <module>\n"
      "ValueError: bad\"\n"
      "2024-05-01T10:00:01Z,INFO,recovered\n";
  // The row with the traceback holds an error signal: it stays as written.
  EXPECT_EQ(cl::render_multiline_csv_records(text),
            "$CL|META|providers=cloud|sources=|records=2\n"
            "2024-05-01T10:00:00Z,ERROR,\"Traceback (most recent call last):\n"
            "  File \"\"app.py\"\", line 3, in <module>\nValueError: bad\"\n"
            "$CL|REC|t=2024-05-01 10:00:01|lvl=INFO|msg=recovered\n");
  // nullopt is returned when no cell spans lines, or when the first line is no valid header, even
  // if a traceback line follows.
  EXPECT_EQ(cl::render_multiline_csv_records("timestamp,level,message\nt,INFO,x\n"), std::nullopt);
  EXPECT_EQ(cl::render_multiline_csv_records("not,a header\nTraceback (most recent call last):\n"), std::nullopt);
  EXPECT_EQ(cl::render_multiline_csv_records("time,message\nTraceback (most recent call last):\n"), std::nullopt);
}

// Carrying the quote state from line to line agrees with reading the whole pending text again.
TEST(CloudLogMultilineCsv, IncrementalQuoteStateAgreesWithRescan) {
  // Reference scan: the first quote opens a cell, a doubled quote inside is an escape, and any
  // other quote closes it. The text is balanced when it ends outside a cell.
  auto balanced_rescan = [](std::string_view text) {
    bool inside = false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '"') continue;
      if (!inside) {
        inside = true;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        ++i;
      } else {
        inside = false;
      }
    }
    return !inside;
  };
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    // One to four lines of up to five characters from '"', 'a' and ','. This makes a doubled quote
    // that straddles a line break likely.
    std::vector<std::string> lines(1 + rng() % 4);
    for (std::string& l : lines)
      for (int k = rng() % 6; k > 0; --k) l.push_back("\"a,"[rng() % 3]);
    cl::CsvQuoteState state;
    std::string pending;
    for (const std::string& l : lines) {
      // A newline is fed only between lines of the same pending record, exactly as pending is
      // built, so both views see identical text.
      if (!pending.empty()) {
        pending.push_back('\n');
        state.feed("\n");
      }
      pending += l;
      state.feed(l);
      ASSERT_EQ(state.balanced(), balanced_rescan(pending)) << pending;
      // Once balanced, both the text and the state are reset, so the next line starts a new record
      // outside quotes.
      if (state.balanced()) {
        pending.clear();
        state = cl::CsvQuoteState();
      }
    }
  }
}

TEST(CloudLogPlugin, CompressForms) {
  // Records: command line, meta, record lines, then the unparsed lines. A record with an error signal stays as
  // written in its place (repeats once, counted); the others become record lines.
  auto entry = [](const std::string& severity, const std::string& text, const std::string& time) {
    // Builds one GCP JSON entry with logName, severity, textPayload and a timestamp whose seconds
    // and fraction come from time.
    return "{\"logName\":\"projects/p/logs/app\",\"severity\":\"" + severity + "\",\"textPayload\":\"" + text +
           "\",\"timestamp\":\"2024-05-01T10:00:" + time + "Z\"}\n";
  };
  // Five entries: the INFO pair and the ERROR pair are exact repeats. The INFO pair collapses to
  // one REC line, the ERROR line is kept as written once with " [x2]", and CRITICAL becomes a "!"
  // REC line. The trailing "Listed 5 items." stays after the records.
  std::string text = "$ gcloud logging read 'severity>=INFO' --format=json\n" + entry("INFO", "retrying", "00.123") +
                     entry("ERROR", "db connection lost", "01.456") + entry("INFO", "retrying", "00.123") +
                     entry("ERROR", "db connection lost", "01.456") + entry("CRITICAL", "disk full", "02.789") +
                     "Listed 5 items.\n";
  std::string error_line = entry("ERROR", "db connection lost", "01.456");
  // The marker goes before the final '\n', inside the copied line.
  error_line.insert(error_line.size() - 1, " [x2]");
  EXPECT_EQ(cl::compress_cloud_records(text),
            "$ gcloud logging read 'severity>=INFO' --format=json\n"
            "$CL|META|providers=gcp|sources=projects/p/app|records=5\n"
            "$CL|REC|t=2024-05-01 10:00:00|lvl=INFO|src=projects/p/app|msg=retrying\n" +
                error_line +
                "!$CL|REC|t=2024-05-01 10:00:02|lvl=CRITICAL|src=projects/p/app|msg=disk full\n"
                "Listed 5 items.\n");
  // Text with no records comes back unchanged.
  EXPECT_EQ(cl::compress_cloud_records("nothing to read here\n"), "nothing to read here\n");
  // One access record alone is rendered as a record.
  EXPECT_EQ(cl::compress_cloud_records("{\"logStream\":\"/aws/ecs/web\",\"timestamp\":\"2024-05-01T10:00:00Z\",\"message\":" +
                                       json::to_text(json::Value(access_message("1.1.1.1", "/a", "200"))) + "}\n"),
            "$CL|REC|t=2024-05-01 10:00:00|src=/aws/web|msg=" + access_message("1.1.1.1", "/a", "200") + "\n");
}

// The summary form stands for the access records; failing lines around them stay.
TEST(CloudLogPlugin, AccessSummaryKeepsErrorLines) {
  std::string body;
  // i runs 0 to 5, so "0" + i gives two-digit seconds 00 to 05. This matches the summary range
  // 10:00:00..10:00:05.
  for (int i = 0; i < 6; ++i)
    body += "2024-05-01T10:00:0" + std::to_string(i) + "Z /aws/ecs/web " + access_message("10.0.0.1", "/api", "200") + "\n";
  const std::string failing =
      "2024-05-01T10:00:07Z /aws/ecs/web " + access_message("10.0.0.2", "/api", "500", "Internal Server Error");
  std::string text = "$ aws logs tail /aws/ecs/web\n" + body + "panic: runtime error: invalid memory address\n" +
                     failing + "\nsome chatter\npanic: runtime error: invalid memory address\n";
  // Access records with an error signal and other failing lines follow the summaries as written, in input order.
  EXPECT_EQ(cl::compress_cloud_records(text),
            "$ aws logs tail /aws/ecs/web\n"
            "$CL|WEB_ACCESS|provider=aws|2024-05-01 10:00:00..2024-05-01 10:00:05|source=/aws/web|GET /api|200 OK|"
            "hits=6|ips=10.0.0.1:6|level=INFO\n"
            "!$CL|WEB_ACCESS|provider=aws|2024-05-01 10:00:07..2024-05-01 10:00:07|source=/aws/web|GET /api|"
            "500 Internal Server Error|hits=1|ips=10.0.0.2:1|level=INFO\n"
            "panic: runtime error: invalid memory address [x2]\n" +
                failing + "\n");
}

// Unwrap touches only texts that open as a cloud export by their own structure, and keeps their order and
// error lines.
TEST(CloudLogPlugin, UnwrapOnlyExportsAndKeepsOrder) {
  const std::string plain =
      "2024-05-01T10:00:00Z INFO api starting server\n"
      "2024-05-01T10:00:01Z ERROR db connection refused\n"
      "retrying in 5s\n"
      "2024-05-01T10:00:06Z ERROR db connection refused\n"
      "2024-05-01T10:00:07Z WARN api pool nearly exhausted\n";
  // The plain log scores at least 0.35 and so looks like a match by score. The cases below show
  // that unwrapping needs structure, not just confidence.
  EXPECT_GE(cl::detect_cloud_log(plain).confidence, 0.35f);
  const std::string not_exports[] = {
      plain,
      // A hint far below the first lines does not make the text an export.
      repeat_lines(plain, 4) + "timestamp,message\n",
      // One incidental hint in the first lines: a mirror address, a column named in prose.
      "pip config: global.index-url='https://mirrors.aliyun.com/pypi/simple/'\n" + plain,
      "2024-05-01T09:00:00.100Z INFO db migration: creating table events (id, timestamp, payload)\n" + plain,
      // A Markdown table of latencies with a time column holds no log records.
      "| timestamp | endpoint | p50 | p99 |\n|---|---|---|---|\n| 2024-05-01T10:00:00Z | /api/items | 12ms | 80ms |\n"
      "| 2024-05-01T10:05:00Z | /api/items | 14ms | 95ms |\n",
      // An application's JSON log carries no provider's keys.
      "{\"time\":\"2024-05-01T10:00:01Z\",\"level\":\"ERROR\",\"msg\":\"request served\",\"path\":\"/a\",\"status\":500,"
      "\"note\":\"timestamp, skew\"}\n",
      "\"textPayload\" only words\n",
      // Tables and CSVs of times and messages that name no provider's column are any tool's.
      "timestamp,message,service\n2024-05-01T10:00:00Z,deploy started,api\n2024-05-01T10:00:04Z,deploy done,api\n",
      "| timestamp | job | message |\n|---|---|---|\n| 2024-05-01T10:00:00Z | deploy | deploy started |\n",
      "| datetime | job | status | message |\n|---|---|---|---|\n| 2024-05-01 10:00:00 | lint | ok | clean |\n",
  };
  // Every text here must be refused.
  for (const std::string& text : not_exports) EXPECT_EQ(cl::unwrap_cloud_export(text), std::nullopt) << text;
  // An export is unwrapped up to another tool's table or CSV; from there the text stays as written.
  const std::string after = "| timestamp | endpoint | errors |\n|---|---|---|\n| 2024-05-01T10:00:00Z | /a | 3 |\n\n"
                            "{\"textPayload\":\"later\"}\n";
  // The tail after the export, whether a pipe table or a generic CSV, is copied unchanged; only
  // the JSON record before it is unwrapped.
  for (const std::string& tail : {after, std::string("time,message\n2024-05-01T10:00:00Z,later\n")})
    EXPECT_EQ(cl::unwrap_cloud_export("{\"textPayload\":\"first\"}\n" + tail), "first\n" + tail) << tail;
  // Google Cloud's CSV names its entries' members; a CSV right under a cloud command is that command's output.
  EXPECT_EQ(cl::unwrap_cloud_export("timestamp,severity,textPayload\n2024-05-01T10:00:00Z,INFO,cache warmed\n"),
            "cache warmed\n");
  EXPECT_EQ(cl::unwrap_cloud_export("$ gcloud logging read 'severity>=INFO' --format='csv(timestamp,message)'\n"
                                    "timestamp,message\n2024-05-01T10:00:00Z,cache warmed\n"),
            "$ gcloud logging read 'severity>=INFO' --format='csv(timestamp,message)'\ncache warmed\n");

  const std::string wrapped =
      "$ aws logs tail /aws/lambda/fn\n"
      "{\"logStream\":\"s\",\"level\":\"INFO\",\"message\":\"starting  \",\"timestamp\":\"t1\"}\n"
      "stray line\n"
      "{\"logStream\":\"s\",\"level\":\"error\",\"message\":\"boom\",\"timestamp\":\"t2\"}\n"
      "\n"
      "{\"logStream\":\"s\",\"level\":\"WARNING\",\"message\":\"slow\",\"timestamp\":\"t3\"}\n"
      "{\"logStream\":\"s\",\"level\":\"CRITICAL\",\"message\":\"disk full\",\"timestamp\":\"t4\"}\n";
  // In the expected output, trailing spaces are trimmed from "starting  " and the stray line
  // stays. The error-level record is kept as its raw JSON and the blank line is dropped. WARNING
  // leaves just the message, while CRITICAL keeps its level word as a prefix.
  EXPECT_EQ(cl::unwrap_cloud_export(wrapped),
            "$ aws logs tail /aws/lambda/fn\nstarting\nstray line\n"
            "{\"logStream\":\"s\",\"level\":\"error\",\"message\":\"boom\",\"timestamp\":\"t2\"}\nslow\nCRITICAL disk full\n");
  // Input without a final newline still gets one on output.
  EXPECT_EQ(cl::unwrap_cloud_export("{\"textPayload\":\"hello\"}"), "hello\n");
  // Unwrapped once, an export under its command line reads back as itself and is not unwrapped again.
  EXPECT_EQ(cl::unwrap_cloud_export(*cl::unwrap_cloud_export(wrapped)), std::nullopt);
  // A numeric textPayload still makes the line an export.
  EXPECT_EQ(cl::unwrap_cloud_export("{\"textPayload\":1}\n").has_value(), true);

  // A table export: header and separator go, every row stays, the error row as written.
  const std::string table =
      "| TimeGenerated | Level | Message |\n|---|---|---|\n"
      "| 2024-05-01T10:00:00Z | INFO | consumer started |\n"
      "| 2024-05-01T10:00:01Z | ERROR | failed to decode message from queue |\n"
      "| 2024-05-01T10:00:02Z | INFO | message acked |\n";
  // The header and separator are dropped and each row becomes its message, except the ERROR row,
  // which is copied as written.
  EXPECT_EQ(cl::unwrap_cloud_export(table),
            "consumer started\n| 2024-05-01T10:00:01Z | ERROR | failed to decode message from queue |\nmessage acked\n");

  // A CSV export whose cell holds a traceback: one record, written as it stands.
  const std::string csv =
      "@timestamp,@message,@logStream\n"
      "2024-05-01 11:00:00.901,worker picked job 17,app/w/1\n"
      "2024-05-01 11:00:01.940,\"Traceback (most recent call last):\n"
      "  File \"\"/app/worker.py\"\", line 88, in run\n"
      "KeyError: 'customer_id'\",app/w/1\n";
  // The plain row becomes its message. The traceback row, with its doubled quotes and line breaks,
  // is copied exactly.
  EXPECT_EQ(cl::unwrap_cloud_export(csv),
            "worker picked job 17\n2024-05-01 11:00:01.940,\"Traceback (most recent call last):\n"
            "  File \"\"/app/worker.py\"\", line 88, in run\nKeyError: 'customer_id'\",app/w/1\n");
}

TEST(CloudLogPlugin, ContractThroughTheClass) {
  cl::CloudLogPlugin plugin;
  EXPECT_EQ(plugin.name(), "cloud_log");
  // The priority decides where the plugin stands among others, so the expected 41 pins it.
  EXPECT_EQ(plugin.priority(), 41);
  test_engines::Engines e;
  const std::string text = "timestamp,level,message\n2024-05-01T10:00:00Z,ERROR,disk full\n2024-05-01T10:00:01Z,INFO,ok\n";
  EXPECT_TRUE(plugin.detect(test_engines::slice_of(text)).matched);
  // Compression through the engines must produce exactly one token and credit it to this plugin.
  auto result = e.compress(plugin, text);
  ASSERT_EQ(result.tokens.size(), 1u);
  EXPECT_EQ(result.plugin_name, "cloud_log");
  // Decompression hands the stored text back byte for byte, CRLF included, with an empty
  // Dictionary.
  EXPECT_EQ(plugin.decompress("$CL|REC|msg=x\r\n", mossglint::core::dictionary_engine::Dictionary{}),
            "$CL|REC|msg=x\r\n");
}

// A table's rows are no cloud records when they are a piece of a database client's bordered table, of any table a
// command printed above them (the header that says whose table it is stood in an earlier piece), or rows whose cells
// a record would not keep.
TEST(CloudLogPlugin, RowsCutFromTheirTableAreNoRecords) {
  cl::CloudLogPlugin plugin;
  std::string rows;
  // Twenty rows with seconds 11 to 30, so to_string always gives two digits.
  for (int i = 1; i <= 20; ++i)
    rows += "| 2024-05-01T10:00:" + std::to_string(10 + i) + "Z | INFO | worker " + std::to_string(i) + " heartbeat |\n";
  const std::string bottom = "+----------------------+------+--------------------+\n";
  struct Case {
    const char* name;
    std::string text;
    bool continues_a_command;
    bool matched;
  } cases[] = {
      {"rows alone, read bare", rows, false, true},
      {"rows of a bordered table, its border far down", rows + bottom, false, false},
      {"rows a command's output continues", rows, true, false},
      // A record keeps a row's time, level and last cell: rows of other cells are another tool's table.
      {"rows of other cells, read bare",
       "| 1   | v0000-000000000001 | v0001-000000007920 |\n| 2   | v0000-000000000002 | v0001-000000007921 |\n", false,
       false},
      {"a rule row alone", "|-----|-----|\n", false, false},
  };
  for (const Case& c : cases) {
    mossglint::core::text_slicer::Slice slice = test_engines::slice_of(c.text);
    // Both flags are set together to make the slice read as the continuation of a command's
    // output. Setting only one would not reproduce that case.
    slice.continues_output = c.continues_a_command;
    slice.output.command = c.continues_a_command;
    EXPECT_EQ(plugin.detect(slice).matched, c.matched) << c.name;
  }
}
