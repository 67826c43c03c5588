/*
 * Tells diff hunk body lines from the rest of a compact text, and takes terminal-redrawn lines
 * down to their last frame. DiffBodies joins the kit's hunk counting with the whitespace context,
 * and only lines the hunks did not count as body update that context. keep_last_frames runs every
 * line through one DiffBodies, so a line inside a hunk keeps each of its "\r" as written.
 */
#include "plugins/vcs_plugin/compact_lines.h"

#include "plugins/vcs_kit/line_kit.h"

namespace mossglint::plugins::vcs_plugin {

// A "+++" or "---" line starts with a body mark but is a file header, so it is excluded; an empty
// line is never a body line here.
bool is_diff_body_line(std::string_view line, const WsContext& ctx) {
  if (!ctx.in_diff || line.empty()) return false;
  const char c = line.front();
  if (c != ' ' && c != '+' && c != '-') return false;
  return !line.starts_with("+++") && !line.starts_with("---");
}

bool DiffBodies::is_body(std::string_view line) {
  // The hunk counter sees every line, body or not, and its verdict is kept for note to read.
  last_ = hunks_.take(line);
  return last_ != vcs_kit::HunkLine::Other || is_diff_body_line(line, ctx_);
}

void DiffBodies::note(std::string_view line, bool) {
  // A line the hunks counted as body leaves the context alone, so its text is never read as a
  // header or as a "DIFF:" opener.
  if (last_ == vcs_kit::HunkLine::Body) return;
  update_ws_context_from_line(line, ctx_);
  if (line.starts_with("DIFF:") || line.starts_with("DIFF2:")) ctx_.in_diff = true;
}

std::optional<std::string> keep_last_frames(std::string_view text) {
  // Most texts hold no "\r", or only as the end of their lines: nothing to walk then.
  bool lone = false;
  // A "\r" is lone only when a character other than "\n" follows it; one at the very end of the
  // text is not, so "a\r" alone gives none.
  for (size_t cr = text.find('\r'); cr != std::string_view::npos && !lone; cr = text.find('\r', cr + 1))
    lone = cr + 1 < text.size() && text[cr + 1] != '\n';
  if (!lone) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  bool redrawn = false;
  DiffBodies bodies;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // One "\r" before the "\n" is the line's end, not a redraw.
    const bool crlf = nl != std::string_view::npos && line.ends_with('\r');
    if (crlf) line.remove_suffix(1);
    const size_t last_cr = line.rfind('\r');
    const bool body = bodies.take(line);
    if (last_cr == std::string_view::npos || body) {
      out.append(line);
    } else {
      redrawn = true;
      std::string_view shown = line.substr(last_cr + 1);
      std::string_view earlier = line.substr(0, last_cr);
      // A redraw that leaves nothing shows the frame before it.
      while (shown.empty() && !earlier.empty()) {
        const size_t cr = earlier.rfind('\r');
        shown = cr == std::string_view::npos ? earlier : earlier.substr(cr + 1);
        earlier = cr == std::string_view::npos ? std::string_view() : earlier.substr(0, cr);
      }
      for (std::string_view frame : core::utils::split_char(earlier, '\r'))
        if (vcs_kit::carries_error_signal(frame)) out.append(frame).append(crlf ? "\r\n" : "\n");
      out.append(shown);
    }
    if (nl == std::string_view::npos) break;
    out.append(crlf ? "\r\n" : "\n");
    start = nl + 1;
  }
  // Every lone "\r" sat on a diff body line, so nothing changed and the caller keeps its own text.
  if (!redrawn) return std::nullopt;
  return out;
}

}  // namespace mossglint::plugins::vcs_plugin
