#include <algorithm>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/db_log_plugin/fields.h"
#include "plugins/db_log_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/signal_lines.h"

namespace mossglint::plugins::db_log_plugin {
namespace {

using core::plugin_dispatcher::Detection;
using core::utils::Regex;

constexpr size_t DETECT_LINES = 10;
constexpr size_t MAX_LINE_BYTES = size_t{1} << 20;
constexpr float MATCH_SHARE = 0.3f;
constexpr double SLOW_MS = 100.0;

const Regex& pg_line_re() {
  static const Regex re(
      R"(^(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2}\.\d{3}\s[A-Z]+)\s+\[(?P<pid>\d+)\]\s+(?P<level>[A-Z]+):\s+(?P<msg>.*)$)");
  return re;
}

const Regex& pg_duration_re() {
  static const Regex re(
      R"(^(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2}\.\d{3}\s[A-Z]+)\s+\[(?P<pid>\d+)\]\s+LOG:\s+duration:\s+(?P<duration>[0-9.]+)\s+ms\s+(?P<msg>.*)$)");
  return re;
}

const Regex& mysql_re() {
  static const Regex re(
      R"(^(?P<time>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)\s+(?P<tid>\d+)\s+\[(?P<level>[A-Za-z]+)\]\s+(?P<msg>.*)$)");
  return re;
}

const Regex& redis_re() {
  static const Regex re(
      R"(^(?P<pid>\d+):(?P<role>[A-Z])\s+(?P<time>\d{1,2}\s+\w+\s+\d{4}\s+\d{2}:\d{2}:\d{2}\.\d{3})\s+(?P<level>[*#-])\s+(?P<msg>.*)$)");
  return re;
}

std::string join4(std::string_view tag, std::string_view key, std::string_view id, std::string_view level,
                  std::string_view msg) {
  std::string out;
  out.reserve(tag.size() + key.size() + id.size() + level.size() + msg.size() + 4);
  out.append(tag).append("|").append(key).append(id).append("|").append(level).append("|").append(msg);
  return out;
}

// Whether "\"ctx\"" occurs, found from its "x": a rare letter in log lines, where quotes are many.
bool holds_ctx_key(std::string_view line) {
  for (size_t x = line.find('x', 3); x != std::string_view::npos && x + 1 < line.size(); x = line.find('x', x + 1))
    if (line.compare(x - 3, 5, "\"ctx\"") == 0) return true;
  return false;
}

// Whether the line may open with a PostgreSQL time ("2024-01-15 10:30:00.123 UTC") or a MySQL one
// ("2024-01-15T10:30:00.123456Z"). Decided on ASCII bytes only: a byte >= 0x80 in the head may be a Unicode digit
// or space, and then both may.
struct TimeShapes {
  bool pg = true, mysql = true;
};
TimeShapes time_shapes(std::string_view line) {
  constexpr size_t HEAD = 27;
  for (size_t i = 0; i < std::min(line.size(), HEAD); ++i)
    if (static_cast<unsigned char>(line[i]) >= 0x80) return {};
  const auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  const auto is = [&](size_t i, char c) { return i < line.size() && line[i] == c; };
  // Any byte up to the blank, and DEL, is taken for white space: only printable ASCII rules \s out.
  const auto may_space = [&](size_t i) { return i < line.size() && !(line[i] > 0x20 && line[i] < 0x7F); };
  for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22})
    if (!digit(i)) return {false, false};
  if (!is(4, '-') || !is(7, '-') || !is(13, ':') || !is(16, ':') || !is(19, '.')) return {false, false};
  return {may_space(10) && may_space(23), is(10, 'T') && digit(23) && digit(24) && digit(25) && is(26, 'Z')};
}

// What a reading gives: the marker line, or, when only asked whether there is one (detect), an empty text in its
// place, found by the same tests in the same order without building the marker.
enum class Reading : bool { Answer, Marker };

