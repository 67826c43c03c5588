// The dictionary block of a larger batch of access records: local address and user-agent tokens, the error
// rate, routine traffic groups, scanning sources and bursts of server errors.
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/utils/saturating.h"
#include "core/utils/text.h"
#include "plugins/web_log_plugin/summary.h"

namespace mossglint::plugins::web_log_plugin {
namespace {

using core::utils::contains;
using core::utils::saturating_add;
using core::utils::to_ascii_lower;
using TokenMap = std::map<std::string, std::string, std::less<>>;

// Below this many records append_access_v3_ir adds nothing at all, which also keeps the error-rate
// division in emit_access_diag away from a zero count.
constexpr size_t MIN_RECORDS = 24;

// One group of records whose status starts with neither 4 nor 5, keyed by kind, status, method and
// route; total_ms and timed only count records that carry a duration, so avg_ms is total_ms /
// timed in whole milliseconds (251 ms over 2 timed records gives 125).
struct RoutineBucket {
  std::string status;
  std::string method;
  std::string route;
  std::string_view kind;
  uint64_t count = 0;
  TextSet ip_set;
  TextSet ua_set;
  uint64_t total_ms = 0;
  uint64_t timed = 0;
};

// Records from one address and agent pair that got 403 or 404; targets holds their distinct
// normalized routes.
struct ScanCandidate {
  RecordRefs records;
  TextSet targets;
};

// The three count maps are references into the AccessSummaryStats passed to
// collect_access_v3_collection, so that stats object must outlive the collection.
struct AccessV3Collection {
  // The summary's counts of the same records.
  const CountMap& ip_counts;
  const CountMap& ua_counts;
  const CountMap& status_buckets;
  std::vector<RoutineBucket> routines;
  std::vector<ScanCandidate> scans;
  std::vector<RecordRefs> bursts;
  uint64_t health_count = 0;
  uint64_t static_count = 0;
  uint64_t bot_count = 0;
};

// Substring tests, so "/healthz" or "/v1/liveness" count too, while "/ping" must be the whole
// route.
bool is_health_route(std::string_view route_lower) {
  return contains(route_lower, "/health") || contains(route_lower, "/ready") || contains(route_lower, "/live") ||
         route_lower == "/ping";
}

bool is_static_route(std::string_view route_lower) {
  static constexpr std::array<std::string_view, 11> ENDINGS = {".js",  ".css", ".png", ".jpg",  ".jpeg", ".gif",
                                                               ".svg", ".ico", ".map", ".woff", ".woff2"};
  return std::any_of(ENDINGS.begin(), ENDINGS.end(), [&](std::string_view e) { return route_lower.ends_with(e); });
}

// The class of an agent given in lower case, neither empty nor "-".
std::string_view ua_class_of_lower(std::string_view low) {
  if (contains(low, "kube-probe")) return "Health/Kubernetes";
  if (contains(low, "elb-healthchecker")) return "Health/ALB";
  if (contains(low, "googlebot")) return "Bot/Google";
  if (contains(low, "bingbot")) return "Bot/Bing";
  if (contains(low, "python-requests") || contains(low, "curl/") || contains(low, "wget/") ||
      contains(low, "go-http-client"))
    return "Bot/Script";
  if (contains(low, "mozilla/")) return "Browser";
  return "Other";
}

// What an agent tells of a request's kind: a health checker's, a bot's.
struct AgentKind {
  bool health = false;
  bool bot = false;
};

// The health test runs on any text, but the bot test skips "" and "-" because ua_class_of_lower
// must not be given them.
AgentKind agent_kind(std::string_view ua) {
  const std::string low = to_ascii_lower(ua);
  AgentKind k;
  k.health = contains(low, "kube-probe") || contains(low, "elb-healthchecker");
  k.bot = !ua.empty() && ua != "-" && ua_class_of_lower(low).starts_with("Bot/");
  return k;
}

// Health beats static, and static beats bot: a health path asked by a bot is "health", and a bot
// fetching "/app.js" is "static".
std::string_view routine_kind(std::string_view route, const AgentKind& agent) {
  const std::string route_lower = to_ascii_lower(route);
  if (is_health_route(route_lower) || agent.health) return "health";
  if (is_static_route(route_lower)) return "static";
  if (agent.bot) return "bot";
  return "routine";
}

// The entry of `key`, made when missing (one search either way); true when made.
template <typename Map>
std::pair<typename Map::mapped_type*, bool> entry(Map& map, const std::string& key) {
  auto it = map.lower_bound(key);
  const bool fresh = it == map.end() || it->first != key;
  if (fresh) it = map.emplace_hint(it, key, typename Map::mapped_type{});
  return {&it->second, fresh};
}

std::string_view ua_token_base(std::string_view ua) {
  std::string low = to_ascii_lower(ua);
  if (contains(low, "kube-probe")) return "$UA_KUBE";
  if (contains(low, "elb-healthchecker")) return "$UA_ELB";
  if (contains(low, "googlebot")) return "$UA_BOT_GOOGLE";
  if (contains(low, "bingbot")) return "$UA_BOT_BING";
  if (contains(low, "python-requests")) return "$UA_REQ";
  if (contains(low, "curl/") || contains(low, "wget/")) return "$UA_CLI";
  if (contains(low, "mozilla/")) return "$UA_BROWSER";
  return "$UA";
}

// One pass over the records fills three groupings. 403 and 404 go to scan groups by address and
// agent, 5xx to burst groups by status, method and route, and every status not starting with 4 or
// 5 goes to a routine bucket, including an empty status. Other 4xx codes join no group.
// stats.routes must be indexed in step with records.
AccessV3Collection collect_access_v3_collection(const std::vector<WebAccessRecord>& records,
                                               const AccessSummaryStats& stats) {
  AccessV3Collection c{stats.ips, stats.uas, stats.status_buckets};
  std::map<std::string, RecordRefs, std::less<>> scan_groups;
  std::map<std::string, RecordRefs, std::less<>> burst_groups;
  std::map<std::string, RoutineBucket, std::less<>> buckets;
  std::string key;  // one buffer for the group keys
  // A batch has few agents: each one's kind is asked once.
  std::unordered_map<std::string_view, AgentKind> agents;
  agents.reserve(stats.uas.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const WebAccessRecord& r = records[i];
    const std::string& route = stats.routes[i];
    // The map key is a view into the record's agent text, which lives as long as records does.
    auto [agent, fresh_agent] = agents.try_emplace(r.ua);
    if (fresh_agent) agent->second = agent_kind(r.ua);
    std::string_view kind = routine_kind(route, agent->second);
    if (kind == "health") c.health_count = saturating_add(c.health_count, 1);
    if (kind == "static") c.static_count = saturating_add(c.static_count, 1);
    if (kind == "bot") c.bot_count = saturating_add(c.bot_count, 1);
    if (r.status == "403" || r.status == "404")
      entry(scan_groups, key.assign(r.ip).append("|").append(r.ua)).first->push_back(&r);
    const char first = r.status.empty() ? '\0' : r.status[0];
    if (first == '5')
      entry(burst_groups, key.assign(r.status).append("|").append(r.method).append("|").append(route))
          .first->push_back(&r);
    if (first != '4' && first != '5') {
      key.assign(kind).append("|").append(r.status).append("|").append(r.method).append("|").append(route);
      auto [bucket, fresh] = entry(buckets, key);
      RoutineBucket& b = *bucket;
      if (fresh) {
        b.status = r.status;
        b.method = r.method;
        b.route = route;
        b.kind = kind;
      }
      b.count = saturating_add(b.count, 1);
      b.ip_set.insert(r.ip);
      b.ua_set.insert(r.ua);
      if (r.duration_ms) {
        b.total_ms = saturating_add(b.total_ms, *r.duration_ms);
        b.timed = saturating_add(b.timed, 1);
      }
    }
  }
  // A scan needs at least 5 requests, plus either more than 3 distinct normalized targets or 2 or
  // more sensitive ones. Six hits on "/.env" qualify through the sensitive count. Five hits spread
  // over "/a" and "/b" do not. Refs keep record order, so front and back give the window.
  for (auto& [key, refs] : scan_groups) {
    if (refs.size() < 5) continue;
    ScanCandidate cand;
    size_t sensitive = 0;
    for (const WebAccessRecord* r : refs) {
      std::string route = normalize_route(r->path);
      if (is_sensitive_probe(route)) ++sensitive;
      cand.targets.insert(std::move(route));
    }
    if (cand.targets.size() > 3 || sensitive >= 2) {
      cand.records = std::move(refs);
      c.scans.push_back(std::move(cand));
    }
  }
  // A burst is 3 or more records sharing one 5xx status, method and route; scans and bursts stay
  // in map key order.
  for (auto& [key, refs] : burst_groups)
    if (refs.size() >= 3) c.bursts.push_back(std::move(refs));
  for (auto& [key, bucket] : buckets) c.routines.push_back(std::move(bucket));
  // Most frequent first, then kind and route by text. The sort is stable, so remaining ties keep
  // the map's key order.
  std::stable_sort(c.routines.begin(), c.routines.end(), [](const RoutineBucket& a, const RoutineBucket& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.route < b.route;
  });
  return c;
}

// The attacker's address first ("$IP_ATK"), then the busiest addresses as "$IP1", "$IP2", ...
TokenMap build_ip_tokens(const AccessV3Collection& c, std::optional<std::string_view>& attacker) {
  TokenMap tokens;
  for (const ScanCandidate& s : c.scans) {
    std::string_view ip = s.records.front()->ip;
    if (!attacker || ip < *attacker) attacker = ip;
  }
  if (attacker) tokens.emplace(std::string(*attacker), "$IP_ATK");
  uint64_t next = 1;
  for (const auto& [ip, count] : sorted_counts(c.ip_counts)) {
    if (tokens.find(ip) != tokens.end()) continue;
    tokens.emplace(std::string(ip), "$IP" + std::to_string(next++));
  }
  return tokens;
}

// The first agent with a given base gets the bare base. A later one gets the base plus its 1-based
// position among all agents: if the third agent is the second browser, it becomes "$UA_BROWSER3".
TokenMap build_ua_tokens(const AccessV3Collection& c) {
  TokenMap tokens;
  TextSet bases;
  size_t number = 0;
  for (const auto& [ua, count] : sorted_counts(c.ua_counts)) {
    ++number;
    std::string_view base = ua_token_base(ua);
    bool fresh = bases.insert(std::string(base)).second;
    tokens.emplace(std::string(ua), fresh ? std::string(base) : std::string(base) + std::to_string(number));
  }
  return tokens;
}

// A value with no token is shown as itself, cut to 28 characters by trim_to.
std::string token_ref(std::string_view value, const TokenMap& tokens) {
  auto it = tokens.find(value);
  return it != tokens.end() ? it->second : trim_to(value, 28);
}

// "-" for no values, the single value's token for one, and "Mixed(n)" with the distinct count
// otherwise.
std::string token_set_ref(const TextSet& set, const TokenMap& tokens) {
  if (set.empty()) return "-";
  if (set.size() == 1) return token_ref(*set.begin(), tokens);
  return "Mixed(" + std::to_string(set.size()) + ")";
}

std::optional<std::string> render_access_dict_line(std::string_view name, const std::vector<std::string>& entries) {
  if (entries.empty()) return std::nullopt;
  std::string line = "$W|";
  line += name;
  line.push_back('|');
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) line.push_back(',');
    line += entries[i];
  }
  line.push_back('\n');
  return line;
}

