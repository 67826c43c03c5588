/*
 * Tests the web-log summary functions by building access records from a small defaulted struct and
 * comparing the text they emit. summary_of follows the full summary path: stats are collected
 * once, the compact health line is tried first, and only when it is declined are the block, the
 * dictionary section, the anomaly lines and the slow lines appended, in that order. block_of
 * produces only the dictionary section, and lines_with picks lines by prefix so a test can check
 * one kind of line apart from the rest.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "plugins/web_log_plugin/summary.h"

namespace wl = mossglint::plugins::web_log_plugin;

namespace {

// Tests fill this with designated initializers, which C++ requires in declaration order, so
// reordering these fields breaks the initializer lists below.
struct R {  // the fields a test sets; the rest keep these defaults
  std::string ip = "10.0.0.1";
  std::string method = "GET";
  std::string path = "/x";
  std::string status = "200";
  std::string ua = "okhttp/4.12";
  // Left empty, the record has no duration; the dictionary routines then print avg_ms=- for its
  // route.
  std::optional<uint64_t> ms;
  std::string source = "WEB";
  std::string time = "t";
  std::string bytes = "10";
  std::string referer = "-";
};

wl::WebAccessRecord rec(const R& r) {
  wl::WebAccessRecord w;
  w.duration_ms = r.ms;
  w.source = r.source;
  w.time = r.time;
  w.ip = r.ip;
  w.method = r.method;
  w.path = r.path;
  w.status = r.status;
  w.bytes = r.bytes;
  w.referer = r.referer;
  w.ua = r.ua;
  // The reason follows the status a test sets, so an anomaly line's r= field changes with it.
  w.reason = std::string(wl::status_reason(r.status));
  // A record views its line in the text it was read from: the lines live as long as the test program.
  static std::deque<std::string> lines;
  w.raw_line = lines.emplace_back(r.ip + " \"" + r.method + " " + r.path + "\" " + r.status);
  return w;
}

// rec runs once, so all n copies share one raw line, and even n = 0 adds a line to the deque.
std::vector<wl::WebAccessRecord> repeat(const R& r, size_t n) { return std::vector<wl::WebAccessRecord>(n, rec(r)); }

void add(std::vector<wl::WebAccessRecord>& to, const std::vector<wl::WebAccessRecord>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::string summary_of(const std::vector<wl::WebAccessRecord>& records) {
  std::string out;
  auto stats = wl::collect_access_summary_stats(records);
  // A true result means out already holds the single health line and nothing else may be appended.
  if (!wl::try_emit_compact_health_summary(out, records, stats)) {
    wl::emit_access_summary_block(out, records, stats);
    wl::append_access_v3_ir(out, records, stats);
    wl::emit_access_anomaly_lines(out, stats.error_groups);
    wl::emit_access_slow_lines(out, stats.slow);
  }
  return out;
}

std::string block_of(const std::vector<wl::WebAccessRecord>& records) {
  std::string out;
  wl::append_access_v3_ir(out, records, wl::collect_access_summary_stats(records));
  return out;
}

// The lines of `text` that start with `prefix`, each without its line feed.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    // rfind from position 0 can only match at the start, so this is a starts-with test; for the
    // last line npos - pos makes substr take the rest of the text.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace

TEST(WebLogSummary, RoutesBucketsAndCuts) {
  struct Case {
    const char* url;
    const char* route;
  } routes[] = {
      {"https://h.example/api/users/12345?x=1", "/api/users/:id"},
      {"/a/123", "/a/123"},
      {"/file/0123456789abcdef", "/file/:id"},
      {"/u/550e8400-e29b-41d4-a716-446655440000/x", "/u/:id/x"},
      {"http://h.example", "/"},
      {"", "/"},
      {"/api//users/", "/api/users"},
      {"/A/B#frag%20", "/A/B#frag%20"},
  };
  // Digit runs are kept at three digits but become :id at five, as do hex runs and UUIDs; scheme,
  // host and query are dropped, empty paths map to "/", doubled and trailing slashes collapse, and
  // case, fragments and escapes pass through.
  for (const Case& c : routes) EXPECT_EQ(wl::normalize_route(c.url), c.route) << c.url;
  // A lone digit is enough for a bucket, while empty or non-numeric statuses fall into other.
  EXPECT_EQ(wl::status_bucket("2"), "2xx");
  EXPECT_EQ(wl::status_bucket("abc"), "other");
  EXPECT_EQ(wl::status_bucket(""), "other");
  EXPECT_EQ(wl::trim_to("abcdef", 6), "abcdef");
  EXPECT_EQ(wl::trim_to("abcdef", 4), "abcd...");
  // The two-byte é sits at bytes 2 and 3, so a cut at 3 would split it and the text is cut back to
  // "ab".
  EXPECT_EQ(wl::trim_to("ab\u00e9d", 3), "ab...");  // never half a character
}

TEST(WebLogSummary, TopListsBreakTiesByKeyBytes) {
  wl::CountMap m;
  for (const char* k : {"a", "B", "10.0.0.9", "10.0.0.2", "z", "z"}) wl::inc(m, k);
  // Ties are ordered by raw bytes: digits come before uppercase and uppercase before lowercase,
  // and the limit of 4 drops "a".
  EXPECT_EQ(wl::top_entries(m, 4), "z:2,10.0.0.2:1,10.0.0.9:1,B:1");
  EXPECT_EQ(wl::top_entries({}, 3), "");
  wl::CountMap many;
  for (int i = 0; i < 12; ++i) wl::inc(many, "k" + std::to_string(i));
  // Twelve keys yield ten entries, and among equal counts "k0" sorts first by bytes.
  EXPECT_EQ(wl::sorted_counts(many).size(), 10u);
  EXPECT_EQ(wl::sorted_counts(many).front().first, "k0");
}

TEST(WebLogSummary, HealthLineWhenUneventful) {
  std::vector<wl::WebAccessRecord> records = {rec({.status = "200"}), rec({.ip = "10.0.0.2", .status = "304"}),
                                              rec({.status = "abc"})};
  // The status "abc" still counts toward records=3 even though the compact line has no other=
  // field.
  EXPECT_EQ(summary_of(records),
            "$W|SUMMARY|records=3|2xx=1|3xx=1|4xx=0|5xx=0|TOP_URL=GET /x:3|TOP_IP=10.0.0.1:2,10.0.0.2:1|"
            "TOP_UA=okhttp/4.12:3\n");
  // A second route, an error or a slow request each need the full block.
  for (const R& r : {R{.path = "/y"}, R{.status = "404"}, R{.ms = 1000}}) {
    auto more = records;
    more.push_back(rec(r));
    EXPECT_TRUE(summary_of(more).starts_with("$W|SUMMARY|records=4|window=")) << r.path << r.status;
  }
}

TEST(WebLogSummary, SummaryBlockLines) {
  // The first and last records set window=t1..t3, even though t0 sorts earlier.
  std::vector<wl::WebAccessRecord> records = {
      rec({.path = "/a", .time = "t1", .bytes = "18446744073709551615"}),
      rec({.ip = "10.0.0.2", .method = "POST", .path = "/b", .status = "500", .ua = "x", .time = "t0", .bytes = "1"}),
      rec({.path = "/a", .time = "t2", .bytes = "+15"}),
      rec({.path = "/a", .time = "t3", .bytes = "5 KB"}),
  };
  // The byte total saturates instead of wrapping around.
  EXPECT_EQ(summary_of(records),
            "$W|SUMMARY|records=4|window=t1..t3|2xx=3|3xx=0|4xx=0|5xx=1|other=0|ips=2|urls=2|ua=2|"
            "bytes=18446744073709551615|st=200:3,500:1|m=GET:3,POST:1|src=WEB:4\n"
            "$W|TOP_URL|GET /a:3,POST /b:1\n"
            "$W|TOP_IP|10.0.0.1:3,10.0.0.2:1|$W|TOP_UA|okhttp/4.12:3,x:1\n"
            "!$W|ANOMALY|500 POST /b|hits=1|ips=10.0.0.2:1|r=Internal Server Error|sample=\"10.0.0.2 'POST /b' 500\"\n");
  // TOP_REF appears only once a record has a referer other than "-".
  records[0].referer = "https://ref.example/";
  EXPECT_EQ(lines_with(summary_of(records), "$W|TOP_IP|").at(0),
            "$W|TOP_IP|10.0.0.1:3,10.0.0.2:1|$W|TOP_UA|okhttp/4.12:3,x:1|$W|TOP_REF|https://ref.example/:1");
}

TEST(WebLogSummary, AnomalyAndSlowLines) {
  std::vector<wl::WebAccessRecord> records;
  add(records, repeat({.path = "/b", .status = "404"}, 2));
  add(records, repeat({.path = "/a", .status = "404"}, 2));
  add(records, repeat({.ip = "9.9.9.9", .path = "/wp-login.php", .status = "404"}, 3));
  auto stats = wl::collect_access_summary_stats(records);
  std::string out;
  wl::emit_access_anomaly_lines(out, stats.error_groups);
  // Groups come out by hits, largest first, with equal hits ordered by route.
  EXPECT_EQ(lines_with(out, "!$W|ANOMALY|"),
            (std::vector<std::string>{
                "!$W|ANOMALY|404 GET /wp-login.php|hits=3|ips=9.9.9.9:3|r=Not Found|sample=\"9.9.9.9 'GET /wp-login.php' 404\"",
                "!$W|ANOMALY|404 GET /a|hits=2|ips=10.0.0.1:2|r=Not Found|sample=\"10.0.0.1 'GET /a' 404\"",
                "!$W|ANOMALY|404 GET /b|hits=2|ips=10.0.0.1:2|r=Not Found|sample=\"10.0.0.1 'GET /b' 404\""}));

  std::vector<wl::WebAccessRecord> slow;
  // Only the five slowest at or above 1000 ms are listed, so 999 and 1000 drop out; the two 3000
  // ms records keep their input order, and the 70-byte agent is cut to 60 bytes plus "...".
  for (uint64_t ms : {1000, 3000, 999, 2000, 3000, 1500, 1200}) slow.push_back(rec({.ip = std::to_string(ms), .ms = ms}));
  slow[4].ip = "second-3000";
  slow[1].ua = std::string(70, 'u');
  out.clear();
  wl::emit_access_slow_lines(out, wl::collect_access_summary_stats(slow).slow);
  EXPECT_EQ(out,
            "!$W|SLOW|GET /x|status=200|ms=3000|ip=3000|ua=" + std::string(60, 'u') + "...\n"
            "!$W|SLOW|GET /x|status=200|ms=3000|ip=second-3000|ua=okhttp/4.12\n"
            "!$W|SLOW|GET /x|status=200|ms=2000|ip=2000|ua=okhttp/4.12\n"
            "!$W|SLOW|GET /x|status=200|ms=1500|ip=1500|ua=okhttp/4.12\n"
            "!$W|SLOW|GET /x|status=200|ms=1200|ip=1200|ua=okhttp/4.12\n");
}

TEST(WebLogSummary, RecordCountOfASummary) {
  struct Case {
    const char* text;
    uint64_t count;
  } cases[] = {
      {"$W|SUMMARY|records=24|x", 24}, {"a records=7\n$W|SUMMARY|records=30", 7}, {"records=", 0},
      {"records=x9", 0},                 {"none", 0},      {"records=99999999999999999999", 0},
  };
  // The first records= wins even when a later summary line differs; empty digits, a non-digit, or
  // twenty nines (above 18446744073709551615) all give 0.
  for (const Case& c : cases) EXPECT_EQ(wl::aggregate_record_count(c.text), c.count) << c.text;
}

TEST(WebLogDictionaryBlock, OnlyFromTwentyFourRecords) {
  std::vector<wl::WebAccessRecord> records = repeat({.path = "/a"}, 12);
  add(records, repeat({.path = "/b"}, 11));
  // 23 records are one short of the 24 the dictionary section needs, so nothing is emitted.
  EXPECT_EQ(block_of(records), "");
  records.push_back(rec({.path = "/b"}));
  EXPECT_EQ(block_of(records),
            "$W|DICT_IP|$IP1=10.0.0.1(Internal)\n"
            "$W|DICT_UA|$UA=okhttp/4.12(Other)\n"
            "$W|DIAG|err_rate=0.0%|4xx=0|5xx=0\n"
            "$W|ROUTINE|kind=routine|200 OK|GET /a|count=12|ips=$IP1|ua=$UA|avg_ms=-\n"
            "$W|ROUTINE|kind=routine|200 OK|GET /b|count=12|ips=$IP1|ua=$UA|avg_ms=-\n");
}

TEST(WebLogDictionaryBlock, UserAgentTokens) {
  const std::string firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
  std::vector<wl::WebAccessRecord> records = repeat({.ua = firefox}, 10);
  add(records, repeat({.ua = "Mozilla/5.0 Safari"}, 9));
  add(records, repeat({.ua = "kube-probe/1.28"}, 8));
  add(records, repeat({.ua = "-"}, 1));
  // The numeric suffix of a browser token matches the agent's rank by count: Safari is second
  // here, so it gets $UA_BROWSER2.
  EXPECT_EQ(lines_with(block_of(records), "$W|DICT_UA|").at(0),
            "$W|DICT_UA|$UA_BROWSER=Mozilla/5.0 (X11; Linux x86_64; rv:121.0) ...(Browser),"
            "$UA_BROWSER2=Mozilla/5.0 Safari(Browser),$UA_KUBE=kube-probe/1.28(Health/Kubernetes),$UA=-(Unknown)");
  records = repeat({.ua = firefox}, 10);
  add(records, repeat({.ua = "kube-probe/1.28"}, 9));
  add(records, repeat({.ua = "curl/8.0"}, 8));
  add(records, repeat({.ua = "Mozilla/5.0 Safari"}, 7));
  // Safari ranks fourth here, behind Firefox, kube-probe and curl, so its token becomes
  // $UA_BROWSER4.
  EXPECT_NE(block_of(records).find("$UA_BROWSER4=Mozilla/5.0 Safari(Browser)"), std::string::npos);
}

TEST(WebLogDictionaryBlock, ScansAndTheirAddressToken) {
  // 24 busy addresses push the scanner out of the ten busiest; its token is still defined on DICT_IP.
  std::vector<wl::WebAccessRecord> records;
  for (int i = 0; i < 12; ++i) add(records, repeat({.ip = "10.1.0." + std::to_string(10 + i)}, 6));
  for (const char* p : {"/one", "/two", "/three", "/four", "/one"})
    records.push_back(rec({.ip = "203.0.113.66", .path = p, .status = "404", .ua = "zgrab", .time = p}));
  std::string out = block_of(records);
  EXPECT_EQ(lines_with(out, "!$W|SCAN|"),
            (std::vector<std::string>{"!$W|SCAN|source=$IP_ATK|ua=$UA2|window=/one../one|targets=5|"
                                      "sample=/four,/one,/three,/two"}));
  std::string dict_ip = lines_with(out, "$W|DICT_IP|").at(0);
  EXPECT_TRUE(dict_ip.ends_with(",$IP_ATK=203.0.113.66(Documentation/Scanner)")) << dict_ip;
  EXPECT_NE(dict_ip.find("$IP10=10.1.0.19(Internal)"), std::string::npos) << dict_ip;

  struct Case {
    std::vector<const char*> paths;
    bool scan;
  } cases[] = {
      {{"/a", "/b", "/c", "/a", "/b"}, false},          // three targets, nothing sensitive
      {{"/a", "/b", "/.env", "/a", "/wp-admin"}, true},  // three targets, two sensitive probes
      {{"/a", "/b", "/.env", "/a", "/b"}, false},        // one sensitive probe
      {{"/a", "/b", "/c", "/d"}, false},                 // four requests only
  };
  for (const Case& c : cases) {
    // 24 background records make sure the dictionary section is emitted, so the SCAN check alone
    // decides each case.
    std::vector<wl::WebAccessRecord> rs = repeat({}, 24);
    for (const char* p : c.paths) rs.push_back(rec({.ip = "9.9.9.9", .path = p, .status = "403"}));
    EXPECT_EQ(lines_with(block_of(rs), "!$W|SCAN|").size(), c.scan ? 1u : 0u) << c.paths.size() << c.paths[2];
  }
}

TEST(WebLogDictionaryBlock, BurstsRoutinesAndDiagnosis) {
  std::vector<wl::WebAccessRecord> records = repeat({.path = "/health", .ua = "kube-probe/1.28"}, 1);
  add(records, repeat({.path = "/only-once"}, 1));
  add(records, repeat({.path = "/z", .status = ""}, 2));
  // Two durations of 1e19 overflow 64 bits, so the sum stops at 18446744073709551615 and the
  // average is half of that, 9223372036854775807.
  add(records, repeat({.path = "/y", .ms = 10000000000000000000ull}, 2));  // the duration sum saturates
  add(records, repeat({.ip = "10.0.0.2", .path = "/boom", .status = "500", .time = "b"}, 2));
  add(records, repeat({.path = "/up", .status = "502", .time = "u"}, 3));
  add(records, repeat({.path = "/missing", .status = "404"}, 29));
  std::string out = block_of(records);
  // Three 502s form a burst, while the two 500s and the many 404s do not.
  EXPECT_EQ(lines_with(out, "!$W|BURST|"),
            (std::vector<std::string>{"!$W|BURST|502 Bad Gateway|GET /up|window=u..u|count=3|ips=1|sample_ip=$IP1"}));
  // The route seen once is not listed, while the single probe request is listed as kind=health;
  // the empty status leaves a blank reason.
  EXPECT_EQ(lines_with(out, "$W|ROUTINE|"),
            (std::vector<std::string>{
                "$W|ROUTINE|kind=routine|200 OK|GET /y|count=2|ips=$IP1|ua=$UA|avg_ms=9223372036854775807",
                "$W|ROUTINE|kind=routine| |GET /z|count=2|ips=$IP1|ua=$UA|avg_ms=-",
                "$W|ROUTINE|kind=health|200 OK|GET /health|count=1|ips=$IP1|ua=$UA_KUBE|avg_ms=-"}));
  // 29 + 2 + 3 = 34 errors out of 1+1+2+2+2+3+29 = 40 records gives 85.0%.
  EXPECT_EQ(lines_with(out, "$W|DIAG|").at(0), "$W|DIAG|err_rate=85.0%|4xx=29|5xx=5");
}

TEST(WebLogDictionaryBlock, ErrorRateFigures) {
  struct Case {
    size_t errors, total;
    const char* source;
    const char* ua;
    const char* diag;
  } cases[] = {
      {3, 40, "WEB", "ua", "$W|DIAG|err_rate=7.5%|4xx=3|5xx=0"},
      {1, 400, "WEB", "ua", "$W|DIAG|err_rate=0.2%|4xx=1|5xx=0"},  // 0.25 exactly: the tie goes to the even digit
      {3, 400, "WEB", "ua", "$W|DIAG|err_rate=0.8%|4xx=3|5xx=0"},  // 0.75 exactly
      {1, 24, "Envoy", "kube-probe/1.28", "$W|DIAG|err_rate=4.2%|4xx=1|5xx=0|noise=health:23,static:0,bot:0"},
  };
  for (const Case& c : cases) {
    std::vector<wl::WebAccessRecord> records = repeat({.ua = c.ua, .source = c.source}, c.total - c.errors);
    // Error records keep the default agent and source, so only the non-error records carry the
    // case's values.
    add(records, repeat({.status = "404"}, c.errors));
    EXPECT_EQ(lines_with(block_of(records), "$W|DIAG|").at(0), c.diag);
  }
}

TEST(WebLogDictionaryBlock, AddressAndAgentClasses) {
  struct Case {
    const char* ip;
    const char* cls;
  } ips[] = {
      {"", "Unknown"},          {"-", "Unknown"},      {"::1", "Internal"},        {"127.0.0.1", "Internal"},
      {"127.0.0.2", "External"}, {"10.9.9.9", "Internal"}, {"192.168.1.1", "Internal"}, {"fd00::1", "Internal"},
      {"172.16.0.1", "Internal"}, {"172.31.255.1", "Internal"}, {"172.32.0.1", "External"},
      {"203.0.113.7", "Documentation/Scanner"}, {"198.51.100.7", "Documentation/Edge"},
  };
  for (const Case& c : ips) EXPECT_EQ(wl::ip_class(c.ip), c.cls) << c.ip;
  // The same Case is reused: ip holds the agent string and cls its expected class.
  Case uas[] = {
      {"-", "Unknown"},           {"kube-probe/1.28", "Health/Kubernetes"}, {"ELB-HealthChecker/2.0", "Health/ALB"},
      {"Googlebot/2.1", "Bot/Google"}, {"Go-http-client/1.1", "Bot/Script"}, {"Mozilla/5.0", "Browser"},
      {"okhttp", "Other"},
  };
  for (const Case& c : uas) EXPECT_EQ(wl::ua_class(c.ip), c.cls) << c.ip;
  // Mixed-case paths still match, so the check does not depend on case.
  EXPECT_TRUE(wl::is_sensitive_probe("/PhpMyAdmin/index.php"));
  EXPECT_FALSE(wl::is_sensitive_probe("/docs"));
}
