#include "core/compression_pipeline/entry.h"

#include <variant>

#include "core/compression/json.h"
#include "core/compression_pipeline/kept_buffers.h"
#include "core/compression_pipeline/types.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/heap.h"

namespace mossglint::core::compression_pipeline {

CallResult compress_entry(std::string_view text, PluginFactory make_plugins, char* writable, InputRelease input) {
  utils::size_heap_for_call(text.size());
  metrics::MetricsConfig metrics_config;
  metrics_config.max_error_log = 100;
  const PipelineConfig config;
  std::variant<std::string, PipelineError> result;
  {
    CompressionPipeline pipeline(config, make_plugins(), metrics::MetricsCollector(metrics_config));
    result = pipeline.compress_str_json(text, writable);
  }
  const size_t input_bytes = text.size();
  if (input.release != nullptr) input.release(input.context);
  // What the call kept goes back before its result string is built beside it.
  const bool gave_back = input_bytes >= config.parallel_threshold && shed_kept_memory(input_bytes);
  if (auto* error = std::get_if<PipelineError>(&result)) return {CallFailure::Compression, error->to_string()};
  return {CallFailure::None, std::move(std::get<std::string>(result)), gave_back};
}

CallResult decompress_entry(std::string_view output_json, PluginFactory make_plugins) {
  utils::size_heap_for_call(output_json.size());
  std::string texts;  // the tokens' unescaped texts, which the output views
  auto parsed = compression::read_output(output_json, texts);
  if (!parsed) return {CallFailure::Deserialize, parsed.error()};
  // The output is read for this call only: its dictionary moves into the pipeline instead of being copied.
  rehydration_pipeline::RehydrationPipeline pipeline(std::move(parsed->dictionary), make_plugins());
  // Every string read from a UTF-8 text is UTF-8 (the reader refuses lone surrogates), so one pass over the
  // argument spares the pipeline checking each text.
  auto result = pipeline.rehydrate(*parsed, rehydration_pipeline::is_utf8_text(output_json));
  if (auto* error = std::get_if<rehydration_pipeline::RehydrationError>(&result)) {
    const bool malformed = error->kind == rehydration_pipeline::RehydrationError::Kind::DictCycle;
    return {malformed ? CallFailure::MalformedResult : CallFailure::Decompression, error->to_string()};
  }
  return {CallFailure::None, std::move(std::get<std::string>(result))};
}

}  // namespace mossglint::core::compression_pipeline
