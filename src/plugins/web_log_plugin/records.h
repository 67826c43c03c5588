// One access-log line to one access record. Understands W3C and CSV data lines (after their header lines), cloud
// console lines and table rows around an access message, JSON objects (flat access members, "httpRequest", or a
// message member), and free-text access messages: load-balancer, Envoy, level-prefixed, combined and common
// lines. Error-log lines are not access records. Pure functions; the patterns are process-wide and read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/regex.h"
#include "plugins/web_log_plugin/access_fields.h"

namespace mossglint::plugins::web_log_plugin {

struct WebAccessRecord {
  std::optional<uint64_t> duration_ms;
  std::string source;  // format or origin label: "WEB", "W3C", "CSV_ACCESS", "Envoy", "ALB:http", ...
  std::string time;
  std::string ip;
  std::string method;
  std::string path;
  std::string status;
  std::string bytes;
  std::string referer;
  std::string ua;
  std::string reason;
  std::string_view raw_line;  // the record's line, in the text it was read from (which outlives the record)

  bool operator==(const WebAccessRecord&) const = default;
};

// The latest header line of one kind seen in a slice.
struct CsvState {
  HeaderNames columns;
};

// A record for `line` (without its line end), given the slice's latest CSV and W3C headers.
std::optional<WebAccessRecord> parse_access_record(std::string_view line, const std::optional<CsvState>& csv,
                                                   const std::optional<CsvState>& w3c);
// The same, `trimmed` being trim(line) (a caller that has it spares reading the line's edges again).
std::optional<WebAccessRecord> parse_access_record(std::string_view line, std::string_view trimmed,
                                                   const std::optional<CsvState>& csv,
                                                   const std::optional<CsvState>& w3c);
// Whether parse_access_record gives a record for the line, told without building one (what detect asks).
bool holds_access_record(std::string_view line, std::string_view trimmed, const std::optional<CsvState>& csv,
                         const std::optional<CsvState>& w3c);
// A record for a free-text access message; `time`, when given, wins over a time in the message.
std::optional<WebAccessRecord> parse_access_message(std::string_view message, std::string_view label,
                                                    std::optional<std::string_view> time, std::string_view raw_line);

// The line patterns. Each is anchored at both ends and matches in linear time; the level-prefixed access and
// time/stream patterns, which the cloud log plugin reads too, are in plugins/kit/access_lines.h.
const core::utils::Regex& combined_re();
const core::utils::Regex& common_re();
const core::utils::Regex& error_re();
const core::utils::Regex& envoy_re();
const core::utils::Regex& alb_re();

// The groups of combined_re (or of common_re: no referer and agent) on one line.
enum class AccessLineShape : uint8_t { None, Combined, Common };
struct AccessLineFields {
  std::string_view ip, time, method, path, status, bytes, referer, ua;
  std::optional<std::string_view> tail;
};
// What combined_re, failing that common_re, match on `line`, read without them; nothing when the line is one the
// reader leaves to the patterns (bytes past ASCII, a line feed).
std::optional<AccessLineShape> read_access_line(std::string_view line, AccessLineFields& fields);

// A row "| time | message |" of a two-column console table: its time and message, or nothing.
struct PipeTableRow {
  std::string_view time;
  std::string_view message;
};
std::optional<PipeTableRow> match_pipe_table_row(std::string_view line);

}  // namespace mossglint::plugins::web_log_plugin
