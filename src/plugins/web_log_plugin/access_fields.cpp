#include "plugins/web_log_plugin/access_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/utils/text.h"
#include "plugins/kit/access_lines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mossglint::plugins::web_log_plugin {
namespace {

using core::utils::contains;
using core::utils::to_ascii_lower;
using core::utils::trim;
using kit::iso_date_clock;
using kit::split_csv_line;
using kit::url_path_after_host;

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Every occurrence of `word`, left to right, taken out in place (the bytes kept move down behind the search).
void erase_all(std::string& s, std::string_view word) {
  size_t hit = s.find(word);
  if (hit == std::string::npos) return;
  size_t kept = hit;
  for (size_t pos = hit + word.size();; pos = hit + word.size()) {
    hit = s.find(word, pos);
    const size_t end = hit == std::string::npos ? s.size() : hit;
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(pos), s.begin() + static_cast<std::ptrdiff_t>(end),
              s.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += end - pos;
    if (hit == std::string::npos) break;
  }
  s.resize(kept);
}

// Column of the first alias that `match` accepts for some column name; nullopt when none, SIZE_MAX never.
template <typename Match>
std::optional<size_t> find_column(const HeaderNames& columns, Aliases names, Match match) {
  for (std::string_view alias : names)
    for (size_t i = 0; i < columns.size(); ++i)
      if (match(columns[i], alias)) return i;
  return std::nullopt;
}

template <typename Field>
std::optional<Field> field_at(const std::vector<Field>& fields, size_t i) {
  if (i >= fields.size()) return std::nullopt;
  return fields[i];
}

// The character a "%" code that compact_w3c_text decodes stands for, or '\0'.
char w3c_code(std::string_view code) {
  static constexpr std::pair<std::string_view, char> CODES[] = {
      {"20", ' '}, {"2F", '/'}, {"3A", ':'}, {"3F", '?'}, {"3D", '='}};
  for (const auto& [text, c] : CODES)
    if (code == text) return c;
  return '\0';
}

// What the words of a header line without quotes say: "message" in it, or "status" (each in any case). One walk
// looks at the starts where either word's first and last bytes stand ("m.....e", "s....s"); most lines a detect
// asks hold neither.
struct HeaderWords {
  bool message = false, status = false;
};

HeaderWords header_words(std::string_view line) {
  using core::utils::eq_ignore_ascii_case;
  HeaderWords w;
  const size_t n = line.size();
  const auto look = [&](size_t p) {
    if (!w.message && p + 7 <= n && eq_ignore_ascii_case(line.substr(p, 7), "message")) w.message = true;
    if (!w.status && p + 6 <= n && eq_ignore_ascii_case(line.substr(p, 6), "status")) w.status = true;
    return w.message;
  };
  size_t i = 0;
#if defined(__SSE2__)
  // A letter's two cases differ in bit 5 alone, and no other byte gives that letter with it set. Loads reach
  // i + 6 + 15: the starts of the last bytes are left to the loop below.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i m = _mm_set1_epi8('m'), e = _mm_set1_epi8('e'), s = _mm_set1_epi8('s');
  for (; i + 22 <= n; i += 16) {
    const auto at = [&](size_t k) {
      return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i + k)), fold);
    };
    const __m128i first = at(0);
    const __m128i hit = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, m), _mm_cmpeq_epi8(at(6), e)),
                                     _mm_and_si128(_mm_cmpeq_epi8(first, s), _mm_cmpeq_epi8(at(5), s)));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1)
      if (look(i + static_cast<size_t>(__builtin_ctz(mask)))) return w;
  }
#endif
  for (; i < n; ++i) {
    const char c = static_cast<char>(line[i] | 0x20);
    if ((c == 'm' || c == 's') && look(i)) return w;
  }
  return w;
}

}  // namespace

std::optional<HeaderNames> csv_header(std::string_view line) {
  std::string_view lead = core::utils::trim_start(line);
  if (!lead.empty() && (lead.front() == '{' || lead.front() == '[')) return std::nullopt;
  // Two cells need a comma; without quotes, cells are pieces of the line, so the words must be in it.
  if (line.find(',') == std::string_view::npos) return std::nullopt;
  // A cell's text is the line's with quotes taken out (`mes"sage"` reads "message"): a line that names neither
  // word so is no header.
  if (line.find('"') == std::string_view::npos) {
    // The cells are the pieces between commas, trimmed: a word the test below looks for is in a cell exactly when
    // it is in the line, so a line that is no header needs no split.
    using core::utils::contains_ignore_ascii_case;
    const HeaderWords words = header_words(line);
    if (!words.message &&
        (!words.status ||
         (!contains_ignore_ascii_case(line, "method") && !contains_ignore_ascii_case(line, "request"))))
      return std::nullopt;
  } else if (!kit::holds_without_quotes(line, "message") && !kit::holds_without_quotes(line, "status")) {
    return std::nullopt;
  }
  std::vector<std::string> cells = split_csv_line(line);
  if (cells.size() < 2) return std::nullopt;
  bool message = false, status = false, method_or_request = false;
  for (std::string& cell : cells) {
    cell = to_ascii_lower(cell);
    message = message || contains(cell, "message");
    status = status || contains(cell, "status");
    method_or_request = method_or_request || contains(cell, "method") || contains(cell, "request");
  }
  if (message || (status && method_or_request)) return cells;
  return std::nullopt;
}

