/*
 * restore_lines copies the text only once a line changes: pending marks where the unwritten text
 * begins, and each rebuilt line appends the kept bytes before it and then itself. Lines are cut at
 * "\n" with their ends when the restorer wants every line, else by the '$' scan.
 */
#include "plugins/kit/line_restore.h"

#include "core/utils/text.h"

namespace mossglint::plugins::kit {

std::string_view line_end_of(std::string_view line) {
  // "\r\n" is tested first so that a CRLF end is taken whole.
  if (line.ends_with("\r\n")) return line.substr(line.size() - 2);
  if (line.ends_with('\n') || line.ends_with('\r')) return line.substr(line.size() - 1);
  return {};
}

std::optional<std::string> restore_lines(std::string_view text, LineRestorer& restorer) {
  std::optional<std::string> out;
  size_t pending = 0;  // start of the text not yet written to `out`
  auto each = [&](std::string_view line) {
    std::optional<std::string> rebuilt = restorer.restore(line);
    if (!rebuilt) return;
    const size_t at = static_cast<size_t>(line.data() - text.data());
    if (!out) {
      out.emplace();
      out->reserve(text.size() + text.size() / 4);
    }
    out->append(text.substr(pending, at - pending));
    out->append(*rebuilt);
    pending = at + line.size();
  };
  if (restorer.every_line()) {
    for (size_t pos = 0; pos < text.size();) {
      const size_t nl = text.find('\n', pos);
      // A last line without "\n" is offered too, with no end.
      const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      each(text.substr(pos, end - pos));
      pos = end;
    }
  } else {
    core::utils::for_each_line_holding(text, '$', each);
  }
  if (out) out->append(text.substr(pending));
  return out;
}

std::string restore_lines_or_copy(std::string_view text, LineRestorer& restorer) {
  std::optional<std::string> out = restore_lines(text, restorer);
  return out ? std::move(*out) : std::string(text);
}

}  // namespace mossglint::plugins::kit
