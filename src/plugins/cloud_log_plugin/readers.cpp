// Line readers: CSV exports, pipe tables, JSON entries and text lines of cloud runtimes.
#include <algorithm>
#include <array>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/cloud_log_plugin/records.h"
#include "plugins/kit/access_lines.h"
#include "plugins/kit/signal_lines.h"

namespace mossglint::plugins::cloud_log_plugin {
namespace {

namespace json = core::utils::json;
using core::utils::Regex;
using core::utils::contains;
using core::utils::to_ascii_lower;
using core::utils::trim;

// Compares bytes exactly against each entry; callers lower-case or upper-case the input first, so
// a table entry only ever matches if it is already in that case.
template <size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  for (std::string_view w : set)
    if (s == w) return true;
  return false;
}

template <size_t N>
bool is_one_of_ignore_case(std::string_view s, const std::array<std::string_view, N>& set) {
  for (std::string_view w : set)
    if (core::utils::eq_ignore_ascii_case(s, w)) return true;
  return false;
}

// Compared against lower-cased header cells in header_cells and case-blind in is_table_noise, so
// entries stay lower case.
constexpr std::array<std::string_view, 6> TIME_COLUMNS = {"time", "__time__", "datetime", "timestamp", "@timestamp",
                                                         "timegenerated"};
constexpr std::array<std::string_view, 9> MESSAGE_COLUMNS = {"msg",        "log",        "message",
                                                            "content",    "@message",   "logmessage",
                                                            "logcontent", "textpayload", "log_content"};
// Prefilter for unquoted CSV headers: each MESSAGE_COLUMNS name contains one of these words, e.g.
// "logmessage" holds "log". A new message column without one would be rejected before the line is
// split.
constexpr std::array<std::string_view, 5> MESSAGE_WORDS = {"msg", "log", "message", "content", "textpayload"};

// Order is priority: pick_field_by_header_names returns the first name with a non-empty cell.
// Matching is case-blind, so "Content" and "content" find the same header.
constexpr std::array<std::string_view, 10> MESSAGE_FIELDS = {"message",    "@message",   "msg",        "log",
                                                            "content",    "textPayload", "LogMessage", "logContent",
                                                            "log_content", "Content"};
constexpr std::array<std::string_view, 6> TIME_FIELDS = {"timestamp", "time", "TimeGenerated", "__time__",
                                                        "@timestamp", "datetime"};
constexpr std::array<std::string_view, 17> SOURCE_FIELDS = {
    "logStream", "@logStream", "logStreamName", "resourceId", "resource",      "Category",
    "source",    "__source__", "resourceName",  "topic",      "logsetName",    "logGroupName",
    "containerName", "cloud_RoleName", "scriptName", "rayID", "RayID"};
constexpr std::array<std::string_view, 7> LEVEL_FIELDS = {"level", "severity", "SeverityLevel", "LogLevel",
                                                         "type",  "status",   "levelName"};

// Dotted paths step into nested objects with case-sensitive keys. The first path that reaches a
// string, number or bool wins, so an entry holding both "message" and "log" gives "message".
constexpr std::array<std::string_view, 21> MESSAGE_PATHS = {
    "message",      "@message",          "log",          "msg",
    "content",      "textPayload",       "jsonPayload.message", "jsonPayload.msg",
    "protoPayload.status.message", "properties.message", "LogMessage", "ResultDescription",
    "Message",      "data.message",      "data.logContent", "data.content",
    "logContent",   "log_content",       "Content",      "event",
    "request.url"};
constexpr std::array<std::string_view, 12> TIME_PATHS = {
    "timestamp", "time", "@timestamp", "datetime", "TimeGenerated", "__time__", "receiveTimestamp", "eventTime",
    "timeLocal", "Timestamp", "timeUnixNano", "EdgeStartTimestamp"};
constexpr std::array<std::string_view, 18> SOURCE_PATHS = {
    "logStream",   "@logStream", "logStreamName", "logName",   "resource.labels.container_name", "resourceId",
    "Category",    "__source__", "source",        "resourceName", "topic",                      "logsetName",
    "logGroupName", "containerName", "cloud_RoleName", "scriptName", "rayID",                   "RayID"};
constexpr std::array<std::string_view, 8> LEVEL_PATHS = {"level", "severity", "SeverityLevel", "LogLevel",
                                                        "priority", "type", "status", "levelName"};

// Name lists of the three access-line attempts on a JSON entry.
constexpr std::array<std::string_view, 5> IP_NAMES = {"remoteIp", "clientIp", "ClientIP", "sourceIp", "ip"};
constexpr std::array<std::string_view, 3> METHOD_NAMES = {"requestMethod", "method", "ClientRequestMethod"};
constexpr std::array<std::string_view, 4> URL_NAMES = {"requestUrl", "requestUri", "url", "ClientRequestURI"};
constexpr std::array<std::string_view, 3> STATUS_NAMES = {"status", "statusCode", "EdgeResponseStatus"};
constexpr std::array<std::string_view, 5> PAYLOAD_URL_NAMES = {"requestUrl", "requestUri", "path", "url",
                                                              "ClientRequestURI"};
// Top-level lists put ClientIP, ClientRequestMethod, ClientRequestURI and EdgeResponseStatus first
// and add elb_status_code, unlike the lists used under httpRequest and jsonPayload.
constexpr std::array<std::string_view, 5> TOP_IP_NAMES = {"ClientIP", "remoteIp", "clientIp", "sourceIp", "ip"};
constexpr std::array<std::string_view, 3> TOP_METHOD_NAMES = {"ClientRequestMethod", "requestMethod", "method"};
constexpr std::array<std::string_view, 5> TOP_URL_NAMES = {"ClientRequestURI", "requestUrl", "requestUri", "path",
                                                          "url"};
constexpr std::array<std::string_view, 4> TOP_STATUS_NAMES = {"EdgeResponseStatus", "status", "statusCode",
                                                             "elb_status_code"};

// Matched as substrings of the trimmed message; " at " keeps its spaces, so a word like "that"
// does not count.
constexpr std::array<std::string_view, 14> INNER_LOG_MARKERS = {
    "INFO:", "ERROR:", "WARNING:", "Traceback", "Exception", " at ", "GET ", "POST ", "SELECT ", "duration:",
    "Connection accepted", "client disconnected", "ERROR", "WARN"};

// Upper case because parse_pipe_table_record upper-cases a cell before comparing; the other users
// compare case-blind.
constexpr std::array<std::string_view, 7> PIPE_LEVELS = {"INFO", "WARN", "ERROR", "DEBUG", "TRACE", "WARNING",
                                                        "CRITICAL"};

// Shared by CSV and pipe rows read under a header.
std::optional<CloudRecord> record_from_row(const Cells& headers, const Cells& cells, std::string_view line) {
  // A row needs at least min(header count, 2) cells: two when there are two or more headers, and
  // one with a single header.
  if (cells.size() < std::min<size_t>(headers.size(), 2)) return std::nullopt;
  auto message = pick_field_by_header_names(headers, cells, MESSAGE_FIELDS);
  // Without a message cell there is no record, whatever else the row holds.
  if (!message) return std::nullopt;
  CloudRecord r;
  // The provider comes from the header names when they identify one, else from the raw line's
  // text.
  r.provider = std::string(infer_provider_from_headers(headers).value_or(infer_provider(line)));
  r.time = pick_field_by_header_names(headers, cells, TIME_FIELDS).value_or("");
  r.source = pick_field_by_header_names(headers, cells, SOURCE_FIELDS);
  r.level = pick_field_by_header_names(headers, cells, LEVEL_FIELDS);
  r.message = merge_structured_message_fields(headers, cells, *message);
  return r;
}

// Accepts a header only if some lower-cased cell is a time column and some cell is a message
// column; e.g. "Timestamp,Message" passes and "time,level" does not.
std::optional<Cells> header_cells(Cells cells) {
  bool time = false, message = false;
  for (const std::string& c : cells) {
    std::string low = to_ascii_lower(c);
    time = time || is_one_of(low, TIME_COLUMNS);
    message = message || is_one_of(low, MESSAGE_COLUMNS);
  }
  if (time && message) return cells;
  return std::nullopt;
}

bool looks_like_pipe_table_time(std::string_view cell) {
  // A cell counts as a time when it is ten or more digits, or when it holds both an upper-case "T"
  // and a ":".
  return (cell.size() >= 10 && core::utils::is_ascii_digits(cell)) || (contains(cell, "T") && contains(cell, ":"));
}

// Returns null for a non-object value or a missing key, so a path walk can stop on either.
const json::Value* member(const json::Value& v, std::string_view key) {
  const json::Object* obj = v.object();
  if (obj == nullptr) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

// Strings come back untrimmed and numbers and bools as their JSON text; null, arrays and objects
// give nothing.
std::optional<std::string> scalar_text(const json::Value& v) {
  if (const std::string* s = v.string()) return *s;
  if (v.is_number() || std::holds_alternative<bool>(v.data)) return json::to_text(v);
  return std::nullopt;
}

}  // namespace

// Possessive where that matches the same lines, so each runs in linear time.
const Regex& iso_level_re() {
  // Matches an ISO date with "T" and the rest of the time token, a known level word, a source
  // token, then the message up to the line's end.
  static const Regex re(
      R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S++)\s++(?P<level>INFO|WARN|WARNING|ERROR|DEBUG|TRACE|CRITICAL|NOTICE)\s++(?P<source>\S++)\s+(?P<message>.+)$)re",
      Regex::NONE, "E_CLOUD_LOG_REGEX_COMPILE");
  return re;
}

