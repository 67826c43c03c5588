// Field compactors of the database log lines: error levels, SQL statements, Redis messages and the MongoDB
// structured (JSON) and text lines. Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/utils/json_value.h"

namespace mossglint::plugins::db_log_plugin {

// "E", "W", "ERR", "ERROR", "FATAL", "PANIC", "SEVERE", "WARNING" in any case; "WARN" is not one.
bool is_db_error_level(std::string_view level);
// White space folded to single blanks, cut to 120 bytes (on a character boundary) plus "...".
std::string compact_sql_statement(std::string_view text);
// The statement of a duration message: after the first "statement:", else after the first
// "execute <unnamed>:" (either case), else the whole message; then compact_sql_statement.
std::string compact_query_label(std::string_view message);
// White space folded to single blanks.
std::string compact_redis_message(std::string_view message);
// A string's content; any other value as compact JSON, cut to 80 bytes plus "...".
std::string compact_json_value(const core::utils::json::Value& value);
// "find=orders", "cmd=getMore", ... for a command object; nothing for an empty one.
std::optional<std::string> compact_mongo_command(const core::utils::json::Object& command);
// True for an object with MongoDB's own members only ("t", "s", "c", "id", "ctx", "svc", "msg", "attr", "tags",
// "truncated", "size"), "s", "c" and "ctx" among them: other programs' JSON logs carry fields this plugin cannot
// place, and are left to the plugins that read JSON lines.
bool is_mongo_log_object(const core::utils::json::Object& object);
// The "MONGO|ctx=..|component|severity|msg|..." line of a MongoDB structured log line (a string "msg"); else
// nothing. `is_object`, when given, tells whether the line was a JSON object at all.
std::optional<std::string> compact_mongo_json_line(std::string_view line, bool* is_object = nullptr);

// The context and message of a MongoDB text line: the values of the first "ctx" member that a "msg" member
// follows, and of the last such "msg" (both quoted, non-empty, on the same line). One forward pass.
struct MongoText {
  std::string_view ctx;
  std::string_view msg;
};
std::optional<MongoText> find_mongo_text(std::string_view line);
// The severity of a MongoDB text line: the first quoted text after the first "\"s\":", "?" without one.
std::string_view mongo_text_severity(std::string_view line);

}  // namespace mossglint::plugins::db_log_plugin
