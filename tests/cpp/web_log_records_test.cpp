/*
 * Tests the web-log record readers. parse_access_message turns one access line of several formats
 * (load balancer, Envoy, level-prefixed, combined and common) into a WebAccessRecord.
 * parse_access_record also takes W3C and CSV rows (given their column state), JSON objects, cloud
 * stream lines and pipe-table rows. Every parse is paired with holds_access_record, which must
 * predict whether a record comes out without building it. The faster pattern forms and the hand
 * scan read_access_line are checked against plain greedy patterns on thousands of seeded random
 * mutations of format-shaped seeds, and long crafted lines check that parsing still returns.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/access_lines.h"
#include "plugins/web_log_plugin/records.h"

namespace wl = mossglint::plugins::web_log_plugin;
namespace kit = mossglint::plugins::kit;
using mossglint::core::utils::Regex;

namespace {

// Used three ways: as a case, as a mutation seed, and as the base of the 502 variant. Its time
// "2024-05-01T10:00:00.123456Z" comes back as "2024-05-01 10:00:00", and the second of its three
// timings, 0.250, gives the 250 ms duration.
constexpr const char* ALB_LINE =
    "http 2024-05-01T10:00:00.123456Z app/lb/1 198.51.100.7:5050 10.0.0.5:80 0.001 0.250 0.000 200 200 34 512 "
    "\"GET /api/items?id=7 HTTP/1.1\" \"curl/8.0\" - -";

// The fields a test pins; "?" leaves a field unchecked.
struct Expect {
  // A default-built Expect ({}) has a null source; the test loops read that as "no record
  // expected" and never call expect_record with it.
  const char* source;
  const char* time;
  const char* ip;
  const char* method;
  const char* path;
  const char* status;
  const char* bytes;
  const char* referer;
  const char* ua;
  const char* reason;
  // Compared on every call, with no "?" escape: std::nullopt means the record must carry no
  // duration.
  std::optional<uint64_t> ms;
};

// ASSERT_TRUE returns only from this helper, so a missing record skips the field checks while the
// calling loop goes on with the next case.
void expect_record(const std::optional<wl::WebAccessRecord>& r, const Expect& e, const std::string& what) {
  ASSERT_TRUE(r.has_value()) << what;
  // Compares each field as text; a want of "?" skips that field.
  auto check = [&](const std::string& got, const char* want, const char* field) {
    if (std::string_view(want) != "?") {
      EXPECT_EQ(got, want) << what << " field " << field;
    }
  };
  check(r->source, e.source, "source");
  check(r->time, e.time, "time");
  check(r->ip, e.ip, "ip");
  check(r->method, e.method, "method");
  check(r->path, e.path, "path");
  check(r->status, e.status, "status");
  check(r->bytes, e.bytes, "bytes");
  check(r->referer, e.referer, "referer");
  check(r->ua, e.ua, "ua");
  check(r->reason, e.reason, "reason");
  // Checked outside `check` because the duration is an optional number, not a text field.
  EXPECT_EQ(r->duration_ms, e.ms) << what << " duration";
}

// Replaces only the first occurrence, and `from` must occur in `s`. For example, replace(ALB_LINE,
// "200 200", "502 -") turns the two status fields into a 502 from the balancer with no target
// status.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

}  // namespace

TEST(WebLogRecords, AccessMessages) {
  struct Case {
    std::string message;
    Expect e;
  } cases[] = {
      {ALB_LINE,
       {"ALB:http", "2024-05-01 10:00:00", "198.51.100.7", "GET", "/api/items?id=7", "200", "512", "-", "curl/8.0", "OK",
        250}},
      {replace(replace(ALB_LINE, "200 200", "502 -"), "0.250", "-1"),
       {"ALB:http", "?", "?", "?", "?", "502", "?", "?", "?", "Bad Gateway", 0}},
      {"[2024-05-01T10:00:00.000Z] \"POST /v1/x HTTP/1.1\" 503 UF 10 91 37 - \"203.0.113.4\" \"grpc-go\" \"id\" \"up\"",
       {"Envoy", "2024-05-01 10:00:00", "203.0.113.4", "POST", "/v1/x", "503", "91", "-", "grpc-go", "UF", 37}},
      {"[2024-05-01T10:00:00.000Z] \"GET /x HTTP/1.1\" 200 - 0 5 - - \"-\" \"ua\"",
       {"Envoy", "?", "-", "GET", "/x", "200", "5", "-", "ua", "-", std::nullopt}},
      {"  INFO:     127.0.0.1:51234 - \"GET /health HTTP/1.1\" 200 OK  ",
       {"WEB", "-", "127.0.0.1", "GET", "/health", "200", "-", "-", "INFO", "OK", std::nullopt}},
      {"::1:8080 - \"GET /x HTTP/1.1\" 404 Not   Found", {}},  // needs the level word
      {"203.0.113.9 - - [10/Oct/2023:13:55:36 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\" rt=0.042 0.042",
       {"WEB", "10/Oct/2023:13:55:36", "203.0.113.9", "GET", "/a", "200", "512", "-", "curl/8.0", "OK", 42}},
      {"203.0.113.9 - - [10/Oct/2023:13:55:36 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\" - -",
       {"WEB", "?", "?", "?", "?", "?", "?", "?", "?", "?", std::nullopt}},
      {"10.0.0.1 - bob [10/Oct/2023:13:55:36 +0000] \"DELETE /b HTTP/1.0\" 418 -",
       {"WEB", "?", "10.0.0.1", "DELETE", "/b", "418", "-", "-", "-", "", std::nullopt}},
      {"2023/10/10 13:55:36 [error] 1234#5678: *99 open() failed", {}},  // error lines are no access records
      {"x 203.0.113.9 - - [t] \"GET /a HTTP/1.1\" 200 1", {}},         // anchored at the start
  };
  // Each message is read with the fallback source "WEB", no outer time, and itself as the raw
  // line. The load-balancer and Envoy cases show their own sources ("ALB:" plus the line's kind,
  // "Envoy"), so the fallback appears only for the other shapes.
  for (const Case& c : cases) {
    auto r = wl::parse_access_message(c.message, "WEB", std::nullopt, c.message);
    // detect's answer, read without building the record, agrees with it.
    const std::string_view t = mossglint::core::utils::trim(c.message);
    // Takes the untrimmed message and its trimmed view, as the plugin's detection does, and must
    // give the same yes or no as the full parse.
    EXPECT_EQ(wl::holds_access_record(c.message, t, std::nullopt, std::nullopt), r.has_value()) << c.message;
    if (c.e.source == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.message;
    } else {
      expect_record(r, c.e, c.message);
      // The raw line is the fourth argument, kept as given.
      EXPECT_EQ(r->raw_line, c.message);
    }
  }
  // A time handed in by the surrounding record wins.
  auto r = wl::parse_access_message(ALB_LINE, "X", "2030-01-02T03:04:05Z", "raw");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time, "2030-01-02 03:04:05");
  EXPECT_EQ(r->raw_line, "raw");
}

// A combined or common line's tail gives a duration only where its form says seconds: a decimal fraction (nginx's
// $request_time) or a trailing "s". A bare integer has no unit: Apache's %D (microseconds) read as seconds made a
// 128 ms request 35 hours long.
TEST(WebLogRecords, TailDurationsAreWrittenAsSeconds) {
  // Ends in a blank so each tail below follows as its own word.
  const std::string combined = "127.0.0.1 - - [14/Dec/2026:03:56:48 +0000] \"GET /cgi-bin/report.py HTTP/1.1\" 200 13 "
                               "\"-\" \"kube-probe/1.29\" ";
  // A common line has no referer or agent, so the same tails sit straight after the byte count.
  const std::string common = "127.0.0.1 - - [14/Dec/2026:03:56:48 +0000] \"GET /health HTTP/1.1\" 200 3 ";
  struct Case {
    std::string tail;
    // Empty means the tail gives no duration.
    std::optional<uint64_t> ms;
  } cases[] = {
      {"127980", {}},             // Apache %D
      {"2", {}},                  // Apache %T
      {"+1500", {}},
      {"0.128", 128},             // nginx $request_time
      {"\"0.128\"", 128},
      {"1.5s", 1500},
      {"2s", 2000},
      {".5", 500},
      {"127980 0.128", 128},      // the first word written as seconds
      {"rt=0.042 urt=0.040", {}},
      {"1e3", {}},
      {"ms", {}},
      {"-", {}},
  };
  // Every tail is tried on both heads, and both must give the same duration. For example, "0.128"
  // gives 128 ms while the bare "127980" gives none.
  for (const Case& c : cases) {
    for (const std::string& head : {combined, common}) {
      auto r = wl::parse_access_message(head + c.tail, "WEB", std::nullopt, head + c.tail);
      // The tail changes only the duration: each line must still parse as a record.
      ASSERT_TRUE(r) << head + c.tail;
      EXPECT_EQ(r->duration_ms, c.ms) << head + c.tail;
    }
  }
}

TEST(WebLogRecords, StructuredLines) {
  // W3C column names handed in as the w3c state. From these cases, a set naming s-sitename,
  // s-computername or sc-substatus is read as IIS, whose time-taken is whole milliseconds (15
  // stays 15, 2300 stays 2300, 1.5 gives none).
  const wl::CsvState iis{{"date", "time", "s-sitename", "cs-method", "cs-uri-stem", "cs-uri-query", "sc-status",
                          "cs(referer)", "time-taken"}};
  // The x-edge-location column gives the CloudFront source, whose time-taken is seconds: 0.015
  // gives 15 ms and a whole 15 gives 15000 ms.
  const wl::CsvState cloudfront{{"date", "time", "x-edge-location", "cs-method", "cs-uri-stem", "sc-status",
                                 "time-taken", "cs(user-agent)"}};
  // IIS's default field set has no s-sitename; sc-substatus and sc-win32-status are IIS's own.
  const wl::CsvState iis_default{{"date", "time", "s-ip", "cs-method", "cs-uri-stem", "cs-uri-query", "s-port",
                                  "cs-username", "c-ip", "cs(user-agent)", "cs(referer)", "sc-status", "sc-substatus",
                                  "sc-win32-status", "time-taken"}};
  // s-computername alone is enough for the IIS reading of time-taken.
  const wl::CsvState iis_computer{{"date", "time", "s-computername", "cs-method", "cs-uri-stem", "sc-status",
                                   "time-taken"}};
  // With no IIS or CloudFront column, the source is plain W3C and time-taken counts seconds: 2.3
  // gives 2300 ms, while "nan" gives no duration.
  const wl::CsvState w3c_timed{{"date", "time", "cs-method", "cs-uri-stem", "sc-status", "time-taken"}};
  // Without date or time columns the record's time is empty, not the "-" other missing fields get.
  const wl::CsvState bare_w3c{{"cs-method", "cs-uri-stem", "sc-status"}};
  // No column is named for the client address, yet "description" contains "ip", so the containment
  // lookup takes it: the record's ip is the cell "printer 3". A full URL in the path cell is cut
  // to its path and query.
  const wl::CsvState csv{{"time", "status", "method", "path", "description"}};
  const wl::CsvState csv_login{{"status", "method", "path", "login"}};
  // The message cell is unquoted (doubled quotes become one) and then read as a level-prefixed
  // access line. The provider cell becomes the source.
  const wl::CsvState csv_message{{"timestamp", "provider", "message"}};
  struct Case {
    const char* name;
    std::string line;
    // At most one of the two states is set per case; both empty leaves the line to the JSON,
    // stream, table and plain readers.
    std::optional<wl::CsvState> csv, w3c;
    Expect e;
  } cases[] = {
      {"iis", "2024-05-01 10:00:01 W3SVC1 GET /p id=5 500 /p%3Fq%3D1+x 15", {}, iis,
       {"IIS_W3C", "2024-05-01 10:00:01", "-", "GET", "/p?id=5", "500", "-", "/p?q=1 x", "-", "Internal Server Error",
        15}},
      {"iis query dash", "2024-05-01 10:00:01 W3SVC1 GET /p - 200 - 15 extra", {}, iis,
       {"IIS_W3C", "?", "?", "?", "/p", "?", "?", "-", "?", "?", 15}},
      {"iis short line", "2024-05-01 10:00:01 W3SVC1 GET /p - 200 -", {}, iis, {}},
      {"cloudfront seconds", "2024-05-01 10:00:01 FRA2 GET /img.png 304 0.015 Mozilla/5.0%20(X11)", {}, cloudfront,
       {"CloudFront", "?", "?", "?", "/img.png", "304", "?", "?", "Mozilla/5.0 (X11)", "", 15}},
      {"cloudfront whole seconds", "2024-05-01 10:00:01 FRA2 GET /img.png 304 15 -", {}, cloudfront,
       {"CloudFront", "?", "?", "?", "?", "?", "?", "?", "-", "?", 15000}},
      // Mend: without s-sitename IIS milliseconds were read as seconds (2300 became 2300000 ms).
      {"iis default fields",
       "2024-05-01 10:00:01 10.0.0.5 GET /api/orders id=7 443 - 192.0.2.10 Mozilla/5.0+(Windows+NT+10.0) - 200 0 0 2300",
       {}, iis_default,
       {"IIS_W3C", "2024-05-01 10:00:01", "192.0.2.10", "GET", "/api/orders?id=7", "200", "-", "-",
        "Mozilla/5.0 (Windows NT 10.0)", "OK", 2300}},
      {"iis computer name", "2024-05-01 10:00:01 WEB01 GET /p 200 15", {}, iis_computer,
       {"IIS_W3C", "?", "?", "?", "?", "?", "?", "?", "?", "?", 15}},
      {"iis milliseconds are whole numbers", "2024-05-01 10:00:01 WEB01 GET /p 200 1.5", {}, iis_computer,
       {"IIS_W3C", "?", "?", "?", "?", "?", "?", "?", "?", "?", {}}},
      {"w3c seconds", "2024-05-01 10:00:01 GET /p 200 2.3", {}, w3c_timed,
       {"W3C", "?", "?", "?", "?", "?", "?", "?", "?", "?", 2300}},
      {"w3c duration nan", "2024-05-01 10:00:01 GET /p 200 nan", {}, w3c_timed,
       {"W3C", "?", "?", "?", "?", "?", "?", "?", "?", "?", {}}},
      {"w3c without date", "GET /x 200", {}, bare_w3c, {"W3C", "", "-", "GET", "/x", "200", "-", "-", "-", "OK", {}}},
      {"csv ip by containment", "2024-05-01T10:00:00Z,404,GET,https://h/x?y=1,printer 3", csv, {},
       {"CSV_ACCESS", "2024-05-01 10:00:00", "printer 3", "GET", "/x?y=1", "404", "-", "-", "-", "Not Found", {}}},
      {"csv cell count differs", "2024-05-01,404,GET,/x", csv, {}, {}},
      {"csv login column read as a message", "200,GET,/x,alice", csv_login, {}, {}},
      {"csv message row", "2024-05-01T10:00:00Z,gcp,\"INFO: 10.1.1.1:5 - \"\"GET /h HTTP/1.1\"\" 200 OK\"", csv_message, {},
       {"gcp", "2024-05-01 10:00:00", "10.1.1.1", "GET", "/h", "200", "-", "-", "INFO", "OK", {}}},
      {"json flat", R"({"method":"GET","status":404,"path":"https://h/a","remote_addr":"1.2.3.4","request_time":"0.2"})",
       {}, {}, {"JSON_ACCESS", "-", "1.2.3.4", "GET", "/a", "404", "-", "-", "-", "Not Found", 200}},
      {"json float status", R"({"method":"GET","status":404.0})", {}, {}, {}},
      {"json key written with an escape", R"({"\u006dethod":"PUT","status":"201"})", {}, {},
       {"JSON_ACCESS", "-", "-", "PUT", "-", "201", "-", "-", "-", "Created", {}}},
      {"json without access members", R"({"items":[{"id":1,"name":"log"}],"Method":"GET","status":200})", {}, {}, {}},
      {"json httpRequest", R"({"timestamp":"2024-05-01T10:00:00Z","httpRequest":{"status":200,"latency":"0.250s"}})",
       {}, {}, {"GCP_HTTP", "2024-05-01 10:00:00", "-", "GET", "-", "200", "-", "-", "-", "OK", 250}},
      {"json httpRequest without status", R"({"httpRequest":{"requestMethod":"GET"},"method":"GET","status":200})",
       {}, {}, {}},
      {"json message", R"({"message":"INFO: 1.1.1.1:9 - \"GET /m HTTP/1.1\" 201 Created","resource":{"type":"k8s"}})",
       {}, {}, {"k8s", "-", "1.1.1.1", "GET", "/m", "201", "-", "-", "INFO", "Created", {}}},
      {"json array", R"([{"method":"GET","status":200}])", {}, {}, {}},
      {"cloud stream",
       "2024-05-01T10:00:00.000Z app/web/0123456789abcdef INFO: 9.9.9.9:1 - \"GET /s HTTP/1.1\" 200 OK", {}, {},
       {"AWS:app/web/01234567", "2024-05-01 10:00:00", "9.9.9.9", "GET", "/s", "200", "-", "-", "INFO", "OK", {}}},
      {"table row", "| 1714557600000 |   INFO: 9.9.9.9:1 - \"GET /t HTTP/1.1\" 204 No Content   |", {}, {},
       {"CLOUD_TABLE", "1714557600000", "9.9.9.9", "GET", "/t", "204", "-", "-", "INFO", "No Content", {}}},
      {"plain text", "hello world", {}, {}, {}},
  };
  // Each line is read with the case's CSV or W3C state, so one state's rows never reach the
  // other's reader.
  for (const Case& c : cases) {
    auto r = wl::parse_access_record(c.line, c.csv, c.w3c);
    // The cheap test must agree with the full parse on every shape, including the rejected JSON
    // and CSV rows.
    EXPECT_EQ(wl::holds_access_record(c.line, mossglint::core::utils::trim(c.line), c.csv, c.w3c), r.has_value())
        << c.name;
    if (c.e.source == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.name;
    } else {
      expect_record(r, c.e, c.name);
    }
  }
}

// A line cut after "status":, an object never closed, and an array nesting 100000 deep must all
// return with no record instead of a partial one.
TEST(WebLogRecords, MalformedJsonAndDeepNestingGiveNoRecord) {
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& line : {std::string("{\"method\":\"GET\",\"status\":"), deep, std::string("{\"status\":200")})
    EXPECT_FALSE(wl::parse_access_record(line, std::nullopt, std::nullopt).has_value());
}

// The patterns as first written (plain greedy quantifiers): the linear forms must give the same matches.
namespace original {
// Reference patterns with plain greedy quantifiers, compiled per test. The optional tail group is
// unset when nothing follows the last field, and the test compares set against unset as well as
// the captured text.
const char* const COMBINED =
    R"re(^(?P<ip>[\da-fA-F:\.]+)\s+(?P<ident>\S+)\s+(?P<user>\S+)\s+\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s]+)\s+(?P<proto>[^"]+)"\s+(?P<status>\d{3})\s+(?P<bytes>\d+|-)\s+"(?P<referer>[^"]*)"\s+"(?P<ua>[^"]*)"(?:\s+(?P<tail>.*))?$)re";
const char* const COMMON =
    R"re(^(?P<ip>[\da-fA-F:\.]+)\s+(?P<ident>\S+)\s+(?P<user>\S+)\s+\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s]+)\s+(?P<proto>[^"]+)"\s+(?P<status>\d{3})\s+(?P<bytes>\d+|-)(?:\s+(?P<tail>.*))?$)re";
// Level is lower-case and the pid is the number before "#"; the numbers after "#" and "*" are
// matched but not captured.
const char* const ERROR =
    R"re(^(?P<time>\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})\s+\[(?P<level>[a-z]+)\]\s+(?P<pid>\d+)#\d+:\s+\*\d+\s+(?P<msg>.*)$)re";
const char* const LEVEL =
    R"re(^(?P<level>[A-Z]+):\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+-\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<reason>.*)$)re";
// Of the three numbers after the flags, the third is the duration; the line may go on past the
// agent.
const char* const ENVOY =
    R"re(^\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<flags>\S+)\s+(?P<bytes_in>\d+|-)\s+(?P<bytes_out>\d+|-)\s+(?P<duration>\d+|-)\s+\S+\s+"(?P<xff>[^"]*)"\s+"(?P<ua>[^"]*)".*$)re";
// The time must start with an ISO date; of the three timings only the middle one is the duration
// the records test expects.
const char* const ALB =
    R"re(^(?P<kind>http|https|h2|ws|wss|grpcs)\s+(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+\S+\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+\S+\s+(?P<request_time>-?\d+(?:\.\d+)?)\s+(?P<target_time>-?\d+(?:\.\d+)?)\s+(?P<response_time>-?\d+(?:\.\d+)?)\s+(?P<elb_status>\d{3}|-)\s+(?P<target_status>\d{3}|-)\s+(?P<received>\d+|-)\s+(?P<sent>\d+|-)\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+"(?P<ua>[^"]*)".*$)re";
// The message needs at least one character, so a date and stream with nothing after them do not
// match.
const char* const STREAM = R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<stream>\S+)\s+(?P<message>.+)$)re";
// The lazy message with \s* before the closing bar leaves trailing blanks out of the message. The
// time is ten or more digits or an ISO date.
const char* const PIPE_TABLE =
    R"re(^\|\s*(?P<time>\d{10,}|\d{4}-\d{2}-\d{2}T[^|]+)\s*\|\s*(?P<message>.*?)\s*\|$)re";
}  // namespace original

namespace {

// Seeds shaped like each format, mutated with pieces that sit on the patterns' decision points.
const std::vector<std::string> SEEDS = {
    "203.0.113.9 - - [10/Oct/2023:13:55:36 +0000] \"GET /a/b HTTP/2.0\" 200 512 \"-\" \"curl/8.0\" 0.1",
    "10.0.0.1 - bob [t] \"GET /x  \" 404 -",
    "2023/10/10 13:55:36 [error] 1234#5678: *99 open() failed",
    "INFO:     ::ffff:127.0.0.1:51234 - \"GET /health HTTP/1.1\" 200 OK",
    "[2024-05-01T10:00:00.000Z] \"POST /v1/x HTTP/1.1\" 503 UF 10 91 37 - \"203.0.113.4\" \"grpc-go\" \"id\"",
    ALB_LINE,
    "2024-05-01T10:00:00.000Z app/web/0123456789abcdef INFO: 9.9.9.9:1 - \"GET /s HTTP/1.1\" 200 OK",
    "| 1714557600000 |   INFO: 9.9.9.9:1 - \"GET /t HTTP/1.1\" 204 No Content   |",
    "|2024-05-01T10:00 | x | y |",
};
// Beside ASCII marks, the pieces include line breaks, non-ASCII blanks and a non-ASCII digit, so
// the agreement also covers how each form treats \s, \d and '.' on them.
const std::vector<std::string> PIECES = {
    " ", "  ", "\t", "\"", "[", "]", "|", ":", ".", "-", "0", "7", "200", "a", "T", "Z", "x", "GET", " HTTP/1.1",
    "\n", "\r", "\u00a0", "\u2003", "\u0085", "\u0663", "\u3000", "*9", "#1", "1714557600000", "2024-05-01T1",
};

// Makes one to four edits, each an insert, an erase of one to three bytes, or a one-byte replace
// at a random spot. At the end of the string the erase removes nothing and the replace appends. An
// edit can split a multi-byte character.
std::string mutate(std::string s, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    const std::string& piece = PIECES[rng() % PIECES.size()];
    switch (rng() % 3) {
      case 0: s.insert(at, piece); break;
      case 1: s.erase(at, 1 + rng() % 3); break;
      default: s.replace(at, 1, piece); break;
    }
  }
  return s;
}

// Writes every named group as name=[text], or name=unset when the group took no part. A mismatch
// then prints all groups, and an empty capture reads differently from an unset one.
std::string describe(const std::optional<mossglint::core::utils::Captures>& c, const std::vector<std::string>& groups) {
  if (!c) return "no match";
  std::string out;
  for (const std::string& g : groups) {
    auto v = c->get(g);
    out += g + "=" + (v ? "[" + std::string(*v) + "]" : "unset") + " ";
  }
  return out;
}

}  // namespace

// Each pair holds a plain pattern compiled here and a reference to the plugin's shared compiled
// form, checked group by group.
TEST(WebLogRecords, LinearPatternsAgreeWithPlainForms) {
  struct Pair {
    Regex plain;
    const Regex& linear;
    std::vector<std::string> groups;
  } pairs[] = {
      {Regex(original::COMBINED), wl::combined_re(),
       {"ip", "ident", "user", "time", "method", "path", "proto", "status", "bytes", "referer", "ua", "tail"}},
      {Regex(original::COMMON), wl::common_re(),
       {"ip", "ident", "user", "time", "method", "path", "proto", "status", "bytes", "tail"}},
      {Regex(original::ERROR), wl::error_re(), {"time", "level", "pid", "msg"}},
      {Regex(original::LEVEL), kit::level_access_re(), {"level", "ip", "method", "path", "status", "reason"}},
      {Regex(original::ENVOY), wl::envoy_re(),
       {"time", "method", "path", "status", "flags", "bytes_in", "bytes_out", "duration", "xff", "ua"}},
      {Regex(original::ALB), wl::alb_re(),
       {"kind", "time", "ip", "request_time", "target_time", "response_time", "elb_status", "target_status",
        "received", "sent", "method", "path", "ua"}},
      {Regex(original::STREAM), kit::stream_re(), {"time", "stream", "message"}},
  };
  // The pipe-table reader returns time and message fields rather than captures, so it is compared
  // on its own below.
  const Regex pipe_plain(original::PIPE_TABLE);
  std::mt19937 rng(20231010);
  size_t matched = 0;
  // Every third round mutates twice, to move further from the seeds.
  for (int round = 0; round < 6000; ++round) {
    std::string s = mutate(SEEDS[rng() % SEEDS.size()], rng);
    if (round % 3 == 0) s = mutate(s, rng);
    for (const Pair& p : pairs) {
      auto a = p.plain.captures(s);
      auto b = p.linear.captures(s);
      // Counts plain matches over all pairs; the total is checked after the loop.
      matched += a.has_value();
      // Stops at the first disagreement, printing the pattern and the line.
      ASSERT_EQ(describe(a, p.groups), describe(b, p.groups)) << p.plain.pattern() << "\non: " << s;
    }
    auto a = pipe_plain.captures(s);
    auto b = wl::match_pipe_table_row(s);
    ASSERT_EQ(a.has_value(), b.has_value()) << s;
    if (a) {
      EXPECT_EQ(a->str("time"), b->time) << s;
      EXPECT_EQ(a->str("message"), b->message) << s;
    }
  }
  // Shows the comparison covered matching lines, not only lines every pattern rejects.
  EXPECT_GT(matched, 1000u);  // the mutations keep many lines matching
}

// The scan of common and combined lines gives what the patterns give, groups and all, on every line it reads.
TEST(WebLogRecords, LineScanAgreesWithPatterns) {
  const auto agree = [](const std::string& s) {
    wl::AccessLineFields f;
    // No shape means the scan declines the line (past ASCII, a line feed) and leaves it to the
    // patterns, so nothing is checked.
    const auto shape = wl::read_access_line(s, f);
    if (!shape) return testing::AssertionSuccess();  // left to the patterns
    // Combined is tried first; the scan's shape must match which pattern takes the line, and None
    // must mean neither does.
    auto c = wl::combined_re().captures(s);
    const bool combined = c.has_value();
    if (!c) c = wl::common_re().captures(s);
    const auto want = !c ? wl::AccessLineShape::None
                         : combined ? wl::AccessLineShape::Combined : wl::AccessLineShape::Common;
    if (*shape != want) return testing::AssertionFailure() << "shape " << int(*shape) << " on: " << s;
    if (!c) return testing::AssertionSuccess();
    // On a common line, referer and agent are expected unset whatever the scan left in those
    // fields.
    const std::pair<const char*, std::optional<std::string_view>> groups[] = {
        {"ip", f.ip},         {"time", f.time},   {"method", f.method},
        {"path", f.path},     {"status", f.status}, {"bytes", f.bytes},
        {"referer", combined ? std::optional(f.referer) : std::nullopt},
        {"ua", combined ? std::optional(f.ua) : std::nullopt}, {"tail", f.tail}};
    for (const auto& [name, got] : groups) {
      // Where the patterns capture a group, the scan must give a view into the same line at the
      // same offset and length, so a copy with equal text still fails.
      const auto expected = combined || (std::string_view(name) != "referer" && std::string_view(name) != "ua")
                                ? c->get(name)
                                : std::nullopt;
      // the same bytes of the line, not only the same text
      if (expected.has_value() != got.has_value() ||
          (expected && (expected->data() != got->data() || expected->size() != got->size())))
        return testing::AssertionFailure() << name << " on: " << s;
    }
    return testing::AssertionSuccess();
  };
  const std::vector<std::string> edges = {
      "1.2.3.4 - - [t] \"GET /p HTTP/1.1\" 200 1 \"r\" \"u\"",
      "1.2.3.4 - - [t] \"GET /p  \" 200 1 \"r\" \"u\"",      // blanks, then the quote: the last blank is the protocol
      "1.2.3.4 - - [t] \"GET /p \" 200 1 \"r\" \"u\"",       // one blank only: no protocol
      "1.2.3.4 - - [t] \"GET /p\t\v\fH\" 200 - \"\" \"\" \t",  // every ASCII blank; tail of blanks only
      "1.2.3.4 - - [t] \"GET /p H\" 2000 1",                 // four-digit status
      "1.2.3.4 - - [t] \"GET /p H\" 200 12x",                // bytes run into a word
      "1.2.3.4 - - [t] \"GET /p H\" 200 -5",
      "1.2.3.4 - - [t] \"GET /p H\" 200 1 \"r\" \"u",      // open agent: a common line with a tail
      "1.2.3.4 - - [t] \"GET /p H\" 200 1 \"r\" \"u\"x",     // no blank before the tail
      "::1 a b [x ] y] \"GET /p H\" 200 1",
      "1.2.3.4 - - [t] \"GET /p H\" 200 1 \"r\" \"\xC3\xA9\"",  // past ASCII: left to the patterns
      "1.2.3.4 - - [t] \"GET /p H\" 200 1\n",                 // a line feed: left to the patterns
  };
  // Hand-made lines on the scan's decision points, such as a blank before the closing quote, a
  // four-digit status and an agent never closed, run before the random ones.
  for (const std::string& s : edges) EXPECT_TRUE(agree(s));
  // A seed apart from the pattern test's, so the scan meets other lines.
  std::mt19937 rng(20251217);
  for (int round = 0; round < 6000; ++round) {
    std::string s = mutate(SEEDS[rng() % SEEDS.size()], rng);
    if (round % 3 == 0) s = mutate(s, rng);
    ASSERT_TRUE(agree(s));
  }
}

// Has no expectations and passes by returning. Each line puts a run of 200000 blanks or 100000
// colons where a backtracking pattern could try many splits.
TEST(WebLogRecords, LongHostileLinesStayFast) {
  const std::string spaces(200000, ' ');
  const std::vector<std::string> lines = {
      "1.2.3.4 - - [t] \"GET /a" + spaces + "x\" 200 1 \"-\" \"u\" \n x",
      "1.2.3.4 - - [t] \"GET /a" + spaces + "\" 2000",
      "| 1714557600000 | a" + spaces + "b",
      "| 2024-05-01T" + spaces,
      "INFO: " + std::string(100000, ':') + "1 x",
      "2024-05-01T00 s " + spaces + "m",
  };
  // Runs the full reader and both bare patterns on each line, discarding their results.
  for (const std::string& line : lines) {
    wl::parse_access_record(line, std::nullopt, std::nullopt);
    wl::combined_re().is_match(line);
    wl::common_re().is_match(line);
  }
}