const Regex& bracket_level_re() {
  // The level is upper-case letters in brackets, the time must end in "Z", and the source is
  // lower-case hex digits and dashes.
  static const Regex re(
      R"re(^\[(?P<level>[A-Z]++)\]\s++(?P<time>\d{4}-\d{2}-\d{2}T\S+Z)\s++(?P<source>[a-f0-9\-]++)\s+(?P<message>.+)$)re",
      Regex::NONE, "E_CLOUD_LOG_REGEX_COMPILE");
  return re;
}

const Regex& bracket_time_re() {
  // The time is a date, a space, a clock and a comma fraction inside brackets; the level is
  // followed by a colon.
  static const Regex re(
      R"re(^\[(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2},\d++)\]\s++(?P<level>[A-Z]++):\s+(?P<message>.+)$)re",
      Regex::NONE, "E_CLOUD_LOG_REGEX_COMPILE");
  return re;
}

std::optional<Cells> parse_csv_header(std::string_view trimmed) {
  // A line over MAX_RECORD_BYTES or without a comma cannot be a CSV header.
  if (trimmed.size() > MAX_RECORD_BYTES || !contains(trimmed, ",")) return std::nullopt;
  // Every time column name holds "time", and every message column name one of MESSAGE_WORDS; a cell's text is
  // the line's with quotes taken out (reading a quoted line for each word cost more than splitting it).
  if (contains(trimmed, "\"")) {
    if (!kit::holds_without_quotes(trimmed, "time")) return std::nullopt;
  } else if (!core::utils::contains_ignore_ascii_case(trimmed, "time") ||
             std::none_of(MESSAGE_WORDS.begin(), MESSAGE_WORDS.end(), [&](std::string_view word) {
               return core::utils::contains_ignore_ascii_case(trimmed, word);
             })) {
    return std::nullopt;
  }
  // The line is split only after the cheap checks pass; header_cells then requires a real time
  // column and a real message column.
  return header_cells(kit::split_csv_line(trimmed));
}

