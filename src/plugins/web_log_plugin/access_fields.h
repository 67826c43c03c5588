// Readers of the small pieces of access-log lines: CSV and W3C headers and fields, times, durations, status
// reasons and request paths. Pure functions without state; safe on any thread. What the cloud log plugin reads
// too (CSV cells, ISO times, stream names, paths after the host) is in plugins/kit/access_lines.h.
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
// The cell of the first alias equal to a column name; failing that, of the first alias contained in a column
// name (first such column). Nothing when none matches or the line lacks that column.
std::optional<std::string> csv_value(const HeaderNames& columns, const std::vector<std::string>& fields,
                                     Aliases names);

// A "#Fields:" directive (case as written, after leading white space) whose lower-cased names include
// "cs-method" and "sc-status".
std::optional<HeaderNames> w3c_header(std::string_view line);
// The fields of a W3C data line, pieces of the line (white space separates them); room is made for `expected`.
std::vector<std::string_view> split_w3c_line(std::string_view line, size_t expected = 0);
// Like csv_value without the containment pass.
std::optional<std::string_view> w3c_value(const HeaderNames& columns, const std::vector<std::string_view>& fields,
                                          Aliases names);
// "%20", "%2F", "%3A", "%3F", "%3D" (upper case only) decoded in that order, then "+" to a blank.
std::string compact_w3c_text(std::string_view text);

// iso_date_clock of the text; without one, " +0000", " +0800" and " UTC" are removed. White space, then double
// quotes, are trimmed first.
std::string compact_time(std::string_view text);
// Seconds ("1.5", "1.5s", quoted) to whole milliseconds, halves away from zero, saturated to the u64 range
// (negative gives 0). "", "-" and anything that is not a decimal number ("inf", "nan") give nothing.
std::optional<uint64_t> parse_duration_ms(std::string_view text);
// Border, separator and heading rows of a console table of log events.
bool is_cloudwatch_table_noise(std::string_view line);

// "http(s)://host/p?q" -> "/p?q" ("/" without a path); any other text trimmed.
std::string_view path_from_url(std::string_view url);
// Reason phrase of a three-character status; "" for other texts and unknown codes.
std::string_view status_reason(std::string_view status);
// A decimal u64 ("+" allowed, digits only, no overflow); used for millisecond counts written as integers.
std::optional<uint64_t> parse_plain_u64(std::string_view text);

}  // namespace mossglint::plugins::web_log_plugin
