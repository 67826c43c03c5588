#include "plugins/kit/token_fields.h"

#include "core/path_optimizer/token_boundary.h"
#include "core/utils/text.h"

namespace mossglint::plugins::kit {

namespace {

// End of the "$P<digits>" token opening `s` at `at`, or npos when there is none.
size_t path_token_end(std::string_view s, size_t at) {
  if (s.substr(at, 2) != "$P") return std::string_view::npos;
  size_t j = at + 2;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  return j > at + 2 ? j : std::string_view::npos;
}

}  // namespace

std::string resolve_field_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dictionary,
                                 core::utils::FnRef<size_t(std::string_view)> field_start) {
  // Output is built only from the first resolved field on: most rebuilt texts hold none of this plugin's lines.
  std::string out;
  bool started = false;
  size_t pending = 0;  // start of the text not yet written to `out`
  core::utils::for_each_line_with_end(text, [&](std::string_view line, std::string_view) {
    const size_t at = field_start(line);
    const size_t token_end = at <= line.size() ? path_token_end(line, at) : std::string_view::npos;
    if (token_end == std::string_view::npos || !core::path_optimizer::is_token_boundary_at(line, token_end)) return;
    std::optional<std::string> value = dictionary.resolve(line.substr(at, token_end - at));
    if (!value) return;
    if (!started) {
      out.reserve(text.size() + text.size() / 4);
      started = true;
    }
    const size_t line_at = static_cast<size_t>(line.data() - text.data());
    out.append(text.substr(pending, line_at + at - pending));
    out.append(*value);
    pending = line_at + token_end;
  });
  if (!started) return std::string(text);
  out.append(text.substr(pending));
  return out;
}

}  // namespace mossglint::plugins::kit
