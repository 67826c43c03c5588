#include "plugins/kit/tool_part.h"

#include <algorithm>

#include "core/terminal/session.h"
#include "core/utils/text.h"

namespace mossglint::plugins::kit {

namespace {

// Past the line end of the last line `own_line` takes in `text` from `start`, and where the first starts (`start`
// and `start` when none).
std::pair<size_t, size_t> own_lines(std::string_view text, size_t start, bool (*own_line)(std::string_view)) {
  size_t first = std::string_view::npos, end = start;
  for (size_t at = start; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(at, next - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (own_line(line)) {
      first = std::min(first, at);
      end = next;
    }
    at = next;
  }
  return {first == std::string_view::npos ? start : first, end};
}

}  // namespace

ToolPart tool_part(std::string_view text, bool (*names_tool)(const std::vector<std::string>&),
                   bool (*own_line)(std::string_view), bool among_others) {
  ToolPart part{{}, {}, text, {}};
  size_t start = 0;
  // Whether lines before the tool's first own line may be another command's, and lines after its last.
  bool others_before = among_others, others_after = among_others;
  if (!among_others) {
    const std::string_view first = core::utils::first_non_empty_line(text);
    if (first.empty()) return part;
    const size_t from = static_cast<size_t>(first.data() - text.data());
    const bool prompted = core::terminal::ends_output(first);
    const core::terminal::EchoedCommand echoed = core::terminal::echoed_command(text.substr(from));
    // A bare first line (the command line a transcript echoes without a prompt) is the command only when it runs
    // the tool and a later command that prints: no line the tool writes reads so.
    const bool after = core::terminal::runs_after_tool(echoed.runs, names_tool);
    if (!prompted && !after) return part;
    start = from + echoed.read;
    if (start < text.size() && text[start] == '\n') ++start;
    part.command = text.substr(0, start);
    part.output = text.substr(start);
    // Another command prints first: which of the line's commands runs the tool, if any, is no matter.
    others_before = core::terminal::runs_before_tool(echoed.runs, names_tool);
    // Behind the line's last command that runs the tool, its output is the tool's to the end.
    others_after = after || (others_before && std::ranges::none_of(echoed.runs, [&](const core::terminal::SimpleCommand& r) {
                     return !r.words.empty() && names_tool(r.words);
                   }));
    if (!others_before && !others_after) return part;
  }
  // Where its first own line starts, and past the line end of its last.
  const auto [first_own, end] = own_lines(text, start, own_line);
  if (!others_before) {
    part.output = text.substr(start, end - start);
    part.after = text.substr(end);
    return part;
  }
  if (end == start) return part;  // none of its lines: the text stays whole
  const size_t stop = others_after ? end : text.size();
  part.before = text.substr(start, first_own - start);
  part.output = text.substr(first_own, stop - first_own);
  part.after = text.substr(stop);
  return part;
}

bool opened_by_others(const core::text_slicer::Slice& slice, bool (*names_tool)(const std::vector<std::string>&),
                      bool (*own_line)(std::string_view)) {
  if (slice.continues_output) return slice.output.kind.several && !own_line(core::utils::first_non_empty_line(slice.text));
  const std::string_view first = core::utils::first_non_empty_line(slice.text);
  if (!core::terminal::ends_output(first)) return false;
  const size_t from = static_cast<size_t>(first.data() - slice.text.data());
  const core::terminal::EchoedCommand echoed = core::terminal::echoed_command(slice.text.substr(from));
  if (!core::terminal::runs_before_tool(echoed.runs, names_tool)) return false;
  const std::string_view output = core::utils::first_non_empty_line(slice.text.substr(from + echoed.read));
  return !output.empty() && !own_line(output);
}

}  // namespace mossglint::plugins::kit
