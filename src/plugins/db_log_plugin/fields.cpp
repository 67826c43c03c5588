/*
 * Turns database log lines into short marker text: it checks error levels, folds and cuts SQL to
 * 120 bytes, cuts JSON values to 80 bytes, and renders MongoDB lines in both their forms. The
 * structured form is parsed as JSON and accepted only when every member is one of MongoDB's. The
 * text form is scanned for quoted "ctx" and "msg" members without any parser. The lookups member
 * and string_member yield null through any missing or non-object step, so attribute chains need no
 * checks of their own.
 */
#include "plugins/db_log_plugin/fields.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::plugins::db_log_plugin {
namespace {

using core::utils::json::Object;
using core::utils::json::Value;

constexpr size_t SQL_MAX_BYTES = 120;
constexpr size_t JSON_MAX_BYTES = 80;

// Text at or under max_bytes comes back unchanged. Longer text is cut on a character boundary and
// then gets "...", so a 200-byte statement becomes at most 120 bytes plus "...".
std::string cut_with_ellipsis(std::string text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::string out(core::utils::truncate_utf8(text, max_bytes));
  out += "...";
  return out;
}

// A null object, a value that is not an object, and an absent name all give nullptr. That lets
// calls chain, as in string_member(attr, "ns") when the line had no "attr".
const Value* member(const Value* object, std::string_view name) {
  if (object == nullptr) return nullptr;
  const Object* o = object->object();
  if (o == nullptr) return nullptr;
  auto it = o->find(name);
  return it == o->end() ? nullptr : &it->second;
}

const std::string* string_member(const Value* object, std::string_view name) {
  const Value* v = member(object, name);
  return v == nullptr ? nullptr : v->string();
}

// The regex engine's "\s", so the scanner below matches what the pattern it stands for matched.
size_t skip_regex_space(std::string_view s, size_t i) {
  // Returns s.size() when everything from i on is white space the regex engine accepts.
  while (i < s.size()) {
    size_t len = 1;
    if (!core::utils::is_regex_space(core::utils::decode_utf8(s, i, &len))) break;
    i += len;
  }
  return i;
}

// `"key"\s*:\s*"value"` at `at` (the quoted key already found there): the value's bounds and the end of the
// member, or nothing.
struct QuotedMember {
  size_t at = 0;
  size_t value_start = 0;
  size_t value_end = 0;
  size_t end = 0;
};
// For `"ctx" : "conn1"`, i steps over the blanks on both sides of ':', value_start lands after the
// opening quote, value_end on the next quote, and end one past it. An empty value or an unclosed
// quote gives nothing.
std::optional<QuotedMember> quoted_member_at(std::string_view s, size_t at, size_t key_size) {
  size_t i = skip_regex_space(s, at + key_size);
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  i = skip_regex_space(s, i + 1);
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  size_t close = s.find('"', i + 1);
  if (close == std::string_view::npos || close == i + 1) return std::nullopt;
  return QuotedMember{at, i + 1, close, close + 1};
}

// The members MongoDB's structured log writes; "s", "c" and "ctx" are on every line of it.
constexpr std::array<std::string_view, 11> MONGO_MEMBERS = {"t",    "s",   "c",    "id",        "ctx", "svc",
                                                            "msg",  "attr", "tags", "truncated", "size"};
constexpr std::array<std::string_view, 3> MONGO_REQUIRED = {"s", "c", "ctx"};

}  // namespace

// Any member outside MONGO_MEMBERS rejects the object at once, so
// {"s":"I","c":"NET","ctx":"a","level":"x"} fails on "level". After that, all three required
// members must be present.
bool is_mongo_log_object(const Object& object) {
  for (const auto& [name, value] : object)
    if (std::find(MONGO_MEMBERS.begin(), MONGO_MEMBERS.end(), name) == MONGO_MEMBERS.end()) return false;
  return std::all_of(MONGO_REQUIRED.begin(), MONGO_REQUIRED.end(),
                     [&](std::string_view name) { return object.find(name) != object.end(); });
}

