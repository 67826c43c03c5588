// Finds the first balanced JSON object in a text that may carry other words around it. Only braces, quotes and
// backslashes matter to the scan; nothing checks that the object is valid JSON. If the first opening brace never
// balances, there is no result, even when a later object would.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mossglint::core::utils::json {

struct ExtractedObject {
  std::string_view object;  // from the opening to the matching closing brace, both included
  size_t start = 0;         // byte offset of the opening brace
  size_t end = 0;           // byte offset just past the closing brace
};

std::optional<ExtractedObject> extract_json_object(std::string_view text);

}  // namespace mossglint::core::utils::json
