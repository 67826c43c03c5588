// Line helpers of the compact passes: the diff body test and a per-line rewrite that leaves diff hunk bodies
// verbatim (hunks counted by the kit's HunkBody, as the back ends count them).
#pragma once

#include <string>
#include <string_view>

#include "plugins/vcs_kit/hunk_body.h"
#include "plugins/vcs_plugin/output.h"

namespace mossglint::plugins::vcs_plugin {

// A line of a diff hunk body under the context before the line is applied to it: kept verbatim by the passes.
bool is_diff_body_line(std::string_view line, const WsContext& ctx);

// The diff body lines of a compact text, line by line: the lines a hunk header counts, and, once a diff header
// was seen (git's and Subversion's own, or a back end's "DIFF:..." and "DIFF2:..." lines), every line that
// `is_diff_body_line` takes. The compact passes never change such a line.
class DiffBodies {
 public:
  // Whether `line` (line end removed) is a body line; the context then takes the line in.
  bool take(std::string_view line) {
    const bool body = is_body(line);
    note(line, body);
    return body;
  }
  // The two halves of `take`, for a pass that drops some lines unseen: whether the next line is a body line
  // (a hunk counts it), then taking it into the context.
  bool is_body(std::string_view line);
  void note(std::string_view line, bool body);
  const WsContext& context() const { return ctx_; }

 private:
  WsContext ctx_;
  vcs_kit::HunkBody hunk_;
  bool counted_ = false;  // the last line was counted by the open hunk
};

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
