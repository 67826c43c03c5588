// Small text kit shared by every engine and plugin: Unicode White_Space trimming and splitting, ASCII case,
// line splitting, UTF-8-safe cuts, strict number parsing and keyword presence. All functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossglint::core::utils {

// --- UTF-8 ---
// Decodes the character at `i` (which must be < s.size()); returns its code point and sets `len`.
// Malformed bytes decode as U+FFFD with length 1.
char32_t decode_utf8(std::string_view s, size_t i, size_t* len);
void append_utf8(std::string& out, char32_t cp);
// Largest character boundary <= n.
size_t floor_char_boundary(std::string_view s, size_t n);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_utf8(std::string_view s, size_t max_bytes);
size_t char_count(std::string_view s);

// --- White space (the 25 Unicode White_Space code points, not isspace) ---
bool is_white_space(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Splits on runs of white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

// --- ASCII case ---
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);
bool contains_ignore_ascii_case(std::string_view s, std::string_view needle);

// --- Lines ---
// Lines split on "\n"; a final "\n" gives no empty last line; one "\r" before each "\n" (and at the very end)
// is removed.
std::vector<std::string_view> lines(std::string_view s);
// Lines split on "\n" only, with "\r" kept; a final "\n" gives no empty last line.
std::vector<std::string_view> lines_keep_cr(std::string_view s);
// Every piece between "\n" separators, the last one included even when empty ("a\n" gives "a", "").
std::vector<std::string_view> split_char(std::string_view s, char sep);
// Calls f(line) for each line as `lines` yields them, without building a vector.
template <typename F>
void for_each_line(std::string_view s, F&& f) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::string_view line = s.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// --- Numbers (no locale, no hex, an optional leading "+") ---
std::optional<uint64_t> parse_u64(std::string_view s);
std::optional<uint32_t> parse_u32(std::string_view s);
std::optional<int64_t> parse_i64(std::string_view s);
std::optional<double> parse_f64(std::string_view s);
std::optional<float> parse_f32(std::string_view s);
bool is_ascii_digits(std::string_view s);  // non-empty and all '0'..'9'

// --- Keyword presence ---
// A fixed set of byte strings searched all at once (Aho-Corasick); only presence matters.
// Build once (a function-local static) and share between threads.
class KeywordSet {
 public:
  explicit KeywordSet(const std::vector<std::string_view>& words);
  bool contains_any(std::string_view text) const;
  // Indexes (into the constructor's list) of every keyword that occurs, each once, ascending.
  std::vector<size_t> which(std::string_view text) const;

 private:
  struct Node {
    int next[256];
    int fail = 0;
    int out = -1;       // a keyword ending here (via output links)
    int out_link = -1;  // next node on the fail chain that ends a keyword
  };
  std::vector<Node> nodes_;
};

// Presence of any of a few literal needles (plain substring search; for small, ad-hoc lists).
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);
template <typename Container>
bool contains_any(std::string_view text, const Container& needles) {
  for (std::string_view n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace mossglint::core::utils
