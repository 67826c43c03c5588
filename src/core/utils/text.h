// Small text kit shared by every engine and plugin: Unicode White_Space trimming and splitting, ASCII case,
// line splitting, UTF-8-safe cuts, strict number parsing and keyword presence. All functions are pure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mossglint::core::utils {

// --- UTF-8 ---
// Decodes the character at `i` (which must be < s.size()); returns its code point and sets `len`.
// Malformed bytes decode as U+FFFD with length 1.
char32_t decode_utf8(std::string_view s, size_t i, size_t* len);
void append_utf8(std::string& out, char32_t cp);
// The bytes of the character a lead byte opens (1 for a byte that opens none), unchecked.
constexpr size_t utf8_length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
// Largest character boundary <= n.
size_t floor_char_boundary(std::string_view s, size_t n);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_utf8(std::string_view s, size_t max_bytes);
size_t char_count(std::string_view s);
// Unicode \w as the regex wrapper sees it: letters, numbers and '_'.
bool is_regex_word_char(char32_t c);
// Whether the pattern \b[0-9a-f]{min,max}\b ([0-9a-fA-F] with `either_case`) matches in `text` as our patterns read
// it (\b between a word character of is_regex_word_char and another character; no match in a text that is not
// UTF-8): a word of min to max hex digits. One read of the text, where the pattern tries every position.
bool holds_hex_word(std::string_view text, size_t min, size_t max, bool either_case);

// --- Unicode classes (general categories from utf8proc's tables; ASCII is answered inline) ---
namespace unicode_detail {
bool is_letter(char32_t c);
bool is_alphabetic(char32_t c);
bool is_decimal_digit(char32_t c);
bool is_number(char32_t c);
}  // namespace unicode_detail
// Letters: Lu, Ll, Lt, Lm, Lo.
inline bool is_letter(char32_t c) {
  return c < 0x80 ? (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') : unicode_detail::is_letter(c);
}
// Letters and letter numbers (Nl).
inline bool is_alphabetic(char32_t c) {
  return c < 0x80 ? (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') : unicode_detail::is_alphabetic(c);
}
// Decimal digits (Nd): the regex wrapper's "\d".
inline bool is_decimal_digit(char32_t c) { return c < 0x80 ? c >= '0' && c <= '9' : unicode_detail::is_decimal_digit(c); }
// Numbers of every kind: Nd, Nl, No.
inline bool is_number(char32_t c) { return c < 0x80 ? c >= '0' && c <= '9' : unicode_detail::is_number(c); }
// Lower-case letters (Ll).
bool is_lower_case_letter(char32_t c);
// Characters of a Python identifier, by general category as its XID_Start / XID_Continue are drawn: letters,
// letter numbers and '_' start one; marks, decimal digits and connector punctuation may follow.
bool is_identifier_start(char32_t c);
bool is_identifier_continue(char32_t c);
// Full Unicode lower case (U+0130 becomes "i" and a combining dot above, its one unconditional multi-character
// form); malformed bytes become U+FFFD.
std::string to_unicode_lower(std::string_view s);
// One code point for one: utf8proc's simple lower case (U+0130 becomes "i"); malformed bytes become U+FFFD.
std::string to_unicode_lower_simple(std::string_view s);

// --- White space (the 25 Unicode White_Space code points, not isspace) ---
bool is_white_space(char32_t c);
// The White_Space bytes of ASCII (tab to carriage return, space): a byte test where a text is mostly ASCII.
inline bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }
// The regex wrapper's "\s": White_Space and U+180E (the separators Z*, tab to carriage return, U+0085).
inline bool is_regex_space(char32_t c) {
  if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
  return c == 0x180E || is_white_space(c);
}
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Splits on runs of white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);
// The pieces of split_white_space joined by single blanks: trimmed, each run of white space one blank.
std::string collapse_white_space(std::string_view s);
// The same pieces handed to f one at a time, until f returns false (so a search over a long text need not
// hold a list of all its words).
template <typename F>
void for_each_white_space_word(std::string_view s, F&& f) {
  size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    size_t len = 1;
    const auto b = static_cast<unsigned char>(s[i]);
    // ASCII without decoding: a long text of words is mostly that.
    if (b < 0x80 ? b == 0x20 || (b >= 0x09 && b <= 0x0D) : is_white_space(decode_utf8(s, i, &len))) {
      if (word != std::string_view::npos && !f(s.substr(word, i - word))) return;
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = i;
    }
    i += len;
    // The rest of a run of ASCII letters, digits and signs in one tight loop.
    while (word != std::string_view::npos && i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80 || c == 0x20 || (c >= 0x09 && c <= 0x0D)) break;
      ++i;
    }
  }
  if (word != std::string_view::npos) f(s.substr(word));
}