std::optional<std::string> csv_value(const HeaderNames& columns, const std::vector<std::string>& fields,
                                     Aliases names) {
  auto exact = find_column(columns, names, [](std::string_view col, std::string_view a) { return col == a; });
  if (exact) return field_at(fields, *exact);
  auto inside = find_column(columns, names, [](std::string_view col, std::string_view a) { return contains(col, a); });
  if (inside) return field_at(fields, *inside);
  return std::nullopt;
}

std::optional<HeaderNames> w3c_header(std::string_view line) {
  constexpr std::string_view DIRECTIVE = "#Fields:";
  std::string_view rest = core::utils::trim_start(line);
  if (!rest.starts_with(DIRECTIVE)) return std::nullopt;
  HeaderNames names;
  bool method = false, status = false;
  for (std::string_view word : core::utils::split_white_space(rest.substr(DIRECTIVE.size()))) {
    names.push_back(to_ascii_lower(word));
    method = method || names.back() == "cs-method";
    status = status || names.back() == "sc-status";
  }
  if (method && status) return names;
  return std::nullopt;
}

std::vector<std::string_view> split_w3c_line(std::string_view line, size_t expected) {
  std::vector<std::string_view> out;
  out.reserve(expected);
  core::utils::for_each_white_space_word(line, [&](std::string_view word) {
    out.push_back(word);
    return true;
  });
  return out;
}

std::optional<std::string_view> w3c_value(const HeaderNames& columns, const std::vector<std::string_view>& fields,
                                          Aliases names) {
  auto exact = find_column(columns, names, [](std::string_view col, std::string_view a) { return col == a; });
  if (exact) return field_at(fields, *exact);
  return std::nullopt;
}

std::string compact_w3c_text(std::string_view text) {
  // One pass does what the replacements in turn would: the codes start with "%" and hold no other, so no two
  // overlap, and no replacement writes a "%" or "+" that a later one could take.
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%' && text[i] != '+') {
      ++i;
      continue;
    }
    out.append(text, done, i - done);
    char decoded = text[i] == '+' ? ' ' : '\0';
    size_t width = 1;
    if (text[i] == '%' && i + 2 < text.size() && (decoded = w3c_code(text.substr(i + 1, 2))) != '\0') width = 3;
    out.push_back(decoded != '\0' ? decoded : text[i]);
    done = i += width;
  }
  out.append(text, done);
  return out;
}

std::string compact_time(std::string_view text) {
  std::string_view s = trim_quotes(trim(text));
  if (auto iso = iso_date_clock(s)) return std::move(*iso);
  std::string out(s);
  erase_all(out, " +0000");
  erase_all(out, " +0800");
  erase_all(out, " UTC");
  return out;
}

std::optional<uint64_t> parse_duration_ms(std::string_view text) {
  std::string_view s = trim_quotes(trim(text));
  if (s.empty() || s == "-") return std::nullopt;
  if (s.back() == 's') s.remove_suffix(1);
  // A decimal number only: the words "inf", "infinity" and "nan" that the float reader also takes are no time.
  std::string_view unsigned_part = s.starts_with('+') || s.starts_with('-') ? s.substr(1) : s;
  if (unsigned_part.empty() || !(unsigned_part[0] == '.' || (unsigned_part[0] >= '0' && unsigned_part[0] <= '9')))
    return std::nullopt;
  std::optional<double> seconds = core::utils::parse_f64(s);
  if (!seconds) return std::nullopt;
  double ms = std::round(*seconds * 1000.0);
  if (std::isnan(ms) || ms <= 0.0) return uint64_t{0};
  // 2^64 is exactly representable; anything at or above it saturates.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

bool is_cloudwatch_table_noise(std::string_view line) {
  std::string_view t = trim(line);
  // A border is a rule of three or more "-" and "+"; one "+" or "-" alone is a diff's added or removed blank line.
  if (t.find_first_not_of("-+") == std::string_view::npos) return t.empty() || t.size() >= 3;
  if (t.size() > 3 && t.starts_with("|---")) return true;
  if (!contains(t, "|")) return false;
  return core::utils::contains_ignore_ascii_case(t, "timestamp") &&
         core::utils::contains_ignore_ascii_case(t, "message");
}

std::string_view path_from_url(std::string_view url) {
  std::string_view s = trim(url);
  if (auto path = url_path_after_host(s)) return *path;
  return s.starts_with("http://") || s.starts_with("https://") ? "/" : s;
}

std::string_view status_reason(std::string_view status) {
  struct Reason {
    std::string_view code, text;
  };
  static constexpr Reason REASONS[] = {
      {"200", "OK"},          {"201", "Created"},           {"204", "No Content"},
      {"301", "Moved Permanently"}, {"302", "Found"},       {"400", "Bad Request"},
      {"401", "Unauthorized"}, {"403", "Forbidden"},        {"404", "Not Found"},
      {"408", "Request Timeout"}, {"429", "Too Many Requests"}, {"500", "Internal Server Error"},
      {"502", "Bad Gateway"}, {"503", "Service Unavailable"}, {"504", "Gateway Timeout"},
  };
  if (status.size() != 3) return {};
  for (const Reason& r : REASONS)
    if (r.code == status) return r.text;
  return {};
}

std::optional<uint64_t> parse_plain_u64(std::string_view text) { return core::utils::parse_u64(text); }

}  // namespace mossglint::plugins::web_log_plugin
