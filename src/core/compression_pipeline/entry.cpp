#include "core/compression_pipeline/entry.h"

#include <atomic>
#include <variant>

#include "core/compression/json.h"
#include "core/compression_pipeline/kept_buffers.h"
#include "core/compression_pipeline/types.h"
#include "core/observability/scope_probe.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/call_serial.h"
#include "core/utils/heap.h"

namespace mossglint::core::compression_pipeline {
namespace {

constexpr size_t LARGE_TEXT_BYTES = size_t{1} << 20;

// Whether `size` passes the largest size recorded in `largest`, which it then becomes.
bool first_of_size(std::atomic<uint64_t>& largest, uint64_t size) {
  uint64_t last = largest.load(std::memory_order_relaxed);
  do {
    if (size <= last) return false;
  } while (!largest.compare_exchange_weak(last, size, std::memory_order_relaxed));
  return true;
}

}  // namespace

CallResult compress_entry(std::string_view text, PluginSource plugins, char* writable, InputRelease input) {
  utils::begin_call();
  const observability::MonitorCall monitor;
  utils::size_heap_for_call(text.size());
  metrics::MetricsConfig metrics_config;
  metrics_config.max_error_log = 100;
  metrics_config.enabled = false;  // nothing reads a call's figures
  const PipelineConfig config;
  std::variant<std::string, PipelineError> result;
  {
    CompressionPipeline pipeline(config, plugins(), metrics::MetricsCollector(metrics_config));
    result = pipeline.compress_str_json(text, writable);
  }
  const size_t input_bytes = text.size();
  if (input.release != nullptr) input.release(input.context);
  // What the call kept goes back before its result string is built beside it.
  const bool gave_back = input_bytes >= config.parallel_threshold && shed_kept_memory(input_bytes);
  if (auto* error = std::get_if<PipelineError>(&result)) return {CallFailure::Compression, error->to_string()};
  return {CallFailure::None, std::move(std::get<std::string>(result)), gave_back};
}

CallResult decompress_entry(std::string_view output_json, PluginSource plugins, InputRelease input) {
  utils::begin_call();
  const observability::MonitorCall monitor;
  utils::size_heap_for_call(output_json.size());
  std::variant<std::string, rehydration_pipeline::RehydrationError> result;
  {  // the parsed output and the pipeline go before the result string is built
    std::string texts;  // the tokens' unescaped texts, which the output views
    auto parsed = compression::read_output(output_json, texts);
    if (!parsed) return {CallFailure::Deserialize, parsed.error()};
    // The output is read for this call only: its dictionary moves into the pipeline instead of being copied.
    const auto pipeline = rehydration_pipeline::RehydrationPipeline::with_shared(std::move(parsed->dictionary), plugins());
    // Every string read from a UTF-8 text is UTF-8 (the reader refuses lone surrogates), so one pass over the
    // argument spares the pipeline checking each text.
    result = pipeline.rehydrate(*parsed, rehydration_pipeline::is_utf8_text(output_json));
  }
  if (auto* error = std::get_if<rehydration_pipeline::RehydrationError>(&result)) {
    const bool malformed = error->kind == rehydration_pipeline::RehydrationError::Kind::DictCycle;
    return {malformed ? CallFailure::MalformedResult : CallFailure::Decompression, error->to_string()};
  }
  // A process's first call of its size gives back the pages the call let go (the parsed output, the workers' parts)
  // before the text's string is built beside them, and the string is built in batches: held with it, they took a
  // 4 MB `find` listing to 5.4 times its text. A later call no larger keeps them for its string and the next call
  // (giving back on every call cost page faults worth several calls).
  if (input.release != nullptr) input.release(input.context);
  std::string& text = std::get<std::string>(result);
  static std::atomic<uint64_t> gave_back_for{0};  // the text of the last call that gave back
  const bool gave_back = text.size() >= LARGE_TEXT_BYTES && first_of_size(gave_back_for, text.size());
  if (gave_back) utils::release_free_heap();
  return {CallFailure::None, std::move(text), gave_back};
}

}  // namespace mossglint::core::compression_pipeline
