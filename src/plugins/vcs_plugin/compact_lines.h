// Line helpers shared by the compact passes: the diff body test and a per-line rewrite that leaves diff hunk
// bodies verbatim.
#pragma once

#include <string>
#include <string_view>

#include "plugins/vcs_plugin/output.h"

namespace mossglint::plugins::vcs_plugin {

// A line of a diff hunk body under the context before the line is applied to it: kept verbatim by the passes.
bool is_diff_body_line(std::string_view line, const WsContext& ctx);

// `text` with every line outside diff bodies replaced by `rewrite(line)` (the line without its line feed, a
// carriage return kept); line feeds stay where they are.
template <typename F>
std::string rewrite_lines_outside_diff_bodies(std::string_view text, F&& rewrite) {
  std::string out;
  out.reserve(text.size());
  WsContext ctx;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(start, end - start);
    std::string_view working = line;
    while (working.ends_with('\r')) working.remove_suffix(1);
    const bool body = is_diff_body_line(working, ctx);
    update_ws_context_from_line(working, ctx);
    if (body)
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
