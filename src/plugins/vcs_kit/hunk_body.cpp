#include "plugins/vcs_kit/hunk_body.h"

#include <cstdint>
#include <optional>

#include "core/utils/text.h"

namespace mossglint::plugins::vcs_kit {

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

}  // namespace mossglint::plugins::vcs_kit
