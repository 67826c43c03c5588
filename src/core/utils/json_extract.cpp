#include "core/utils/json_extract.h"

namespace mossglint::core::utils::json {

std::optional<ExtractedObject> extract_json_object(std::string_view text) {
  size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false, escaped = false;
  // Every byte that matters is ASCII, so a byte scan visits the same characters as a character scan.
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return ExtractedObject{text.substr(open, i + 1 - open), open, i + 1};
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace mossglint::core::utils::json