void emit_dict_lines(std::string& out, const AccessV3Collection& c, const TokenMap& ip_tokens,
                     std::optional<std::string_view> attacker, const TokenMap& ua_tokens) {
  if (!ip_tokens.empty()) {
    std::vector<std::string> entries;
    bool attacker_listed = false;
    for (const auto& [ip, count] : sorted_counts(c.ip_counts)) {
      auto it = ip_tokens.find(ip);
      if (it == ip_tokens.end()) continue;
      attacker_listed = attacker_listed || (attacker && ip == *attacker);
      entries.push_back(fmt::format("{}={}({})", it->second, ip, ip_class(ip)));
    }
    // The scan lines name the attacker by its token even when it is not among the busiest addresses.
    if (attacker && !attacker_listed)
      entries.push_back(fmt::format("$IP_ATK={}({})", *attacker, ip_class(*attacker)));
    if (auto line = render_access_dict_line("DICT_IP", entries)) out += *line;
  }
  if (!ua_tokens.empty()) {
    std::vector<std::string> entries;
    for (const auto& [ua, count] : sorted_counts(c.ua_counts)) {
      auto it = ua_tokens.find(ua);
      if (it == ua_tokens.end()) continue;
      entries.push_back(fmt::format("{}={}({})", it->second, trim_to(ua, 42), ua_class(ua)));
    }
    if (auto line = render_access_dict_line("DICT_UA", entries)) out += *line;
  }
}

