#include "plugins/web_log_plugin/records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/utils/text.h"
#include "plugins/kit/access_lines.h"

namespace mossglint::plugins::web_log_plugin {
namespace {

using core::utils::Captures;
using core::utils::Regex;
using core::utils::trim;
using kit::compact_stream;
using kit::level_access_re;
using kit::split_csv_line;
using kit::stream_re;
using nlohmann::json;
using namespace std::string_view_literals;

// The patterns are written with possessive quantifiers and one atomic group wherever the plain greedy form
// would retry a failing tail from many split points; the matches and groups are those of the plain form.
constexpr std::string_view ACCESS_HEAD =
    R"re(^(?P<ip>[\da-fA-F:\.]++)\s++(?P<ident>\S++)\s++(?P<user>\S++)\s++\[(?P<time>[^\]]++)\]\s++)re"
    R"re("(?P<method>[A-Z]++)\s++(?P<path>[^\s]++)\s(?>\s*+(?=[^"\s])|\s*(?=\s"))(?P<proto>[^"]++)")re"
    R"re(\s++(?P<status>\d{3})\s++(?P<bytes>\d++|-))re";

const Regex& space_re() {
  static const Regex re(R"re(\A\s\z)re", Regex::NONE, "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

const Regex& leading_space_re() {
  static const Regex re(R"re(\A\s*+)re", Regex::NONE, "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

// "| time |": the first cell of a table row; the message cell is cut out by hand (a lazy pattern there would
// try every split of a long row).
const Regex& pipe_table_head_re() {
  static const Regex re(R"re(^\|\s*+(?P<time>\d{10,}+|\d{4}-\d{2}-\d{2}T[^|]++)\s*+\|)re", Regex::NONE,
                        "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

std::string owned(const Captures& c, std::string_view name) { return std::string(c.str(name)); }

// What a reader gives: the whole record, or, when only asked whether there is one (detect), an empty record in
// its place, found by the same tests in the same order without building the fields.
enum class Reading : bool { Answer, Record };

std::optional<WebAccessRecord> read_access_message(std::string_view message, std::string_view label,
                                                   std::optional<std::string_view> time, std::string_view raw_line,
                                                   Reading reading);

// First byte a match of the address class can start with (Unicode digits start with a byte >= 0x80).
inline bool may_start_address(std::string_view m) {
  if (m.empty()) return false;
  unsigned char c = static_cast<unsigned char>(m[0]);
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.' ||
         c >= 0x80;
}

// The common and combined forms put the time in brackets before the quoted request.
inline bool quotes_after_bracket(std::string_view m) {
  const size_t bracket = m.find('[');
  return bracket != std::string_view::npos && m.find('"', bracket) != std::string_view::npos;
}

// A word of a combined or common line's tail written as seconds: a decimal fraction ("0.042", nginx's
// $request_time) or a trailing "s" ("1s"). A bare integer says no unit (Apache's %D is microseconds, %T whole
// seconds, %{ms}T milliseconds), so it is no duration.
bool written_as_seconds(std::string_view word) {
  std::string_view s = trim(word);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s.ends_with('s') || s.find('.') != std::string_view::npos;
}

// A word without the quotes and punctuation a log may close it with.
std::string_view unit_text(std::string_view word) {
  std::string_view s = trim(word);
  while (!s.empty() && (s.back() == '"' || s.back() == ',' || s.back() == ';' || s.back() == ')')) s.remove_suffix(1);
  return s;
}

// A word that names a unit ("ms", "msec", "µs", "KB", "KB/s"): letters, at most one "/", no digit.
bool unit_word(std::string_view word) {
  const std::string_view s = unit_text(word);
  if (s.empty() || s.size() > 16 || s.front() == '/' || s.back() == '/') return false;
  size_t slashes = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
    if (c == '/' && ++slashes == 1) continue;
    // The micro sign (U+00B5) and Greek mu (U+03BC).
    if (s.substr(i, 2) == "\xC2\xB5"sv || s.substr(i, 2) == "\xCE\xBC"sv) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

bool seconds_word(std::string_view word) {
  const std::string_view s = unit_text(word);
  for (std::string_view w : {"s"sv, "sec"sv, "secs"sv, "second"sv, "seconds"sv})
    if (core::utils::eq_ignore_ascii_case(s, w)) return true;
  return false;
}

// The first word written as seconds; a number followed by a unit word other than seconds ("42.5 ms",
// "12.5 KB") is no duration in seconds, so it gives none.
std::optional<uint64_t> tail_duration(std::optional<std::string_view> tail) {
  if (!tail) return std::nullopt;
  std::optional<uint64_t> found;
  std::optional<uint64_t> pending;  // a bare number, waiting for the word that may name its unit
  core::utils::for_each_white_space_word(*tail, [&](std::string_view word) {
    if (pending) {
      if (!unit_word(word) || seconds_word(word)) {
        found = pending;
        return false;
      }
      pending.reset();
      return true;
    }
    if (!written_as_seconds(word)) return true;
    std::optional<uint64_t> ms = parse_duration_ms(word);
    if (!ms) return true;
    if (unit_text(word).ends_with('s')) {  // "1.5s": its unit is written on it
      found = ms;
      return false;
    }
    pending = ms;
    return true;
  });
  return found ? found : pending;
}

std::string record_time(std::optional<std::string_view> given, std::string_view matched) {
  return compact_time(given ? *given : matched);
}

// --- JSON members ---

const json* json_at(const json& value, std::initializer_list<std::string_view> path) {
  const json* cur = &value;
  for (std::string_view key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::optional<std::string_view> json_string(const json& value, std::initializer_list<std::string_view> path) {
  const json* v = json_at(value, path);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

std::optional<std::string> json_status(const json& value, std::initializer_list<std::string_view> path) {
  const json* v = json_at(value, path);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::to_string(u);
  }
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  return std::nullopt;
}

template <typename F>
auto first_of(std::initializer_list<std::string_view> keys, F get) -> decltype(get(""sv)) {
  for (std::string_view key : keys)
    if (auto v = get(key)) return v;
  return std::nullopt;
}

std::optional<std::string_view> json_string_any(const json& value, std::initializer_list<std::string_view> keys) {
  return first_of(keys, [&](std::string_view k) { return json_string(value, {k}); });
}

std::optional<std::string> json_status_any(const json& value, std::initializer_list<std::string_view> keys) {
  return first_of(keys, [&](std::string_view k) { return json_status(value, {k}); });
}

std::string or_dash(std::optional<std::string_view> v) { return v ? std::string(*v) : std::string("-"); }
std::string or_dash(std::optional<std::string> v) { return v ? std::move(*v) : std::string("-"); }

// Every reading below needs one of these members. A key is written as it reads or with a "\u" escape (no shorter
// escape stands for its characters), so a text holding neither is not parsed at all (detect meets large JSON
// documents often, and JSON logs full of "\n").
bool may_hold_access_members(std::string_view t) {
  if (t.find("\\u") != std::string_view::npos) return true;
  static const core::utils::KeywordSet KEYS({"\"message\"", "\"log\"", "\"textPayload\"", "\"httpRequest\"",
                                             "\"method\"", "\"request_method\"", "\"ClientRequestMethod\""});
  return KEYS.contains_any(t);
}

std::optional<WebAccessRecord> parse_json_record(std::string_view t, Reading reading) {
  if (t.empty() || t.front() != '{') return std::nullopt;  // only objects carry access members
  if (!may_hold_access_members(t)) return std::nullopt;
  json value = json::parse(t, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;

  if (auto message = json_string_any(value, {"message", "log", "textPayload"})) {
    std::optional<std::string_view> label = json_string_any(value, {"cloud", "provider"});
    if (!label) label = json_string(value, {"resource", "type"});
    auto time = json_string_any(value, {"timestamp", "@timestamp", "time"});
    if (auto rec = read_access_message(*message, label.value_or("JSON"), time, t, reading)) return rec;
  }

  if (value.is_object() && value.contains("httpRequest")) {
    const json& req = *json_at(value, {"httpRequest"});
    auto status = json_status(req, {"status"});
    if (!status) return std::nullopt;
    WebAccessRecord r;
    if (reading == Reading::Answer) return r;
    r.source = "GCP_HTTP";
    auto time = json_string(value, {"timestamp"});
    r.time = time ? compact_time(*time) : "-";
    r.ip = or_dash(json_string(req, {"remoteIp"}));
    r.method = std::string(json_string(req, {"requestMethod"}).value_or("GET"));
    r.path = std::string(path_from_url(json_string(req, {"requestUrl"}).value_or("-")));
    r.status = std::move(*status);
    r.bytes = or_dash(json_status(req, {"responseSize"}));
    r.referer = or_dash(json_string(req, {"referer"}));
    r.ua = or_dash(json_string(req, {"userAgent"}));
    r.reason = std::string(status_reason(r.status));
    if (auto latency = json_string(req, {"latency"})) r.duration_ms = parse_duration_ms(*latency);
    r.raw_line = t;
    return r;
  }

  auto method = json_string_any(value, {"request_method", "method", "ClientRequestMethod"});
  auto status = json_status_any(value, {"status", "EdgeResponseStatus", "response_status"});
  if (!method || !status) return std::nullopt;
  WebAccessRecord r;
  if (reading == Reading::Answer) return r;
  r.source = std::string(json_string_any(value, {"source", "provider"}).value_or("JSON_ACCESS"));
  auto time = json_string_any(value, {"time_local", "time", "timestamp", "EdgeStartTimestamp"});
  r.time = time ? compact_time(*time) : "-";
  r.ip = or_dash(json_string_any(value, {"remote_addr", "client_ip", "ClientIP"}));
  r.method = std::string(*method);
  r.path = std::string(path_from_url(json_string_any(value, {"request_uri", "path", "uri", "ClientRequestURI"})
                                         .value_or("-")));
  r.status = std::move(*status);
  r.bytes = or_dash(json_status_any(value, {"body_bytes_sent", "bytes", "EdgeResponseBytes"}));
  r.referer = or_dash(json_string_any(value, {"http_referer", "referer"}));
  r.ua = or_dash(json_string_any(value, {"http_user_agent", "user_agent", "ClientRequestUserAgent"}));
  r.reason = std::string(status_reason(r.status));
  if (auto d = json_string_any(value, {"request_time", "upstream_response_time"})) r.duration_ms = parse_duration_ms(*d);
  r.raw_line = t;
  return r;
}

// --- W3C and CSV data lines ---

template <size_t N>
using Names = std::array<std::string_view, N>;

std::optional<WebAccessRecord> parse_w3c_record(std::string_view t, const HeaderNames& columns, Reading reading) {
  const std::vector<std::string_view> fields = split_w3c_line(t, columns.size() + 1);
  if (fields.size() < columns.size()) return std::nullopt;
  auto get = [&](auto names) { return w3c_value(columns, fields, names); };
  static constexpr Names<1> METHOD{"cs-method"}, STATUS{"sc-status"}, QUERY{"cs-uri-query"}, DATE{"date"},
      CLOCK{"time"}, REFERER{"cs(referer)"}, DURATION{"time-taken"};
  static constexpr Names<2> PATH{"cs-uri-stem", "cs-uri"}, BYTES{"sc-bytes", "bytes"},
      UA{"cs(user-agent)", "user-agent"};
  static constexpr Names<3> IP{"c-ip", "client-ip", "x-forwarded-for"};
  auto method = get(METHOD);
  auto status = get(STATUS);
  auto path = get(PATH);
  if (!method || !status || !path) return std::nullopt;
  if (reading == Reading::Answer) return WebAccessRecord{};
  std::string full_path(*path);
  if (auto query = get(QUERY); query && !query->empty() && *query != "-") full_path.append("?").append(*query);

  std::string_view label = "W3C";
  for (const std::string& c : columns)
    if (c.starts_with("x-edge-")) label = "CloudFront";
  // Fields only IIS writes; its time-taken counts milliseconds, where the W3C format and CloudFront count seconds.
  static constexpr Names<4> IIS_ONLY{"s-sitename", "s-computername", "sc-substatus", "sc-win32-status"};
  if (label == "W3C")
    for (const std::string& c : columns)
      if (std::find(IIS_ONLY.begin(), IIS_ONLY.end(), c) != IIS_ONLY.end()) label = "IIS_W3C";

  WebAccessRecord r;
  r.source = std::string(label);
  std::string when(get(DATE).value_or(""));
  when.append(" ").append(get(CLOCK).value_or(""));
  r.time = core::utils::collapse_white_space(when);
  r.ip = or_dash(get(IP));
  r.method = std::string(*method);
  r.path = std::string(path_from_url(full_path));
  r.status = std::string(*status);
  r.bytes = or_dash(get(BYTES));
  auto referer = get(REFERER);
  r.referer = referer ? compact_w3c_text(*referer) : "-";
  auto ua = get(UA);
  r.ua = ua ? compact_w3c_text(*ua) : "-";
  r.reason = std::string(status_reason(r.status));
  if (auto taken = get(DURATION))
    r.duration_ms = label == "IIS_W3C" ? parse_plain_u64(*taken) : parse_duration_ms(*taken);
  r.raw_line = t;
  return r;
}

std::optional<WebAccessRecord> parse_csv_record(std::string_view t, const HeaderNames& columns, Reading reading) {
  std::vector<std::string> fields = split_csv_line(t);
  if (fields.size() != columns.size()) return std::nullopt;
  auto get = [&](auto names) { return csv_value(columns, fields, names); };

  static constexpr Names<3> MESSAGE{"message", "log", "textpayload"}, LABEL{"provider", "cloud", "source"};
  static constexpr Names<2> TIME{"timestamp", "time"};
  if (auto message = get(MESSAGE)) {
    auto time = get(TIME);
    std::optional<std::string_view> time_view;
    if (time) time_view = *time;
    return read_access_message(*message, get(LABEL).value_or("CSV"), time_view, t, reading);
  }

  static constexpr Names<3> METHOD{"method", "request_method", "clientrequestmethod"},
      STATUS{"status", "response_status", "edgeresponsestatus"};
  static constexpr Names<5> PATH{"path", "uri", "request_uri", "clientrequesturi", "url"};
  static constexpr Names<2> SOURCE{"provider", "source"}, BYTES{"bytes", "body_bytes_sent"},
      REFERER{"referer", "http_referer"};
  static constexpr Names<4> IP{"ip", "remote_addr", "client_ip", "clientip"},
      UA{"user_agent", "ua", "http_user_agent", "clientrequestuseragent"},
      DURATION{"request_time", "duration", "latency", "upstream_response_time"};
  auto method = get(METHOD);
  auto path = get(PATH);
  auto status = get(STATUS);
  if (!method || !path || !status) return std::nullopt;
  WebAccessRecord r;
  if (reading == Reading::Answer) return r;
  r.source = get(SOURCE).value_or("CSV_ACCESS");
  auto time = get(TIME);
  r.time = time ? compact_time(*time) : "-";
  r.ip = or_dash(get(IP));
  r.method = std::move(*method);
  r.path = std::string(path_from_url(*path));
  r.status = std::move(*status);
  r.bytes = or_dash(get(BYTES));
  r.referer = or_dash(get(REFERER));
  r.ua = or_dash(get(UA));
  r.reason = std::string(status_reason(r.status));
  if (auto d = get(DURATION)) r.duration_ms = parse_duration_ms(*d);
  r.raw_line = t;
  return r;
}

std::optional<WebAccessRecord> parse_wrapped_record(std::string_view t, Reading reading) {
  if (!t.empty() && t.front() == '|') {
    if (auto row = match_pipe_table_row(t))
      return read_access_message(row->message, "CLOUD_TABLE", row->time, t, reading);
    return std::nullopt;
  }
  if (!may_start_address(t) || !kit::may_open_with_iso_date(t)) return std::nullopt;  // stream lines open with a date
  auto c = stream_re().captures(t);
  if (!c) return std::nullopt;
  if (reading == Reading::Answer) return read_access_message(c->str("message"), {}, std::nullopt, t, reading);
  std::string label = "AWS:" + compact_stream(c->str("stream"));
  return read_access_message(c->str("message"), label, c->str("time"), t, reading);
}

}  // namespace

const Regex& combined_re() {
  static const Regex re(std::string(ACCESS_HEAD) +
                            R"re(\s++"(?P<referer>[^"]*+)"\s++"(?P<ua>[^"]*+)"(?:\s++(?P<tail>.*+))?$)re",
                        Regex::NONE, "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

const Regex& common_re() {
  static const Regex re(std::string(ACCESS_HEAD) + R"re((?:\s++(?P<tail>.*+))?$)re", Regex::NONE,
                        "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

const Regex& error_re() {
  static const Regex re(
      R"re(^(?P<time>\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})\s++\[(?P<level>[a-z]++)\]\s++(?P<pid>\d++)#\d++:\s++\*\d++\s++(?P<msg>.*+)$)re",
      Regex::NONE, "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

const Regex& envoy_re() {
  static const Regex re(
      R"re(^\[(?P<time>[^\]]++)\]\s++"(?P<method>[A-Z]++)\s++(?P<path>[^\s"]++)\s++HTTP/[0-9.]++"\s++(?P<status>\d{3})\s++(?P<flags>\S++)\s++(?P<bytes_in>\d++|-)\s++(?P<bytes_out>\d++|-)\s++(?P<duration>\d++|-)\s++\S++\s++"(?P<xff>[^"]*+)"\s++"(?P<ua>[^"]*+)".*+$)re",
      Regex::NONE, "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

const Regex& alb_re() {
  static const Regex re(
      R"re(^(?P<kind>http|https|h2|ws|wss|grpcs)\s++(?P<time>\d{4}-\d{2}-\d{2}T\S++)\s++\S++\s++(?P<ip>[\da-fA-F:\.]+):\d++\s++\S++\s++)re"
      R"re((?P<request_time>-?\d++(?:\.\d++)?+)\s++(?P<target_time>-?\d++(?:\.\d++)?+)\s++(?P<response_time>-?\d++(?:\.\d++)?+)\s++)re"
      R"re((?P<elb_status>\d{3}|-)\s++(?P<target_status>\d{3}|-)\s++(?P<received>\d++|-)\s++(?P<sent>\d++|-)\s++)re"
      R"re("(?P<method>[A-Z]++)\s++(?P<path>[^\s"]++)\s++HTTP/[0-9.]++"\s++"(?P<ua>[^"]*+)".*+$)re",
      Regex::NONE, "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

std::optional<PipeTableRow> match_pipe_table_row(std::string_view line) {
  auto c = pipe_table_head_re().captures(line);
  if (!c) return std::nullopt;
  std::string_view rest = line.substr(c->end());
  if (rest.empty() || rest.back() != '|') return std::nullopt;
  std::string_view body = rest.substr(0, rest.size() - 1);
  body.remove_prefix(leading_space_re().find(body)->end);
  // Trailing white space, one character at a time from the end.
  while (!body.empty()) {
    size_t start = body.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(body[start]) & 0xC0) == 0x80) --start;
    if (!space_re().is_match(body.substr(start))) break;
    body = body.substr(0, start);
  }
  if (body.find('\n') != std::string_view::npos) return std::nullopt;  // "." stops at a line feed
  return PipeTableRow{c->str("time"), body};
}

std::optional<AccessLineShape> read_access_line(std::string_view m, AccessLineFields& f) {
  // On ASCII without line feeds the patterns' classes are plain byte classes ("\s" is 09-0D and blank, "\d" is
  // 0-9, "." is any byte) and, every quantifier being possessive, they match in one way: the scan below follows
  // them step by step. Other lines are left to the patterns.
  if (core::utils::skip_ascii(m) != m.size() || m.find('\n') != std::string_view::npos) return std::nullopt;
  using core::utils::is_ascii_white_space;
  const size_t n = m.size();
  size_t i = 0;
  // (The helpers are inlined: called a few times each, the compiler would rather not, and a line would pay a call
  // for every step.)
#define ALWAYS_INLINE __attribute__((always_inline))
  const auto piece = [&](size_t from) ALWAYS_INLINE { return std::string_view(m.data() + from, i - from); };
  const auto run = [&](auto in_class) ALWAYS_INLINE {
    const size_t from = i;
    while (i < n && in_class(static_cast<unsigned char>(m[i]))) ++i;
    return piece(from);
  };
  // A run of bytes other than `stop`: memchr does the walking on the long ones (time, protocol, referer, agent).
  const auto run_to = [&](char stop) ALWAYS_INLINE {
    const size_t from = i;
    i = std::min(m.find(stop, i), n);
    return piece(from);
  };
  const auto blank = [](unsigned char c) ALWAYS_INLINE { return is_ascii_white_space(c); };
  const auto blanks = [&]() ALWAYS_INLINE { return !run(blank).empty(); };
  const auto at = [&](char c) ALWAYS_INLINE {
    if (i >= n || m[i] != c) return false;
    ++i;
    return true;
  };
  const auto digit = [](unsigned char c) ALWAYS_INLINE { return c >= '0' && c <= '9'; };
  const auto word = [](unsigned char c) ALWAYS_INLINE { return !is_ascii_white_space(c); };
  constexpr auto NONE = AccessLineShape::None;

  f.ip = run([&](unsigned char c) ALWAYS_INLINE {
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
  if (f.ip.empty() || !blanks() || run(word).empty() || !blanks() || run(word).empty() || !blanks()) return NONE;
  if (!at('[')) return NONE;
  f.time = run_to(']');
  if (f.time.empty() || !at(']') || !blanks() || !at('"')) return NONE;
  f.method = run([](unsigned char c) ALWAYS_INLINE { return c >= 'A' && c <= 'Z'; });
  if (f.method.empty() || !blanks()) return NONE;
  f.path = run(word);
  if (f.path.empty() || i >= n) return NONE;
  ++i;  // the one blank after the path (the path ends at one or at the end)
  // "(?>\s*+(?=[^"\s])|\s*(?=\s"))": the protocol opens after the blanks, or at the last of them before a quote.
  const size_t blanks_from = i;
  run(blank);
  if (i < n && m[i] != '"') {
  } else if (i < n && i > blanks_from) {
    --i;
  } else {
    return NONE;
  }
  run_to('"');  // the protocol: not empty, it opens on no quote
  if (!at('"') || !blanks()) return NONE;
  if (i + 3 > n || !digit(m[i]) || !digit(m[i + 1]) || !digit(m[i + 2])) return NONE;
  f.status = std::string_view(m.data() + i, 3);
  i += 3;
  if (!blanks()) return NONE;
  f.bytes = i < n && m[i] == '-' ? std::string_view(m.data() + i++, 1) : run(digit);
  if (f.bytes.empty()) return NONE;
  const size_t head_end = i;
  // "(?:\s++(?P<tail>.*+))?$"
  const auto tail = [&]() ALWAYS_INLINE {
    if (i == n) {
      f.tail.reset();
      return true;
    }
    if (!blanks()) return false;
    f.tail = std::string_view(m.data() + i, n - i);
    return true;
  };
  const auto quoted = [&](std::string_view& into) ALWAYS_INLINE {
    if (!blanks() || !at('"')) return false;
    into = run_to('"');
    return at('"');
  };
  if (quoted(f.referer) && quoted(f.ua) && tail()) return AccessLineShape::Combined;
  f.referer = f.ua = {};
  i = head_end;
  if (tail()) return AccessLineShape::Common;
  return NONE;
#undef ALWAYS_INLINE
}

namespace {

enum class MessageForm : uint8_t { Alb, Envoy, Level, Combined, Common };

std::optional<WebAccessRecord> read_access_message(std::string_view message, std::string_view label,
                                                   std::optional<std::string_view> time, std::string_view raw_line,
                                                   Reading reading) {
  std::string_view m = trim(message);
  // Every form below quotes its request: a line without a '"' is none of them (most lines a detect reads).
  if (m.empty() || m.find('"') == std::string_view::npos) return std::nullopt;
  const char first = m.front();
  std::optional<Captures> c;
  AccessLineFields line;
  // An answer needs no groups: a match alone is a record.
  const auto match = [&](const Regex& re) -> bool {
    if (reading == Reading::Record) return (c = re.captures(m)).has_value();
    return re.is_match(m);
  };
  MessageForm form;
  if ((first == 'h' || first == 'w' || first == 'g') && match(alb_re())) {
    form = MessageForm::Alb;
  } else if (first == '[' && match(envoy_re())) {
    form = MessageForm::Envoy;
  } else if (first >= 'A' && first <= 'Z' && match(level_access_re())) {
    form = MessageForm::Level;
  } else if (!may_start_address(m) || !quotes_after_bracket(m)) {
    return std::nullopt;
  } else if (auto shape = read_access_line(m, line)) {
    if (*shape == AccessLineShape::None) return std::nullopt;
    form = *shape == AccessLineShape::Combined ? MessageForm::Combined : MessageForm::Common;
  } else if (match(combined_re())) {
    form = MessageForm::Combined;
  } else if (match(common_re())) {
    form = MessageForm::Common;
  } else {
    return std::nullopt;
  }
  WebAccessRecord r;
  if (reading == Reading::Answer) return r;
  switch (form) {
    case MessageForm::Alb:
      r.source = "ALB:" + owned(*c, "kind");
      r.time = record_time(time, c->str("time"));
      r.ip = owned(*c, "ip");
      r.method = owned(*c, "method");
      r.path = std::string(path_from_url(c->str("path")));
      r.status = c->str("target_status") != "-" ? owned(*c, "target_status") : owned(*c, "elb_status");
      r.bytes = owned(*c, "sent");
      r.referer = "-";
      r.ua = owned(*c, "ua");
      r.reason = std::string(status_reason(r.status));
      r.duration_ms = parse_duration_ms(c->str("target_time"));
      if (!r.duration_ms) r.duration_ms = parse_duration_ms(c->str("request_time"));
      break;
    case MessageForm::Envoy:
      r.source = "Envoy";
      r.time = record_time(time, c->str("time"));
      r.ip = owned(*c, "xff");
      r.method = owned(*c, "method");
      r.path = std::string(path_from_url(c->str("path")));
      r.status = owned(*c, "status");
      r.bytes = owned(*c, "bytes_out");
      r.referer = "-";
      r.ua = owned(*c, "ua");
      r.reason = owned(*c, "flags");
      r.duration_ms = parse_plain_u64(c->str("duration"));
      break;
    case MessageForm::Level:
      r.source = std::string(label);
      r.time = time ? compact_time(*time) : "-";
      r.ip = owned(*c, "ip");
      r.method = owned(*c, "method");
      r.path = owned(*c, "path");
      r.status = owned(*c, "status");
      r.bytes = "-";
      r.referer = "-";
      r.ua = owned(*c, "level");
      r.reason = core::utils::collapse_white_space(c->str("reason"));
      break;
    case MessageForm::Combined:
    case MessageForm::Common: {
      const bool combined = form == MessageForm::Combined;
      if (c) {  // read by the patterns
        for (auto [field, name] : {std::pair{&line.ip, "ip"}, {&line.time, "time"}, {&line.method, "method"},
                                   {&line.path, "path"}, {&line.status, "status"}, {&line.bytes, "bytes"}})
          *field = c->str(name);
        if (combined) line.referer = c->str("referer"), line.ua = c->str("ua");
        line.tail = c->get("tail");
      }
      r.source = std::string(label);
      r.time = record_time(time, line.time);
      r.ip = std::string(line.ip);
      r.method = std::string(line.method);
      r.path = std::string(line.path);
      r.status = std::string(line.status);
      r.bytes = std::string(line.bytes);
      r.referer = combined ? std::string(line.referer) : "-";
      r.ua = combined ? std::string(line.ua) : "-";
      r.reason = std::string(status_reason(r.status));
      r.duration_ms = tail_duration(line.tail);
      break;
    }
  }
  r.raw_line = raw_line;
  return r;
}

std::optional<WebAccessRecord> read_access_record(std::string_view line, std::string_view t,
                                                  const std::optional<CsvState>& csv,
                                                  const std::optional<CsvState>& w3c, Reading reading) {
  if (t.empty() || t.front() == '#') return std::nullopt;
  // Without a W3C or CSV header every reading ends in an access message, and each of those quotes its request.
  if (!w3c && !csv && t.find('"') == std::string_view::npos) return std::nullopt;
  if (is_cloudwatch_table_noise(t)) return std::nullopt;
  if (w3c)
    if (auto r = parse_w3c_record(t, w3c->columns, reading)) return r;
  if (csv)
    if (auto r = parse_csv_record(t, csv->columns, reading)) return r;
  if (auto r = parse_wrapped_record(t, reading)) return r;
  if (auto r = parse_json_record(t, reading)) return r;
  return read_access_message(t, "WEB", std::nullopt, line, reading);
}

}  // namespace

std::optional<WebAccessRecord> parse_access_message(std::string_view message, std::string_view label,
                                                    std::optional<std::string_view> time, std::string_view raw_line) {
  return read_access_message(message, label, time, raw_line, Reading::Record);
}

std::optional<WebAccessRecord> parse_access_record(std::string_view line, const std::optional<CsvState>& csv,
                                                   const std::optional<CsvState>& w3c) {
  return parse_access_record(line, trim(line), csv, w3c);
}

std::optional<WebAccessRecord> parse_access_record(std::string_view line, std::string_view t,
                                                   const std::optional<CsvState>& csv,
                                                   const std::optional<CsvState>& w3c) {
  return read_access_record(line, t, csv, w3c, Reading::Record);
}

bool holds_access_record(std::string_view line, std::string_view t, const std::optional<CsvState>& csv,
                         const std::optional<CsvState>& w3c) {
  return read_access_record(line, t, csv, w3c, Reading::Answer).has_value();
}

}  // namespace mossglint::plugins::web_log_plugin
