/*
 * Helpers shared by the record parsers and renderers: line splitting, the first non-empty line, an
 * author's local part, git dates rewritten as 'Y-MM-DD time', one record rendered in Hg, Git or
 * plain style, and svn diagnostic, path and commit-log tests. process_parser joins them: it runs a
 * VcsParser and renders each record on its own line. It gives the input back when parsing or
 * rendering yields nothing.
 */
#include "plugins/vcs_plugin/record_kit.h"

#include <array>

#include "core/utils/text.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::vcs_plugin::record_kit {

namespace u = core::utils;

namespace {

// Every leading copy of label goes, then the rest is trimmed; a label that comes after leading
// blanks stays.
std::string_view strip_leading_label(std::string_view s, std::string_view label) {
  while (s.starts_with(label)) s.remove_prefix(label.size());
  return u::trim(s);
}

constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

int month_index(std::string_view w) {
  for (size_t i = 0; i < MONTHS.size(); ++i)
    if (MONTHS[i] == w) return static_cast<int>(i);
  return -1;
}

bool is_weekday(std::string_view w) {
  if (w.ends_with(',')) w.remove_suffix(1);
  for (std::string_view d : WEEKDAYS)
    if (d == w) return true;
  return false;
}

// "10:00:00" or "9:05": digits and colons with at least one colon.
bool looks_like_time(std::string_view w) {
  if (w.empty() || w.find(':') == std::string_view::npos) return false;
  for (char c : w)
    if (c != ':' && (c < '0' || c > '9')) return false;
  return true;
}

}  // namespace

std::vector<std::string_view> record_lines(std::string_view text) { return u::lines_crlf(text); }

// Blank lines are passed over, and the first other line ends the walk. That line comes back
// untrimmed, or empty when every line is blank.
std::string_view first_non_empty_line(std::string_view text) {
  std::string_view found;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    if (u::trim(line).empty()) return true;
    found = line;
    return false;
  });
  return found;
}

// 'Author: dev <dev@host>' gives 'dev'. Brackets without '@' give their whole content, and no
// bracket pair gives the trimmed text.
std::string extract_author_local(std::string_view text) {
  std::string_view a = strip_leading_label(text, "Author:");
  size_t lt = a.find('<'), gt = a.find('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos) {
    if (gt < lt) return std::string(a);  // no text between the brackets
    std::string_view inner = a.substr(lt + 1, gt - lt - 1);
    size_t at = inner.find('@');
    return std::string(at == std::string_view::npos ? inner : inner.substr(0, at));
  }
  return std::string(a);
}

// Take a weekday, 'Jan', '5', '10:00:00', a digit year Y and a zone. w[0] is no month, so m is 1
// once the weekday is checked, and month 0 with day 5 gives 'Y-01-05 10:00:00', with the zone
// dropped. Fewer than five words, a day over two digits or a non-digit year keep the text as
// written.
std::string normalize_git_datetime(std::string_view text, bool strip_label) {
  std::string_view d = strip_label ? strip_leading_label(text, "Date:") : u::trim(text);
  std::vector<std::string_view> w = u::split_white_space(d);
  if (w.size() < 5) return std::string(d);
  // Only "[Weekday] Month Day[,] Time Year [zone]" is rewritten; any other order is left as written.
  size_t m = w[0].size() == 3 && month_index(w[0]) >= 0 ? 0 : 1;
  if (m == 1 && !is_weekday(w[0])) return std::string(d);
  int month = month_index(w[m]);
  std::string_view day = w[m + 1];
  while (day.ends_with(',')) day.remove_suffix(1);
  std::string_view time = w[m + 2], year = w[m + 3];
  if (month < 0 || !u::is_ascii_digits(day) || day.size() > 2 || !looks_like_time(time) ||
      !u::is_ascii_digits(year))
    return std::string(d);
  std::string out(year);
  out += '-';
  out += static_cast<char>('0' + (month + 1) / 10);
  out += static_cast<char>('0' + (month + 1) % 10);
  out += '-';
  if (day.size() < 2) out += '0';
  out += day;
  out += ' ';
  out += time;
  return out;
}

std::optional<VcsDocument> to_doc_if_any(unsigned char kind, std::vector<VcsRecord> records) {
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), kind};
}

// Hg style writes author, date, hash and message as stored; everything else uses the shared table.
// Only Git style drops a 'Date:' label and cuts a hash to 10 characters. A Commit record's hash is
// cut in every style.
std::string render(const VcsRecord& r, RecordStyle style) {
  if (style == RecordStyle::Hg) {
    switch (r.kind) {
      case RecordKind::Author: return "OW:" + r.a;
      case RecordKind::Date: return "DT:" + r.a;
      case RecordKind::Hash: return "CH:" + r.a;
      case RecordKind::Message: return "CM:" + r.a;
      default: break;
    }
  }
  switch (r.kind) {
    case RecordKind::Tag: return "[" + r.a + "]";
    case RecordKind::Branch: return "BR:" + r.a;
    case RecordKind::Status: return r.code ? *r.code + " " + r.a : r.a;
    case RecordKind::Field: return "[" + r.a + "] " + r.b;
    case RecordKind::DiffHeader: return "--- " + r.a + "\n+++ " + r.b;
    case RecordKind::Author: return "OW:@" + extract_author_local(r.a);
    case RecordKind::Date: return "DT:" + normalize_git_datetime(r.a, style == RecordStyle::Git);
    case RecordKind::Hash:
      return "CH:" + (style == RecordStyle::Git ? std::string(u::truncate_utf8(r.a, 10)) : r.a);
    case RecordKind::Commit:
      return "CH:" + std::string(u::truncate_utf8(r.a, 10)) + " OW:@" + r.b + " DT:" + r.c + " CM:" +
             std::string(u::trim(r.d));
    case RecordKind::Message:
    case RecordKind::Stat:
    case RecordKind::Raw:
    case RecordKind::Line:
    case RecordKind::Hunk: return r.a;
  }
  return r.a;
}