// Rate is 4xx plus 5xx over all records as a percentage; with 3 of each among 24 records it prints
// "err_rate=25.0%". The noise counts are added only when some record comes from Envoy, IIS_W3C or
// CloudFront.
void emit_access_diag(std::string& out, const std::vector<WebAccessRecord>& records, const AccessV3Collection& c) {
  auto count = [&](std::string_view bucket) {
    auto it = c.status_buckets.find(bucket);
    return it == c.status_buckets.end() ? uint64_t{0} : it->second;
  };
  uint64_t c4 = count("4xx"), c5 = count("5xx");
  double rate = (static_cast<double>(c4) + static_cast<double>(c5)) * 100.0 / static_cast<double>(records.size());
  out += fmt::format("$W|DIAG|err_rate={:.1f}%|4xx={}|5xx={}", rate, c4, c5);
  bool noisy_source = std::any_of(records.begin(), records.end(), [](const WebAccessRecord& r) {
    return r.source == "Envoy" || r.source == "IIS_W3C" || r.source == "CloudFront";
  });
  if (noisy_source) out += fmt::format("|noise=health:{},static:{},bot:{}", c.health_count, c.static_count, c.bot_count);
  out.push_back('\n');
}

// At most 8 lines are written. A "routine" bucket seen once is skipped and does not use up one of
// the 8.
void emit_access_routines(std::string& out, const AccessV3Collection& c, const TokenMap& ip_tokens,
                          const TokenMap& ua_tokens) {
  size_t written = 0;
  for (const RoutineBucket& b : c.routines) {
    if (written == 8) break;
    if (b.kind == "routine" && b.count < 2) continue;
    ++written;
    std::string avg = b.timed == 0 ? std::string("-") : std::to_string(b.total_ms / b.timed);
    out += fmt::format("$W|ROUTINE|kind={}|{} {}|{} {}|count={}|ips={}|ua={}|avg_ms={}\n", b.kind, b.status,
                       status_reason(b.status), b.method, b.route, b.count, token_set_ref(b.ip_set, ip_tokens),
                       token_set_ref(b.ua_set, ua_tokens), avg);
  }
}

