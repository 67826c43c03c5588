// Readers of the small pieces of access-log lines: CSV and W3C headers and fields, times,
// durations, stream names, status reasons and request paths. Pure functions without state; safe on any thread.
// The cloud log plugin reads the same kinds of lines and may include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mossglint::plugins::web_log_plugin {

// Names of a CSV or W3C header, ASCII-lower-cased, in column order.
using HeaderNames = std::vector<std::string>;
// A candidate list of column names, in priority order.
using Aliases = std::span<const std::string_view>;

// A CSV header: the lower-cased cells, when some cell holds "message", or one holds "status" and one holds
// "method" or "request". Lines opening with "{" or "[" and lines of fewer than two cells are no header.
std::optional<HeaderNames> csv_header(std::string_view line);
// Cells at commas outside double quotes; quotes dropped, "" inside quotes gives one quote; each cell trimmed.
// Always at least one cell ("a,b," gives three).
std::vector<std::string> split_csv_line(std::string_view line);
// The cell of the first alias equal to a column name; failing that, of the first alias contained in a column
// name (first such column). Nothing when none matches or the line lacks that column.
std::optional<std::string> csv_value(const HeaderNames& columns, const std::vector<std::string>& fields,
                                     Aliases names);

// A "#Fields:" directive (case as written, after leading white space) whose lower-cased names include
// "cs-method" and "sc-status".
std::optional<HeaderNames> w3c_header(std::string_view line);
std::vector<std::string> split_w3c_line(std::string_view line);
// Like csv_value without the containment pass.
std::optional<std::string> w3c_value(const HeaderNames& columns, const std::vector<std::string>& fields,
                                     Aliases names);
// "%20", "%2F", "%3A", "%3F", "%3D" (upper case only) decoded in that order, then "+" to a blank.
std::string compact_w3c_text(std::string_view text);

// "2024-05-01T10:20:30.123Z" -> "2024-05-01 10:20:30": the date, a blank and the clock up to "+", "." or "Z".
// Only a "T" after a digit is the date's end ("UTC", "Tue" are words); nothing without one or with no clock.
std::optional<std::string> iso_date_clock(std::string_view text);
// iso_date_clock of the text; without one, " +0000", " +0800" and " UTC" are removed. White space, then double
// quotes, are trimmed first.
std::string compact_time(std::string_view text);
// Seconds ("1.5", "1.5s", quoted) to whole milliseconds, halves away from zero, saturated to the u64 range
// (negative gives 0). "", "-" and anything that is not a decimal number ("inf", "nan") give nothing.
std::optional<uint64_t> parse_duration_ms(std::string_view text);
// White-space-separated words joined by single blanks.
std::string compact_spaces(std::string_view text);
// "a/b/c...": the first two pieces and the first 8 bytes of the last (never splitting a character);
// fewer than three "/"-pieces unchanged.
std::string compact_stream(std::string_view text);
// Border, separator and heading rows of a console table of log events.
bool is_cloudwatch_table_noise(std::string_view line);

// "http(s)://host/p?q" -> "/p?q" ("/" without a path); any other text trimmed.
std::string_view path_from_url(std::string_view url);
// The "/..." after the host of a trimmed "http(s)://" address; nothing for other texts or a bare host.
std::optional<std::string_view> url_path_after_host(std::string_view url);
// Reason phrase of a three-character status; "" for other texts and unknown codes.
std::string_view status_reason(std::string_view status);
// A decimal u64 ("+" allowed, digits only, no overflow); used for millisecond counts written as integers.
std::optional<uint64_t> parse_plain_u64(std::string_view text);
// a + b, held at the u64 maximum instead of wrapping.
inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace mossglint::plugins::web_log_plugin
