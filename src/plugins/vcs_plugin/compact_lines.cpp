#include "plugins/vcs_plugin/compact_lines.h"

namespace mossglint::plugins::vcs_plugin {

bool is_diff_body_line(std::string_view line, const WsContext& ctx) {
  if (!ctx.in_diff || line.empty()) return false;
  const char c = line.front();
  if (c != ' ' && c != '+' && c != '-') return false;
  return !line.starts_with("+++") && !line.starts_with("---");
}

}  // namespace mossglint::plugins::vcs_plugin
