/*
 * Shapes the plugin's output: an echoed command line put back on top, the raw text's final line
 * break matched, leading white space squeezed and paths swapped for dictionary tokens. The only
 * state carried between lines is a WsContext, which update_ws_context_from_line fills from diff
 * headers and compact_leading_ws_with_language_guard reads. Paths come from three line patterns
 * first, then from GenericPathScanner.
 */
#include "plugins/vcs_plugin/output.h"

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_plugin/detectors.h"
#include "plugins/vcs_plugin/line_scan.h"
#include "plugins/vcs_plugin/path_scan.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace ut = core::utils;
using core::utils::Regex;

// A depot line such as '... //depot/x.c#3'; the captured path stops before '#' or white space.
const Regex& P4_PATH_RE() {
  static const Regex re(R"(^\.\.\.\s+(?P<path>//[^#\s]+))", Regex::NONE, "E_VCS_REGEX_COMPILE");
  return re;
}

using vcs_kit::strip_trailing_cr;

// The first two white-space separated words, lowered; fewer when there are fewer.
std::vector<std::string> first_two_lowered_words(std::string_view line) {
  std::vector<std::string> out;
  for (std::string_view w : ut::split_white_space(line)) {
    out.push_back(ut::to_ascii_lower(w));
    if (out.size() == 2) break;
  }
  return out;
}

// Quotes at both ends and letter case are ignored: '"A.PY"' counts.
bool is_python_path(std::string_view p) {
  while (!p.empty() && p.front() == '"') p.remove_prefix(1);
  while (!p.empty() && p.back() == '"') p.remove_suffix(1);
  std::string lowered = ut::to_ascii_lower(p);
  return lowered.ends_with(".py") || lowered.ends_with(".pyi");
}

std::string_view strip_repeated(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

size_t leading_white_space_bytes(std::string_view s) { return s.size() - ut::trim_start(s).size(); }

}  // namespace

// The tests run in order. With no echoed command, out is kept. An all-blank out becomes the
// command alone. An equal or equivalent first line is kept or respaced. A first line sharing the
// command's first two words, case ignored, is kept ('git log --stat' under 'git log -5').
// Otherwise the command goes on top.
std::string ensure_explicit_command_header(const VcsText& raw, std::string out) {
  std::optional<std::string_view> cmd = raw.explicit_command_line();
  if (!cmd) return out;
  std::string_view first = strip_trailing_cr(core::utils::trim_start(core::utils::first_non_empty_line(out)));
  if (first.empty()) return std::string(*cmd);
  if (first == *cmd) return out;
  if (vcs_kit::command_lines_equivalent(first, *cmd)) {
    // The same words, spaced otherwise by a pass over the block: the command line as typed.
    const size_t at = static_cast<size_t>(first.data() - out.data());
    out.replace(at, first.size(), *cmd);
    return out;
  }
  std::vector<std::string> a = first_two_lowered_words(first);
  std::vector<std::string> b = first_two_lowered_words(*cmd);
  if (a.size() == 2 && b.size() == 2 && a == b) return out;
  // Leading line breaks are dropped under the new header: '\n\nabc' gives 'cmd\nabc'.
  size_t skip = out.find_first_not_of("\r\n");
  std::string result(*cmd);
  result.push_back('\n');
  if (skip != std::string::npos) result.append(out, skip, std::string::npos);
  return result;
}

// With a raw '\n' ending, one '\n' is added if missing and extra ones stay. Otherwise every
// trailing '\n' goes, then one '\r': 'a\r\n\n' gives 'a'.
std::string align_trailing_newline_with_raw(std::string_view raw, std::string out) {
  if (raw.ends_with('\n')) {
    if (!out.ends_with('\n')) out.push_back('\n');
    return out;
  }
  while (out.ends_with('\n')) out.pop_back();
  if (out.ends_with('\r')) out.pop_back();
  return out;
}

// in_diff only ever turns on. indent_sensitive is set again by each '+++' or 'diff --git' header
// that names a file, so it follows the current file.
void update_ws_context_from_line(std::string_view line, WsContext& ctx) {
  std::string_view t = ut::trim(line);
  if (t.starts_with("diff --git") || t.starts_with("Index: ") || line.starts_with("+++") || line.starts_with("---"))
    ctx.in_diff = true;
  if (t.size() <= 2) return;
  if (t.starts_with("+++")) {
    // '+++ b/x.py' gives 'x.py'. '/dev/null', a deleted file's side, leaves the flag as it was.
    std::string_view p = strip_repeated(strip_repeated(ut::trim(t.substr(3)), "b/"), "a/");
    if (!p.empty() && p != "/dev/null") ctx.indent_sensitive = is_python_path(p);
    return;
  }
  if (!t.starts_with("diff --git ")) return;
  // The second of the two paths after 'diff --git ', minus its 'b/', decides the flag; an
  // unreadable pair changes nothing.
  std::string_view rest = t.substr(11);
  auto first = parse_git_path_token(rest);
  if (!first) return;
  rest = ut::trim_start(rest.substr(first->second));
  auto second = parse_git_path_token(rest);
  if (!second) return;
  std::string_view p = strip_repeated(second->first, "b/");
  if (!p.empty()) ctx.indent_sensitive = is_python_path(p);
}

