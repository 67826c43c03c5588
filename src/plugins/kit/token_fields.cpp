/*
 * Replaces the "$P<digits>" token that opens a plugin's field with its dictionary value.
 * path_token_end finds where the digits end. resolve_field_token checks that a token boundary
 * follows and splices the value into the line. resolve_field_tokens applies this to each line
 * through a line restorer, with field_start giving the offset on each line.
 */
#include "plugins/kit/token_fields.h"

#include "plugins/kit/line_restore.h"

#include "core/path_optimizer/token_boundary.h"
#include "core/utils/text.h"

namespace mossglint::plugins::kit {

namespace {

// End of the "$P<digits>" token opening `s` at `at`, or npos when there is none.
size_t path_token_end(std::string_view s, size_t at) {
  if (s.substr(at, 2) != "$P") return std::string_view::npos;
  size_t j = at + 2;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  // For "$P12/a" at 0 this returns 4, while a bare "$P" with no digits gives npos.
  return j > at + 2 ? j : std::string_view::npos;
}

}  // namespace

std::optional<std::string> resolve_field_token(std::string_view line,
                                               const core::dictionary_engine::Dictionary& dictionary, size_t at) {
  // An npos offset from field_start, or any offset past the end of the line, is rejected before
  // substr, which would otherwise throw.
  const size_t token_end = at <= line.size() ? path_token_end(line, at) : std::string_view::npos;
  // A digit run followed by another token character, as in "$P1_x", belongs to a longer token, so
  // the line is left unchanged.
  if (token_end == std::string_view::npos || !core::path_optimizer::is_token_boundary_at(line, token_end))
    return std::nullopt;
  std::optional<std::string> value = dictionary.resolve(line.substr(at, token_end - at));
  if (!value) return std::nullopt;
  std::string out;
  out.reserve(line.size() + value->size());
  out.append(line.substr(0, at));
  out.append(*value);
  out.append(line.substr(token_end));
  return out;
}

std::string resolve_field_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dictionary,
                                 core::utils::FnRef<size_t(std::string_view)> field_start) {
  auto restorer = line_restorer([&](std::string_view line) { return resolve_field_token(line, dictionary, field_start(line)); });
  return restore_lines_or_copy(text, *restorer);
}

}  // namespace mossglint::plugins::kit