// The whole level is compared, ignoring ASCII case, so "warn" and "Err:" are not levels.
bool is_db_error_level(std::string_view level) {
  static constexpr std::array<std::string_view, 8> LEVELS = {"E",     "W",     "ERR",    "ERROR",
                                                             "FATAL", "PANIC", "SEVERE", "WARNING"};
  return std::any_of(LEVELS.begin(), LEVELS.end(),
                     [&](std::string_view l) { return core::utils::eq_ignore_ascii_case(level, l); });
}

std::string compact_sql_statement(std::string_view text) {
  return cut_with_ellipsis(core::utils::collapse_white_space(text), SQL_MAX_BYTES);
}

std::string compact_query_label(std::string_view message) {
  std::string_view text = core::utils::trim(message);
  const std::string lower = core::utils::to_ascii_lower(text);
  // The markers are searched in a lower-cased copy, but the offset is used on the original text.
  // ASCII lower-casing keeps byte lengths, so both line up: "Statement: SELECT 1" yields "SELECT
  // 1".
  for (std::string_view marker : {std::string_view("statement:"), std::string_view("execute <unnamed>:")}) {
    size_t at = lower.find(marker);
    if (at != std::string::npos) return compact_sql_statement(core::utils::trim(text.substr(at + marker.size())));
  }
  return compact_sql_statement(text);
}

std::string compact_redis_message(std::string_view message) { return core::utils::collapse_white_space(message); }

std::string compact_json_value(const Value& value) {
  // A string comes back whole and uncut; only other values go through the 80-byte cut.
  if (const std::string* s = value.string()) return *s;
  return cut_with_ellipsis(core::utils::json::to_text(value), JSON_MAX_BYTES);
}

std::optional<std::string> compact_mongo_command(const Object& command) {
  // The first of these names, in this fixed order, wins whatever the object's own order. Otherwise
  // the object's first member in iteration order is named, as in "cmd=getMore".
  for (std::string_view name : {"find", "aggregate", "insert", "update", "delete", "count", "distinct"}) {
    auto it = command.find(name);
    if (it != command.end()) return std::string(name) + "=" + compact_json_value(it->second);
  }
  if (command.empty()) return std::nullopt;
  return "cmd=" + command.begin()->first;
}

