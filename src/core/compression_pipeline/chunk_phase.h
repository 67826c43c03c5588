// The parallel road's chunk phase: every chunk prepared (reserved tokens found, envelope unwrapped, secrets
// masked, lines counted, key lines hashed), the line census filled and read, then every chunk compressed by its
// worker. Takes chunks that tile the input; gives their line numbers and each chunk's result, in input order.
// Which occurrence of a repeated line stays text follows input position only: each repeated key's first
// occurrence is claimed by its chunk and every later one becomes a reference; past the de-duplication engine's
// token limit the input's earliest repeated lines keep their tokens.
//
// The census is filled region by region (the top 8 bits of a key's hash), one thread per region, so no two
// threads write the same part of the table (CENSUS_REGION_BITS says what that saved); first occurrences are
// claimed the same way, or chunk by chunk when some chunk meets more repeated keys first than it may give tokens.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/compression_pipeline/chunk_worker.h"

namespace mossglint::core::compression_pipeline {

// `chunks` come unnumbered and tile `input`: their line numbers are counted here, on the workers, and the tokens
// the user wrote in them are taken from the call's manager before any chunk mints one. `open_hunks`: per chunk,
// the diff hunk its first line continues (split_for_parallel), or empty.
std::vector<ChunkResult> run_chunks(const RoadShared& road, std::string_view input,
                                    std::vector<stream_reader::SliceInput>& chunks,
                                    const std::vector<utils::HunkCounts>& open_hunks, size_t workers);

}  // namespace mossglint::core::compression_pipeline
