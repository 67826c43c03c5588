#include "core/text_slicer/compile_command.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/utils/text.h"

// How the pattern's backtracking order decides its match, and how this file reproduces it.
//
// Let N be where the compiler name ends. The group `(?:\s*W+)*` (W = [\w\-\./]) can stop at N or at any later
// position E that ends a W character inside the run of W and white space that follows N. Greedy iteration tries
// every larger stop before a smaller one, so the pattern's first success is at the largest such E after which
// the rest, R(E) = `\s+.*?\s+-c\s+ S`, matches; the rest depends only on E.
//
// R(E) needs white space at E. With WE the end of that white-space run and L the first line feed at or after
// WE (`.` stops at line feeds, `\s` does not), the lazy `.*?` visits the "-c" sites q > WE whose preceding
// white-space run starts at or before L, in increasing order; only after all of them fail does the leading
// `\s+` give back characters, which adds one last candidate: "-c" right at WE when the run from E holds at
// least two characters. S(c) = `\s+.*?\s+-o\s+(\S+)` chooses its "-o" the same way, and the match ends with
// the non-space word after it. Precomputing, from the right, the next "-o" that completes a match and the next
// "-c" whose S succeeds makes each candidate O(1).

namespace mossglint::core::text_slicer {

namespace {

enum : uint8_t { OTHER = 0, SPACE = 1, WORD = 2 };

bool is_w_class(char32_t c) { return c == '-' || c == '.' || c == '/' || utils::is_regex_word_char(c); }

// End of the optional "[timestamp]" head and the white space after it; 0 when there is none.
// nullopt when the text starts with "[" but has no such head (the pattern then cannot match).
std::optional<size_t> head_end(std::string_view s) {
  if (s.empty() || s[0] != '[') return size_t{0};
  size_t i = 1;
  while (i < s.size()) {
    size_t len = 1;
    char32_t c = utils::decode_utf8(s, i, &len);
    if (!(c == '-' || c == ':' || c == 'T' || c == 'Z' || utils::is_decimal_digit(c))) break;
    i += len;
  }
  if (i == 1 || i >= s.size() || s[i] != ']') return std::nullopt;
  ++i;
  while (i < s.size()) {
    size_t len = 1;
    char32_t c = utils::decode_utf8(s, i, &len);
    if (!utils::is_regex_space(c)) break;
    i += len;
  }
  return i;
}

uint8_t class_of(char32_t c) { return utils::is_regex_space(c) ? SPACE : is_w_class(c) ? WORD : OTHER; }

// Nothing is tabled per byte: a character's class is decoded where it is asked for, and only the line feeds
// and the "-c"/"-o" sites that can take part in a match are listed, so memory follows those, not the length.
struct Scanner {
  std::string_view s;
  size_t n;
  std::vector<uint32_t> line_feeds;                  // positions of '\n', ascending
  std::vector<uint32_t> o_sites;                     // "-o" sites that complete a match, ascending
  std::vector<std::pair<uint32_t, uint32_t>> c_sites;  // "-c" sites whose continuation matches, and its "-o"
  mutable size_t ws_from = SIZE_MAX, ws_to = 0;      // the last white-space run measured

  explicit Scanner(std::string_view text) : s(text), n(text.size()) {}

