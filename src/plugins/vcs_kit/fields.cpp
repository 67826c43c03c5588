/*
 * Reads author and date values out of version-control output and rewrites dates in a
 * year-month-day form. Each converter splits its value into white-space words and checks each
 * expected position with the small predicates here. On any mismatch it returns the value trimmed,
 * or none for the Mercurial form. The month and weekday tables serve both the git and the
 * Mercurial readers.
 */
#include "plugins/vcs_kit/fields.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/utils/text.h"

namespace mossglint::plugins::vcs_kit {

namespace u = core::utils;

namespace {

// Removes every repeated copy of the label at the start, so "Author:Author: x" also gives "x",
// then trims.
std::string_view strip_leading_label(std::string_view s, std::string_view label) {
  while (s.starts_with(label)) s.remove_prefix(label.size());
  return u::trim(s);
}

constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Zero-based month index for the git formatter; -1 when the word is no month name in exact case.
int month_index(std::string_view w) {
  std::optional<unsigned> month = hg_month_number(w);
  return month ? static_cast<int>(*month) - 1 : -1;
}

bool is_weekday(std::string_view w) {
  if (w.ends_with(',')) w.remove_suffix(1);
  return looks_like_hg_weekday(w);
}

// "10:00:00" or "9:05": digits and colons with at least one colon.
bool looks_like_time(std::string_view w) {
  if (w.empty() || w.find(':') == std::string_view::npos) return false;
  for (char c : w)
    if (c != ':' && (c < '0' || c > '9')) return false;
  return true;
}

}  // namespace

std::string extract_author_local(std::string_view text) {
  std::string_view a = strip_leading_label(text, "Author:");
  // With both brackets, the text between them up to its first "@" is returned; with one bracket or
  // none, the whole label-stripped text is.
  size_t lt = a.find('<'), gt = a.find('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos) {
    if (gt < lt) return std::string(a);  // no text between the brackets
    std::string_view inner = a.substr(lt + 1, gt - lt - 1);
    size_t at = inner.find('@');
    return std::string(at == std::string_view::npos ? inner : inner.substr(0, at));
  }
  return std::string(a);
}

std::string normalize_git_datetime(std::string_view text, bool strip_label) {
  std::string_view d = strip_label ? strip_leading_label(text, "Date:") : u::trim(text);
  std::vector<std::string_view> w = u::split_white_space(d);
  // Fewer than five words is too short even without a weekday, so "Jan 5 10:00:00 2024" stays as
  // written.
  if (w.size() < 5) return std::string(d);
  // Only "[Weekday] Month Day[,] Time Year [zone]" is rewritten; any other order is left as written.
  size_t m = w[0].size() == 3 && month_index(w[0]) >= 0 ? 0 : 1;
  // m is where the month sits: 0 when the first word is a three-letter month, else 1, and then a
  // weekday (a trailing comma allowed) must come first.
  if (m == 1 && !is_weekday(w[0])) return std::string(d);
  int month = month_index(w[m]);
  std::string_view day = w[m + 1];
  while (day.ends_with(',')) day.remove_suffix(1);
  std::string_view time = w[m + 2], year = w[m + 3];
  if (month < 0 || !u::is_ascii_digits(day) || day.size() > 2 || !looks_like_time(time) ||
      !u::is_ascii_digits(year))
    return std::string(d);
  // Example: "Mon Jan 5 10:00:00 2024 +0100" gives m=1, month 0, day "5" and year "2024", so the
  // output is "2024-01-05 10:00:00 +0100".
  std::string out(year);
  out += '-';
  out += static_cast<char>('0' + (month + 1) / 10);
  out += static_cast<char>('0' + (month + 1) % 10);
  out += '-';
  if (day.size() < 2) out += '0';
  out += day;
  out += ' ';
  out += time;
  // A time keeps its zone.
  if (w.size() > m + 4 && is_zone_word(w[m + 4])) {
    out += ' ';
    out += w[m + 4];
  }
  return out;
}

// Either capitals only, two to five of them, or a sign followed by four digits ("+0100") or by
// hh:mm ("-07:00").
bool is_zone_word(std::string_view w) {
  if (w.size() >= 2 && w.size() <= 5 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return true;
  if (w.size() != 5 && w.size() != 6) return false;
  if (w[0] != '+' && w[0] != '-') return false;
  w.remove_prefix(1);
  return w.size() == 4 ? u::is_ascii_digits(w)
                       : w[2] == ':' && u::is_ascii_digits(w.substr(0, 2)) && u::is_ascii_digits(w.substr(3));
}

std::optional<unsigned> hg_month_number(std::string_view word) {
  for (unsigned i = 0; i < MONTHS.size(); ++i)
    if (MONTHS[i] == word) return i + 1;
  return std::nullopt;
}

bool looks_like_hg_weekday(std::string_view word) {
  for (std::string_view d : WEEKDAYS)
    if (d == word) return true;
  return false;
}

bool looks_like_hg_year(std::string_view word) { return word.size() == 4 && u::is_ascii_digits(word); }

// Stricter than looks_like_time: exactly three fields of exactly two digits each, so "9:05" fails
// here.
bool looks_like_hg_time_token(std::string_view word) {
  std::vector<std::string_view> parts = u::split_char(word, ':');
  if (parts.size() != 3) return false;
  for (std::string_view p : parts)
    if (p.size() != 2 || !u::is_ascii_digits(p)) return false;
  return true;
}

std::optional<std::string> compact_hg_date_value(std::string_view value) {
  std::vector<std::string_view> w = u::split_white_space(value);
  if (w.size() < 5) return std::nullopt;
  // k is 1 when a weekday leads; five words are required either way, so a form with neither a
  // weekday nor a word after the year gives none.
  const size_t k = looks_like_hg_weekday(w[0]) ? 1 : 0;
  std::optional<unsigned> month = hg_month_number(w[k]);
  if (!month) return std::nullopt;
  std::optional<uint32_t> day = u::parse_u32(w[k + 1]);
  if (!day || !looks_like_hg_time_token(w[k + 2]) || !looks_like_hg_year(w[k + 3])) return std::nullopt;
  std::string out(w[k + 3]);
  // two appends "-" and the number, with a leading zero below ten.
  auto two = [&out](uint32_t n) {
    out += '-';
    if (n < 10) out += '0';
    out += std::to_string(n);
  };
  two(*month);
  two(*day);
  out += ' ';
  out += w[k + 2];
  // A time keeps its zone ("+0100").
  if (w.size() > k + 4 && is_zone_word(w[k + 4])) {
    out += ' ';
    out += w[k + 4];
  }
  return out;
}

std::string compact_info_timestamp(std::string_view value) {
  // Checks the fixed layout position by position on the first 19 bytes; a shorter value falls
  // through to trimming.
  if (value.size() >= 19) {
    std::string_view v = value.substr(0, 19);
    auto digits = [&](size_t at, size_t n) { return u::is_ascii_digits(v.substr(at, n)); };
    auto sep = [&](size_t at) { return v[at] == '-' || v[at] == '/'; };
    if (digits(0, 4) && sep(4) && digits(5, 2) && sep(7) && digits(8, 2) && v[10] == ' ' && digits(11, 2) &&
        v[13] == ':' && digits(14, 2) && v[16] == ':' && digits(17, 2)) {
      // The zone that follows stays ("+0000"); the weekday and the zone's name after it go.
      std::string out(v);
      const std::string_view rest = value.substr(19);
      // zone is the first word of the rest after its leading blanks: rest " -0800 PST" gives
      // "-0800", which is kept, while "PST" is dropped.
      const std::string_view zone = u::trim_start(rest).substr(0, u::trim_start(rest).find(' '));
      if (rest.starts_with(' ') && is_zone_word(zone)) {
        out += ' ';
        out += zone;
      }
      return out;
    }
  }
  return std::string(u::trim(value));
}

}  // namespace mossglint::plugins::vcs_kit