std::optional<std::string> compact_mongo_json_line(std::string_view line, bool* is_object) {
  // Reset first so that every return before the parse reports false.
  if (is_object != nullptr) *is_object = false;
  // Only an object can carry "msg"; most lines are turned away here without parsing.
  if (!core::utils::trim_start(line).starts_with('{')) return std::nullopt;
  std::optional<Value> doc = core::utils::json::parse(line);
  if (!doc || doc->object() == nullptr) return std::nullopt;
  // Set before the MongoDB-member test, so a caller learns that a JSON object was seen even when
  // it is not MongoDB's, and can skip the text-form scan.
  if (is_object != nullptr) *is_object = true;
  if (!is_mongo_log_object(*doc->object())) return std::nullopt;
  const std::string* msg = string_member(&*doc, "msg");
  if (msg == nullptr) return std::nullopt;
  const std::string* s = string_member(&*doc, "s");
  const std::string* ctx = string_member(&*doc, "ctx");
  const std::string* c = string_member(&*doc, "c");
  const std::string_view severity = s ? std::string_view(*s) : "?";

  std::string out;
  // A line counts as an error by its severity or by "error" in its message in any case: severity
  // "I" with msg "Error receiving request" still gives "!MONGO".
  bool error = is_db_error_level(severity) ||
               core::utils::to_ascii_lower(*msg).find("error") != std::string::npos;
  out.append(error ? "!MONGO" : "MONGO").append("|ctx=").append(ctx ? std::string_view(*ctx) : "-");
  out.append("|").append(c ? std::string_view(*c) : "-").append("|").append(severity).append("|").append(*msg);

  const Value* attr = member(&*doc, "attr");
  if (const std::string* ns = string_member(attr, "ns")) out.append("|ns=").append(*ns);
  if (const Value* command = member(attr, "command"); command != nullptr && command->object() != nullptr) {
    if (auto field = compact_mongo_command(*command->object())) out.append("|").append(*field);
  }
  // Only integer durations are written: a signed value is taken as is, an unsigned one only if it
  // fits int64. Doubles and strings add no "dur=" field.
  if (const Value* dur = member(attr, "durationMillis")) {
    std::optional<int64_t> ms;
    if (auto i = std::get_if<int64_t>(&dur->data)) ms = *i;
    if (auto u = std::get_if<uint64_t>(&dur->data);
        u != nullptr && *u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      ms = static_cast<int64_t>(*u);
    if (ms) out.append("|dur=").append(std::to_string(*ms)).append("ms");
  }
  if (const std::string* err = string_member(attr, "error")) out.append("|err=").append(*err);
  if (const Value* code = member(attr, "code")) out.append("|code=").append(compact_json_value(*code));
  return out;
}

std::optional<MongoText> find_mongo_text(std::string_view line) {
  static constexpr std::string_view CTX = "\"ctx\"";
  static constexpr std::string_view MSG = "\"msg\"";
  // A cheap rejection: a "ctx" key and a later "msg" key must both occur before the line is
  // validated as UTF-8 and scanned.
  size_t first_ctx = line.find(CTX);
  if (first_ctx == std::string_view::npos || line.find(MSG, first_ctx) == std::string_view::npos) return std::nullopt;
  // The pattern this stands for never matches text that is not UTF-8.
  if (!core::utils::is_valid_utf8(line)) return std::nullopt;
  std::vector<QuotedMember> msgs;
  // Every "msg" that forms a member is kept in increasing position, which lets partition_point
  // search them by position below.
  for (size_t at = line.find(MSG); at != std::string_view::npos; at = line.find(MSG, at + 1)) {
    if (auto m = quoted_member_at(line, at, MSG.size())) msgs.push_back(*m);
  }
  if (msgs.empty()) return std::nullopt;
  for (size_t at = first_ctx; at != std::string_view::npos; at = line.find(CTX, at + 1)) {
    std::optional<QuotedMember> ctx = quoted_member_at(line, at, CTX.size());
    if (!ctx) continue;
    // The gap between the two members holds no line feed; the "msg" taken is the last one reachable.
    size_t limit = std::min(line.find('\n', ctx->end), line.size());
    auto past = std::partition_point(msgs.begin(), msgs.end(), [&](const QuotedMember& m) { return m.at < limit; });
    if (past == msgs.begin()) continue;
    const QuotedMember& msg = *(past - 1);
    // When the last reachable "msg" lies before this ctx member ends, no message follows it, and
    // the next "ctx" is tried. `"ctx":"a","msg":"b"` gives ctx "a" and msg "b".
    if (msg.at < ctx->end) continue;
    return MongoText{line.substr(ctx->value_start, ctx->value_end - ctx->value_start),
                     line.substr(msg.value_start, msg.value_end - msg.value_start)};
  }
  return std::nullopt;
}

// Takes the text from the first quote after the first `"s":` up to the next quote, looking only as
// far as any second `"s":`. With no closing quote the rest of that stretch is returned, so
// `"s":"W"` gives "W".
std::string_view mongo_text_severity(std::string_view line) {
  static constexpr std::string_view KEY = "\"s\":";
  size_t at = line.find(KEY);
  if (at == std::string_view::npos) return "?";
  std::string_view rest = line.substr(at + KEY.size());
  rest = rest.substr(0, rest.find(KEY));
  size_t open = rest.find('"');
  if (open == std::string_view::npos) return "?";
  rest.remove_prefix(open + 1);
  return rest.substr(0, rest.find('"'));
}

}  // namespace mossglint::plugins::db_log_plugin
