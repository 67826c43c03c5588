// Line helpers of the git parsers and entries: paths, hints, status lines, errors, summaries, hashes.
#include <algorithm>
#include <string>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/parse_kit.h"
#include "plugins/vcs_kit/status_columns.h"

namespace mossglint::plugins::vcs_git_plugin {

bool looks_like_vcs_path(std::string_view token) {
  if (token.empty()) return false;
  if (token.find_first_of("/\\") != std::string_view::npos) return true;
  std::string lower = u::to_ascii_lower(token);
  return lower.ends_with(".rs") || lower.ends_with(".md") || lower.ends_with(".txt");
}

bool is_git_hint_line(std::string_view line) { return line.starts_with("hint: ") || line.starts_with("(use \"git"); }

bool is_git_transfer_noise(std::string_view line) {
  static constexpr std::string_view PREFIXES[] = {
      "Counting objects:", "Compressing objects:", "Receiving objects:", "Resolving deltas:", "Writing objects:",
      "Total ",            "remote: Counting",     "remote: Compressing", "remote: Total"};
  for (std::string_view p : PREFIXES)
    if (line.starts_with(p)) return true;
  return false;
}

namespace {

// A frame as git's progress writes it under a title in the user's language: "<title>: " and the percentage
// right-aligned in three columns, " (<done>/<total>)" with the percentage its floor, then the end or ", ..."
// ("Empfange Objekte:  42% (205/488)", ", fertig."). A person's "Coverage: 85% (170/200 lines)" is no such frame.
bool has_git_meter_form(std::string_view line) {
  const size_t pct = line.find("% (");
  if (pct == std::string_view::npos || pct < 6 || line.substr(pct - 5, 2) != ": ") return false;
  const std::string_view column = line.substr(pct - 3, 3);
  const std::string_view percent = u::trim_start(column);
  if (!u::is_ascii_digits(percent) || column.find_first_not_of(' ') != 3 - percent.size()) return false;
  const std::string_view counts = line.substr(pct + 3);
  const size_t slash = counts.find('/');
  const size_t close = counts.find(')');
  if (slash == std::string_view::npos || close == std::string_view::npos || slash > close) return false;
  const std::string_view after = counts.substr(close + 1);
  if (!after.empty() && !after.starts_with(", ")) return false;
  const std::string_view done = counts.substr(0, slash), total = counts.substr(slash + 1, close - slash - 1);
  // At most 15 digits each, so that done * 100 stays within 64 bits.
  if (done.size() > 15 || total.size() > 15 || !u::is_ascii_digits(done) || !u::is_ascii_digits(total)) return false;
  const uint64_t d = *u::parse_u64(done), t = *u::parse_u64(total);
  return t != 0 && d * 100 / t == *u::parse_u64(percent);
}

}  // namespace

bool is_git_meter_frame(std::string_view line) {
  line = u::trim(line);
  if (line.starts_with("remote:")) line = u::trim(line.substr(7));
  static constexpr std::string_view METERS[] = {"Enumerating objects:", "Counting objects:", "Compressing objects:",
                                                "Receiving objects:",   "Unpacking objects:", "Writing objects:",
                                                "Resolving deltas:"};
  return std::any_of(std::begin(METERS), std::end(METERS), [&](std::string_view m) { return line.starts_with(m); }) ||
         has_git_meter_form(line);
}

bool is_git_progress_last_frame(std::string_view line) {
  if (line.starts_with("remote: ")) line = u::trim(line.substr(8));
  if (line.starts_with("Total ")) return u::contains(line, "(delta ") && u::contains(line, "reused ");
  return line.ends_with(", done.") && is_git_meter_frame(line);
}

std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line) {
  // Two columns as git writes them ("XY path"): the index and the work tree are different facts, so the code
  // keeps both ("M" staged, ".M" not staged, "MM" both); an untracked or ignored file is one fact ("?", "!").
  // The path is taken as written.
  if (auto columns = vcs_kit::read_status_columns(vcs_kit::ColumnLayout::GitShort, line)) {
    std::string code = std::move(columns->code);
    if (code == "??" || code == "!!") code.resize(1);
    return std::pair{std::move(code), std::string(u::trim(columns->rest))};
  }
  // Two columns that are no status code git writes (" ! [rejected]  main -> main" of a push): the letter and
  // the rest as written, as ever.
  auto status_char = [](char c) { return std::string_view(" MTADRCU?!").find(c) != std::string_view::npos; };
  if (line.size() >= 4 && line[2] == ' ' && status_char(line[0]) && status_char(line[1]) &&
      !(line[0] == ' ' && line[1] == ' ')) {
    if (std::string_view path = u::trim(line.substr(3)); !path.empty())
      return std::pair{std::string(1, line[0] == ' ' ? line[1] : line[0]), std::string(path)};
  }
  std::string_view t = u::trim(line);
  // A column holds an ASCII letter: the first byte of a longer character is never a code.
  if (t.size() < 3 || static_cast<unsigned char>(t[0]) >= 0x80) return std::nullopt;
  if (t.size() >= 4 && t[2] == ' ') {
    std::string_view path = u::trim(t.substr(3));
    if (looks_like_vcs_path(path)) return std::pair{std::string(1, t[0]), std::string(path)};
  }
  if (t[1] == ' ') {
    std::string_view path = u::trim(t.substr(2));
    if (looks_like_vcs_path(path)) return std::pair{std::string(1, t[0]), std::string(path)};
  }
  return std::nullopt;
}