// --- Substrings ---
inline bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }
inline bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }
// The parts with `sep` between each two.
template <typename Parts>
std::string join(const Parts& parts, std::string_view sep) {
  size_t total = 0;
  for (const auto& part : parts) total += std::string_view(part).size() + sep.size();
  std::string out;
  out.reserve(total);
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out.append(sep);
    out.append(std::string_view(part));
    first = false;
  }
  return out;
}

// --- ASCII case ---
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);
bool contains_ignore_ascii_case(std::string_view s, std::string_view needle);

// Index of the first byte at or after `from` that is not ASCII (s.size() when none), eight bytes a step.
size_t skip_ascii(std::string_view s, size_t from = 0);

// Occurrences of `c` in `s`, sixteen bytes a step.
size_t count_byte(std::string_view s, char c);

// `s.find_first_of(set, pos)` for a set of one to four bytes, sixteen bytes a step (the standard one calls
// memchr over the set once per byte of `s`); a larger set falls back to it.
size_t find_any_of(std::string_view s, std::string_view set, size_t pos = 0);

// --- Lines ---
// Four line-end rules; every form splits at "\n" and yields no empty line after a final "\n".
// - for_each_line / lines: one "\r" before each "\n", and one at the very end, is removed.
// - for_each_line_crlf / lines_crlf: one "\r" is removed only when a "\n" follows it (a final "\r" stays).
// - for_each_line_keep_cr / lines_keep_cr: every "\r" stays.
// - for_each_line_with_end: the `lines` split, and f(line, end) also gets the line end it removed ("\n",
//   "\r\n", "" for a last line without one, "\r" for a text ending in "\r"), so line + end rebuilds the text.
// In every for_each form, f may return bool: false stops the walk.
template <typename F>
void for_each_line_with_end(std::string_view s, F&& f) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    size_t content_end = end > pos && s[end - 1] == '\r' ? end - 1 : end;
    size_t next = nl == std::string_view::npos ? s.size() : nl + 1;
    std::string_view line = s.substr(pos, content_end - pos), ending = s.substr(content_end, next - content_end);
    if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view, std::string_view>, bool>) {
      if (!f(line, ending)) return;
    } else {
      f(line, ending);
    }
    pos = next;
  }
}
template <typename F>
void for_each_line(std::string_view s, F&& f) {
  for_each_line_with_end(s, [&](std::string_view line, std::string_view) { return f(line); });
}
template <typename F>
void for_each_line_crlf(std::string_view s, F&& f) {
  for_each_line_with_end(s, [&](std::string_view line, std::string_view end) {
    return f(end == "\r" ? std::string_view(line.data(), line.size() + 1) : line);
  });
}
template <typename F>
void for_each_line_keep_cr(std::string_view s, F&& f) {
  for_each_line_with_end(s, [&](std::string_view line, std::string_view end) {
    return f(std::string_view(line.data(), line.size() + (end.starts_with('\r') ? 1 : 0)));
  });
}
// f(line) for each line (its end kept) that holds the byte `c`, in order; one search skips the lines without it.
template <typename F>
void for_each_line_holding(std::string_view s, char c, F&& f) {
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t hit = s.find(c, pos);
    if (hit == std::string_view::npos) return;
    const size_t before = s.rfind('\n', hit);  // never before pos - 1: pos starts a line
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    const size_t nl = s.find('\n', hit);
    const size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    f(s.substr(start, end - start));
    pos = end;
  }
}
// True at the first line (split as for_each_line_crlf / _keep_cr) that `pred` accepts.
template <typename Pred>
bool any_line_crlf(std::string_view s, Pred&& pred) {
  bool found = false;
  for_each_line_crlf(s, [&](std::string_view line) { return !(found = pred(line)); });
  return found;
}
template <typename Pred>
bool any_line_keep_cr(std::string_view s, Pred&& pred) {
  bool found = false;
  for_each_line_keep_cr(s, [&](std::string_view line) { return !(found = pred(line)); });
  return found;
}
// any_line_crlf (any_line_keep_cr with `keep_cr`) over the lines that hold one of `needles` (none holding a line
// end): a search for the needles skips the others unread.
template <typename Pred>
bool any_line_holding_crlf(std::string_view s, std::span<const std::string_view> needles, Pred&& pred,
                           bool keep_cr = false) {
  constexpr size_t NPOS = std::string_view::npos;
  const size_t count = needles.size();
  std::vector<size_t> next(count);  // each needle's next occurrence at or after `pos`
  size_t pos = 0;                   // the start of the first line not yet read
  for (size_t k = 0; k < count; ++k) next[k] = s.find(needles[k], pos);
  while (pos < s.size()) {
    size_t hit = NPOS;
    for (size_t k = 0; k < count; ++k) {
      if (next[k] != NPOS && next[k] < pos) next[k] = s.find(needles[k], pos);
      hit = std::min(hit, next[k]);
    }
    if (hit == NPOS) return false;
    const size_t before = s.rfind('\n', hit);
    const size_t start = before == NPOS ? 0 : before + 1;
    const size_t nl = s.find('\n', hit);
    const size_t end = nl == NPOS ? s.size() : (!keep_cr && nl > start && s[nl - 1] == '\r' ? nl - 1 : nl);
    if (pred(s.substr(start, end - start))) return true;
    if (nl == NPOS) return false;
    pos = nl + 1;
  }
  return false;
}
template <typename Pred>
bool any_line_holding_crlf(std::string_view s, std::initializer_list<std::string_view> needles, Pred&& pred) {
  return any_line_holding_crlf(s, std::span<const std::string_view>(needles.begin(), needles.size()), pred);
}
template <typename Pred>
bool any_line_holding_keep_cr(std::string_view s, std::initializer_list<std::string_view> needles, Pred&& pred) {
  return any_line_holding_crlf(s, std::span<const std::string_view>(needles.begin(), needles.size()), pred, true);
}
std::vector<std::string_view> lines(std::string_view s);
std::vector<std::string_view> lines_crlf(std::string_view s);
std::vector<std::string_view> lines_keep_cr(std::string_view s);
// The first line (split as for_each_line_crlf) that is not blank once trimmed, as written; "" when there is none.
std::string_view first_non_empty_line(std::string_view s);
// Every piece between `sep` separators, the last one included even when empty ("a\n" gives "a", "").
std::vector<std::string_view> split_char(std::string_view s, char sep);

