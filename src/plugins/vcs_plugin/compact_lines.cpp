#include "plugins/vcs_plugin/compact_lines.h"

namespace mossglint::plugins::vcs_plugin {

bool is_diff_body_line(std::string_view line, const WsContext& ctx) {
  if (!ctx.in_diff || line.empty()) return false;
  const char c = line.front();
  if (c != ' ' && c != '+' && c != '-') return false;
  return !line.starts_with("+++") && !line.starts_with("---");
}

bool DiffBodies::is_body(std::string_view line) {
  last_ = hunks_.take(line);
  return last_ != vcs_kit::HunkLine::Other || is_diff_body_line(line, ctx_);
}

void DiffBodies::note(std::string_view line, bool) {
  if (last_ == vcs_kit::HunkLine::Body) return;
  update_ws_context_from_line(line, ctx_);
  if (line.starts_with("DIFF:") || line.starts_with("DIFF2:")) ctx_.in_diff = true;
}

}  // namespace mossglint::plugins::vcs_plugin
