#include "plugins/kit/printed_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/terminal/session.h"
#include "core/utils/text.h"

namespace mossglint::plugins::kit {
namespace {

namespace u = core::utils;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool has_blank(std::string_view s) {
  for (char c : s)
    if (is_blank(c)) return true;
  return false;
}

// "ls -l" rows: a type letter and nine permission letters ("drwxr-xr-x", "-rw-r--r--.", "lrwxrwxrwx@").
bool is_long_listing_row(std::string_view t) {
  if (t.size() < 12) return false;
  if (std::string_view("-dlcbpsD").find(t[0]) == std::string_view::npos) return false;
  for (size_t i = 1; i < 10; ++i)
    if (std::string_view("rwxsStTl-").find(t[i]) == std::string_view::npos) return false;
  return t[10] == ' ' || ((t[10] == '.' || t[10] == '+' || t[10] == '@') && t[11] == ' ');
}

bool is_path_like(std::string_view s) {
  bool letter = false;
  for (char c : s) letter = letter || is_letter(c);
  return letter && (s.find('/') != std::string_view::npos || s.find('.') != std::string_view::npos);
}

// A search hit: "path:12:text", "path-12-text" (a context line), "path:text" with a "/" in the path, or the
// "--" between groups. A compiler's "path:12:5: ..." or "path:12: error: ..." is a diagnostic, not a hit.
bool is_search_hit(std::string_view t) {
  if (t == "--") return true;
  size_t i = 0;
  for (; i < t.size() && !is_blank(t[i]); ++i) {
    const char sep = t[i];
    if ((sep != ':' && sep != '-') || i == 0) continue;
    size_t j = i + 1;
    while (j < t.size() && is_digit(t[j])) ++j;
    if (j == i + 1 || j >= t.size() || t[j] != sep) continue;
    if (!is_path_like(t.substr(0, i))) continue;
    if (sep == ':') {
      const std::string_view after = t.substr(j + 1);
      size_t k = 0;
      while (k < after.size() && is_digit(after[k])) ++k;
      if (k > 0 && k < after.size() && after[k] == ':') return false;  // a column
      const std::string_view said = u::trim_start(after);
      for (std::string_view kind : {"error", "warning", "note", "fatal error"})
        if (said.starts_with(kind) && said.size() > kind.size() && said[kind.size()] == ':') return false;
    }
    return true;
  }
  // grep -r without -n: the path holds a "/" and is no URL.
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon >= i) return false;
  const std::string_view path = t.substr(0, colon);
  // "tests/x.py::test_a PASSED" is a test id, not a hit.
  return path.find('/') != std::string_view::npos && !t.substr(colon).starts_with("://") &&
         !t.substr(colon).starts_with("::") && is_path_like(path);
}

// A line of a listing, of search hits or of numbered lines (cat -n, nl, grep -n on one file).
bool is_listing_line(std::string_view line) {
  const std::string_view t = u::trim_end(line);
  if (is_long_listing_row(t)) return true;
  if (t == "." || t == "..") return true;  // a listing's own folder (tree, find)
  if (t.starts_with("total ") && t.size() > 6 && is_digit(t[6])) return true;
  if (t.starts_with("\xE2\x94\x9C") || t.starts_with("\xE2\x94\x94") || t.starts_with("\xE2\x94\x82") ||
      t.starts_with("|-- ") || t.starts_with("`-- "))
    return true;
  // "     1\t..." (cat -n, nl -ba) and "12:..." (grep -n on one file).
  size_t d = 0;
  while (d < t.size() && t[d] == ' ') ++d;
  const size_t digits_from = d;
  while (d < t.size() && is_digit(t[d])) ++d;
  if (d > digits_from && d < t.size()) {
    if (t[d] == '\t') return true;
    if (digits_from == 0 && t[d] == ':' && (d + 1 == t.size() || !is_digit(t[d + 1]))) return true;
    // du: a size, then the path.
    size_t s = d;
    if (s < t.size() && t[s] == '.') {
      ++s;
      while (s < t.size() && is_digit(t[s])) ++s;
    }
    if (s < t.size() && std::string_view("KMGTP").find(t[s]) != std::string_view::npos) ++s;
    if (digits_from == 0 && s < t.size() && t[s] == '\t') return true;
    // tree's last line: "12 directories, 40 files".
    if (digits_from == 0 && (t.substr(d).starts_with(" director") || t.substr(d).starts_with(" file"))) return true;
  }
  if (!has_blank(t)) {
    if (t.size() > 1 && t.back() == ':' && (t.find('/') != std::string_view::npos || t[0] == '.'))
      return true;  // ls -R heading
    if (!t.starts_with("...") && t.find("://") == std::string_view::npos && is_path_like(t) &&
        (t.find('/') != std::string_view::npos || t.size() < 80))
      return true;  // one path a line
  }
  return is_search_hit(t);
}

constexpr std::array<std::string_view, 68> CODE_STARTS = {
    "//",       "/*",        "*/",       "* ",       "# ",       "#!",       "#include", "#define",
    "#if",      "#endif",    "#else",    "#pragma",  "import ",  "from ",    "def ",     "class ",
    "fn ",      "pub ",      "use ",     "let ",     "const ",   "var ",     "function ", "return",
    "package ", "namespace ", "template", "struct ", "enum ",   "require",  "module ",  "local ",
    "sub ",     "my ",       "export ",  "public ",  "private ", "static ",  "elif ",    "except",
    "if ",      "elsif ",    "unless ",  "while ",   "for ",     "case ",    "when ",    "rescue",
    "else",     "end",       "begin",    "ensure",   "do",       "@",        "with ",    "try",
    "assert ",  "raise ",    "yield ",   "self.",    "pass",     "continue", "break",    "async ",
    "await ",   "\"\"\"",     ">>> ",     "... "};

constexpr std::array<std::string_view, 11> CODE_ENDS = {"{", "}", "};", ";", "(", "[", "=>", "):", ",", " do", "|"};

// A line only source code (or a configuration or data file) is made of.
bool is_code_line(std::string_view line) {
  const std::string_view t = u::trim(line);
  if (t == "*" || t == "}" || t == "{" || t == "#") return true;
  // Markup: a line opening or closing on a tag.
  if (t.size() > 2 && ((t.front() == '<' && t.find('>') != std::string_view::npos) ||
                       (t.back() == '>' && t.find('<') != std::string_view::npos)))
    return true;
  if (t.empty()) return false;
  // The first (last) byte rules out most words before they are compared.
  for (std::string_view s : CODE_STARTS)
    if (s.front() == t.front() && t.starts_with(s)) return true;
  for (std::string_view e : CODE_ENDS)
    if (e.back() == t.back() && t.ends_with(e)) return true;
  // An assignment: NAME=value (shell), name = value, obj.field += value.
  size_t i = 0;
  while (i < t.size() && (is_letter(t[i]) || t[i] == '_' || (i > 0 && (is_digit(t[i]) || t[i] == '.')))) ++i;
  if (i == 0 || i >= t.size()) return false;
  if (t[i] == '=') return i + 1 == t.size() || t[i + 1] != '=';
  const std::string_view rest = t.substr(i);
  return rest.starts_with(" = ") || rest.starts_with(" += ") || rest.starts_with(" -= ");
}

std::string_view first_nonblank_line(std::string_view text) {
  text = text.substr(0, PRINTED_SAMPLE_BYTES);  // a long first line is cut, never searched to its end
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A line that opens with printable ASCII is not blank (most are): no trimming.
    const unsigned char b = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if ((b > ' ' && b < 0x80) || !u::trim(line).empty()) return line;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

}  // namespace

core::terminal::CommandLine first_command_line(std::string_view text) {
  // The last line read and its answer, in one object that needs no destructor: a thread-local with one is
  // reached through a guard and a lookup on every call. A longer line is read each time.
  struct Last {
    core::terminal::CommandLine answer;
    bool set;
    size_t size;
    char line[1024];
  };
  static_assert(std::is_trivially_destructible_v<Last>);
  thread_local constinit Last cached{};  // zeroed: no first-use check on each call
  Last& last = cached;
  // A text whose first line is the last line read (most calls: one detect after another on the same slice) is
  // answered without looking for its line end: that line is not blank, so it is the text's first non-blank line.
  if (last.set && last.size > 0 && text.size() >= last.size && (text.size() == last.size || text[last.size] == '\n') &&
      std::memcmp(text.data(), last.line, last.size) == 0)
    return last.answer;
  const std::string_view first = first_nonblank_line(text);
  if (last.set && std::string_view(last.line, last.size) == first) return last.answer;
  const core::terminal::CommandLine answer = core::terminal::read_command_line(first);
  if (first.size() <= sizeof(last.line)) {
    std::copy(first.begin(), first.end(), last.line);  // (an empty line's data may be null: no memcpy)
    last.size = first.size();
    last.answer = answer;
    last.set = true;
  }
  return answer;
}

core::terminal::CommandLine own_command_line(const core::text_slicer::Slice& slice) {
  return slice.continues_output ? core::terminal::CommandLine() : first_command_line(slice.text);
}

bool behind_print_command(const core::text_slicer::Slice& slice) {
  const core::terminal::CommandLine first = own_command_line(slice);
  return first.kind.prints || (slice.printed && !first.ends_output());
}

bool continues_a_print(const core::text_slicer::Slice& slice) {
  return slice.printed && !own_command_line(slice).ends_output();
}

bool continues_a_command(const core::text_slicer::Slice& slice) {
  return slice.continues_output && slice.output.command;
}

bool holds_no_document(const core::text_slicer::Slice& slice) {
  return continues_a_command(slice) || behind_print_command(slice);
}

bool behind_a_command(const core::text_slicer::Slice& slice) {
  return slice.printed || continues_a_command(slice) || own_command_line(slice).command;
}

namespace {

// How the sampled lines read; `printed` when the first one is a print command.
struct Sample {
  size_t lines = 0, listing = 0, code = 0;
  bool printed = false;

