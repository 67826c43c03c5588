// The JSON form of a `CompressionOutput`, both ways. Writing is compact and byte-exact and cannot fail.
// Reading is strict (serde-style messages ending in " at line L column C"); the caller adds its own prefix
// ("Deserialize error: ") to the message.
#pragma once

#include <string>
#include <string_view>

#include "core/compression/types.h"
#include "core/utils/json_reader.h"

namespace mossglint::core::compression {

std::string write_output(const CompressionOutput& output);

// The output, or the reader's message with its position.
utils::json::Result<CompressionOutput> read_output(std::string_view json);

}  // namespace mossglint::core::compression
