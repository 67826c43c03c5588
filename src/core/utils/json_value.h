// Generic JSON values for plugins that read and rewrite documents of their own (JSON, NDJSON, ...).
// Reading is strict: one value, only space, tab, LF and CR around it, no byte-order mark, at most 127 arrays
// and objects open at once (the 128th is refused), strings valid UTF-8, and no number outside the 64-bit float
// range (1e400 is refused) and none longer than MAX_NUMBER_CHARS (the library buffers a number several times
// over while it reads it). A number keeps the text it was written with: an integer that fits 64 bits is held
// as one, any other number as its text ("3.10", "1e2", "-0" and a 30-digit id are written back as they came).
// Objects keep their members sorted by name bytes (a sorted list, looked up by halving); a repeated name keeps
// the last value.
// Writing is compact and uses the result writer's escaping (json_writer.h), so a value written here and a string
// written there read the same. Nothing here throws on bad input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace mossglint::core::utils::json {

inline constexpr size_t MAX_OPEN_CONTAINERS = 127;
inline constexpr size_t MAX_NUMBER_CHARS = 4096;

// Whether `text` holds, outside its strings, a run of number characters (digits, sign, point, exponent) longer
// than MAX_NUMBER_CHARS; one linear pass, and none at all for a shorter text.
bool has_overlong_number(std::string_view text);

struct Value;

// A number other than a 64-bit integer, as written in the document.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

// An object's members sorted by name; built from members in any order (a repeated name keeps the last value).
class Object {
 public:
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Object() = default;
  explicit Object(std::vector<value_type> members);

  // Defined below Value, which the member list needs complete.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  size_t size() const;
  bool empty() const;
  iterator find(std::string_view name);
  const_iterator find(std::string_view name) const;
  // Adds or replaces one member (the list moves up behind it: build large objects from a member list).
  void insert_or_assign(std::string name, Value value);

  bool operator==(const Object&) const;

 private:
  friend class ObjectBuilder;
  std::vector<value_type> members_;
};

using Array = std::vector<Value>;

struct Value {
  // Non-negative integers are held as uint64_t, negative ones as int64_t, every other number as its text.
  using Data = std::variant<std::nullptr_t, bool, int64_t, uint64_t, Number, std::string, Array, Object>;
  Data data;

  Value() : data(nullptr) {}
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& v) : data(std::forward<T>(v)) {}  // NOLINT: a value from any of its alternatives

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  bool is_number() const {
    return std::holds_alternative<int64_t>(data) || std::holds_alternative<uint64_t>(data) ||
           std::holds_alternative<Number>(data);
  }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  std::string* string() { return std::get_if<std::string>(&data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  Array* array() { return std::get_if<Array>(&data); }
  const Object* object() const { return std::get_if<Object>(&data); }
  Object* object() { return std::get_if<Object>(&data); }
  // Any number as a double (an integer or a long text may round); none for other kinds.
  std::optional<double> as_double() const;

  bool operator==(const Value&) const = default;
};

inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

// The one value of `text`, or none when the text is not a JSON document within the limits above.
std::optional<Value> parse(std::string_view text);

// Reads a text that holds one object and calls member(name, value) for each of its members in document
// order, repeated names included. False when the text is not such an object (same limits as parse) or a call
// returned false.
bool for_each_member(std::string_view text, const std::function<bool(std::string&& name, Value&& value)>& member);

// Compact text: no blanks, members in name order, numbers as written.
void write(std::string& out, const Value& value);
std::string to_text(const Value& value);

}  // namespace mossglint::core::utils::json
