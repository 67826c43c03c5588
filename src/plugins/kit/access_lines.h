// Pieces of access-log lines that the web log and cloud log plugins both read: CSV cells, ISO times, stream
// names, request paths, and the time/stream and level-prefixed access line patterns. Pure functions; the patterns
// are process-wide and read-only; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/regex.h"

namespace mossglint::plugins::kit {

// Cells at commas outside double quotes; quotes dropped, "" inside quotes gives one quote; each cell trimmed.
// Always at least one cell ("a,b," gives three).
std::vector<std::string> split_csv_line(std::string_view line);
// Whether `line` with every double quote removed holds `word` (lower-case ASCII, no quote), ASCII case ignored:
// false rules out a cell of split_csv_line holding it, without splitting. Linear: each start reads at most
// word.size() other bytes.
bool holds_without_quotes(std::string_view line, std::string_view word);
// Whether `t` may open with "\d{4}-\d{2}-\d{2}T" (the opening of stream_re and of the cloud log's ISO level
// lines): false only for an ASCII opening of another shape (\d takes any Unicode digit, so a byte >= 0x80 may).
bool may_open_with_iso_date(std::string_view t);

// "2024-05-01T10:20:30.123Z" -> "2024-05-01 10:20:30": the date, a blank and the clock up to "+", "." or "Z".
// Only a "T" after a digit is the date's end ("UTC", "Tue" are words); nothing without one or with no clock.
std::optional<std::string> iso_date_clock(std::string_view text);

// "a/b/c...": the first two pieces and the first 8 bytes of the last (never splitting a character);
// fewer than three "/"-pieces unchanged.
std::string compact_stream(std::string_view text);

// The "/..." after the host of a trimmed "http(s)://" address; nothing for other texts or a bare host.
std::optional<std::string_view> url_path_after_host(std::string_view url);

// Anchored, linear line patterns:
// - level_access_re: "LEVEL: ip:port - "METHOD path HTTP/x" status reason" (groups level, ip, method, path,
//   status, reason);
// - stream_re: an ISO time, a stream name and the message (groups time, stream, message).
const core::utils::Regex& level_access_re();
const core::utils::Regex& stream_re();

}  // namespace mossglint::plugins::kit
