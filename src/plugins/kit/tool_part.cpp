#include "plugins/kit/tool_part.h"

#include "core/terminal/session.h"
#include "core/utils/text.h"

namespace mossglint::plugins::kit {

ToolPart tool_part(std::string_view text, bool (*names_tool)(const std::vector<std::string>&),
                   bool (*own_line)(std::string_view)) {
  ToolPart part{{}, text, {}};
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
  size_t end = start;  // past the line end of the tool's last own line
  for (size_t at = start; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(at, next - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (own_line(line)) end = next;
    at = next;
  }
  part.output = text.substr(start, end - start);
  part.after = text.substr(end);
  return part;
}

}  // namespace mossglint::plugins::kit