// `mongo_keys`: whether the text may hold a MongoDB line's "ctx" key (MONGO_KEYS); without one no line is MongoDB's.
std::optional<std::string> read_db_line(std::string_view line, Reading reading, bool mongo_keys = true) {
  // Database servers cut their log lines far below this; parsing a line of many megabytes as a JSON entry cost
  // several times its size.
  if (line.size() > MAX_LINE_BYTES) return std::nullopt;
  // The four patterns open with \d (any Unicode digit): a line led by another ASCII byte can only be Mongo's.
  const bool digit_led = !line.empty() && (static_cast<unsigned char>(line[0]) >= 0x80 || (line[0] >= '0' && line[0] <= '9'));
  // Both MongoDB forms need a "ctx" member, its key quoted: written as it reads, or with a "\u" escape (no shorter
  // escape stands for its letters). A JSON object is read by its members only: an object that is not MongoDB's is
  // no text-form line either. Read at most once.
  bool object = false;
  auto mongo_line = [&]() -> std::optional<std::string> {
    const bool may_be_mongo = mongo_keys && line.find('"') != std::string_view::npos &&
                              (holds_ctx_key(line) || line.find("\\u") != std::string_view::npos);
    if (!may_be_mongo) return std::nullopt;
    if (auto json = compact_mongo_json_line(line, &object)) return json;
    if (object) return std::nullopt;
    if (auto mongo = find_mongo_text(line)) {
      if (reading == Reading::Answer) return std::string();
      std::string_view severity = mongo_text_severity(line);
      return join4(is_db_error_level(severity) ? "!MONGO" : "MONGO", "ctx=", mongo->ctx, severity, mongo->msg);
    }
    return std::nullopt;
  };
  if (!digit_led) return mongo_line();
  // Shapes the patterns need, read on ASCII bytes (a byte >= 0x80 may start a Unicode digit, so it proves
  // nothing): "dddd-" opens a PostgreSQL or MySQL line, and the digits of a Redis line are followed by ":".
  const auto ascii_digit = [&](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  const bool ascii_head = line.size() >= 5 && std::all_of(line.begin(), line.begin() + 5, [](char c) {
                            return static_cast<unsigned char>(c) < 0x80;
                          });
  const bool dated =
      !ascii_head || (ascii_digit(0) && ascii_digit(1) && ascii_digit(2) && ascii_digit(3) && line[4] == '-');
  size_t digits = 0;
  while (digits < line.size() && ascii_digit(digits)) ++digits;
  const bool redis_head =
      digits < line.size() && (line[digits] == ':' || static_cast<unsigned char>(line[digits]) >= 0x80);
  // An answer needs no groups: a match alone gives a marker.
  std::optional<core::utils::Captures> c;
  const auto match = [&](const Regex& re) -> bool {
    if (reading == Reading::Marker) return (c = re.captures(line)).has_value();
    return re.is_match(line);
  };
  // The three patterns' times are told apart by their shapes before any pattern is run.
  const TimeShapes shapes = dated ? time_shapes(line) : TimeShapes{false, false};
  if (shapes.pg || shapes.mysql) {
    if (shapes.pg && match(pg_duration_re())) {
      if (reading == Reading::Answer) return std::string();
      std::string_view duration = c->str("duration");
      std::optional<double> ms = core::utils::parse_f64(duration);
      std::string out = "PG|pid=";
      out.append(c->str("pid")).append(ms && *ms >= SLOW_MS ? "|SLOW|" : "|DUR|").append(duration).append("ms|");
      out.append(compact_query_label(c->str("msg")));
      return out;
    }
    if (shapes.pg && match(pg_line_re())) {
      if (reading == Reading::Answer) return std::string();
      std::string_view level = c->str("level");
      return join4(is_db_error_level(level) ? "!PG" : "PG", "pid=", c->str("pid"), level, c->str("msg"));
    }
    if (shapes.mysql && match(mysql_re())) {
      if (reading == Reading::Answer) return std::string();
      std::string_view level = c->str("level");
      return join4(is_db_error_level(level) ? "!MY" : "MY", "tid=", c->str("tid"), level, c->str("msg"));
    }
  }
  if (auto mongo = mongo_line()) return mongo;
  if (object) return std::nullopt;
  if (!redis_head) return std::nullopt;
  if (match(redis_re())) {
    if (reading == Reading::Answer) return std::string();
    std::string_view symbol = c->str("level");
    std::string_view level = symbol == "#" ? "ERR" : symbol == "*" ? "INF" : "DBG";
    return join4(symbol == "#" ? "!REDIS" : "REDIS", "role=", c->str("role"), level,
                 compact_redis_message(c->str("msg")));
  }
  return std::nullopt;
}

// What a MongoDB line's "ctx" key is written as: as it reads, or with a "\u" escape.
const core::text_slicer::DetectWords MONGO_KEYS(core::text_slicer::DetectWords::Case::Exact, {"\"ctx\"", "\\u"});

}  // namespace

std::optional<std::string> compact_db_line(std::string_view line) { return read_db_line(line, Reading::Marker); }

Detection detect_db_log(std::string_view text, bool mongo_keys) {
  size_t taken = 0, hits = 0;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) -> bool {
    if (taken == DETECT_LINES) return false;
    ++taken;
    if (read_db_line(line, Reading::Answer, mongo_keys)) ++hits;
    return true;
  });
  if (taken == 0) return {false, 0.0f};
  float share = static_cast<float>(hits) / static_cast<float>(taken);
  return {share >= MATCH_SHARE, share};
}

std::string compact_db_log(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    // A line with an error signal stays as written: its time and every field of it are what a reader needs.
    std::optional<std::string> marker;
    if (!kit::carries_error_signal(line)) marker = compact_db_line(line);
    out.append(marker ? std::string_view(*marker) : line);
    out.push_back('\n');
  });
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

Detection DbLogPlugin::detect(const core::text_slicer::Slice& slice) const {
  Detection d = detect_db_log(slice.text, slice.found(MONGO_KEYS));
  d.matched = d.matched && !kit::behind_print_command(slice);
  return d;
}

core::plugin_dispatcher::CompressResult DbLogPlugin::compress(const core::text_slicer::Slice& slice,
                                                              core::dictionary_engine::DictionaryEngine& /*dictionary*/,
                                                              core::dedup_engine::DedupEngine& /*dedup*/,
                                                              std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_db_log(slice.text), name());
}

}  // namespace mossglint::plugins::db_log_plugin
