// The chunks' JSON runs once the join has numbered the entries: gathered in input order with the chunk of each
// and its size once renumbered (so the result can be laid out before it is written), and read for the entries
// they name, so the entries no run names are dropped before the dictionary is written (entry_references.h). The
// runs keep their chunks' numbers until they are copied into the result; they are read through each chunk's
// renumbering, one chunk per worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/compression_pipeline/chunk_worker.h"
#include "core/compression_pipeline/renumbering.h"

namespace mossglint::core::compression_pipeline {

// The chunks' JSON runs in order, with the chunk of each, renumbered as they are written into the result (tokens
// written as JSON end where they end in text: the writer escapes no token character).
struct WrittenRuns {
  std::vector<compression::TokenRun> runs;
  std::vector<uint32_t> chunk;  // per run
  std::vector<size_t> sizes;    // per run: its bytes once renumbered
};

// Every chunk's JSON runs moved to `written` in order, with their chunks and renumbered sizes.
void gather_runs(std::vector<ChunkResult>& results, std::vector<std::vector<size_t>>& sizes, WrittenRuns& written);

// Drops the entries of `dictionary` and `stored_macros` (by id) that no written run names (entry_references.h); the
// runs hold their chunks' numbers, read through each chunk's renumbering. Listed line macros are not among them:
// each is written for a line that refers to it.
void prune_written(dictionary_engine::Dictionary& dictionary, std::vector<dictionary_engine::NumberedText>& stored_macros,
                   const WrittenRuns& written, const std::vector<Renumbering>& maps, size_t workers);

}  // namespace mossglint::core::compression_pipeline