// Git output starts with the input's first non-empty line; Hg output gets that line on top only
// when it is missing. The trimmed result has no final line break, and output that trims to nothing
// gives the input back.
std::string process_parser(const VcsParser& parser, std::string_view text, RecordStyle style) {
  std::optional<VcsDocument> doc = parser.parse(text);
  if (!doc) return std::string(text);
  std::string out;
  if (style == RecordStyle::Git) {
    out += first_non_empty_line(text);
    out += '\n';
  }
  for (const VcsRecord& r : doc->records) {
    out += render(r, style);
    out += '\n';
  }
  std::string_view trimmed = u::trim(out);
  if (trimmed.empty()) return std::string(text);
  if (style == RecordStyle::Hg) {
    std::string_view first = first_non_empty_line(text);
    if (!first.empty() && !trimmed.starts_with(first)) {
      std::string joined(first);
      joined += '\n';
      joined += trimmed;
      return joined;
    }
  }
  return std::string(trimmed);
}

bool is_svn_diagnostic(std::string_view line) {
  return u::trim_start(line).starts_with("svn:") || line.find("svn: E") != std::string_view::npos ||
         line.find("svn: warning:") != std::string_view::npos;
}

bool carries_error_signal(std::string_view line) {
  return is_svn_diagnostic(line) || plugins::kit::is_error_line(line);
}

// Rejections come first: '@', a URL, one of '();=<>', or a bare ending such as '.COM'. After that,
// a slash or backslash, a .rs/.md/.lock ending, or a blank-free word with a dot and a letter
// ('README.txt') is a path. '1.5' has no letter and is not one, while '.5' passes by its leading
// dot.
bool looks_like_svn_path(std::string_view token) {
  std::string_view t = token;
  while (t.starts_with('"')) t.remove_prefix(1);
  while (t.ends_with('"')) t.remove_suffix(1);
  if (t.find('@') != std::string_view::npos) return false;
  if (t.starts_with("http://") || t.starts_with("https://")) return false;
  if (t.find_first_of("();=<>") != std::string_view::npos) return false;
  for (std::string_view tld : {".com", ".org", ".net", ".io", ".edu", ".gov", ".mil", ".int"})
    if (u::eq_ignore_ascii_case(t, tld)) return false;
  if (t.find_first_of("/\\") != std::string_view::npos) return true;
  if (t.ends_with(".rs") || t.ends_with(".md") || t.ends_with(".lock")) return true;
  bool letter = false;
  for (char c : t) letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (t.find(' ') == std::string_view::npos && t.find('.') != std::string_view::npos && letter) return true;
  return t.starts_with('.');
}

// The raw text's first non-empty line, trimmed, goes on top unless result is empty or already
// starts with it. Result then loses its leading white space.
std::string anchor_guard_join(std::string_view raw, std::string result) {
  std::string_view anchor = u::trim(first_non_empty_line(raw));
  if (result.empty() || anchor.empty() || std::string_view(result).starts_with(anchor)) return result;
  std::string out(anchor);
  out += '\n';
  out += u::trim_start(result);
  return out;
}

// Kept lines are trimmed and joined by '\n' with no final one; blank lines and an echoed 'svn
// commit' are dropped.
std::string rewrite_svn_commit_lines(std::string_view text) {
  std::string out;
  auto keep = [&](std::string_view a, std::string_view b) {
    if (!out.empty()) out += '\n';
    out += a;
    out += b;
  };
  bool failed = false;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty() || u::eq_ignore_ascii_case(t, "svn commit")) return;
    // Failures first: a refused commit must not read as a finished one, and what follows the failure (a
    // hook's own message) says why.
    if (failed || is_svn_diagnostic(t) || u::contains_ignore_ascii_case(t, "conflict")) {
      // Once a diagnostic is seen, every later line is kept. A 'conflict' line is kept too but
      // does not start that mode.
      failed = failed || is_svn_diagnostic(t);
      keep(t, {});
      return;
    }
    // Shorter lines cannot hold a kept form with a name ('Adding x' is 8 bytes). They are dropped,
    // as are lines with any other wording.
    if (t.size() < 8) return;
    if (t.starts_with("Sending ")) return keep("M ", u::trim(t.substr(8)));
    if (t.starts_with("Adding ")) return keep("A ", u::trim(t.substr(7)));
    if (t.starts_with("Deleting ")) return keep("D ", u::trim(t.substr(9)));
    constexpr std::string_view committed = "Committed revision ";
    // 'Committed revision 42.' gives 'r42'; without the final '.' the line is dropped.
    if (t.starts_with(committed) && t.size() > committed.size() && t.ends_with('.')) {
      std::string_view rev = u::trim(t.substr(committed.size(), t.size() - committed.size() - 1));
      if (!rev.empty()) keep("r", rev);
    }
  });
  // When nothing is kept, the input comes back unchanged.
  return out.empty() ? std::string(text) : out;
}

}  // namespace mossglint::plugins::vcs_plugin::record_kit
