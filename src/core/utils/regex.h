// The one regular-expression wrapper (PCRE2, 8-bit). Every pattern is compiled with UTF|UCP, LF newlines,
// DOLLAR_ENDONLY and JIT, and runs under a match limit: hitting the limit counts as "no match", never an error.
// Fixed patterns live in function-local statics so they compile once per process.
// Iteration follows leftmost-first semantics; an empty match right after the previous match is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossglint::core::utils {

class Regex;

// A half-open byte range [start, end) of a subject.
struct Span {
  size_t start = 0;
  size_t end = 0;
};

// Groups of one match. Views point into the subject the match ran on.
class Captures {
 public:
  size_t size() const { return offsets_.size() / 2; }
  bool matched(size_t group) const;
  std::optional<std::string_view> get(size_t group) const;
  std::optional<std::string_view> get(std::string_view name) const;
  // Text of a group, or "" when it did not take part.
  std::string_view str(size_t group) const { return get(group).value_or(std::string_view{}); }
  std::string_view str(std::string_view name) const { return get(name).value_or(std::string_view{}); }
  size_t start(size_t group = 0) const { return offsets_[2 * group]; }
  size_t end(size_t group = 0) const { return offsets_[2 * group + 1]; }
  Span span(size_t group = 0) const { return {start(group), end(group)}; }
  std::string_view subject() const { return subject_; }

 private:
  friend class Regex;
  static constexpr size_t UNSET = static_cast<size_t>(-1);
  std::string_view subject_;
  std::vector<size_t> offsets_;
  const Regex* re_ = nullptr;
};

// Callable reference used by the iteration helpers (no allocation, no std::function).
template <typename Sig>
class FnRef;
template <typename R, typename... A>
class FnRef<R(A...)> {
 public:
  template <typename F>
  FnRef(F&& f) : obj_(const_cast<void*>(static_cast<const void*>(&f))),
                 call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(a...); }) {}
  R operator()(A... a) const { return call_(obj_, a...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

class Regex {
 public:
  enum Flags : uint32_t { NONE = 0, CASELESS = 1, MULTILINE = 2, DOTALL = 4 };

  // Compiles or throws std::runtime_error with `fault_code` (or the PCRE2 message) as its text; for fixed patterns.
  explicit Regex(std::string_view pattern, uint32_t flags = NONE, std::string_view fault_code = {});
  // For configured patterns: nullptr when the pattern does not compile.
  static std::unique_ptr<Regex> try_new(std::string_view pattern, uint32_t flags = NONE);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool is_match(std::string_view subject, size_t start = 0) const;
  std::optional<Span> find(std::string_view subject, size_t start = 0) const;
  std::optional<Captures> captures(std::string_view subject, size_t start = 0) const;
  // As captures, for a subject the caller already knows is valid UTF-8 (is_valid_utf8 or an earlier match on
  // it): a loop of matches over one long subject would otherwise check all of it on every call.
  std::optional<Captures> captures_valid(std::string_view subject, size_t start = 0) const;
  std::vector<Span> find_all(std::string_view subject) const;
  // Calls `f` for each successive match; stop early by returning false.
  void for_each(std::string_view subject, FnRef<bool(const Captures&)> f) const;
  // Replaces every match with what `f` appends to the output.
  std::string replace_all(std::string_view subject, FnRef<void(const Captures&, std::string&)> f) const;
  // Replaces every match with fixed text (no group references are read from it).
  std::string replace_all_literal(std::string_view subject, std::string_view replacement) const;

  size_t group_count() const;  // capturing groups, not counting group 0
  int group_number(std::string_view name) const;  // -1 when unknown
  const std::string& pattern() const { return pattern_; }

 private:
  Regex() = default;
  bool compile(std::string_view pattern, uint32_t flags, std::string* error);
  // Runs one match at `start`; fills caps offsets. Returns false on no match or limit.
  bool match_at(std::string_view subject, size_t start, uint32_t options, void* md) const;

  std::string pattern_;
  void* code_ = nullptr;
  size_t groups_ = 0;
  // Each group name with its number (-1 for a name several groups share), read from the compiled pattern once:
  // fields are asked for by name on every match.
  std::vector<std::pair<std::string, int>> names_;
};

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace mossglint::core::utils
