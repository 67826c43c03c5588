// The two calls behind the Python functions, free of any Python type. Each builds its own
// engines and drops them on return. Failures come back as values; the module adds the prefix
// ("Compression error: ", "Deserialize error: ", ...) that matches the failure kind.
#pragma once

#include <string>
#include <string_view>

namespace mossglint::core::compression_pipeline {

enum class CallFailure { None, Compression, Serialize, Deserialize, Decompression };

struct CallResult {
  CallFailure failure = CallFailure::None;
  std::string text;  // the JSON result or rebuilt text; the failure detail otherwise
};

CallResult compress_entry(std::string_view text);
CallResult decompress_entry(std::string_view output_json);

}  // namespace mossglint::core::compression_pipeline