std::string normalize_error_line(std::string_view t) {
  if (t.starts_with("fatal: ")) return "!fatal:" + std::string(after(t, "fatal: "));
  if (t.starts_with("error: ")) return "!error:" + std::string(after(t, "error: "));
  // A conflict keeps its words: its kind ("content", "modify/delete", "rename/rename") and what git says of
  // the paths ("deleted in HEAD and modified in side") are the conflict.
  if (t.starts_with("CONFLICT")) return "!CONFLICT:" + std::string(u::trim(after(t, "CONFLICT")));
  return std::string(t);
}

bool is_git_summary_line(std::string_view line) {
  std::string_view t = u::trim(line);
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::string_view rest = t.substr(digits);
  return rest.starts_with(" file changed") || rest.starts_with(" files changed");
}

std::string compact_git_summary_line(std::string_view line) {
  std::string s(line);
  static constexpr std::pair<std::string_view, std::string_view> RULES[] = {
      {" files changed", " files"}, {" file changed", " file"}, {" insertions(+)", " ins"},
      {" insertion(+)", " ins"},     {" deletions(-)", " del"},  {" deletion(-)", " del"}};
  for (auto [from, to] : RULES) replace_every(s, from, to);
  return std::string(u::trim(s));
}

std::string compact_diff_stat_line(std::string_view line) { return std::string(u::trim(line)); }

bool is_diff_stat_line(std::string_view line) {
  const std::string_view t = u::trim(line);
  const size_t bar = t.rfind(" | ");
  if (bar == std::string_view::npos || bar == 0) return false;
  std::string_view rest = u::trim_start(t.substr(bar + 3));
  if (rest.starts_with("Bin")) return rest.size() == 3 || rest[3] == ' ';
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return false;
  rest = rest.substr(digits);
  return rest.empty() || (rest[0] == ' ' && rest.find_first_not_of(" +-") == std::string_view::npos);
}

std::string compact_git_reflog_line(std::string_view line) {
  std::string_view t = u::trim(line);
  size_t colon = t.find(": ");
  if (colon == std::string_view::npos) return std::string(t);
  std::string_view a = t.substr(colon + 2);
  constexpr std::string_view MOVING = "checkout: moving from ";
  if (a.starts_with(MOVING)) {
    std::string_view rest = after(a, MOVING);
    size_t to = rest.find(" to ");
    if (to != std::string_view::npos)
      return std::string(t.substr(0, colon)) + ": co:" + std::string(u::trim(rest.substr(0, to))) + "->" +
             std::string(u::trim(rest.substr(to + 4)));
  }
  return std::string(t);
}

std::vector<std::string> collect_git_log_hash_candidates(std::string_view text) {
  bool oneline = u::contains_ignore_ascii_case(text, "--oneline");
  std::vector<std::string> out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (t.starts_with("commit ")) {
      std::string_view w = first_word(after(t, "commit "));
      if (w.size() >= 6) out.emplace_back(w);
      return;
    }
    size_t sp = t.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view w = t.substr(0, sp), a = t.substr(sp + 1);
    if (w.size() < 6) return;
    if (a.starts_with("HEAD@{") || all_hex(w) || (oneline && !is_diff_stat_line(t))) out.emplace_back(w);
  });
  return out;
}

std::unordered_map<std::string, std::string> build_shortest_unique_prefix_map(
    const std::vector<std::string>& candidates) {
  std::vector<std::string_view> sorted(candidates.begin(), candidates.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  auto common = [](std::string_view a, std::string_view b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
  };
  std::unordered_map<std::string, std::string> out;
  out.reserve(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::string_view s = sorted[i];
    size_t d = s.size();
    // The longest prefix shared with any other candidate is shared with a sorted neighbour.
    size_t shared = 0;
    if (i > 0) shared = std::max(shared, common(s, sorted[i - 1]));
    if (i + 1 < sorted.size()) shared = std::max(shared, common(s, sorted[i + 1]));
    size_t len = std::min(d, std::max(std::min<size_t>(d, 7), shared + 1));
    len = std::max(len, std::min<size_t>(d, 10));
    // A first word that is no hash may hold a character of several bytes: the cut never splits one.
    while (len < d && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) ++len;
    out.emplace(std::string(s), std::string(s.substr(0, len)));
  }
  return out;
}

}  // namespace mossglint::plugins::vcs_git_plugin
