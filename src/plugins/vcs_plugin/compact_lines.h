// Line helpers of the compact passes: the diff body test and a per-line rewrite that leaves diff hunks verbatim
// (hunks told by the kit's HunkLines, as the back ends tell them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_kit/hunk_body.h"
#include "plugins/vcs_plugin/output.h"

namespace mossglint::plugins::vcs_plugin {

// A line of a diff hunk body under the context before the line is applied to it: kept verbatim by the passes.
bool is_diff_body_line(std::string_view line, const WsContext& ctx);

// The diff body lines of a compact text, line by line: hunk headers and the lines they announce (every hunk
// form of vcs_kit::HunkLines), and, once a diff header was seen (git's and Subversion's own, or a back end's
// "DIFF:..." and "DIFF2:..." lines), every line that `is_diff_body_line` takes. The compact passes never
// change such a line.
class DiffBodies {
 public:
  // Whether `line` (line end removed) is a body line; the context then takes the line in.
  bool take(std::string_view line) {
    const bool body = is_body(line);
    note(line, body);
    return body;
  }
  // The two halves of `take`, for a pass that drops some lines unseen: whether the next line is a body line
  // (a hunk counts it, or a hunk header opens a hunk), then taking it into the context.
  bool is_body(std::string_view line);
  void note(std::string_view line, bool body);
  const WsContext& context() const { return ctx_; }

 private:
  WsContext ctx_;
  vcs_kit::HunkLines hunks_;
  vcs_kit::HunkLine last_ = vcs_kit::HunkLine::Other;  // what the hunks made of the last line
};

// A terminal redraws a line at each lone "\r" ("Receiving objects:  42% (205/488)\r..."): outside diff bodies
// each line keeps its last frame, and before it every earlier frame that reports a failure, on lines of their
// own. None when no line outside a diff body holds a lone "\r".
std::optional<std::string> keep_last_frames(std::string_view text);

// `text` with every line outside diff bodies replaced by `rewrite(line)` (the line without its line feed, a
// carriage return kept); line feeds stay where they are.
template <typename F>
std::string rewrite_lines_outside_diff_bodies(std::string_view text, F&& rewrite) {
  std::string out;
  out.reserve(text.size());
  DiffBodies bodies;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(start, end - start);
    std::string_view working = line;
    while (working.ends_with('\r')) working.remove_suffix(1);
    if (bodies.take(working))
      out += line;
    else
      out += rewrite(line);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace mossglint::plugins::vcs_plugin