// At most the first 5 scan groups are written. sample holds up to 8 targets in set order, and
// targets= carries the group's record count. The "!" prefix starts each of these lines.
void emit_access_scans(std::string& out, const AccessV3Collection& c, const TokenMap& ip_tokens,
                       const TokenMap& ua_tokens) {
  for (size_t i = 0; i < c.scans.size() && i < 5; ++i) {
    const ScanCandidate& s = c.scans[i];
    const WebAccessRecord& first = *s.records.front();
    std::string sample;
    size_t n = 0;
    for (const std::string& target : s.targets) {
      if (n++ == 8) break;
      if (!sample.empty()) sample.push_back(',');
      sample += target;
    }
    out += fmt::format("!$W|SCAN|source={}|ua={}|window={}..{}|targets={}|sample={}\n", token_ref(first.ip, ip_tokens),
                       token_ref(first.ua, ua_tokens), first.time, s.records.back()->time, s.records.size(), sample);
  }
}

// At most 5 bursts are written. ips= is the distinct address count, and sample_ip is the single
// address's token or "Mixed(n)".
void emit_access_bursts(std::string& out, const AccessV3Collection& c, const TokenMap& ip_tokens) {
  for (size_t i = 0; i < c.bursts.size() && i < 5; ++i) {
    const RecordRefs& group = c.bursts[i];
    const WebAccessRecord& first = *group.front();
    TextSet ips;
    for (const WebAccessRecord* r : group) ips.insert(r->ip);
    out += fmt::format("!$W|BURST|{} {}|{} {}|window={}..{}|count={}|ips={}|sample_ip={}\n", first.status,
                       status_reason(first.status), first.method, normalize_route(first.path), first.time,
                       group.back()->time, group.size(), ips.size(), token_set_ref(ips, ip_tokens));
  }
}

}  // namespace

