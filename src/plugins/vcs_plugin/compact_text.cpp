#include "plugins/vcs_plugin/compact_text.h"

#include <array>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/annotate_lines.h"
#include "plugins/vcs_kit/status_columns.h"
#include "plugins/vcs_plugin/compact_lines.h"
#include "plugins/vcs_plugin/output.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

namespace ut = core::utils;

const ut::Regex& blank_run_re() {
  static const ut::Regex re(R"([ \t]{2,})");
  return re;
}

// Removes every ESC "[" digits-or-semicolons "m".
std::string strip_colour_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t esc = text.find('\x1b', i);
    if (esc == std::string_view::npos) break;
    size_t j = esc + 1;
    if (j < text.size() && text[j] == '[') {
      ++j;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        out.append(text.substr(i, esc - i));
        i = j + 1;
        continue;
      }
    }
    out.append(text.substr(i, esc + 1 - i));
    i = esc + 1;
  }
  out.append(text.substr(i));
  return out;
}

bool is_separator_rule(std::string_view t) {
  if (t.size() < 10) return false;
  const char c = t.front();
  if (c != '*' && c != '-' && c != '=' && c != '_') return false;
  return t.find_first_not_of(c) == std::string_view::npos;
}

bool is_transfer_progress(std::string_view t) {
  std::string low = ut::to_ascii_lower(t);
  std::string_view l = low;
  if (l.starts_with("remote: ")) l = ut::trim(l.substr(8));
  static constexpr std::array<std::string_view, 6> PREFIXES = {
      "enumerating objects:", "counting objects:", "compressing objects:",
      "unpacking objects:",   "writing objects:",  "resolving deltas:"};
  for (std::string_view p : PREFIXES)
    if (l.starts_with(p)) return true;
  return l.starts_with("total ") && l.find("delta") != std::string_view::npos &&
         l.find("reused") != std::string_view::npos;
}

size_t count_non_overlapping(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

std::string normalize_inner(std::string line) {
  if (line.find('\t') == std::string::npos && line.find("  ") == std::string::npos) return line;
  if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("@@") || line.starts_with("diff --"))
    return line;
  const std::string_view start_trimmed = ut::trim_start(line);
  const size_t n = blank_run_re().find_all(start_trimmed).size();
  const std::string low = ut::to_ascii_lower(line);
  const bool table = n > 0 && (low.find("id") != std::string::npos || low.find("status") != std::string::npos ||
                               low.find("title") != std::string::npos || low.find("workflow") != std::string::npos ||
                               n >= 2);
  std::string tabbed;
  if (table && !start_trimmed.starts_with("//")) {
    for (char c : line) c == '\t' ? tabbed += "  " : tabbed += c;
    return blank_run_re().replace_all_literal(tabbed, "  ");
  }
  if (count_non_overlapping(line, "//") >= 2) return line;
  for (char c : line) tabbed += c == '\t' ? ' ' : c;
  return blank_run_re().replace_all_literal(tabbed, " ");
}

}  // namespace

std::string compact_vcs_text_with_paths(const VcsPluginSettings& settings, std::string_view text,
                                        const core::dictionary_engine::DictionaryEngine& dictionary,
                                        bool normalize_inner_spacing, AckLineRewriter ack,
                                        std::optional<VcsTool> tool, bool keep_progress) {
  const std::string clean = strip_colour_codes(text);
  DiffBodies bodies;
  size_t blank_run = 0;
  std::string last_remote;
  std::string out;
  out.reserve(clean.size());
  bool any = false;
  bool porcelain = false;  // a blame porcelain header was read: the file's line (after a tab) is still to come
  ut::for_each_line_crlf(clean, [&](std::string_view raw) {
    std::string_view w = raw;
    while (w.ends_with('\r')) w.remove_suffix(1);
    // A blame porcelain form writes the file's line after a tab, below its header and fields: as written.
    if (porcelain && w.starts_with('\t')) {
      if (any) out += '\n';
      out += w;
      any = true;
      blank_run = 0;
      porcelain = false;
      return;
    }
    if (tool == VcsTool::Git && vcs_kit::is_git_porcelain_header(w)) porcelain = true;
    // A diff body line is content, whatever it reads like (" ==========", "-x = 1", "+remote: Total 3").
    const bool body = bodies.is_body(w);
    // So is the file's text on an annotate line: only the annotation before it is compacted, and a line that
    // repeats the one before is another line of the file.
    if (const auto text_start = body || !tool ? std::nullopt : vcs_kit::annotate_text_start(*tool, w)) {
      if (any) out += '\n';
      out += vcs_kit::compact_annotate_line(w, *text_start);
      any = true;
      blank_run = 0;
      return;
    }
    if (!body) {
      const std::string_view t = ut::trim(w);
      if (is_separator_rule(t) || (!keep_progress && is_transfer_progress(t))) return;
    }
    bodies.note(w, body);
    std::string line(w);
    if (!body && tool) {
      // A blank status column before a letter would go with the blanks: the letters keep their columns.
      if (auto columns = vcs_kit::status_line_with_blank_column(*tool, w))
        line = columns->code + " " + std::string(ut::trim_start(columns->rest));
    }
    if (!body) {
      if (settings.compact_leading_ws) line = compact_leading_ws_with_language_guard(line, bodies.context());
      if (normalize_inner_spacing) line = normalize_inner(std::move(line));
      if (ack) {
        line = ack(line);
        if (line.empty() && ut::trim_start(raw).starts_with("Transmitting file data")) return;
      }
    }
    if (!body && settings.collapse_blank_lines && ut::trim(line).empty()) {
      if (blank_run < SIZE_MAX) ++blank_run;
      if (blank_run > settings.max_blank_lines) return;
    } else {
      blank_run = 0;
    }
    if (!body) line = rewrite_line_with_paths(settings, line, dictionary);
    if (line.starts_with("To http") || line.starts_with("From http")) {
      if (line == last_remote) {
        blank_run = 0;
        return;
      }
      last_remote = line;
    }
    // Equal lines in a row are each a line the tool printed ("git describe --tags; git describe --long"): all
    // stay. Only a blank line at the very start goes.
    if (!any && !body && line.empty()) return;
    if (any) out += '\n';
    out += line;
    any = true;
  });
  return out;
}

}  // namespace mossglint::plugins::vcs_plugin