std::optional<Cells> parse_pipe_header(std::string_view trimmed) {
  // Same size cap as the CSV path, then pipe splitting and the same column test.
  if (trimmed.size() > MAX_RECORD_BYTES) return std::nullopt;
  auto cells = split_pipe_cells(trimmed);
  if (!cells) return std::nullopt;
  return header_cells(std::move(*cells));
}

// Name order gives priority. For each name, only the first header with that name (case-blind) is
// looked at, and a missing or blank cell moves on to the next name. Example: headers [message,
// msg] with row ["", "x"] give "x".
std::optional<std::string> pick_field_by_header_names(const Cells& headers, const Cells& row, Names names) {
  for (std::string_view name : names) {
    for (size_t i = 0; i < headers.size(); ++i) {
      if (!core::utils::eq_ignore_ascii_case(headers[i], name)) continue;
      if (i < row.size()) {
        std::string_view cell = trim(row[i]);
        if (!cell.empty()) return std::string(cell);
      }
      break;  // only the first header of that name counts
    }
  }
  return std::nullopt;
}

std::optional<CloudRecord> parse_csv_record(const Cells& headers, std::string_view trimmed) {
  // A line without a comma cannot be a row under a CSV header.
  if (!contains(trimmed, ",")) return std::nullopt;
  return record_from_row(headers, kit::split_csv_line(trimmed), trimmed);
}

std::optional<CloudRecord> parse_pipe_record_with_headers(const Cells& headers, std::string_view trimmed) {
  auto cells = split_pipe_cells(trimmed);
  if (!cells) return std::nullopt;
  return record_from_row(headers, *cells, trimmed);
}

