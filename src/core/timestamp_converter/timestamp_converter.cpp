/*
 * Reads bracketed RFC 3339 timestamps at line heads and rewrites them as millisecond offsets from
 * a base. head_timestamp finds a head stamp and parses it through parse_rfc3339_utc.
 * extract_prefixes_and_rest turns that stamp into "[T+<ms>ms]" with millis_between, measured
 * against the converter's base. The base is set by the first parsed stamp unless seed gave one. A
 * "[Pipeline]" tag that follows becomes "$PL", and convert_line joins these marks to the rest of
 * the line. format_rfc3339 writes a time back out with a "+00:00" offset.
 */
#include "core/timestamp_converter/timestamp_converter.h"

#include <cstring>

#include <date/date.h>

#include "core/utils/text.h"

namespace mossglint::core::timestamp_converter {

namespace {

// Reads exactly `n` ASCII digits at `pos`.
bool read_digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // On failure neither pos nor out is written, so a failed read leaves the caller's position where
  // it was.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<UtcDateTime> parse_rfc3339_utc(std::string_view s) {
  size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!read_digits(s, pos, 4, y) || !expect(s, pos, '-') || !read_digits(s, pos, 2, mo) ||
      !expect(s, pos, '-') || !read_digits(s, pos, 2, d))
    return std::nullopt;
  // The date and time are separated by 'T' or 't' only; a space is rejected.
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  ++pos;
  if (!read_digits(s, pos, 2, h) || !expect(s, pos, ':') || !read_digits(s, pos, 2, mi) ||
      !expect(s, pos, ':') || !read_digits(s, pos, 2, sec))
    return std::nullopt;
  uint32_t nanos = 0;
  // The first nine fraction digits are kept and any later ones are skipped. For ".125", nanos
  // becomes 125 and is then multiplied by 10 six times, giving 125000000.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + static_cast<uint32_t>(s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (size_t i = digits; i < 9; ++i) nanos *= 10;  // digits past the ninth are dropped
  }
  // The zone must be one 'Z' or 'z' that ends the string; numeric offsets and trailing bytes fail.
  if (pos >= s.size() || (s[pos] != 'Z' && s[pos] != 'z') || pos + 1 != s.size()) return std::nullopt;
  // Second 60 is rejected here, and ymd.ok() below rejects days such as February 30.
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                           date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  UtcDateTime t;
  t.seconds = date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{sec};
  t.nanos = nanos;
  return t;
}

std::string format_rfc3339(const UtcDateTime& t) {
  std::string out = date::format("%Y-%m-%dT%H:%M:%S", t.seconds);
  if (t.nanos != 0) {
    // All nine digits are written right to left with leading zeros, then cut to 3 or 6 when the
    // dropped digits are zeros. So 250000000 gives ".250" and 1500 gives ".000001500".
    char frac[10];
    uint32_t v = t.nanos;
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    size_t len = 9;
    if (t.nanos % 1'000'000 == 0)
      len = 3;
    else if (t.nanos % 1'000 == 0)
      len = 6;
    out += '.';
    out.append(frac, len);
  }
  out += "+00:00";
  return out;
}

int64_t millis_between(const UtcDateTime& from, const UtcDateTime& to) {
  int64_t secs = (to.seconds - from.seconds).count();
  int64_t nanos = static_cast<int64_t>(to.nanos) - static_cast<int64_t>(from.nanos);
  // Normalise so both parts carry the same sign, then truncate the nanoseconds toward zero.
  if (secs > 0 && nanos < 0) {
    secs -= 1;
    nanos += 1'000'000'000;
  } else if (secs < 0 && nanos > 0) {
    secs += 1;
    nanos -= 1'000'000'000;
  }
  return secs * 1000 + nanos / 1'000'000;
}

std::optional<HeadTimestamp> head_timestamp(std::string_view line) {
  // A head shorter than 20 bytes cannot hold a full date-time. The closing ']' must lie within the
  // first 30 bytes.
  if (line.size() < 20 || line[0] != '[') return std::nullopt;
  std::string_view window = line.substr(0, std::min<size_t>(line.size(), 30));
  size_t close = window.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view content = line.substr(1, close - 1);
  // A cheap shape check before the strict parse: the content needs a 'T' plus a ':' or '-'.
  bool candidate = content.find('T') != std::string_view::npos &&
                   (content.find(':') != std::string_view::npos || content.find('-') != std::string_view::npos);
  if (!candidate) return std::nullopt;
  std::string stamp(content);
  // A stamp without a zone gets 'Z' appended, so it is read as UTC.
  if (stamp.empty() || stamp.back() != 'Z') stamp += 'Z';
  auto t = parse_rfc3339_utc(stamp);
  if (!t) return std::nullopt;
  return HeadTimestamp{*t, close + 1};
}

std::optional<UtcDateTime> first_head_timestamp(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const void* p = std::memchr(text.data() + pos, '[', text.size() - pos);
    if (p == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(p) - text.data());
    // Only a '[' at the text's start or right after a CR or LF is a line head. That line runs to
    // the next CR or LF.
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') {
      const size_t end = text.find_first_of("\r\n", at);
      if (auto head = head_timestamp(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)))
        return head->time;
    }
    pos = at + 1;
  }
  return std::nullopt;
}

PrefixSplit TimestampConverter::extract_prefixes_and_rest(std::string_view line) {
  PrefixSplit out;
  out.rest = line;
  if (line.empty()) return out;

  std::string marks;
  if (auto head = head_timestamp(line)) {
    // The first parsed head sets the base unless seed gave one, so that line reads "[T+0ms]".
    // Later heads count from it.
    if (!base_) base_ = head->time;
    marked_ = true;
    marks = "[T+" + std::to_string(millis_between(*base_, head->time)) + "ms]";
    out.rest = utils::trim_start(line.substr(head->end));
  }

  constexpr std::string_view PIPELINE_TAG = "[Pipeline]";
  // The tag is looked for after the timestamp or, when there is none, at the line's start. A head
  // 1.25 s after the base followed by "[Pipeline] sh" gives marks "[T+1250ms] $PL" and rest "sh".
  if (out.rest.size() >= PIPELINE_TAG.size() && out.rest.substr(0, PIPELINE_TAG.size()) == PIPELINE_TAG) {
    if (!marks.empty()) marks += ' ';
    marks += "$PL";
    ++pipeline_tags_;
    out.rest = utils::trim_start(out.rest.substr(PIPELINE_TAG.size()));
  }

  if (marks.empty()) {
    out.rest = line;
    return out;
  }
  out.prefixes = std::move(marks);
  return out;
}

ConvertedLine TimestampConverter::convert_line(std::string_view line) {
  ConvertedLine out;
  out.original = line;
  PrefixSplit split = extract_prefixes_and_rest(line);
  // Without marks, `rewritten` stays empty and text() returns the original view. An empty rest
  // gives the marks alone, with no trailing space.
  if (!split.prefixes) return out;
  std::string result = std::move(*split.prefixes);
  if (!split.rest.empty()) {
    result.reserve(result.size() + 1 + split.rest.size());
    result += ' ';
    result += split.rest;
  }
  out.rewritten = std::move(result);
  return out;
}

}  // namespace mossglint::core::timestamp_converter
