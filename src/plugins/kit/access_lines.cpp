/*
 * Reads pieces of access-log lines without keeping state. holds_without_quotes finds starts of the
 * word's first letter, sixteen bytes a step with SSE2 and a byte loop for the rest, and holds_at
 * confirms each start. The two patterns are function-local statics, built once on first call and
 * shared read-only after that.
 */
#include "plugins/kit/access_lines.h"

#include "core/utils/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mossglint::plugins::kit {

using core::utils::Regex;
using core::utils::trim;

namespace {

using core::utils::ascii_lower;

// Whether `word` starts at `i` once quotes are skipped; line[i] already matched word[0].
bool holds_at(std::string_view line, size_t i, std::string_view word) {
  // A quote moves j alone. For "error" on the line e"rr"or, the quotes at 1 and 4 are passed over
  // and k reaches 5, so the answer is true.
  size_t j = i + 1, k = 1;
  while (k < word.size() && j < line.size()) {
    if (line[j] == '"') {
      ++j;
      continue;
    }
    if (ascii_lower(line[j]) != word[k]) break;
    ++j;
    ++k;
  }
  return k == word.size();
}

}  // namespace

bool holds_without_quotes(std::string_view line, std::string_view word) {
  if (word.empty()) return true;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step to the starts holding the first letter in either case (they differ in bit 5 alone).
  if (word[0] >= 'a' && word[0] <= 'z') {
    // Under OR 0x20 only the letter and its upper case become the same byte, so the compare hits
    // just those starts; holds_at still checks each one.
    const __m128i fold = _mm_set1_epi8(0x20), first = _mm_set1_epi8(word[0]);
    for (; i + 16 <= line.size(); i += 16) {
      const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i)), fold);
      // Each set bit is one candidate offset in the block; mask &= mask - 1 drops it once it has
      // been tried.
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, first))); mask != 0; mask &= mask - 1)
        if (holds_at(line, i + static_cast<size_t>(__builtin_ctz(mask)), word)) return true;
    }
  }
#endif
  // Covers the bytes the block loop left, or the whole line without SSE2 or when the first letter
  // is not a-z.
  for (; i < line.size(); ++i)
    if (ascii_lower(line[i]) == word[0] && holds_at(line, i, word)) return true;
  return false;
}

bool may_open_with_iso_date(std::string_view t) {
  constexpr std::string_view SHAPE = "dddd-dd-ddT";  // d: a digit; other bytes as written
  for (size_t i = 0; i < SHAPE.size(); ++i) {
    if (i >= t.size()) return false;
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) return true;
    // Example: "2024-05-01T" passes all eleven places; "2024/05-01" fails at place 4, where '-' is
    // wanted.
    if (SHAPE[i] == 'd' ? (c < '0' || c > '9') : c != static_cast<unsigned char>(SHAPE[i])) return false;
  }
  return true;
}

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  auto finish = [&] {
    out.emplace_back(trim(cur));
    cur.clear();
  };
  // Example: a,"b,""c""", d gives three cells: a, then b,"c" (the comma inside quotes is kept),
  // then d trimmed. A quote in the middle of a cell also opens quoting.
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cur.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      finish();
    } else {
      cur.push_back(c);
    }
  }
  finish();
  return out;
}

std::optional<std::string> iso_date_clock(std::string_view s) {
  size_t t = s.find('T');
  while (t != std::string_view::npos && (t == 0 || s[t - 1] < '0' || s[t - 1] > '9')) t = s.find('T', t + 1);
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view after = s.substr(t + 1);
  std::string_view clock = after.substr(0, after.find_first_of("+.Z"));
  if (clock.empty()) return std::nullopt;
  std::string out(s.substr(0, t));
  out.push_back(' ');
  out.append(clock);
  return out;
}

std::string compact_stream(std::string_view text) {
  size_t first = text.find('/');
  if (first == std::string_view::npos) return std::string(text);
  size_t second = text.find('/', first + 1);
  if (second == std::string_view::npos) return std::string(text);
  // Example: "group/app/abcdefghijk" gives "group/app/abcdefgh"; with more pieces, as in
  // "a/b/c/d", the middle ones drop out and "a/b/d" is left.
  std::string_view last = text.substr(text.rfind('/') + 1);
  std::string_view cut = last.size() <= 8 ? last : last.substr(0, 8);
  // A cut inside a character keeps the whole last piece.
  if (cut.size() < last.size() && core::utils::floor_char_boundary(last, 8) != 8) cut = last;
  std::string out(text.substr(0, second + 1));
  out.append(cut);
  return out;
}

std::optional<std::string_view> url_path_after_host(std::string_view url) {
  std::string_view s = trim(url);
  size_t scheme = s.starts_with("http://") ? 7 : s.starts_with("https://") ? 8 : 0;
  if (scheme == 0) return std::nullopt;
  size_t slash = s.find('/', scheme);
  if (slash == std::string_view::npos) return std::nullopt;
  return s.substr(slash);
}

// The address may hold colons, so it gives back characters until ":port" follows.
const Regex& level_access_re() {
  static const Regex re(
      R"re(^(?P<level>[A-Z]++):\s++(?P<ip>[\da-fA-F:\.]+):\d++\s++-\s++"(?P<method>[A-Z]++)\s++(?P<path>[^\s"]++)\s++HTTP/[0-9.]++"\s++(?P<status>\d{3})\s++(?P<reason>.*+)$)re",
      Regex::NONE, "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

const Regex& stream_re() {
  static const Regex re(R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S++)\s++(?P<stream>\S++)\s+(?P<message>.+)$)re", Regex::NONE,
                        "E_WEB_LOG_REGEX_COMPILE");
  return re;
}

}  // namespace mossglint::plugins::kit