  // Class of the character that byte i belongs to (the text is valid UTF-8).
  uint8_t cls(size_t i) const {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return (b == ' ' || (b >= '\t' && b <= '\r')) ? SPACE : is_w_class(b) ? WORD : OTHER;
    size_t start = i;
    while (start > 0 && i - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len = 1;
    return class_of(utils::decode_utf8(s, start, &len));
  }
  // End of the white-space run starting at i (i itself when not space).
  size_t ws_end(size_t i) const {
    if (i == ws_from) return ws_to;
    size_t j = i;
    while (j < n && cls(j) == SPACE) {
      size_t len = 1;
      utils::decode_utf8(s, j, &len);
      j += len;
    }
    ws_from = i;
    ws_to = j;
    return j;
  }
  size_t next_nl(size_t i) const {
    auto it = std::lower_bound(line_feeds.begin(), line_feeds.end(), i);
    return it == line_feeds.end() ? n : *it;
  }
  size_t next_o(size_t i) const {
    auto it = std::lower_bound(o_sites.begin(), o_sites.end(), i);
    return it == o_sites.end() ? n : *it;
  }
  size_t next_c(size_t i) const {
    auto it = std::lower_bound(c_sites.begin(), c_sites.end(), i,
                               [](const std::pair<uint32_t, uint32_t>& e, size_t v) { return e.first < v; });
    return it == c_sites.end() ? n : it->first;
  }
  size_t c_choice(size_t q) const {
    auto it = std::lower_bound(c_sites.begin(), c_sites.end(), q,
                               [](const std::pair<uint32_t, uint32_t>& e, size_t v) { return e.first < v; });
    return it != c_sites.end() && it->first == q ? it->second : n;
  }

  bool space_at(size_t i) const { return i < n && cls(i) == SPACE; }
  // At least two characters of white space in [p, end).
  bool two_chars(size_t p, size_t end) const {
    size_t len = 1;
    utils::decode_utf8(s, p, &len);
    return p + len < end;
  }
  bool site_at(size_t q, char letter) const {
    return q >= 1 && q + 2 < n && s[q] == '-' && s[q + 1] == letter && cls(q - 1) == SPACE && cls(q + 2) == SPACE;
  }
  bool o_completes(size_t q) const { return site_at(q, 'o') && ws_end(q + 2) < n; }
  bool o_listed(size_t q) const { return std::binary_search(o_sites.begin(), o_sites.end(), static_cast<uint32_t>(q)); }
  bool c_valid(size_t q) const { return c_choice(q) < n; }

  // `\s+.*?\s+X` from p (white space at p): the X site chosen among `valid` sites (next_valid gives the next
  // one at or after an index), or n.
  size_t choose(size_t p, size_t (Scanner::*next_valid)(size_t) const, bool (Scanner::*valid)(size_t) const) const {
    size_t wp = ws_end(p);
    if (wp >= n) return n;
    size_t line_end = next_nl(wp);
    size_t q = (this->*next_valid)(wp + 1);
    if (q < line_end) return q;
    if (line_end < n) {
      size_t after = ws_end(line_end);
      if (after < n && (this->*valid)(after)) return after;
    }
    if (two_chars(p, wp) && (this->*valid)(wp)) return wp;
    return n;
  }

  void build() {
    for (size_t i = 0; (i = s.find('\n', i)) != std::string_view::npos; ++i) line_feeds.push_back(static_cast<uint32_t>(i));
    for (size_t i = 0; (i = s.find("-o", i)) != std::string_view::npos; ++i)
      if (o_completes(i)) o_sites.push_back(static_cast<uint32_t>(i));
    // A "-c" site's choice looks only at "-o" sites to its right, all known now.
    for (size_t i = 0; (i = s.find("-c", i)) != std::string_view::npos; ++i) {
      if (!site_at(i, 'c')) continue;
      const size_t choice = choose(i + 2, &Scanner::next_o, &Scanner::o_listed);
      if (choice < n) c_sites.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(choice));
    }
  }

  // End of the match when the name ends at `name_end`, or nullopt.
  std::optional<size_t> match_from(size_t name_end) const {
    size_t span_end = name_end;
    while (span_end < n && cls(span_end) != OTHER) ++span_end;
    for (size_t e = span_end; e-- > name_end;) {
      if (cls(e) != SPACE || (e != name_end && cls(e - 1) != WORD)) continue;
      size_t c = choose(e, &Scanner::next_c, &Scanner::c_valid);
      if (c >= n) continue;
      size_t g = ws_end(c_choice(c) + 2);
      size_t h = g;
      while (h < n && cls(h) != SPACE) ++h;
      return h;
    }
    return std::nullopt;
  }
};

bool is_word_byte_run_char(std::string_view s, size_t i, size_t* len) {
  return is_w_class(utils::decode_utf8(s, i, len));
}

}  // namespace

std::optional<std::string_view> match_compile_command(std::string_view text) {
  std::optional<size_t> start = head_end(text);
  if (!start) return std::nullopt;
  size_t p0 = *start;
  // The first run of W characters; the compiler name must lie inside it, after at least one character.
  size_t run_end = p0;
  while (run_end < text.size()) {
    size_t len = 1;
    if (!is_word_byte_run_char(text, run_end, &len)) break;
    run_end += len;
  }
  if (run_end == p0) return std::nullopt;

  size_t name_end;
  if (text.substr(run_end, 2) == "++") {
    // "g++" can only close the run, and then no other name can (the rest must follow the "++").
    size_t g = run_end - 1;
    if (text[g] != 'g' || g < p0 + 1) return std::nullopt;
    name_end = run_end + 2;
  } else {
    std::string_view inner = text.substr(p0 + 1, run_end - p0 - 1);
    if (inner.find("gcc") == std::string_view::npos && inner.find("clang") == std::string_view::npos &&
        inner.find("ld") == std::string_view::npos)
      return std::nullopt;
    name_end = run_end;  // every name inside the run allows the same stops
  }
  // Cheap necessary conditions before any table is built.
  std::string_view rest = text.substr(name_end);
  if (rest.find("-c") == std::string_view::npos || rest.find("-o") == std::string_view::npos) return std::nullopt;

  Scanner sc(text);
  sc.build();
  std::optional<size_t> end = sc.match_from(name_end);
  if (!end) return std::nullopt;
  return text.substr(0, *end);
}

}  // namespace mossglint::core::text_slicer