std::optional<Cells> split_pipe_cells(std::string_view line) {
  // Requires a leading and a trailing "|". Runs of "|" at both ends are stripped and empty cells
  // inside are dropped, so "| a || b |" gives two cells.
  if (line.empty() || line.front() != '|' || line.back() != '|') return std::nullopt;
  size_t b = line.find_first_not_of('|');
  // A line made only of "|" has no cells.
  if (b == std::string_view::npos) return std::nullopt;
  size_t e = line.find_last_not_of('|');
  Cells cells;
  for (std::string_view piece : core::utils::split_char(line.substr(b, e + 1 - b), '|')) {
    std::string_view t = trim(piece);
    if (!t.empty()) cells.emplace_back(t);
  }
  if (cells.empty()) return std::nullopt;
  return cells;
}

// Reads a headerless row: the first time-like cell is the time, the first level word is the level,
// and the last cell is the message. Example: "| 1700000000 | ERROR | disk full |" gives time
// 1700000000, level ERROR and message "disk full". At least two cells are needed.
std::optional<CloudRecord> parse_pipe_table_record(std::string_view trimmed) {
  auto cells = split_pipe_cells(trimmed);
  if (!cells || cells->size() < 2) return std::nullopt;
  CloudRecord r;
  for (const std::string& c : *cells)
    if (looks_like_pipe_table_time(c)) {
      r.time = c;
      break;
    }
  for (const std::string& c : *cells)
    if (is_one_of(core::utils::to_ascii_upper(c), PIPE_LEVELS)) {
      r.level = c;
      break;
    }
  r.message = cells->back();
  r.provider = std::string(infer_provider(trimmed));
  return r;
}

// True only when the row has two or more cells and every cell but the last is, in turn, a first
// time or a first level. "| INFO | hello |" passes; "| a | b |" and "| ERROR | ERROR | x |" fail.
bool pipe_row_kept_whole(std::string_view trimmed) {
  if (trimmed.size() < 2 || trimmed.front() != '|' || trimmed.back() != '|') return false;
  // Read in place (a row may be megabytes): every cell before the last is the row's one time or its one level.
  const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
  uint32_t cells = 0;
  bool time = false, level = false;
  std::string_view last;
  // b may reach inner.size(), so the final segment is still read; find gives npos there, which is
  // clipped to inner.size(), and b then passes the end.
  for (size_t b = 0; b <= inner.size();) {
    const size_t e = std::min(inner.find('|', b), inner.size());
    const std::string_view c = trim(inner.substr(b, e - b));
    b = e + 1;
    if (c.empty()) continue;
    // Each cell checks the one before it, so the last cell, the message, is never tested.
    if (cells++ > 0) {
      if (!time && looks_like_pipe_table_time(last))
        time = true;
      else if (!level && is_one_of_ignore_case(last, PIPE_LEVELS))
        level = true;
      else
        return false;
    }
    last = c;
  }
  return cells >= 2;
}

// A path that stops at a missing key, or lands on an object, array or null, moves on to the next
// path; the first scalar found is returned.
std::optional<std::string> first_json_string(const json::Value& value, Names paths) {
  for (std::string_view path : paths) {
    const json::Value* at = &value;
    for (std::string_view key : core::utils::split_char(path, '.')) {
      at = member(*at, key);
      if (at == nullptr) break;
    }
    if (at == nullptr) continue;
    if (auto text = scalar_text(*at)) return text;
  }
  return std::nullopt;
}

// Reads top-level keys only, unlike first_json_string. Strings are trimmed and must be non-empty,
// numbers and bools become text, and other types are skipped.
std::optional<std::string> first_object_string(const json::Value& value, Names keys) {
  if (value.object() == nullptr) return std::nullopt;
  for (std::string_view key : keys) {
    const json::Value* v = member(value, key);
    if (v == nullptr) continue;
    if (const std::string* s = v->string()) {
      std::string_view t = trim(*s);
      if (!t.empty()) return std::string(t);
    } else if (v->is_number() || std::holds_alternative<bool>(v->data)) {
      return json::to_text(*v);
    }
  }
  return std::nullopt;
}

