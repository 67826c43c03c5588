// Counted summary of a batch of access records: the "$W|SUMMARY|" line (or one health line when the traffic is
// uneventful), top lists, a dictionary block for larger batches ("$W|DICT_IP|", "$W|DICT_UA|", "$W|DIAG|",
// "$W|ROUTINE|", "!$W|SCAN|", "!$W|BURST|"), and "!$W|ANOMALY|" and "!$W|SLOW|" lines. The "$IP…" and "$UA…"
// tokens are local to the block: every one a line uses is defined on its DICT line. Every function appends to
// one output text and keeps no state; sums and counters saturate.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/web_log_plugin/records.h"

namespace mossglint::plugins::web_log_plugin {

using CountMap = std::map<std::string, uint64_t, std::less<>>;
using TextSet = std::set<std::string, std::less<>>;
using RecordRefs = std::vector<const WebAccessRecord*>;

struct AccessSummaryStats {
  RecordRefs slow;  // duration of 1000 ms or more, in record order
  CountMap status_buckets;
  CountMap methods;
  CountMap method_routes;  // "GET /route"
  CountMap ips;
  CountMap uas;
  CountMap referers;  // "" and "-" not counted
  CountMap sources;
  CountMap statuses;
  std::vector<std::string> routes;  // each record's normalized route, in record order
  TextSet route_set;  // (the addresses and agents seen are the keys of `ips` and `uas`)
  std::map<std::string, RecordRefs, std::less<>> error_groups;  // "404 GET /route" for 4xx and 5xx
  uint64_t total_bytes = 0;
};

// The records must outlive the statistics.
AccessSummaryStats collect_access_summary_stats(const std::vector<WebAccessRecord>& records);
void emit_passthrough_lines(std::string& out, const std::vector<std::string_view>& lines);
// Writes the one-line health summary and returns true when there is no error, no slow request and one route.
bool try_emit_compact_health_summary(std::string& out, const std::vector<WebAccessRecord>& records,
                                     const AccessSummaryStats& stats);
void emit_access_summary_block(std::string& out, const std::vector<WebAccessRecord>& records,
                               const AccessSummaryStats& stats);
// The dictionary block; nothing for fewer than 24 records. `stats`: the records' own (their counts are read).
void append_access_v3_ir(std::string& out, const std::vector<WebAccessRecord>& records,
                         const AccessSummaryStats& stats);
void emit_access_anomaly_lines(std::string& out, const std::map<std::string, RecordRefs, std::less<>>& groups);
void emit_access_slow_lines(std::string& out, const RecordRefs& slow);

// The number after the first "records=" of the text; 0 when absent, without digits or overflowing.
uint64_t aggregate_record_count(std::string_view text);

// Shared routines of the summary lines.
void inc(CountMap& map, std::string_view key);
// Entries by count (highest first), ties by key bytes; "key:count" joined by ",", keys cut to 80 bytes.
std::string top_entries(const CountMap& map, size_t n);
// The first 10 entries in the order of top_entries.
std::vector<std::pair<std::string_view, uint64_t>> sorted_counts(const CountMap& map);
std::string_view status_bucket(std::string_view status);
// "/api/users/12345?x=1" -> "/api/users/:id": query cut, empty segments dropped, long numbers and ids replaced.
std::string normalize_route(std::string_view url);
// At most n bytes (never splitting a character), "..." appended when cut.
std::string trim_to(std::string_view text, size_t n);
std::string_view ip_class(std::string_view address);
std::string_view ua_class(std::string_view user_agent);
bool is_sensitive_probe(std::string_view route);

}  // namespace mossglint::plugins::web_log_plugin
