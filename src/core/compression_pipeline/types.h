// One compress call: cuts the input into slices, lets the dispatcher compact each, joins the tokens,
// snapshots the call's dictionary and fills in the metadata. Built per call and dropped with it.
//
// Line structure: in paragraph and tag modes the bytes between slices (line ends, blank lines, a final
// line feed) are written back from the input as they were, and a slice that no plugin changed is written
// as its original bytes (CRLF kept), so text that nothing compacts comes back byte for byte (less its colour
// codes, removed before slicing: colour_removal.h).
//
// Inputs of `parallel_threshold` bytes and more (with log reordering off) take the parallel road: chunks of
// whole lines run on threads started for the call, each chunk with its own engines; a line of 12 bytes or more
// that occurs earlier in the input becomes one "$M" reference. Chunk results join in input order and their
// dictionary tokens are numbered in input order, so one input gives one output for a given worker count.
// Workers never touch Python objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/compression/json.h"
#include "core/compression/types.h"
#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "core/dictionary_manager/dictionary_manager.h"
#include "core/log_reorderer/log_reorderer.h"
#include "core/metrics/types.h"
#include "core/plugin_dispatcher/methods.h"
#include "core/stream_reader/types.h"
#include "core/timestamp_converter/timestamp_converter.h"

namespace mossglint::core::compression_pipeline {

struct PipelineConfig {
  log_reorderer::ReorderSettings reorder_settings{};
  dedup_engine::DedupConfig dedup_settings{};
  uint64_t parallel_threshold = 1048576;
  uint32_t parallel_workers = 0;  // threads of the parallel road; 0: one per processor this process may use
  // Chunks per worker when there are several workers: what a chunk costs depends on the tools whose output it
  // holds, and smaller chunks taken in turn even out the workers' loads.
  uint32_t parallel_chunks_per_worker = 4;
  // A result no smaller than its input by its own measure (the metadata's compressed_size) becomes the input as
  // one text; off only where a test looks at the mechanisms on inputs too small for them to pay.
  bool keep_input_when_larger = true;
  bool suppress_newline_slices = true;
  uint8_t slicer_mode = 1;  // 0 line, 1 paragraph, anything else tag mode
};

struct PipelineError {
  enum class Kind { Stream, Slicer, Analyzer, Dispatcher, Dictionary, Dedup, Io, Custom };
  Kind kind;
  std::string detail;
  std::string to_string() const;  // "E_PIPELINE_<KIND>:<detail>"
};

using PipelineResult = std::variant<compression::CompressionOutput, PipelineError>;

// Bytes of the tokens as the metrics count them (markers +4, diffs +10, repeats 4 + their token once).
uint64_t tokens_size_estimate(std::span<const compression::Token> tokens);
// The token estimate used for both sides of the metadata: one token per started 4 bytes.
uint64_t estimate_tokens(uint64_t bytes);
class CompressionPipeline {
 public:
  CompressionPipeline(PipelineConfig config, plugin_dispatcher::PluginList plugins,
                      metrics::MetricsCollector metrics);
  // The same with plugins shared with other calls (read-only).
  CompressionPipeline(PipelineConfig config, plugin_dispatcher::SharedDispatcher plugins,
                      metrics::MetricsCollector metrics);

  PipelineResult compress_str(std::string_view text);
  PipelineResult compress_stream(const stream_reader::StreamReader& reader);
  // The result as its JSON text: what write_output gives for compress_str's output. On the parallel road each
  // chunk's tokens are written on the worker threads and the pieces joined, so the writing is not one
  // thread's work at the end. `writable`: the text's own bytes (text.data()) when the caller lets the call rewrite
  // them, a copy it made for the call: the parallel road then removes colour from them in place.
  std::variant<std::string, PipelineError> compress_str_json(std::string_view text, char* writable = nullptr);
  // `guard`: the judge of the lines plugins write (plugin_dispatcher::ForeignMarkers), or none. `sticky` and
  // `paragraph`: the plugins of the slice before and of the paragraph under way
  // (PluginDispatcher::dispatch_in_paragraph), kept between the calls of a road.
  plugin_dispatcher::CompressResult compress_one_slice(const text_slicer::Slice& slice,
                                                       std::pmr::memory_resource& arena,
                                                       plugin_dispatcher::ForeignMarkers* guard,
                                                       plugin_dispatcher::StickySlot& sticky,
                                                       plugin_dispatcher::StickySlot& paragraph);
  static std::vector<compression::Token> merge_adjacent_tokens_static(std::vector<compression::Token> tokens);
  // Joins every run of Text tokens into one owned token of exactly the run's size; empty runs vanish.
  static std::vector<compression::Token> fuse_tokens_local(std::vector<compression::Token> tokens);

  const metrics::MetricsCollector& metrics() const { return metrics_; }

 private:
  // compress_stream's output, which no road fails.
  compression::CompressionOutput compress_output(const stream_reader::StreamReader& reader);
  compression::CompressionOutput sequential_road(const stream_reader::StreamReader& reader);
  bool takes_parallel_road(const stream_reader::StreamReader& reader) const;
  // parallel.cpp. With `json`, the whole result is written there, on the workers as far as it can be, and the
  // returned output holds only the metadata. `writable`: as for compress_str_json.
  compression::CompressionOutput parallel_road(const stream_reader::StreamReader& reader, std::string* json = nullptr,
                                               char* writable = nullptr);
  // `estimate` is tokens_size_estimate of the output's tokens (of the written runs' tokens when `tokens` is empty);
  // `listed_bytes`, the bytes of dictionary entries taken out of the manager before (written from a list). Without
  // `dictionary`, the manager's snapshot less the entries no token names (entry_references.h).
  compression::CompressionOutput assemble_output(std::vector<compression::Token> tokens, uint64_t estimate,
                                                 uint64_t original_size, uint64_t slice_count,
                                                 std::chrono::steady_clock::time_point start,
                                                 const std::optional<timestamp_converter::UtcDateTime>& base,
                                                 uint64_t listed_bytes = 0,
                                                 std::optional<dictionary_engine::Dictionary> dictionary = std::nullopt);
  // Whether `output` saves nothing by its own measure and must become the input (keep_input): it is larger than
  // its input, or as large and not the input as written (a rewrite of the same length only costs the reader).
  // The input is measured without the `colour_bytes` its colour removal took off, as keep_input gives it back so;
  // an output from which colour was taken is never the input as written, so then `input` is not read.
  bool saves_nothing(const compression::CompressionOutput& output, std::string_view input,
                     uint64_t colour_bytes = 0) const;
  // The output becomes the input (secrets masked) as one Text token, with no dictionary. With `view`, the token
  // views the input (for a result written before the call returns) unless masking changed it. With `plain`, the
  // input's colour is already removed (colour_removed's text), so it is not removed again. With `ready`, `input`
  // is already the text given back (colour removed and secrets masked, not the input as written): nothing is
  // taken from it again.
  void keep_input(compression::CompressionOutput& output, std::string_view input, bool view = false,
                  bool plain = false, bool ready = false) const;
  static void fill_sizes(compression::CompressionMetadata& meta, uint64_t compressed_size);

  PipelineConfig config_;
  std::shared_ptr<dictionary_manager::DictionaryManager> manager_;
  plugin_dispatcher::SharedDispatcher dispatcher_;
  dictionary_engine::DictionaryEngine dictionary_;
  std::optional<log_reorderer::LogReorderer> reorderer_;  // made when the first call reorders
  metrics::MetricsCollector metrics_;
  timestamp_converter::TimestampConverter timestamps_;
};

}  // namespace mossglint::core::compression_pipeline