// --- Numbers (no locale, no hex, an optional leading "+") ---
std::optional<uint64_t> parse_u64(std::string_view s);
std::optional<uint32_t> parse_u32(std::string_view s);
std::optional<int64_t> parse_i64(std::string_view s);
std::optional<double> parse_f64(std::string_view s);
std::optional<float> parse_f32(std::string_view s);
bool is_ascii_digits(std::string_view s);  // non-empty and all '0'..'9'

// --- Keyword presence ---
// Which bytes and which byte pairs occur in a text (ASCII letters folded to lower case; pairs hashed into 4096
// bits). A needle with a byte or pair the text lacks cannot occur in it in any ASCII case, so a detector can
// rule needles out without scanning. Answers "maybe" wrongly at times, "no" never. A default PairSet says
// "maybe" to everything. Valid for the text it was made from and for every part of that text.
class PairSet {
 public:
  PairSet();
  explicit PairSet(std::string_view text);
  bool may_contain(std::string_view needle) const;
  template <typename Container>
  bool may_contain_any(const Container& needles) const {
    for (std::string_view n : needles)
      if (may_contain(n)) return true;
    return false;
  }
  bool may_contain_any(std::initializer_list<std::string_view> needles) const {
    for (std::string_view n : needles)
      if (may_contain(n)) return true;
    return false;
  }
  bool has_byte(unsigned char b) const { return (bytes_[b >> 6] >> (b & 63)) & 1; }

 private:
  static uint32_t pair_index(unsigned char a, unsigned char b) {
    return ((static_cast<uint32_t>(a) << 8 | b) * 0x9E3779B1u) >> 20;
  }
  uint64_t bytes_[4];
  uint64_t pairs_[64];
};

// True when `s` holds `n` (> 0) bytes in a row that `in_class` accepts. Looks at about one byte in n where the
// class is rare: a run of n that starts before i + n holds the byte at i + n - 1.
template <typename Pred>
bool has_byte_run(std::string_view s, size_t n, Pred&& in_class) {
  size_t i = 0;
  while (n > 0 && i + n <= s.size()) {
    if (!in_class(static_cast<unsigned char>(s[i + n - 1]))) {
      i += n;
      continue;
    }
    size_t k = i + n - 1;
    while (k > i && in_class(static_cast<unsigned char>(s[k - 1]))) --k;
    if (k == i) return true;
    i = k;
  }
  return false;
}

