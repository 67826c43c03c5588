#include "plugins/kit/tool_part.h"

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
  if (among_others) {
    const auto [first, end] = own_lines(text, 0, own_line);
    if (end == 0) return part;  // none of its lines: the text stays whole
    part.before = text.substr(0, first);
    part.output = text.substr(first, end - first);
    part.after = text.substr(end);
    return part;
  }
  const std::string_view first = core::utils::first_non_empty_line(text);
  if (first.empty()) return part;
  const size_t from = static_cast<size_t>(first.data() - text.data());
  const bool prompted = core::terminal::ends_output(first);
  const core::terminal::EchoedCommand echoed = core::terminal::echoed_command(text.substr(from));
  // A bare first line (the command line a transcript echoes without a prompt) is the command only when it runs the
  // tool and a later command that prints: no line the tool writes reads so.
  const bool after = core::terminal::runs_after_tool(echoed.runs, names_tool);
  if (!prompted && !after) return part;
  size_t start = from + echoed.read;
  if (start < text.size() && text[start] == '\n') ++start;
  part.command = text.substr(0, start);
  part.output = text.substr(start);
  if (!after) return part;
  const size_t end = own_lines(text, start, own_line).second;  // past the line end of the tool's last own line
  part.output = text.substr(start, end - start);
  part.after = text.substr(end);
  return part;
}

}  // namespace mossglint::plugins::kit
