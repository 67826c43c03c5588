/*
 * Places the slice inside the road's surrounding text by its offset. It then walks back a line at
 * a time to the stretch's first line and forward to its last, stopping at a blank line, an output
 * start or the byte limit. When neither walk leaves the slice there is nothing to report; when the
 * limit is hit, only goes_on is filled.
 */
#include "plugins/kit/cut_stretch.h"

#include "core/terminal/session.h"
#include "core/utils/text.h"

namespace mossglint::plugins::kit {
namespace {

// The line that starts at `at` (a line start), without its line end.
std::string_view line_at(std::string_view text, size_t at) {
  const size_t nl = text.find('\n', at);
  std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool blank(std::string_view line) { return core::utils::trim(line).empty(); }

}  // namespace

std::optional<CutStretch> cut_stretch(const core::text_slicer::Slice& slice, size_t limit) {
  const std::string_view around = slice.around;
  if (around.empty() || slice.text.empty() || slice.start_offset < slice.around_offset) return std::nullopt;
  const uint64_t offset = slice.start_offset - slice.around_offset;
  if (offset > around.size() || around.size() - offset < slice.text.size()) return std::nullopt;
  const size_t at = static_cast<size_t>(offset);
  const size_t end = at + slice.text.size();
  // The slice's own lines, as the road read them (a chain link's text, or lines joined from CRLF, are elsewhere).
  if (slice.text.data() != around.data() + at && around.substr(at, slice.text.size()) != slice.text)
    return std::nullopt;
  // The slice must start just after a "\n" (or at the text's start) and end before a "\n" or "\r",
  // so its lines are whole.
  if ((at > 0 && around[at - 1] != '\n') || (end < around.size() && around[end] != '\n' && around[end] != '\r'))
    return std::nullopt;

  // The line after the slice, when the stretch goes on with it.
  const auto next_line = [&](size_t last) -> std::optional<std::string_view> {
    const size_t nl = around.find('\n', last);
    if (nl == std::string_view::npos || nl + 1 >= around.size()) return std::nullopt;
    const std::string_view next = line_at(around, nl + 1);
    if (blank(next) || core::terminal::ends_output(next)) return std::nullopt;
    return next;
  };
  CutStretch out;
  out.goes_on = next_line(end).has_value();
  bool whole = true;
  size_t start = at;
  while (!core::terminal::ends_output(line_at(around, start)) && start > 0) {
    // Searching from start - 2 steps over the "\n" that ends the line before; for "ab\ncd" at
    // start 3 it finds none, so the line before starts at 0.
    const size_t nl = start >= 2 ? around.rfind('\n', start - 2) : std::string_view::npos;
    const size_t before = nl == std::string_view::npos ? 0 : nl + 1;
    if (blank(line_at(around, before))) break;
    start = before;
    // Measured back from the slice's start, so a long run before the slice stops the walk as soon
    // as it passes the limit.
    if (at - start > limit) {
      whole = false;
      break;
    }
  }
  size_t last = end;  // the end of the stretch's last line
  while (whole) {
    const std::optional<std::string_view> next = next_line(last);
    if (!next) break;
    last = static_cast<size_t>(next->data() - around.data()) + next->size();
    // The forward walk counts the whole stretch, the part before the slice included, against the
    // limit.
    whole = last - start <= limit;
  }
  if (start == at && last == end) return std::nullopt;
  if (!whole) return out;

  out.text = around.substr(start, last - start);
  out.first = start >= at;
  if (start > at) out.before = slice.text.substr(0, start - at);
  if (last < end) {
    std::string_view rest = slice.text.substr(last - at);
    const size_t nl = rest.find('\n');
    out.after = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return out;
}

}  // namespace mossglint::plugins::kit
