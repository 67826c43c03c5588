// Shortens log line heads: a leading bracketed ISO timestamp becomes "[T+<ms>ms]", relative to the first
// timestamp this converter parsed (its base), and a "[Pipeline]" tag becomes "$PL". Used by one thread.
// The base is set once and never changes until reset(); it is reported as the output's base timestamp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::core::timestamp_converter {

// A UTC date-time with nanoseconds; wide enough for every four-digit year.
struct UtcDateTime {
  std::chrono::sys_seconds seconds{};
  uint32_t nanos = 0;  // 0 .. 999'999'999
  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// Strict RFC 3339 date-time with the zone "Z" (e.g. "2024-05-01T08:00:00.125Z"); nullopt otherwise.
std::optional<UtcDateTime> parse_rfc3339_utc(std::string_view s);

// RFC 3339 text with a "+00:00" offset and fractional seconds only when not zero (3, 6 or 9 digits,
// the fewest that are exact): "2024-05-01T08:00:00.250+00:00".
std::string format_rfc3339(const UtcDateTime& t);

// Whole milliseconds from `from` to `to`, truncated toward zero.
int64_t millis_between(const UtcDateTime& from, const UtcDateTime& to);

// The result of convert_line: the line unchanged (a view of the argument) or the rewritten text.
struct ConvertedLine {
  std::string_view original;
  std::optional<std::string> rewritten;
  bool changed() const { return rewritten.has_value(); }
  std::string_view text() const { return rewritten ? std::string_view(*rewritten) : original; }
};

// Marks found at the head of a line ("[T+..ms]", "$PL", joined by one space) and the rest of the line
// (a view of the argument). No marks: `prefixes` is empty and `rest` is the whole line.
struct PrefixSplit {
  std::optional<std::string> prefixes;
  std::string_view rest;
};

// A line's leading bracketed timestamp (as convert_line reads it) and the byte after its "]".
struct HeadTimestamp {
  UtcDateTime time;
  size_t end;
};
std::optional<HeadTimestamp> head_timestamp(std::string_view line);
// The first line head of `text` (after a line feed or a carriage return) that convert_line would read as a
// timestamp. Linear: one look at each "[".
std::optional<UtcDateTime> first_head_timestamp(std::string_view text);

class TimestampConverter {
 public:
  TimestampConverter() = default;

  // May set the base. The line is given without its line end.
  ConvertedLine convert_line(std::string_view line);
  PrefixSplit extract_prefixes_and_rest(std::string_view line);

  const std::optional<UtcDateTime>& base() const { return base_; }
  // Sets the base before any line is read: the parallel road gives every chunk's converter the call's, so the
  // marks of all chunks count from the one time the result reports.
  void seed(const UtcDateTime& base) { base_ = base; }
  // Whether a mark was written since construction or reset (a seeded base alone writes none).
  bool marked() const { return marked_; }
  // How many "$PL" tags it has written (never reset): a plugin's output holds its own tags only when this grew.
  uint64_t pipeline_tags() const { return pipeline_tags_; }
  // Back to the initial state (no base).
  void reset() {
    base_.reset();
    marked_ = false;
  }

 private:
  std::optional<UtcDateTime> base_;
  bool marked_ = false;
  uint64_t pipeline_tags_ = 0;
};

}  // namespace mossglint::core::timestamp_converter
