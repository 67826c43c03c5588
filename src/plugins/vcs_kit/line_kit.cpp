/*
 * Small text helpers for the version-control output passes: byte and prefix tests, trimming and
 * splitting, and recognisers for paths, status lines, update summaries, patch and diffstat lines,
 * and "diff --git" headers. No function keeps state between calls. A file-local C-unquoting step
 * reads git's quoted path tokens for diff_git_new_path.
 */
#include "plugins/vcs_kit/line_kit.h"

#include <array>

#include "core/utils/text.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::vcs_kit {

namespace u = core::utils;

namespace {

// Byte length of the character at `i` (1 for a malformed byte).
size_t char_len(std::string_view s, size_t i) {
  size_t len = 1;
  // decode_utf8 reports the sequence length through len; the decoded code point is not needed
  // here.
  u::decode_utf8(s, i, &len);
  return len;
}

// A C-quoted token at the start of `text` ("..." with git's escapes: \a \b \t \n \v \f \r \" \\ and three
// octal digits for a byte): its bytes and the length read; none when the quotes do not close.
std::optional<std::pair<std::string, size_t>> unquote_c_token(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    // The length returned counts both quotes: for the quoted text a\tb followed by " x", the bytes
    // are a, tab, b and the length is 6.
    if (c == '"') return std::pair{std::move(out), i + 1};
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last byte leaves the token open.
    if (++i >= text.size()) return std::nullopt;
    c = text[i];
    if (c >= '0' && c <= '7') {
      unsigned value = 0;
      size_t k = 0;
      for (; k < 3 && i + k < text.size() && text[i + k] >= '0' && text[i + k] <= '7'; ++k)
        value = value * 8 + static_cast<unsigned>(text[i + k] - '0');
      // Exactly three octal digits with a value of at most 0xFF: "\101" gives 65, while "\400"
      // (256) is rejected.
      if (k != 3 || value > 0xFF) return std::nullopt;
      out += static_cast<char>(value);
      // The loop's own ++i moves past the third digit.
      i += 2;
      continue;
    }
    static constexpr std::string_view ESCAPED = "abtnvfr", MEANS = "\a\b\t\n\v\f\r";
    const size_t e = ESCAPED.find(c);
    // Letters outside the table, and the quote and backslash, stand for themselves.
    out += e == std::string_view::npos ? c : MEANS[e];
  }
  return std::nullopt;
}

}  // namespace

bool is_hex_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return starts_with_any(text, std::span<const std::string_view>(prefixes.begin(), prefixes.size()));
}

std::string_view cut_at(std::string_view text, char c) { return text.substr(0, text.find(c)); }

