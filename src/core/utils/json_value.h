// Generic JSON values for plugins that read and rewrite documents of their own (JSON, NDJSON, ...).
// Reading is strict: one value, only space, tab, LF and CR around it, no byte-order mark, at most 127 arrays
// and objects open at once (the 128th is refused), strings valid UTF-8, and no number outside the 64-bit float
// range (1e400 is refused; an integer that fits 64 bits keeps its digits, any other number becomes a float).
// Objects keep their members sorted by name bytes; a repeated name keeps the last value.
// Writing is compact and uses the result writer's escaping and float layout (json_writer.h), so a value
// written here and a string written there read the same. Nothing here throws on bad input.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace mossglint::core::utils::json {

inline constexpr size_t MAX_OPEN_CONTAINERS = 127;

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

struct Value {
  // Non-negative integers are held as uint64_t, negative ones as int64_t.
  using Data = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object>;
  Data data;

  Value() : data(nullptr) {}
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& v) : data(std::forward<T>(v)) {}  // NOLINT: a value from any of its alternatives

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  bool is_number() const {
    return std::holds_alternative<int64_t>(data) || std::holds_alternative<uint64_t>(data) ||
           std::holds_alternative<double>(data);
  }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  std::string* string() { return std::get_if<std::string>(&data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  Array* array() { return std::get_if<Array>(&data); }
  const Object* object() const { return std::get_if<Object>(&data); }
  Object* object() { return std::get_if<Object>(&data); }
  // Any number as a double (an integer may round); none for other kinds.
  std::optional<double> as_double() const;

  bool operator==(const Value&) const = default;
};

// The one value of `text`, or none when the text is not a JSON document within the limits above.
std::optional<Value> parse(std::string_view text);

// Reads a text that holds one object and calls member(name, value) for each of its members in document
// order, repeated names included. False when the text is not such an object (same limits as parse) or a call
// returned false.
bool for_each_member(std::string_view text, const std::function<bool(std::string&& name, Value&& value)>& member);

// Compact text: no blanks, members in map order, integers with their digits, floats in the shortest
// round-trip form ("1.0", "1.5", "1e20", "1e-7"); a non-finite float (never read, only built) as null.
void write(std::string& out, const Value& value);
std::string to_text(const Value& value);

}  // namespace mossglint::core::utils::json
