#include "core/json_extractor/json_extractor.h"

#include "core/utils/json_extract.h"

namespace mossglint::core::json_extractor {

// A byte scan finds the same object as a scan over code points: every byte that drives it is ASCII, and
// multi-byte characters are passed over either way.
std::optional<std::string> extract_json_object(std::string_view text) {
  auto found = core::utils::json::extract_json_object(text);
  if (!found) return std::nullopt;
  return std::string(found->object);
}

}  // namespace mossglint::core::json_extractor
