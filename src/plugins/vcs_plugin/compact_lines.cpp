#include "plugins/vcs_plugin/compact_lines.h"

#include <optional>

#include "core/utils/text.h"

namespace mossglint::plugins::vcs_plugin {

namespace u = core::utils;

void HunkBody::start(std::string_view header) {
  open_ = true;
  counted_ = false;
  const size_t minus = header.find(" -"), plus = header.find(" +");
  if (minus == std::string_view::npos || plus == std::string_view::npos || plus < minus) return;
  auto count = [](std::string_view range, long& out) {
    range = range.substr(0, range.find(' '));
    const size_t comma = range.find(',');
    if (comma == std::string_view::npos) {
      if (!u::is_ascii_digits(range)) return false;
      out = 1;
      return true;
    }
    const std::optional<uint32_t> n = u::parse_u32(range.substr(comma + 1));
    if (!n || !u::is_ascii_digits(range.substr(0, comma))) return false;
    out = static_cast<long>(*n);
    return true;
  };
  counted_ = count(header.substr(minus + 2), old_left_) && count(header.substr(plus + 2), new_left_);
}

bool HunkBody::take(std::string_view line) {
  if (!open_) return false;
  if (line.starts_with('\\')) return true;  // "\ No newline at end of file"
  const char c = line.empty() ? ' ' : line[0];
  if (counted_) {
    if (old_left_ <= 0 && new_left_ <= 0) return open_ = false;
    if (c == ' ' && old_left_ > 0 && new_left_ > 0) {
      --old_left_;
      --new_left_;
      return true;
    }
    if (c == '-' && old_left_ > 0) return --old_left_, true;
    if (c == '+' && new_left_ > 0) return --new_left_, true;
    return open_ = false;
  }
  if (!line.empty() && (c == ' ' || c == '+' || c == '-')) return true;
  return open_ = false;
}

bool is_diff_body_line(std::string_view line, const WsContext& ctx) {
  if (!ctx.in_diff || line.empty()) return false;
  const char c = line.front();
  if (c != ' ' && c != '+' && c != '-') return false;
  return !line.starts_with("+++") && !line.starts_with("---");
}

bool DiffBodies::is_body(std::string_view line) {
  counted_ = hunk_.take(line);
  return counted_ || is_diff_body_line(line, ctx_);
}

void DiffBodies::note(std::string_view line, bool body) {
  if (counted_) return;
  update_ws_context_from_line(line, ctx_);
  if (line.starts_with("DIFF:") || line.starts_with("DIFF2:")) ctx_.in_diff = true;
  if (!body && line.starts_with("@@ -")) hunk_.start(line);
}

}  // namespace mossglint::plugins::vcs_plugin
