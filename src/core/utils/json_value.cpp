#include "core/utils/json_value.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/utils/json_writer.h"

namespace mossglint::core::utils::json {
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
  bool number_integer(int64_t v) { return v < 0 ? scalar(Value{v}) : scalar(Value{static_cast<uint64_t>(v)}); }
  bool number_unsigned(uint64_t v) { return scalar(Value{v}); }
  // The lexer turns a number beyond the float range into infinity; such a document is refused.
  bool number_float(double v, const std::string&) { return std::isfinite(v) && scalar(Value{v}); }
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
    auto [it, inserted] = top->object()->insert_or_assign(key_, std::move(v));
    return &it->second;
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
  if (text.substr(0, BOM.size()) == BOM) return false;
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

std::optional<double> Value::as_double() const {
  if (const auto* d = std::get_if<double>(&data)) return *d;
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
    void operator()(double d) const {
      if (std::isfinite(d)) {
        out.append(format_f64(d));
      } else {
        out.append("null");
      }
    }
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
