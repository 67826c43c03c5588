#include "plugins/vcs_plugin/size_mentions.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/types.h"
#include "plugins/vcs_kit/annotate_lines.h"
#include "plugins/vcs_kit/line_kit.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

using core::utils::Captures;
using core::utils::Regex;

// Possessive digit and blank runs: each is followed by a disjoint class, so the matches are the same and a long
// run cannot backtrack. A "b" that starts a file name or path ("ST:1.2 b.c", "2 b/x") is no byte word.
const Regex& byte_count_re() {
  static const Regex re(R"(\b(?P<num>\d{1,3}(?:,\d{3})+|\d++)\s*+(?P<word>bytes?|b)\b(?![./\\]\w))",
                        Regex::CASELESS);
  return re;
}

#define SIZE_KEY R"((?P<key>(?:file(?:\s|-)?size|filesize|size|content(?:\s|-)?length|payload(?:\s|-)?size|blob(?:\s|-)?size)))"

const Regex& size_field_re() {
  static const Regex re(R"(\b)" SIZE_KEY R"(\b(?P<sep>\s*+[:=]\s*+)(?P<num>\d{1,3}(?:,\d{3})+|\d++)\b)",
                        Regex::CASELESS);
  return re;
}

const Regex& quoted_size_field_re() {
  static const Regex re(R"(")" SIZE_KEY R"("(?P<sep>\s*+:\s*+)(?P<num>\d{1,3}(?:,\d{3})+|\d++)\b)",
                        Regex::CASELESS);
  return re;
}

#undef SIZE_KEY

// "1234567b": the digits and the glued "b" are one hex word of 7 or more digits, an abbreviated hash.
bool is_hash_word(const Captures& m) {
  std::string_view num = m.str("num");
  std::string_view word = m.str("word");
  if (word.size() != 1 || num.data() + num.size() != word.data()) return false;
  for (char c : num)
    if (!vcs_kit::is_hex_digit(c)) return false;
  return num.size() + 1 >= 7;
}

std::string_view value_for_field(std::string_view num, const std::optional<std::string>& short_form) {
  return short_form && short_form->size() <= num.size() ? std::string_view(*short_form) : num;
}

std::string compact_line(std::string_view line) {
  if (line.find_first_of("0123456789") == std::string_view::npos) return std::string(line);
  std::string a = byte_count_re().replace_all(line, [](const Captures& m, std::string& out) {
    std::optional<std::string> s = is_hash_word(m) ? std::nullopt : compact_human_size_text(m.str("num"));
    out += s ? std::string_view(*s) : m.str(0);
  });
  std::string b = size_field_re().replace_all(a, [](const Captures& m, std::string& out) {
    std::string_view num = m.str("num");
    out += m.str("key");
    out += m.str("sep");
    out += value_for_field(num, compact_human_size_text(num));
  });
  return quoted_size_field_re().replace_all(b, [](const Captures& m, std::string& out) {
    std::string_view num = m.str("num");
    out += '"';
    out += m.str("key");
    out += '"';
    out += m.str("sep");
    out += value_for_field(num, compact_human_size_text(num));
  });
}

}  // namespace

std::optional<std::string> compact_human_size_text(std::string_view number) {
  std::string digits;
  digits.reserve(number.size());
  for (char c : number)
    if (c != ',') digits += c;
  std::string_view d = digits;
  if (d.starts_with('+')) d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  if (ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
  if (v < 1024) return std::to_string(v) + "B";
  static constexpr char UNITS[] = {'K', 'M', 'G', 'T'};
  double x = static_cast<double>(v) / 1024.0;
  size_t unit = 0;
  while (x >= 1024.0 && unit + 1 < sizeof(UNITS)) {
    x /= 1024.0;
    ++unit;
  }
  // to_chars rounds the exact binary value to nearest, ties to even, without locale.
  char buf[64];
  const int precision = std::fabs(x - std::floor(x)) < 0.05 ? 0 : 1;
  auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed, precision);
  std::string out(buf, res.ptr);
  out += UNITS[unit];
  return out;
}

std::string compact_size_mentions_for_text(std::string_view text, std::optional<vcs_kit::VcsTool> tool) {
  // Line by line, so that no mention spans a line feed. A progress meter's frame is what the terminal showed
  // ("Unpacking objects: 100% (4/4), 413 bytes | 16.00 KiB/s, done."): it keeps its figures as written.
  return rewrite_lines_outside_diff_bodies(text, [&](std::string_view line) {
    const bool as_written =
        (tool && vcs_kit::annotate_text_start(*tool, line)) || vcs_git_plugin::is_git_meter_frame(line);
    return as_written ? std::string(line) : compact_line(line);
  });
}

}  // namespace mossglint::plugins::vcs_plugin