namespace {

// A record needs a message, read from a member named below or made up from a request's method. A key is written
// as it reads or with a "\u" escape (no shorter escape stands for its characters), so an entry holding neither is
// not parsed.
bool may_hold_message_member(std::string_view t) {
  if (t.find("\\u") != std::string_view::npos) return true;
  static const core::utils::KeywordSet KEYS(
      {"\"message\"", "\"@message\"", "\"log\"", "\"msg\"", "\"content\"", "\"textPayload\"", "\"jsonPayload\"",
       "\"protoPayload\"", "\"properties\"", "\"LogMessage\"", "\"ResultDescription\"", "\"Message\"", "\"data\"",
       "\"logContent\"", "\"log_content\"", "\"Content\"", "\"event\"", "\"request\"", "\"requestMethod\"",
       "\"method\"", "\"ClientRequestMethod\""});
  // The container keys are listed because dotted message paths such as "jsonPayload.message" start
  // with them.
  return KEYS.contains_any(t);
}

}  // namespace

std::optional<CloudRecord> parse_json_record(std::string_view trimmed) {
  // Only an object can give a record; anything else is not worth parsing.
  if (trimmed.empty() || trimmed.front() != '{' || !may_hold_message_member(trimmed)) return std::nullopt;
  std::optional<json::Value> value = json::parse(trimmed);
  // A parse failure, or a top-level array or scalar, gives no record.
  if (!value || value->object() == nullptr) return std::nullopt;
  std::optional<std::string> message = first_json_string(*value, MESSAGE_PATHS);
  // Fallbacks run in order: a request under "httpRequest", then one under "jsonPayload" (whose URL
  // names add "path"), then top-level keys with their own name lists.
  if (!message) message = synthesize_http_access_from_path(*value, "httpRequest", IP_NAMES, METHOD_NAMES, URL_NAMES,
                                                            STATUS_NAMES);
  if (!message)
    message = synthesize_http_access_from_path(*value, "jsonPayload", IP_NAMES, METHOD_NAMES, PAYLOAD_URL_NAMES,
                                               STATUS_NAMES);
  if (!message)
    message = synthesize_http_access_from_path(*value, std::nullopt, TOP_IP_NAMES, TOP_METHOD_NAMES, TOP_URL_NAMES,
                                               TOP_STATUS_NAMES);
  if (!message) return std::nullopt;
  CloudRecord r;
  // The provider comes from the parsed JSON when it can tell, else from the raw text.
  r.provider = std::string(infer_provider_from_json(*value).value_or(infer_provider(trimmed)));
  // A missing time becomes an empty string, while a missing source or level stays unset.
  r.time = first_json_string(*value, TIME_PATHS).value_or("");
  r.message = std::move(*message);
  r.source = first_json_string(*value, SOURCE_PATHS);
  r.level = first_json_string(*value, LEVEL_PATHS);
  return r;
}