  // Most lines must read so: a tool's report may quote a path or a line of code among its own lines.
  bool listing_rows() const { return lines >= 2 && listing * 4 >= lines * 3; }
  bool printed_text() const {
    return printed || listing_rows() || (lines >= 3 && (code + listing) * 5 >= lines * 3 && code > 0);
  }
};

// Lines neither listing nor code past which no sample reads as printed text: even with every line left to the
// sample's end listing or code, (code + listing) * 5 < lines * 3. Both tests only gain with more such lines, so the
// answer is settled there.
constexpr size_t SETTLED_PLAIN_LINES = 26;
static_assert((PRINTED_SAMPLE_LINES - SETTLED_PLAIN_LINES) * 5 < PRINTED_SAMPLE_LINES * 3 &&
              (PRINTED_SAMPLE_LINES - SETTLED_PLAIN_LINES + 1) * 5 >= PRINTED_SAMPLE_LINES * 3);

// `settle`: stop once printed_text() can no longer hold (reads_as_listing's count goes on).
Sample sample(std::string_view text, bool settle) {
  text = text.substr(0, PRINTED_SAMPLE_BYTES);
  Sample s;
  size_t pos = 0;
  while (pos < text.size() && s.lines < PRINTED_SAMPLE_LINES) {
    const size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!u::trim(line).empty()) {
      if (s.lines == 0 && first_command_line(line).kind.prints) {
        s.printed = true;
        return s;
      }
      ++s.lines;
      if (is_listing_line(line))
        ++s.listing;
      else if (is_code_line(line))
        ++s.code;
      else if (settle && s.lines - s.listing - s.code >= SETTLED_PLAIN_LINES)
        return s;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return s;
}

}  // namespace

bool reads_as_printed_text(std::string_view text) { return sample(text, true).printed_text(); }

bool reads_as_listing(std::string_view text) { return sample(text, false).listing_rows(); }

bool opens_a_line(std::string_view text, std::initializer_list<std::string_view> starts) {
  for (std::string_view start : starts)
    for (size_t at = text.find(start); at != std::string_view::npos; at = text.find(start, at + 1))
      if (at == 0 || text[at - 1] == '\n') return true;
  return false;
}

bool reads_as_printed_text(const core::text_slicer::Slice& slice) {
  return behind_print_command(slice) || reads_as_printed_text(slice.text);
}

}  // namespace mossglint::plugins::kit
