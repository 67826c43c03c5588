/*
 * Turns a batch of parsed access records into compact "$W|" text lines.
 * collect_access_summary_stats walks the records once and fills counting maps, a normalized route
 * per record, error groups and a slow list. The emit functions then only format those stats. The
 * groups and the slow list hold pointers into the records vector, so that vector must stay alive
 * and unchanged while the stats are used. aggregate_record_count reads the "records=" number back
 * out of emitted text.
 */
#include "plugins/web_log_plugin/summary.h"

#include <algorithm>
#include <limits>

#include "core/utils/saturating.h"
#include "core/utils/text.h"

namespace mossglint::plugins::web_log_plugin {
namespace {

using core::utils::saturating_add;

// Gives zero for an absent key, so a bucket that never occurred still prints as "=0".
uint64_t count_of(const CountMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// Orders entries by count, highest first. The views point at the map's own keys, so they are valid
// only while the map is unchanged.
std::vector<std::pair<std::string_view, uint64_t>> ranked(const CountMap& map) {
  std::vector<std::pair<std::string_view, uint64_t>> entries(map.begin(), map.end());
  // The map is in key order already, so a stable sort on the count keeps key order among equals.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return entries;
}

void append_u64(std::string& out, uint64_t v) { out += std::to_string(v); }

// trim_to(collapse_white_space(text), n), collapsing no further than the cut: once past n bytes the cut depends
// on none of the rest.
std::string collapsed_sample(std::string_view text, size_t n) {
  // For example, with "GET  /a   b" and n=5, the walk stops after "GET /a" (6 bytes > 5). trim_to
  // then gives "GET /" plus "...".
  std::string out;
  core::utils::for_each_white_space_word(text, [&](std::string_view word) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
    return out.size() <= n;
  });
  return trim_to(out, n);
}

}  // namespace

// A new key starts at 1. An existing key saturates at the type's maximum rather than wrapping.
void inc(CountMap& map, std::string_view key) {
  // One search: a new key goes in where the search stopped.
  const auto it = map.lower_bound(key);
  if (it == map.end() || it->first != key) map.emplace_hint(it, std::string(key), 1);
  else it->second = saturating_add(it->second, 1);
}

// Text of at most n bytes comes back unchanged. Longer text is cut by truncate_utf8 and gets "..."
// appended, so the result can exceed n by three bytes.
std::string trim_to(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  std::string out(core::utils::truncate_utf8(text, n));
  out += "...";
  return out;
}

// Writes the n highest counts as "key:count" joined by commas, e.g. {a:2, b:5, c:2} with n=2 gives
// "b:5,a:2". An empty map gives an empty string.
std::string top_entries(const CountMap& map, size_t n) {
  std::string out;
  auto entries = ranked(map);
  for (size_t i = 0; i < entries.size() && i < n; ++i) {
    if (i > 0) out.push_back(',');
    out += trim_to(entries[i].first, 80);
    out.push_back(':');
    append_u64(out, entries[i].second);
  }
  return out;
}

std::vector<std::pair<std::string_view, uint64_t>> sorted_counts(const CountMap& map) {
  auto entries = ranked(map);
  if (entries.size() > 10) entries.resize(10);
  return entries;
}

// Only the first character is checked, so "404" and a bare "4" both land in "4xx", while "" or "-"
// land in "other".
std::string_view status_bucket(std::string_view status) {
  if (status.empty()) return "other";
  switch (status[0]) {
    case '2': return "2xx";
    case '3': return "3xx";
    case '4': return "4xx";
    case '5': return "5xx";
    default: return "other";
  }
}

// Collapses ID-like segments so that routes group together, e.g. "/users/12345/orders?x=1" becomes
// "/users/:id/orders". "/v1/123" stays as it is, because a numeric ID needs at least four digits
// and a hex/dash ID at least sixteen characters, as in a UUID.
std::string normalize_route(std::string_view url) {
  std::string_view path = path_from_url(url);
  path = path.substr(0, path.find('?'));
  std::string out;
  size_t pos = 0;
  // The loop uses <= so that the segment after the last slash is read. Empty segments from leading
  // or doubled slashes are dropped, so "//a//" becomes "/a".
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (seg.empty()) continue;
    const auto all = [&](auto in_class) { return std::all_of(seg.begin(), seg.end(), in_class); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool digits = seg.size() >= 4 && all(digit);
    bool hex_id = seg.size() >= 16 && all([&](char c) {
      return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
    out.push_back('/');
    out.append(digits || hex_id ? std::string_view(":id") : seg);
  }
  // An empty or all-slash path normalizes to "/".
  return out.empty() ? "/" : out;
}

// Builds every count in one pass. s.routes holds one normalized route per record, in record order.
AccessSummaryStats collect_access_summary_stats(const std::vector<WebAccessRecord>& records) {
  AccessSummaryStats s;
  s.routes.reserve(records.size());
  std::string key;  // one buffer for the composed keys
  for (const WebAccessRecord& r : records) {
    const std::string& route = s.routes.emplace_back(normalize_route(r.path));
    inc(s.status_buckets, status_bucket(r.status));
    inc(s.statuses, r.status);
    inc(s.methods, r.method);
    inc(s.method_routes, key.assign(r.method).append(" ").append(route));
    inc(s.ips, r.ip);
    inc(s.uas, r.ua);
    // Empty and "-" referers are not counted, so TOP_REF is written only when a real referer was
    // seen.
    if (!r.referer.empty() && r.referer != "-") inc(s.referers, r.referer);
    inc(s.sources, r.source);
    s.route_set.insert(route);
    // A bytes field that parse_u64 rejects, such as "-", adds nothing to the total.
    if (auto bytes = core::utils::parse_u64(r.bytes)) s.total_bytes = saturating_add(s.total_bytes, *bytes);
    // A 4xx or 5xx record joins the group keyed "status method route", e.g. "404 GET /users/:id".
    // Each group is created with its first record, so no group is ever empty.
    if (!r.status.empty() && (r.status[0] == '4' || r.status[0] == '5')) {
      key.assign(r.status).append(" ").append(r.method).append(" ").append(route);
      auto it = s.error_groups.find(key);
      if (it == s.error_groups.end()) it = s.error_groups.emplace(key, RecordRefs{}).first;
      it->second.push_back(&r);
    }
    // The slow threshold is 1000 ms inclusive. Records without a duration are never slow.
    if (r.duration_ms && *r.duration_ms >= 1000) s.slow.push_back(&r);
  }
  return s;
}

void emit_passthrough_lines(std::string& out, const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    out.append(line);
    out.push_back('\n');
  }
}

bool try_emit_compact_health_summary(std::string& out, const std::vector<WebAccessRecord>& records,
                                     const AccessSummaryStats& stats) {
  // The compact form is used only when there are no error groups, no slow records and exactly one
  // route. An empty error-group map means no status began with 4 or 5, which is why "4xx=0|5xx=0"
  // is written literally.
  if (!stats.error_groups.empty() || !stats.slow.empty() || stats.route_set.size() != 1) return false;
  out += "$W|SUMMARY|records=";
  append_u64(out, records.size());
  out += "|2xx=";
  append_u64(out, count_of(stats.status_buckets, "2xx"));
  out += "|3xx=";
  append_u64(out, count_of(stats.status_buckets, "3xx"));
  out += "|4xx=0|5xx=0|TOP_URL=";
  out += top_entries(stats.method_routes, 3);
  out += "|TOP_IP=";
  out += top_entries(stats.ips, 5);
  out += "|TOP_UA=";
  out += top_entries(stats.uas, 3);
  out.push_back('\n');
  return true;
}

void emit_access_summary_block(std::string& out, const std::vector<WebAccessRecord>& records,
                               const AccessSummaryStats& stats) {
  out += "$W|SUMMARY|records=";
  append_u64(out, records.size());
  out += "|window=";
  // The window runs from the first record's time to the last one's, in the order given, not
  // sorted. No records gives "-..-".
  out += records.empty() ? std::string_view("-") : std::string_view(records.front().time);
  out += "..";
  out += records.empty() ? std::string_view("-") : std::string_view(records.back().time);
  for (std::string_view bucket : {"2xx", "3xx", "4xx", "5xx", "other"}) {
    out.push_back('|');
    out += bucket;
    out.push_back('=');
    append_u64(out, count_of(stats.status_buckets, bucket));
  }
  out += "|ips=";
  append_u64(out, stats.ips.size());
  out += "|urls=";
  append_u64(out, stats.route_set.size());
  out += "|ua=";
  append_u64(out, stats.uas.size());
  out += "|bytes=";
  append_u64(out, stats.total_bytes);
  out += "|st=";
  out += top_entries(stats.statuses, 8);
  out += "|m=";
  out += top_entries(stats.methods, 6);
  out += "|src=";
  out += top_entries(stats.sources, 4);
  out += "\n$W|TOP_URL|";
  out += top_entries(stats.method_routes, 8);
  out += "\n$W|TOP_IP|";
  out += top_entries(stats.ips, 8);
  // TOP_UA, and TOP_REF when present, follow TOP_IP on the same line, separated by "|".
  out += "|$W|TOP_UA|";
  out += top_entries(stats.uas, 6);
  if (!stats.referers.empty()) {
    out += "|$W|TOP_REF|";
    out += top_entries(stats.referers, 6);
  }
  out.push_back('\n');
}

void emit_access_anomaly_lines(std::string& out, const std::map<std::string, RecordRefs, std::less<>>& groups) {
  std::vector<std::pair<std::string_view, const RecordRefs*>> ordered;
  for (const auto& [key, refs] : groups) ordered.emplace_back(key, &refs);
  // The stable sort keeps key order among groups with equal hit counts. Only the eight largest
  // groups are written.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second->size() > b.second->size(); });
  for (size_t i = 0; i < ordered.size() && i < 8; ++i) {
    const RecordRefs& refs = *ordered[i].second;
    CountMap ips;
    for (const WebAccessRecord* r : refs) inc(ips, r->ip);
    // The sample and the reason come from the group's first record. Double quotes in the sample
    // become single quotes so they cannot end the quoted sample field early.
    std::string sample = collapsed_sample(refs.front()->raw_line, 36);
    std::replace(sample.begin(), sample.end(), '"', '\'');
    out += "!$W|ANOMALY|";
    out += ordered[i].first;
    out += "|hits=";
    append_u64(out, refs.size());
    out += "|ips=";
    out += top_entries(ips, 5);
    out += "|r=";
    out += refs.front()->reason;
    out += "|sample=\"";
    out += sample;
    out += "\"\n";
  }
}

void emit_access_slow_lines(std::string& out, const RecordRefs& slow) {
  RecordRefs sorted = slow;
  // Every pointer in slow has a duration, so the dereference holds. Ties keep their collection
  // order, and only the five slowest are written.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const WebAccessRecord* a, const WebAccessRecord* b) { return *a->duration_ms > *b->duration_ms; });
  for (size_t i = 0; i < sorted.size() && i < 5; ++i) {
    const WebAccessRecord& r = *sorted[i];
    out += "!$W|SLOW|";
    out += r.method;
    out.push_back(' ');
    out += normalize_route(r.path);
    out += "|status=";
    out += r.status;
    out += "|ms=";
    append_u64(out, *r.duration_ms);
    out += "|ip=";
    out += r.ip;
    out += "|ua=";
    out += trim_to(r.ua, 60);
    out.push_back('\n');
  }
}

// Reads the digits after the first "records=", e.g. "records=12|2xx=..." gives 12. A missing key,
// no digits, or a value parse_u64 rejects all give 0.
uint64_t aggregate_record_count(std::string_view text) {
  constexpr std::string_view KEY = "records=";
  size_t at = text.find(KEY);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = text.substr(at + KEY.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  return core::utils::parse_u64(rest.substr(0, digits)).value_or(0);
}

}  // namespace mossglint::plugins::web_log_plugin