// Finds a key's value by text search, without parsing. The single-quoted key form is tried before
// the double-quoted one, and only its first occurrence counts. Example: in {'a': 5, 'b': 'x'}, key
// a gives "5" and key b gives "x".
std::optional<std::string> extract_object_field(std::string_view text, std::string_view key) {
  std::string single = "'" + std::string(key) + "':";
  std::string dbl = "\"" + std::string(key) + "\":";
  size_t at = text.find(single);
  size_t len = single.size();
  if (at == std::string_view::npos) {
    at = text.find(dbl);
    len = dbl.size();
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = core::utils::trim_start(text.substr(at + len));
  // A key at the very end of the text yields an empty string, not nothing.
  if (rest.empty()) return std::string();
  if (rest.front() == '"' || rest.front() == '\'') {
    size_t close = rest.find(rest.front(), 1);
    // An unclosed quote gives nothing; a quoted value ends at the next quote of the same kind.
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
  }
  // An unquoted value runs to the first comma, else to the first "}", else to the end of the text.
  size_t end = rest.find(',');
  if (end == std::string_view::npos) end = rest.find('}');
  return std::string(trim(rest.substr(0, end)));
}

bool is_table_noise(std::string_view line) {
  std::string_view t = trim(line);
  // A border is a rule of three or more "-" and "+"; one "+" or "-" alone is a diff's added or removed blank line.
  if (t.find_first_not_of("-+") == std::string_view::npos) return t.empty() || t.size() >= 3;
  if (t.starts_with("|---") || t.starts_with("|===")) return true;
  if (!contains(t, "|")) return false;
  // Only a header row: it names a time or message column, and holds no time, no level and no error signal. A row
  // that mentions such a word ("failed to decode message") is data.
  bool names_column = false;
  for (std::string_view piece : core::utils::split_char(t, '|')) {
    std::string_view cell = trim(piece);
    if (cell.empty()) continue;
    // One time-like cell or level cell marks the row as data straight away.
    if (looks_like_pipe_table_time(cell) || is_one_of_ignore_case(cell, PIPE_LEVELS)) return false;
    names_column = names_column || is_one_of_ignore_case(cell, TIME_COLUMNS) || is_one_of_ignore_case(cell, MESSAGE_COLUMNS);
  }
  return names_column && !kit::carries_error_signal(t);
}

bool looks_like_inner_log(std::string_view message) {
  return core::utils::contains_any(trim(message), INNER_LOG_MARKERS);
}

// Readers run in a fixed order: JSON, CSV (only when a header was seen), pipe table, then the
// bracketed and dated text patterns. The first one that yields a record wins.
std::optional<CloudRecord> parse_cloud_record(std::string_view line, const Cells* csv_headers, bool may_be_command) {
  // Each reader below wants a JSON entry, a row under a CSV header, a table row, or a bracketed or dated line. A
  // line led by a printable ASCII byte opens with it once trimmed, so most lines are turned away untrimmed.
  const auto opens_no_record = [&](unsigned char first) {
    // When CSV headers are known, a line holding any comma may be a row, so its first byte does
    // not turn it away.
    return first != '{' && first != '|' && first != '[' && (first < '0' || first > '9') &&
           (csv_headers == nullptr || line.find(',') == std::string_view::npos);
  };
  if (!line.empty() && static_cast<unsigned char>(line[0]) > 0x20 && static_cast<unsigned char>(line[0]) < 0x80 &&
      opens_no_record(static_cast<unsigned char>(line[0])))
    return std::nullopt;
  std::string_view t = trim(line);
  // The size cap, the leading byte, and table borders or header rows are all checked before any
  // reader runs.
  if (t.empty() || t.size() > MAX_RECORD_BYTES || opens_no_record(static_cast<unsigned char>(t.front())) ||
      is_table_noise(t))
    return std::nullopt;
  // Command lines are skipped only when the caller says one may appear here.
  if (may_be_command && is_cloud_command_line(t)) return std::nullopt;
  if (auto r = parse_json_record(t)) return r;
  if (csv_headers != nullptr)
    if (auto r = parse_csv_record(*csv_headers, t)) return r;
  if (auto r = parse_pipe_table_record(t)) return r;

  // Every text pattern starts with a digit or "[".
  if (t.front() == '[') {
    // The provider is fixed to "aws" for the level-first bracket form and to "cloud" for the
    // time-first form, which has no source.
    if (auto c = bracket_level_re().captures(t))
      return CloudRecord{"aws", std::string(c->str("time")), std::string(c->str("message")),
                         std::string(c->str("source")), std::string(c->str("level"))};
    if (auto c = bracket_time_re().captures(t))
      return CloudRecord{"cloud", std::string(c->str("time")), std::string(c->str("message")), std::nullopt,
                         std::string(c->str("level"))};
    return std::nullopt;
  }
  if (t.front() < '0' || t.front() > '9') return std::nullopt;
  // Both patterns below open with an ISO date and "T".
  if (!kit::may_open_with_iso_date(t)) return std::nullopt;
  if (auto c = iso_level_re().captures(t))
    return CloudRecord{std::string(infer_provider(t)), std::string(c->str("time")), std::string(c->str("message")),
                       std::string(c->str("source")), std::string(c->str("level"))};
  // A stream-pattern match becomes a record only when its stream looks like a cloud source and its
  // message looks like an inner log line; otherwise the line is dropped.
  if (auto c = kit::stream_re().captures(t)) {
    if (looks_like_cloud_source(c->str("stream")) && looks_like_inner_log(c->str("message")))
      return CloudRecord{"aws", std::string(c->str("time")), std::string(c->str("message")),
                         std::string(c->str("stream")), std::nullopt};
  }
  return std::nullopt;
}

// Only messages matching the level-access pattern become access records. Time and source are
// compacted, white space in the reason is collapsed, and the source is set only when the record
// has one.
std::optional<AccessRecord> parse_access_record(const CloudRecord& record) {
  auto c = kit::level_access_re().captures(trim(record.message));
  if (!c) return std::nullopt;
  AccessRecord a;
  a.provider = record.provider;
  a.time = compact_cloud_time(record.time);
  a.level = c->str("level");
  a.ip = c->str("ip");
  a.method = c->str("method");
  a.path = c->str("path");
  a.status = c->str("status");
  a.reason = core::utils::collapse_white_space(c->str("reason"));
  if (record.source) a.source = compact_cloud_source(*record.source);
  return a;
}

}  // namespace mossglint::plugins::cloud_log_plugin