// '"a b" c' gives ('a b', 5), with both quotes counted; 'x.c rest' gives ('x.c', 3). An unclosed
// quote, a final backslash or leading white space gives none.
std::optional<std::pair<std::string, size_t>> parse_git_path_token(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '"') {
    std::string path;
    for (size_t i = 1; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"') return std::make_pair(std::move(path), i + 1);
      if (c == '\\') {
        if (++i >= text.size()) return std::nullopt;
        c = static_cast<unsigned char>(text[i]);
      }
      ut::append_utf8(path, c);  // each byte is read as the character of that code
    }
    return std::nullopt;
  }
  size_t end = 0;
  while (end < text.size()) {
    size_t len = 1;
    if (ut::is_white_space(ut::decode_utf8(text, end, &len))) break;
    end += len;
  }
  if (end == 0) return std::nullopt;
  return std::make_pair(std::string(text.substr(0, end)), end);
}

std::string compact_leading_ws_with_language_guard(std::string_view line, const WsContext& ctx) {
  if (ctx.indent_sensitive) return std::string(line);
  std::string_view t = ut::trim_start(line);
  if (!t.empty() && t.find("..") != std::string_view::npos) {
    char c = t.front();
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(t);
  }
  if (line == "@@" ||
      (line.size() >= 3 && (line.starts_with("+++") || line.starts_with("---") || line.starts_with("@@"))) ||
      (line.size() >= 7 && line.starts_with("diff --")))
    return std::string(line);
  // Any line starting with ' ', '+' or '-' is treated as a diff body line. Fewer than 2 spaces, or
  // an odd number, after the first character keep the line. A multiple of four keeps one space per
  // four ('+' then 8 gives 2). Other even counts keep half (6 gives 3).
  if (line.size() >= 2 && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) {
    size_t s = 0;
    while (1 + s < line.size() && line[1 + s] == ' ') ++s;
    if (s < 2 || s % 2 != 0) return std::string(line);
    size_t keep = s % 4 == 0 ? s / 4 : s / 2;
    std::string out;
    out.reserve(line.size() - s + keep);
    out.push_back(line[0]);
    out.append(keep, ' ');
    out.append(line.substr(1 + s));
    return out;
  }
  if (leading_white_space_bytes(line) > 1) return " " + std::string(t);
  return std::string(line);
}

std::string rewrite_line_with_paths(const VcsPluginSettings& settings, std::string_view line,
                                    const core::dictionary_engine::DictionaryEngine& dictionary) {
  if (!settings.dictionaryize_paths || !dictionary.manager) return std::string(line);
  // The first pattern whose captured text looks like a path wins, and that text is swapped for its
  // token.
  for (const Regex* re : {&STATUS_PATH_RE(), &SHORT_STATUS_RE(), &P4_PATH_RE()}) {
    auto caps = re->captures(line);
    if (!caps) continue;
    std::string_view p = caps->str("path");
    if (!looks_like_vcs_path(p)) continue;
    std::string out(line);
    size_t at = out.find(p);
    if (at != std::string::npos) out.replace(at, p.size(), dictionary.add_path_layered(p));
    return out;
  }
  std::string_view t = ut::trim_start(line);
  if ((t.starts_with("+") && !t.starts_with("+++")) || (t.starts_with("-") && !t.starts_with("---")))
    return std::string(line);

  std::string out;
  size_t copied = 0;
  GenericPathScanner scanner(line);
  while (auto span = scanner.next()) {
    std::string_view before = line.substr(0, span->start);
    std::string_view p = line.substr(span->start, span->end - span->start);
    if (before.ends_with("http:") || before.ends_with("https:") || !looks_like_vcs_path(p)) continue;
    out.append(line.substr(copied, span->start - copied));
    out += dictionary.add_path_layered(p);
    copied = span->end;
  }
  // Each replaced span is non-empty, so 0 means nothing was replaced.
  if (copied == 0) return std::string(line);
  out.append(line.substr(copied));
  return out;
}

}  // namespace mossglint::plugins::vcs_plugin