std::string_view strip_trailing_cr(std::string_view text) {
  while (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

bool indented_as_text(std::string_view line) {
  size_t blanks = 0;
  for (char c : line) {
    // A tab anywhere within the leading blanks counts, so "  \tx" is indented; any other character
    // ends the test.
    if (c == '\t') return true;
    if (c != ' ') break;
    if (++blanks == 4) return true;
  }
  return false;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  // Each search resumes at hit + from.size(), so matches never overlap and `from` must not be
  // empty; "a--b--c" with "--" -> "-" gives "a-b-c".
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out += to;
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string_view first_line_trimmed(std::string_view text) { return u::trim(u::first_non_empty_line(text)); }

bool is_svn_diagnostic(std::string_view line) {
  // Only the "svn:" test needs the line to start with it (after blanks); the two coded forms match
  // anywhere in the line.
  return u::trim_start(line).starts_with("svn:") || line.find("svn: E") != std::string_view::npos ||
         line.find("svn: warning:") != std::string_view::npos;
}

bool carries_error_signal(std::string_view line) {
  return is_svn_diagnostic(line) || plugins::kit::is_error_line(line);
}

bool looks_like_vcs_path(std::string_view word) {
  std::string_view w = word;
  while (w.starts_with('"')) w.remove_prefix(1);
  while (w.ends_with('"')) w.remove_suffix(1);
  // An '@' anywhere rejects the word, as do URLs and the characters of calls and comparisons.
  if (contains(w, "@")) return false;
  if (w.starts_with("http://") || w.starts_with("https://")) return false;
  if (w.find_first_of("();=<>") != std::string_view::npos) return false;
  const bool slash = w.find_first_of("/\\") != std::string_view::npos;
  // A dot followed only by letters, digits or '_' (".hgignore", or "." alone) is a dot-word, not a
  // path; ".foo-bar" goes on to the next tests.
  if (w.starts_with('.') && !slash) {
    bool word_chars = true;
    for (char c : w.substr(1)) word_chars = word_chars && (is_ascii_letter(c) || is_ascii_digit(c) || c == '_');
    if (word_chars) return false;
  }
  if (slash) return true;
  // These extensions are accepted at once, even when the word holds blanks.
  if ((w.size() >= 3 && (w.ends_with(".rs") || w.ends_with(".md"))) || w.ends_with(".txt") || w.ends_with(".lock"))
    return true;
  // Otherwise, blanks or the lack of any dot reject the word unless it starts with '.', so
  // "README" is not a path.
  if (contains(w, " ") || !contains(w, ".")) return w.starts_with('.');
  // A dotted word needs at least one ASCII letter: "main.c" is a path, "1.2.3" is not.
  for (char c : w)
    if (is_ascii_letter(c)) return true;
  return w.starts_with('.');
}

std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line) {
  std::string_view t = u::trim(line);
  if (t.size() < 4) return std::nullopt;
  // Columns are characters: a status letter outside ASCII is kept whole.
  const size_t first = char_len(t, 0);
  // One multi-byte character filling the line leaves no room for a path.
  if (first >= t.size()) return std::nullopt;
  const std::string status(t.substr(0, first));
  const size_t second = first + char_len(t, first);
  if (second < t.size() && t[second] == ' ') {
    std::string_view path = u::trim(t.substr(second + 1));
    if (looks_like_vcs_path(path)) return std::make_pair(status, std::string(path));
  }
  // Then one column, as in "M src/a.c", where the byte after the status is the blank. This is also
  // tried when the two-column reading gives no path.
  if (t[first] == ' ') {
    std::string_view path = u::trim(t.substr(first + 1));
    if (looks_like_vcs_path(path)) return std::make_pair(status, std::string(path));
  }
  return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> split_on_repeated_whitespace(std::string_view line) {
  size_t i = 0;
  bool previous_white = false;
  size_t previous_start = 0;
  while (i < line.size()) {
    size_t len = 1;
    const bool white = u::is_white_space(u::decode_utf8(line, i, &len));
    // The gap is two adjacent white-space characters judged on decoded characters, not bytes; "a b
    // c" has none.
    if (white && previous_white) {
      // left ends before the first of the pair and right starts after the second; trimming absorbs
      // any longer run.
      std::string_view left = u::trim_end(line.substr(0, previous_start));
      std::string_view right = u::trim_start(line.substr(i + len));
      if (left.empty() || right.empty()) return std::nullopt;
      return std::make_pair(left, right);
    }
    previous_white = white;
    previous_start = i;
    i += len;
  }
  return std::nullopt;
}

std::optional<std::string> compact_update_summary_line(std::string_view line) {
  static constexpr std::array<std::string_view, 4> ACTIONS = {"merged", "unresolved", "updated", "removed"};
  std::string out;
  // Each comma-separated piece must read exactly "<count> file(s) <action>", and one that does not
  // rejects the whole line. Empty pieces, such as the one left by a final ".", are skipped.
  for (std::string_view piece : u::split_char(line, ',')) {
    piece = u::trim(piece);
    while (piece.ends_with('.')) piece.remove_suffix(1);
    if (piece.empty()) continue;
    std::vector<std::string_view> w = u::split_white_space(piece);
    if (w.size() != 3 || (w[1] != "file" && w[1] != "files")) return std::nullopt;
    std::optional<uint64_t> count = u::parse_u64(w[0]);
    if (!count) return std::nullopt;
    bool known = false;
    for (std::string_view a : ACTIONS) known = known || w[2] == a;
    if (!known) return std::nullopt;
    if (!out.empty()) out += ", ";
    // The count is written back from its parsed value, and "file" or "files" is dropped.
    out += std::to_string(*count);
    out += ' ';
    out += w[2];
  }
  // A line of nothing but commas and dots yields none.
  if (out.empty()) return std::nullopt;
  return out;
}

bool parse_generic_patch_or_stat_line(std::string_view raw, std::string_view trimmed, std::vector<VcsRecord>& out) {
  static constexpr std::array<std::string_view, 9> HEADERS = {
      "index ",    "new file mode ",   "deleted file mode ", "old mode ",     "new mode ",
      "similarity index ", "rename from ", "rename to ",     "Binary files "};
  // Metadata headers become trimmed Line records.
  for (std::string_view h : HEADERS)
    if (trimmed.starts_with(h)) {
      out.push_back(VcsRecord::line(std::string(trimmed)));
      return true;
    }
  // File markers are cut at the first tab, dropping what follows it: "--- a/x.c", a tab and more,
  // keeps "--- a/x.c".
  if (trimmed.starts_with("--- ") || trimmed.starts_with("+++ ") || trimmed.starts_with("*** ")) {
    out.push_back(VcsRecord::line(std::string(trimmed.substr(0, trimmed.find('\t')))));
    return true;
  }
  // Any line starting "@@" becomes a trimmed Hunk record.
  if (trimmed.starts_with("@@")) {
    out.push_back(VcsRecord::of(RecordKind::Hunk, std::string(trimmed)));
    return true;
  }
  // Body lines are judged on the raw line so that a leading blank survives, and they are kept
  // whole as Raw records. Other "+++" or "---" lines, such as "-----", are left out here.
  if (!raw.empty() && (raw[0] == ' ' || raw[0] == '+' || raw[0] == '-') &&
      !(trimmed.size() >= 3 && (trimmed.starts_with("+++") || trimmed.starts_with("---")))) {
    out.push_back(VcsRecord::raw(std::string(raw)));
    return true;
  }
  // A diffstat line such as " src/a.c | 3 ++-" holds " | " and a '+' or '-'.
  if (contains(trimmed, " | ") && trimmed.find_first_of("+-") != std::string_view::npos) {
    out.push_back(VcsRecord::of(RecordKind::Stat, std::string(trimmed)));
    return true;
  }
  return false;
}

std::optional<std::string> diff_git_new_path(std::string_view header) {
  std::string_view rest = u::trim(header);
  if (!rest.starts_with("diff --git ")) return std::nullopt;
  // 11 is the length of "diff --git ".
  rest = rest.substr(11);
  // The old side first, quoted or not; then the new side.
  size_t at = std::string_view::npos;
  // A quoted old side ends where its closing quote does, and the new side starts right after it.
  if (const auto old_side = unquote_c_token(rest)) {
    at = old_side->second;
  } else {
    // For an unquoted old side, the earlier of the two markers wins, so the split falls at the
    // first " b/" or " \"b/" in the line; "a/x b/y" splits before "b/y".
    const size_t quoted = rest.find(" \"b/"), plain = rest.find(" b/");
    at = quoted < plain ? quoted : plain;
  }
  // No marker, or a quoted old side that ends the line, leaves no new side.
  if (at == std::string_view::npos || at >= rest.size()) return std::nullopt;
  std::string_view side = u::trim(rest.substr(at));
  // A quoted new side must still begin with "b/" once unquoted.
  if (const auto path = unquote_c_token(side); path && path->first.starts_with("b/")) {
    if (u::is_valid_utf8(path->first)) return path->first.substr(2);
    // Bytes that are not UTF-8 keep the token as written, quotes included.
    return std::string(side.substr(0, path->second));
  }
  if (!side.starts_with("b/")) return std::nullopt;
  return std::string(side.substr(2));
}

}  // namespace mossglint::plugins::vcs_kit
