#include "core/utils/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/utils/json_writer.h"

namespace mossglint::core::utils::json {

// Reaches an object's member list while it is built, and sorts it once the object is complete.
class ObjectBuilder {
 public:
  static std::vector<Object::value_type>& members(Object& o) { return o.members_; }

  // Sorted by name, each name once with the last value it was given.
  static void finish(std::vector<Object::value_type>& m) {
    const auto by_name = [](const Object::value_type& a, const Object::value_type& b) { return a.first < b.first; };
    if (std::is_sorted(m.begin(), m.end(), by_name) &&
        std::adjacent_find(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first == b.first; }) ==
            m.end())
      return;
    std::stable_sort(m.begin(), m.end(), by_name);
    size_t out = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      if (i + 1 < m.size() && m[i + 1].first == m[i].first) continue;  // a later one of the same name follows
      if (out != i) m[out] = std::move(m[i]);
      ++out;
    }
    m.resize(out);
  }
};

Object::Object(std::vector<value_type> members) : members_(std::move(members)) { ObjectBuilder::finish(members_); }

namespace {

bool name_less(const Object::value_type& m, std::string_view name) { return std::string_view(m.first) < name; }

}  // namespace

Object::iterator Object::find(std::string_view name) {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, name_less);
  return it != members_.end() && it->first == name ? it : members_.end();
}

Object::const_iterator Object::find(std::string_view name) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, name_less);
  return it != members_.end() && it->first == name ? it : members_.end();
}

void Object::insert_or_assign(std::string name, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(name), name_less);
  if (it != members_.end() && it->first == name) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(name), std::move(value));
  }
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

namespace {

using MemberFn = std::function<bool(std::string&&, Value&&)>;

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Builds our own tree from the library's events (the library's own tree would put nlohmann in every plugin
// that walks values). With `members` set, the top-level object's members are handed out one by one instead
// of being stored.
class Builder {
 public:
  explicit Builder(const MemberFn* members) : members_(members) {}

  bool null() { return scalar(Value{}); }
  bool boolean(bool v) { return scalar(Value{v}); }
  // Only "-0" reads as a negative zero integer: it keeps its sign as text.
  bool number_integer(int64_t v) { return v == 0 ? scalar(Value{Number{"-0"}}) : scalar(Value{v}); }
  bool number_unsigned(uint64_t v) { return scalar(Value{v}); }
  // `text` is the number as written. The lexer turns a number beyond the float range into infinity; such a
  // document is refused.
  bool number_float(double v, const std::string& text) { return std::isfinite(v) && scalar(Value{Number{text}}); }
  bool string(std::string& s) { return scalar(Value{std::move(s)}); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(size_t) { return open(Value{Object{}}); }
  bool start_array(size_t) { return open(Value{Array{}}); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <typename E>
  bool parse_error(size_t, const std::string&, const E&) {
    return false;
  }

  Value& root() { return root_; }

 private:
  bool member_mode_here() const { return members_ != nullptr && open_.size() == 1; }

  // Where a new value goes: the root, the end of the open array or the open object under the last key.
  Value* slot(Value&& v) {
    if (open_.empty()) {
      if (members_ != nullptr && !v.object()) return nullptr;
      root_ = std::move(v);
      return &root_;
    }
    Value* top = open_.back();
    if (Array* a = top->array()) {
      a->push_back(std::move(v));
      return &a->back();
    }
    if (member_mode_here()) {
      member_name_ = std::move(key_);
      member_ = std::move(v);
      return &member_;
    }
    // Members are kept in document order while the object is open and sorted when it closes.
    auto& members = ObjectBuilder::members(*top->object());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  bool deliver() { return (*members_)(std::move(member_name_), std::move(member_)); }

  bool scalar(Value&& v) {
    const bool top_member = member_mode_here() && open_.back()->object();
    if (slot(std::move(v)) == nullptr) return false;
    return top_member ? deliver() : true;
  }

  bool open(Value&& v) {
    if (open_.size() >= MAX_OPEN_CONTAINERS) return false;
    Value* placed = slot(std::move(v));
    if (placed == nullptr) return false;
    open_.push_back(placed);
    return true;
  }

  bool close() {
    if (Object* o = open_.back()->object()) ObjectBuilder::finish(ObjectBuilder::members(*o));
    open_.pop_back();
    return member_mode_here() ? deliver() : true;
  }

  const MemberFn* members_;
  Value root_;
  Value member_;
  std::string member_name_;
  std::string key_;  // the last name read; nested objects reuse it
  std::vector<Value*> open_;
};

bool run(std::string_view text, Builder& builder) {
  if (text.substr(0, BOM.size()) == BOM || has_overlong_number(text)) return false;
  return nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
}

template <typename I>
void write_int(std::string& out, I v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

}  // namespace

bool has_overlong_number(std::string_view text) {
  if (text.size() <= MAX_NUMBER_CHARS) return false;
  bool in_string = false;
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
      if (++run > MAX_NUMBER_CHARS) return true;
      continue;
    } else {
      in_string = c == '"';
    }
    run = 0;
  }
  return false;
}

std::optional<double> Value::as_double() const {
  if (const auto* n = std::get_if<Number>(&data)) {
    double d = 0;
    const char* end = n->text.data() + n->text.size();
    // Only a number too small for a double is out of range (a document with one too large is refused).
    if (std::from_chars(n->text.data(), end, d).ec == std::errc::result_out_of_range)
      return n->text.starts_with('-') ? -0.0 : 0.0;
    return d;
  }
  if (const auto* i = std::get_if<int64_t>(&data)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&data)) return static_cast<double>(*u);
  return std::nullopt;
}

std::optional<Value> parse(std::string_view text) {
  Builder builder(nullptr);
  if (!run(text, builder)) return std::nullopt;
  return std::move(builder.root());
}

bool for_each_member(std::string_view text, const MemberFn& member) {
  Builder builder(&member);
  return run(text, builder);
}

void write(std::string& out, const Value& value) {
  struct Writer {
    std::string& out;
    void operator()(std::nullptr_t) const { out.append("null"); }
    void operator()(bool b) const { out.append(b ? "true" : "false"); }
    void operator()(int64_t i) const { write_int(out, i); }
    void operator()(uint64_t u) const { write_int(out, u); }
    void operator()(const Number& n) const { out.append(n.text); }
    void operator()(const std::string& s) const { write_string(out, s); }
    void operator()(const Array& a) const {
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        write(out, a[i]);
      }
      out.push_back(']');
    }
    void operator()(const Object& o) const {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, v] : o) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, name);
        out.push_back(':');
        write(out, v);
      }
      out.push_back('}');
    }
  };
  std::visit(Writer{out}, value.data);
}

std::string to_text(const Value& value) {
  std::string out;
  out.reserve(128);
  write(out, value);
  return out;
}

}  // namespace mossglint::core::utils::json
