// One chunk of the parallel road, compressed on a worker with engines of its own (slicer, dispatcher state,
// dictionary manager, de-duplication, timestamps, arena). It takes the chunk's text (unwrapped and masked), the
// census and, per key line, whether the line repeats an earlier one; it gives the chunk's tokens (or, when the
// road writes JSON, its tokens written as JSON runs), the entries its manager minted, the repeated lines it
// numbered itself, and its metrics. Its dictionary tokens carry the chunk's own numbers until the join
// renumbers them. A repeated line becomes a reference to a macro of its own bytes (CRLF kept); a line decompress
// would rewrite goes out in a Marker token; the input's own bytes are written between slices.
//
// Memory: a worker keeps the positions only of lines a slice can still end in, and copies its tokens' texts
// once, when the chunk is fused. Writing JSON, it writes a run every 1024 tokens: a run takes a fraction of the
// tokens' memory, and the runs are renumbered as text after the join. Repeated lines of the call's own input are
// numbered in the chunk without being stored in its manager, their texts views of the input.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/compression_pipeline/line_census.h"
#include "core/compression_pipeline/types.h"
#include "core/metrics/dispatch_delta.h"
#include "core/utils/hunk_counts.h"
#include "core/utils/worker_pool.h"

namespace mossglint::core::compression_pipeline {

// What every worker borrows from the road.
struct RoadShared {
  const PipelineConfig& config;
  const plugin_dispatcher::PluginDispatcher& dispatcher;
  const std::shared_ptr<dictionary_manager::DictionaryManager>& manager;  // the call's: reserved tokens
  bool write_json;  // chunks hand back their tokens written as JSON, not the tokens
};

// A repeated input line a chunk numbered itself, untabled in its manager; the text views the call's input or the
// chunk's kept text.
struct LineMacro {
  std::string_view text;
  uint64_t id;
};

struct ChunkResult {
  std::vector<compression::Token> tokens;  // owned; dictionary tokens are the chunk manager's until renumbered
  std::vector<compression::TokenRun> runs;  // instead of `tokens` when the road writes JSON, in order
  uint64_t estimate = 0;                    // tokens_size_estimate of the runs' tokens
  std::vector<LineMacro> lines;             // the manager's untabled macros, in order
  std::shared_ptr<dictionary_manager::DictionaryManager> manager;
  std::optional<timestamp_converter::UtcDateTime> base;
  metrics::DispatchMetricsDelta delta;
  uint64_t colour_bytes = 0;  // how much shorter colour removal made the chunk's text
  std::unique_ptr<std::string> text;  // the chunk's own text (unwrapped or masked), which its line macros view
};

// Calls f(piece, start) for each line of `text`: the line with its own line end, and where it starts. A
// piece after the last line feed is a line only when it is not empty.
template <typename F>
void for_each_piece(std::string_view text, F&& f) {
  for (size_t pos = 0; pos < text.size();) {
    const void* lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
    f(text.substr(pos, end - pos), pos);
    pos = end;
  }
}

// Calls f(i) for every chunk index on up to `workers` threads (the calling thread and the process's helpers).
template <typename F>
void for_each_chunk(size_t count, size_t workers, F&& f) {
  utils::parallel_for(count, workers, f);
}

// Chunk `chunk` (whose text, unwrapped or masked, is `text`) compressed. `codes`: per key line, 0 or 1 + the
// census slot of the earlier line it repeats (chunk_phase.h). `open_hunk`: the diff hunk the chunk's first line
// continues, if any: its lines stay diff text, as they would in the hunk's own chunk. `reading`: how the text before
// the chunk leaves its outputs (terminal::OutputReader::save): the chunk's first lines are read as part of that
// output, its command, print and open fence, heredoc body or command included. `around`: the input's text around the
// chunk that its slices may read past the cut (Slice::around), starting at input offset `around_offset`; empty: the
// chunk's own text.
ChunkResult run_chunk_worker(const RoadShared& road, const stream_reader::SliceInput& chunk, std::string_view text,
                             uint64_t line_count, const LineCensus& census, std::vector<uint32_t> codes,
                             const std::optional<timestamp_converter::UtcDateTime>& base,
                             const utils::HunkCounts& open_hunk = {}, std::string_view reading = {},
                             bool text_kept = false, std::string_view around = {}, uint64_t around_offset = 0);

}  // namespace mossglint::core::compression_pipeline
