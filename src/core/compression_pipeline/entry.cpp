#include "core/compression_pipeline/entry.h"

#include "cli/app/registry.h"
#include "core/compression/json.h"
#include "core/rehydration_pipeline/types.h"

namespace mossglint::core::compression_pipeline {

// Placeholder until the sequential pipeline lands: the whole text as one Text token.
CallResult compress_entry(std::string_view text) {
  compression::CompressionOutput output;
  if (!text.empty()) output.tokens.push_back(compression::Token::text(std::string(text)));
  output.metadata.original_size = text.size();
  return {CallFailure::None, compression::write_output(output)};
}

CallResult decompress_entry(std::string_view output_json) {
  auto parsed = compression::read_output(output_json);
  if (!parsed) return {CallFailure::Deserialize, parsed.error()};
  rehydration_pipeline::RehydrationPipeline pipeline(parsed->dictionary, cli::app::get_plugins());
  auto result = pipeline.rehydrate(*parsed);
  if (auto* error = std::get_if<rehydration_pipeline::RehydrationError>(&result))
    return {CallFailure::Decompression, error->to_string()};
  return {CallFailure::None, std::move(std::get<std::string>(result))};
}

}  // namespace mossglint::core::compression_pipeline
