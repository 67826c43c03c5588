// A small strict JSON reader that reads straight into typed records, with serde-style messages
// ("missing field `x`", "invalid type: ..., expected ...", "trailing characters", ...) followed by
// " at line L column C" (byte column of the fault). Only space, tab, LF and CR count as white space (a
// byte-order mark is refused). At most 127 arrays and objects may be open at once. Records may be given as an
// object (members in any order, unknown ones skipped, duplicates refused) or as an array of their values in
// field order. Nothing here throws.
//
// Use: build a Reader over the text, call one read_* for the top-level value, then finish(). Every read_*
// returns false on failure; the reader then holds the error and the caller stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace mossglint::core::utils::json {

__extension__ typedef unsigned __int128 u128;

// A value or an error message.
template <typename T, typename E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  static Result failure(E error) {
    Result r;
    r.v_.template emplace<1>(std::move(error));
    return r;
  }
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  Result() = default;
  std::variant<T, E> v_;
};

// Field layout of a record: its expected-type text ("struct Foo"), field names in order, which of them must
// be present in the object form, and how many values the array form needs at least.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
  uint64_t required = ~uint64_t{0};  // bit i: field i must be present (at most 64 fields)
  size_t min_array_len = SIZE_MAX;   // SIZE_MAX: all fields
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}
  // A reader of a value inside `depth` containers of a larger text, limited as a reader of the whole text is there.
  Reader(std::string_view text, int depth) : s_(text), depth_left_(128 - depth) {}

  // After the top-level value: only white space may follow.
  bool finish();
  bool failed() const { return err_.has_value(); }
  // The text not read yet.
  std::string_view rest() const { return s_.substr(std::min(pos_, s_.size())); }
  // Moves on over `bytes` that another reader read as the value found here, as this one would have.
  void skip_read(size_t bytes) { pos_ = std::min(pos_ + bytes, s_.size()); }
  // The full message, " at line L column C" included when the fault has a position.
  std::string error_message() const;

  // --- scalars ---
  bool read_string(std::string& out, std::string_view expecting = "a string");
  // The same string as a view: of the reader's text where it needs no unescaping (the text must outlive the view),
  // else of its unescaped bytes appended to `arena`. The caller keeps room in `arena` for the rest of the text,
  // so earlier views into it stay valid.
  bool read_string_view(std::string_view& out, std::string& arena);
  bool read_bool(bool& out);
  bool read_u64(uint64_t& out, std::string_view expecting = "u64", uint64_t max = UINT64_MAX);
  bool read_u32(uint32_t& out) {
    uint64_t v = 0;
    if (!read_u64(v, "u32", UINT32_MAX)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }
  bool read_u128(u128& out);
  bool read_f32(float& out);
  bool read_unit();  // null
  bool skip_value();  // any valid value, no depth limit
  // Consumes a null and sets is_null, or leaves the value in place for the caller to read.
  bool read_null(bool& is_null);

  // --- containers ---
  // Array: element() reads one element.
  template <typename F>
  bool read_seq(F&& element, std::string_view expecting = "a sequence") {
    if (!seq_open(expecting)) return false;
    bool ok = true;
    bool first = true;
    for (;;) {
      bool more = false;
      if (!seq_next(first, more)) { ok = false; break; }
      if (!more) break;
      if (!element()) { ok = false; break; }
    }
    return seq_close(ok);
  }

  // Object with free keys: entry(std::string&& key) reads the value. A repeated key is the caller's business.
  template <typename F>
  bool read_map(F&& entry, std::string_view expecting = "a map") {
    if (!map_open(expecting)) return false;
    bool ok = true;
    bool first = true;
    for (;;) {
      bool more = false;
      std::string key;
      if (!map_next_key(first, more, key)) { ok = false; break; }
      if (!more) break;
      if (!colon() || !entry(std::move(key))) { ok = false; break; }
    }
    return map_close(ok);
  }

  // Record as an object or an array; field(i) reads the value of field i (never called twice for one i).
  // Fields not given keep what the caller put there before.
  template <typename F>
  bool read_record(const RecordShape& shape, F&& field) {
    bool is_array = false;
    if (!record_open(shape, is_array)) return false;
    bool ok = true;
    if (is_array) {
      bool first = true;
      size_t min_len = shape.min_array_len == SIZE_MAX ? shape.fields.size() : shape.min_array_len;
      for (size_t i = 0; i < shape.fields.size(); ++i) {
        bool more = false;
        if (!seq_next(first, more)) { ok = false; break; }
        if (!more) {
          if (i < min_len) {
            invalid_length(i, shape);
            ok = false;
          }
          break;
        }
        if (!field(i)) { ok = false; break; }
      }
      return seq_close(ok);
    }
    uint64_t seen = 0;
    bool first = true;
    for (;;) {
      bool more = false;
      std::string key;
      if (!map_next_key(first, more, key)) { ok = false; break; }
      if (!more) break;
      size_t i = 0;
      while (i < shape.fields.size() && shape.fields[i] != key) ++i;
      if (i == shape.fields.size()) {
        if (!colon() || !skip_value()) { ok = false; break; }
        continue;
      }
      if (seen & (uint64_t{1} << i)) {
        duplicate_field(shape.fields[i]);
        ok = false;
        break;
      }
      seen |= uint64_t{1} << i;
      if (!colon() || !field(i)) { ok = false; break; }
    }
    if (ok) ok = check_missing(shape, seen);
    return map_close(ok);
  }

  // Externally tagged enum: "Name" (unit form, tagged = false) or {"Name": payload} (tagged = true). After a
  // tagged payload has been read, call enum_close(). Unknown names give "unknown variant".
  bool enum_open(std::span<const std::string_view> variants, size_t& index, bool& tagged);
  bool enum_close();

  // A fault found by the caller, without position; the enclosing container adds it.
  bool fail(std::string message);
  // "invalid type: {found}, expected {expected}" for the value at hand (which is consumed).
  bool fail_invalid_type(std::string_view expected);

 private:
  struct Error {
    std::string message;
    size_t line = 0;  // 0: not positioned yet
    size_t column = 0;
  };

  int peek_ws();  // skips white space; next byte or -1
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  bool set_error(std::string message, size_t index);
  bool error_here(std::string message) { return set_error(std::move(message), pos_); }
  bool error_peek(std::string message) { return set_error(std::move(message), std::min(s_.size(), pos_ + 1)); }
  void fix_position();
  bool enter(); // one more container; refuses the 128th
  void leave() { ++depth_left_; }

  bool container_open(char bracket, std::string_view expecting);  // '[' or '{'
  bool seq_open(std::string_view expecting);
  bool seq_next(bool& first, bool& more);
  bool seq_close(bool ok);
  bool end_seq();
  bool map_open(std::string_view expecting);
  bool map_next_key(bool& first, bool& more, std::string& key);
  bool map_close(bool ok);
  bool end_map();
  bool record_open(const RecordShape& shape, bool& is_array);
  bool colon();
  bool check_missing(const RecordShape& shape, uint64_t seen);
  void invalid_length(size_t n, const RecordShape& shape);
  void duplicate_field(std::string_view name);

  bool parse_str(std::string& out);  // after the opening quote
  bool parse_str_into(std::string* out);  // null: check only
  bool parse_escape_into(std::string* out);
  bool parse_hex4(uint16_t& out);
  bool parse_ident(std::string_view rest);
  struct Number;
  bool scan_int_part();  // the digits before any '.' or exponent
  bool parse_number(bool negative, Number& out);
  bool skip_number();
  std::string describe_number(const Number& n) const;
  bool peek_invalid_type(std::string_view expected);

  std::string_view s_;
  size_t pos_ = 0;
  int depth_left_ = 128;
  std::optional<Error> err_;
};

}  // namespace mossglint::core::utils::json