// A fixed set of byte strings searched all at once (Aho-Corasick); only presence matters.
// Build once (a function-local static) and share between threads.
class KeywordSet {
 public:
  explicit KeywordSet(const std::vector<std::string_view>& words);
  bool contains_any(std::string_view text) const;
  // The same answer; `pairs` is a PairSet of `text` or of a text holding it, which rules most texts out unscanned.
  bool contains_any(std::string_view text, const PairSet& pairs) const;
  // Indexes (into the constructor's list) of every keyword that occurs, each once, ascending.
  std::vector<size_t> which(std::string_view text) const;
  std::vector<size_t> which(std::string_view text, const PairSet& pairs) const;

 private:
  struct Node {
    int fail = 0;
    int out = -1;       // a keyword ending here (via output links)
    int out_link = -1;  // next node on the fail chain that ends a keyword
  };
  int step(int node, unsigned char c) const { return next_[static_cast<size_t>(node) * classes_ + class_of_[c]]; }

  // Bytes no keyword holds share class 0, so a node's row has one cell per distinct keyword byte and one for
  // the rest: a 256-wide row per node cost over a megabyte of process-wide tables.
  uint16_t class_of_[256] = {};
  size_t classes_ = 1;
  std::vector<Node> nodes_;
  std::vector<int> next_;  // nodes_.size() rows of classes_ cells
  std::vector<std::string> words_;
  bool has_empty_ = false;  // the automaton's own answers for an empty word are kept
};

// Which of many words occur in a text, in one pass (Aho-Corasick), each word marking its own bit: several words may
// be given the same bit and one word several bits. The automaton reads letters in either ASCII case; a word that
// must match byte for byte (`exact`) is checked against the text where it ends. For the union of many fixed word
// lists, each list a range of bits, all found in one walk of the text. Build once and share between threads.
class WordMarks {
 public:
  struct Word {
    std::string_view text;
    uint32_t bit;
    bool exact;
  };
  // An empty word is never found.
  explicit WordMarks(const std::vector<Word>& words);
  // Sets the bit of every word that occurs in `text` (the array holds at least the largest bit + 1 bits).
  void mark(std::string_view text, uint64_t* found) const;

 private:
  struct Out {
    uint32_t bit;
    uint32_t exact;  // index of the word in exact_ to check the text against, or NONE
  };
  static constexpr uint32_t NONE = ~uint32_t{0};
  // The words of the node whose row starts at `cell`, ending at `end`.
  [[gnu::noinline]] void record(uint32_t cell, std::string_view text, size_t end, uint64_t* found) const;

  // Words of one byte ("." or ":") occur in most texts at nearly every line: they are read off the bytes the text
  // holds, so that the automaton stops only where a longer word ends.
  struct Single {
    uint8_t byte;
    bool either_case;
    uint32_t bit;
  };
  std::vector<Single> singles_;

  uint8_t class_of_[256] = {};
  // The bytes that leave the root where it is (no word starts with them): read without the automaton's chain of
  // look-ups, as a run of them (a line of spaces and digits, a redrawn "x\b" run) often is.
  bool root_stays_[256] = {};
  uint32_t row_ = 1;  // cells a row: one per class, a node's row starting at node * row_
  // Cells: where the next node's row starts; holding the offset rather than the node saves the walk a multiply per
  // byte, and rows of just the classes keep the table no larger than 16-bit cells in rows of a power of two (the
  // process keeps it, and a walk reads all of it).
  std::vector<uint32_t> next_;
  // The nodes that end a word come last: a cell at or past this offset ends one.
  size_t ends_from_ = 0;
  std::vector<uint32_t> out_begin_;  // per node (and one past the last): its words in outs_, fail chain included
  std::vector<Out> outs_;
  std::vector<std::string> exact_;
};

// Presence of any of a few literal needles (plain substring search; for small, ad-hoc lists).
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);
template <typename Container>
bool contains_any(std::string_view text, const Container& needles) {
  for (std::string_view n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}
// The same answer, searching only for needles `pairs` (of `text` or of a text holding it) does not rule out.
template <typename Container>
bool contains_any(std::string_view text, const Container& needles, const PairSet& pairs) {
  for (std::string_view n : needles)
    if (pairs.may_contain(n) && text.find(n) != std::string_view::npos) return true;
  return false;
}
inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles, const PairSet& pairs) {
  for (std::string_view n : needles)
    if (pairs.may_contain(n) && text.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace mossglint::core::utils