std::string_view ip_class(std::string_view a) {
  if (a.empty() || a == "-") return "Unknown";
  bool internal = a == "::1" || a == "127.0.0.1" || a.starts_with("10.") || a.starts_with("192.168.") ||
                  a.starts_with("fc") || a.starts_with("fd");
  if (!internal && a.starts_with("172.")) {
    std::string_view second = a.substr(4);
    second = second.substr(0, second.find('.'));
    auto v = core::utils::parse_u64(second);
    internal = v && *v >= 16 && *v <= 31;
  }
  if (internal) return "Internal";
  if (a.starts_with("203.0.113.")) return "Documentation/Scanner";
  if (a.starts_with("198.51.100.")) return "Documentation/Edge";
  return "External";
}

std::string_view ua_class(std::string_view ua) {
  if (ua.empty() || ua == "-") return "Unknown";
  return ua_class_of_lower(to_ascii_lower(ua));
}

// Case-insensitive substring tests, so "/WP-login.php" and "/old/.git/config" both count.
bool is_sensitive_probe(std::string_view route) {
  static constexpr std::array<std::string_view, 10> WORDS = {".env",   "wp-",        "wp/",  "admin",  "config",
                                                             "backup", "phpmyadmin", ".git", "passwd", "secret"};
  std::string low = to_ascii_lower(route);
  return std::any_of(WORDS.begin(), WORDS.end(), [&](std::string_view w) { return contains(low, w); });
}

// The token maps come first because the dictionary, routine, scan and burst lines all cite their
// tokens. The lines are then appended in a fixed order: dictionary, diagnosis, routines, scans,
// bursts.
void append_access_v3_ir(std::string& out, const std::vector<WebAccessRecord>& records,
                         const AccessSummaryStats& stats) {
  if (records.size() < MIN_RECORDS) return;
  AccessV3Collection c = collect_access_v3_collection(records, stats);
  std::optional<std::string_view> attacker;
  TokenMap ip_tokens = build_ip_tokens(c, attacker);
  TokenMap ua_tokens = build_ua_tokens(c);
  emit_dict_lines(out, c, ip_tokens, attacker, ua_tokens);
  emit_access_diag(out, records, c);
  emit_access_routines(out, c, ip_tokens, ua_tokens);
  emit_access_scans(out, c, ip_tokens, ua_tokens);
  emit_access_bursts(out, c, ip_tokens);
}

}  // namespace mossglint::plugins::web_log_plugin
