#include "plugins/kit/tool_part.h"

#include "core/terminal/session.h"
#include "core/utils/text.h"

namespace mossglint::plugins::kit {

ToolPart tool_part(std::string_view text, bool (*names_tool)(const std::vector<std::string>&),
                   bool (*own_line)(std::string_view)) {
  ToolPart part{{}, text, {}};
  const std::string_view first = core::utils::first_non_empty_line(text);
  if (first.empty() || !core::terminal::ends_output(first)) return part;
  const size_t from = static_cast<size_t>(first.data() - text.data());
  const core::terminal::EchoedCommand echoed = core::terminal::echoed_command(text.substr(from));
  size_t start = from + echoed.read;
  if (start < text.size() && text[start] == '\n') ++start;
  part.command = text.substr(0, start);
  part.output = text.substr(start);
  if (!core::terminal::runs_after_tool(echoed.runs, names_tool)) return part;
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
