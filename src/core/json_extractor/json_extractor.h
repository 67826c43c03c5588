// Owned-string form of the first-JSON-object scan (same rules as core::utils::json::extract_json_object).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mossglint::core::json_extractor {

std::optional<std::string> extract_json_object(std::string_view text);

}  // namespace mossglint::core::json_extractor
