// The parallel road: chunks of whole lines, each compressed by a worker with its own engines on the process's
// helper threads (utils/worker_pool.h; a forked child starts its own), joined in input order.
// Nothing in the output depends on thread timing: which occurrence of a repeated line stays text is decided
// by input position (the census), and each chunk mints tokens in a manager of its own whose entries the join
// moves into the call's manager in input order, renumbering the chunk's tokens.
//
// The road's phases, each in a file of its own: the chunk phase (chunk_phase.h: masking, the line census, the
// chunk workers), the entry join (entry_join.h) with each chunk's renumbering (renumbering.h), the written runs and
// the prune of entries no run names (written_runs.h). Here the results are joined and, for a JSON result, written:
// laid out from the runs' and the dictionary pieces' final sizes, each run renumbered straight into its place on
// the workers (compression::write_frame), so no thread copies the whole result, which is sized without being filled
// first (utils/string_room.h).
//
// Memory on large calls: below utils::LARGE_CALL_BYTES (12 MiB) the result's pages are mapped in ahead by the
// workers; from there as the runs are copied in, each run's pages given back behind it where the runs outweigh
// the input or the result holds characters beyond ASCII, so the call stays under 4x its input; elsewhere they stay
// for the next call (mapping them afresh cost a sixth of the call). Between its phases a call that has grown by
// more than 2.25 times its input (result counted once known) gives its heaps' free pages back (1-10 ms a time);
// a call no larger than the last one that did, only from 2.75 times.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/compression_pipeline/chunk_phase.h"
#include "core/compression_pipeline/colour_removal.h"
#include "core/compression_pipeline/entry_join.h"
#include "core/compression_pipeline/kept_buffers.h"
#include "core/compression_pipeline/line_census.h"
#include "core/compression_pipeline/renumbering.h"
#include "core/compression_pipeline/types.h"
#include "core/compression_pipeline/written_runs.h"
#include "core/metrics/dispatch_delta.h"
#include "core/utils/heap.h"
#include "core/utils/text.h"
#include "core/utils/worker_pool.h"

namespace mossglint::core::compression_pipeline {
namespace {

using compression::Token;
using stream_reader::SliceInput;
using stream_reader::StreamReader;

}  // namespace

compression::CompressionOutput CompressionPipeline::parallel_road(const StreamReader& reader, std::string* json,
                                                                 char* writable) {
  const auto start = std::chrono::steady_clock::now();
  const size_t workers = config_.parallel_workers > 0 ? config_.parallel_workers : utils::processors();
  const size_t per_worker = std::max<size_t>(config_.parallel_chunks_per_worker, 1);
  // Colour goes before the cut, as on the sequential road: cut first, a coloured hunk header was no header to the
  // cut (its hunk then lost its counts in every later chunk), and a text of codes alone gave a note per chunk.
  // A text the call may rewrite loses its colour in place: a copy beside it was the input once more in memory.
  std::optional<std::string> plain;
  std::string_view plain_text = reader.text();
  bool in_place = false;
  if (writable != nullptr && writable == reader.text().data()) {
    if (const std::optional<size_t> kept = remove_colour_in_place(writable, reader.text().size())) {
      plain_text = std::string_view(writable, *kept);
      in_place = true;
    }
  } else if ((plain = colour_removed(reader.text()))) {
    plain_text = *plain;
  }
  // The input as given, for the output-size rule; rewritten in place, it is gone (and the rule needs it not).
  const std::string_view as_given = in_place ? plain_text : reader.text();
  const StreamReader plain_reader = StreamReader::from_str(plain_text);
  uint64_t colour_bytes = reader.text().size() - plain_reader.text().size();  // chunks' envelopes add theirs
  std::vector<utils::HunkCounts> open_hunks;
  std::vector<SliceInput> chunks =
      plain_reader.split_for_parallel(workers > 1 ? workers * per_worker : 1, false, &open_hunks);
  metrics_.start_module("plugin_dispatcher");

  // Where this call's memory starts, for a call that writes JSON (see below).
  const uint64_t resident_at_start = json ? utils::resident_bytes() : 0;
  // A process's first call of its size gives its heaps' free pages back (and the census storage it would keep)
  // wherever it has grown by more than 2.25 times its input, result counted where it is known; a later call no
  // larger than the last one that did, only from 2.75 times, where the rest of it would take it past its bound
  // (a listing of paths seen once each). Elsewhere a later call maps again what that one gave back, and a walk
  // over the heaps (1 to 10 ms) on every call cost a third of a 4 MB version-control call.
  static std::atomic<uint64_t> gave_back_for{0};  // the input of the last call that gave back
  const bool first_of_size = reader.text().size() > gave_back_for.load(std::memory_order_relaxed);
  auto give_back_if_grown = [&](uint64_t result_bytes) {
    if (resident_at_start == 0) return;
    const uint64_t now = utils::resident_bytes(), input = reader.text().size();
    const uint64_t grown = now > resident_at_start ? now - resident_at_start + result_bytes : 0;
    if (grown <= input * (first_of_size ? 9 : 11) / 4) return;
    if (first_of_size) gave_back_for.store(input, std::memory_order_relaxed);
    LineCensus::release_kept();  // done with by now
    utils::release_free_heap();
  };
  const RoadShared road{config_, *dispatcher_, manager_, json != nullptr};
  std::vector<ChunkResult> results = run_chunks(road, plain_reader.text(), chunks, open_hunks, workers);
  give_back_if_grown(0);  // what the workers let go as they compressed
  EntryJoin join(results, *manager_, workers, json != nullptr);
  for_each_chunk(results.size(), workers, [&](size_t c) { join.take(c); });
  give_back_if_grown(0);  // the chunks' indexes
  // Each chunk's tokens are renumbered in the step that makes its numbers.
  std::vector<uint64_t> estimates(results.size(), 0);
  std::vector<std::vector<size_t>> run_sizes(results.size());
  std::vector<Renumbering> maps = join.run([&](size_t c, const Renumbering& map) {
    estimates[c] = finish_chunk(results[c], map, json != nullptr, run_sizes[c]);
  });
  std::vector<dictionary_engine::NumberedView> line_macros = join.take_listed();
  WrittenRuns written;
  if (json) gather_runs(results, run_sizes, written);

  std::optional<timestamp_converter::UtcDateTime> base;
  size_t total = 0;
  uint64_t estimate = 0;
  for (size_t c = 0; c < results.size(); ++c) {
    const ChunkResult& r = results[c];
    if (!base && r.base) base = r.base;
    colour_bytes += r.colour_bytes;
    metrics::apply_dispatch_metrics_delta(metrics_, r.delta);
    total += r.tokens.size();
    estimate += estimates[c];
  }
  metrics_.end_module("plugin_dispatcher");
  if (json) {
    // The join's chunks (their minted entries, hashes, orders) go before the dictionary is built beside them: on
    // a listing of paths they were a fifth of the call's peak. Nothing later reads them; the listed macros view
    // the input.
    for_each_chunk(join.chunks(), workers, [&](size_t c) { join.release(c); });
    // What the chunks let go goes back before the dictionary is built on this thread beside it: a listing of paths
    // seen once each took 6 to 7 times its input.
    give_back_if_grown(0);
    // The macros (most of the entries: one per repeated line) are written from a list, not a map.
    // The listed line macros come in id order; the few stored ones (taken in id order) are merged in from the back.
    std::vector<dictionary_engine::NumberedText> stored_macros = manager_->take_macros();
    dictionary_engine::Dictionary dictionary = manager_->take_snapshot();
    prune_written(dictionary, stored_macros, written, maps, workers);
    auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
    std::vector<dictionary_engine::NumberedView> stored;
    stored.reserve(stored_macros.size());
    for (const auto& m : stored_macros) stored.push_back({m.id, m.text});
    std::vector<dictionary_engine::NumberedView> macros = std::move(line_macros);
    if (!std::is_sorted(macros.begin(), macros.end(), by_id)) std::sort(macros.begin(), macros.end(), by_id);
    size_t listed = macros.size(), from_stored = stored.size();
    macros.resize(listed + from_stored);
    for (size_t out = macros.size(); from_stored > 0;) {
      if (listed > 0 && by_id(stored[from_stored - 1], macros[listed - 1])) macros[--out] = macros[--listed];
      else macros[--out] = stored[--from_stored];
    }
    std::vector<dictionary_engine::NumberedView>().swap(stored);
    uint64_t macro_bytes = 0;
    for (const auto& m : macros) macro_bytes += dictionary_engine::token_length(dictionary_engine::TokenKind::Macro, m.id) + m.text.size();
    compression::CompressionOutput output =
        assemble_output({}, estimate, reader.text().size(), 0, start, base, macro_bytes, std::move(dictionary));
    if (saves_nothing(output, as_given, colour_bytes)) {
      // The runs and the chunks' tables go before the result is written.
      std::vector<compression::TokenRun>().swap(written.runs);
      std::vector<dictionary_engine::NumberedView>().swap(macros);
      maps.clear();
      output.dictionary = {};  // the input goes out as it is, without it
      // What they held goes back before the result is mapped, as a large call's result is written afresh.
      if (reader.text().size() >= utils::LARGE_CALL_BYTES) utils::release_free_heap();
      else give_back_if_grown(plain_text.size());
      keep_input(output, plain_text, true, true);
      *json = compression::write_output(output);
      return output;
    }
    std::vector<std::string> pieces;
    {
      const dictionary_engine::DictionaryWriter writer(output.dictionary, 4 * workers, &macros);
      pieces.resize(writer.pieces());
      for_each_chunk(pieces.size(), workers, [&](size_t i) { writer.write_piece(i, pieces[i]); });
    }
    output.dictionary = {};  // written into the pieces: let go before the result is joined
    std::vector<dictionary_engine::NumberedView>().swap(macros);
    std::vector<size_t> piece_sizes;
    for (const std::string& piece : pieces) piece_sizes.push_back(piece.size());
    // Counting the result it is about to map, a call that has grown that much gives back what its chunks and its
    // dictionary let go: held beside the result, its Python string and the kept buffers, they pushed inputs of 1 to
    // 16 MiB past their memory bound.
    uint64_t result_bytes = 0;
    for (const size_t size : written.sizes) result_bytes += size;
    for (const size_t size : piece_sizes) result_bytes += size;
    give_back_if_grown(result_bytes);
    // A large call's result is mapped as the workers write the runs into it (the runs' own pages given back behind
    // them where the memory bound needs it, below). A smaller one's pages are mapped ahead by the workers in 2 MiB
    // parts (mostly they are heap pages mapped already).
    const bool give_back = reader.text().size() >= utils::LARGE_CALL_BYTES;
    const compression::OutputLayout layout =
        compression::write_frame(*json, written.runs, written.sizes, piece_sizes, output.metadata,
                                 [&](char* data, size_t bytes) {
                                   constexpr size_t PART = size_t{2} << 20;
                                   if (give_back || bytes < 4 * PART) return;
                                   for_each_chunk((bytes + PART - 1) / PART, workers, [&](size_t i) {
                                     utils::populate_pages(data + i * PART, std::min(PART, bytes - i * PART));
                                   });
                                 },
                                 give_back);
    // Every run renumbered straight into its place and every piece copied to its own, on the workers: no
    // thread copies the whole result. Where the result is mapped as it is written, the frame's separators are
    // written on the workers too, in groups taken first, so no one thread maps the pages they fall in.
    const size_t groups = std::min(layout.frame.size(), 4 * workers);
    auto write_frame_group = [&](size_t g) {
      const size_t from = layout.frame.size() * g / groups, to = layout.frame.size() * (g + 1) / groups;
      for (size_t k = from; k < to; ++k)
        std::memcpy(json->data() + layout.frame[k].at, layout.frame[k].bytes.data(), layout.frame[k].bytes.size());
    };
    const size_t runs = written.runs.size();
    // The runs' pages are given back as they are copied where holding them would push the call past its memory
    // bound: where they outweigh the input (a run of line feeds writes two bytes each), so they and the result are
    // not held whole at once, and where the result holds characters beyond ASCII, as its Python string then takes
    // two bytes a character or the interpreter keeps a UTF-8 copy of the input. Elsewhere they stay in the workers'
    // heaps for the next call: mapping them afresh cost a sixth of the call.
    uint64_t run_bytes = 0;
    for (const size_t size : written.sizes) run_bytes += size;
    const bool outweigh = give_back && run_bytes >= reader.text().size();
    std::atomic<bool> beyond_ascii{false};
    // Each chunk's renumbering is freed by the worker that writes its last run (a large one takes long to free).
    std::unique_ptr<std::atomic<size_t>[]> unwritten(new std::atomic<size_t>[maps.size()]());
    for (size_t t = 0; t < runs; ++t)
      if (!written.runs[t].empty) unwritten[written.chunk[t]].fetch_add(1, std::memory_order_relaxed);
    for (size_t c = 0; c < maps.size(); ++c)
      if (unwritten[c].load(std::memory_order_relaxed) == 0) maps[c] = Renumbering();
    for_each_chunk(groups + runs + pieces.size(), workers, [&](size_t t) {
      if (t < groups) return write_frame_group(t);
      t -= groups;
      if (t >= runs) {
        if (give_back) utils::populate_pages(json->data() + layout.piece_at[t - runs], pieces[t - runs].size());
        std::memcpy(json->data() + layout.piece_at[t - runs], pieces[t - runs].data(), pieces[t - runs].size());
        std::string().swap(pieces[t - runs]);
        return;
      }
      if (written.runs[t].empty) return;
      const std::string_view run = written.runs[t].json;
      const Renumbering& map = maps[written.chunk[t]];
      char* at = json->data() + layout.run_at[t];
      // Its place mapped in one step rather than a page fault at a time (many times dearer here).
      if (give_back) utils::populate_pages(at, written.sizes[t]);
      const size_t wrote = map.empty() ? (std::memcpy(at, run.data(), run.size()), run.size()) : write_renumbered(at, run, map);
      if (wrote != written.sizes[t]) throw std::logic_error("E_PIPELINE_RUN_SIZE");
      if (give_back && !outweigh && !beyond_ascii.load(std::memory_order_relaxed) && utils::skip_ascii(run) < run.size())
        beyond_ascii.store(true, std::memory_order_relaxed);
      // A run whose pages are given back is freed too: kept, its buffer would only hold room the heap reuses.
      if (outweigh || beyond_ascii.load(std::memory_order_relaxed)) {
        utils::discard_pages(written.runs[t].json.data(), run.size());
        std::string().swap(written.runs[t].json);
      } else {
        RunBuffers::give(std::move(written.runs[t].json));
      }
      if (unwritten[written.chunk[t]].fetch_sub(1, std::memory_order_acq_rel) == 1) maps[written.chunk[t]] = Renumbering();
    });
    return output;
  }

  for_each_chunk(join.chunks(), workers, [&](size_t c) { join.release(c); });  // on the workers too
  // Each chunk's text runs are already joined and none is empty, so only a run that crosses a chunk boundary
  // is left to join: the same tokens a full merge pass would give, without another pass over all of them.
  // Each chunk's list is released once moved, so the lists are not all held twice.
  std::vector<Token> tokens;
  tokens.reserve(total);
  for (ChunkResult& r : results) {
    auto it = r.tokens.begin();
    if (it != r.tokens.end() && !tokens.empty()) {
      const compression::TokenText* head = it->as_text();
      auto* tail = tokens.back().get_if<Token::Text>();
      if (head && tail) {
        std::string joined = std::move(tail->text).take();
        joined.append(head->str());
        tokens.back() = Token::text(std::move(joined));
        ++it;
      }
    }
    for (; it != r.tokens.end(); ++it) tokens.push_back(std::move(*it));
    std::vector<Token>().swap(r.tokens);
  }
  results.clear();
  compression::CompressionOutput output = assemble_output(std::move(tokens), estimate, reader.text().size(), 0, start, base);
  if (saves_nothing(output, as_given, colour_bytes)) keep_input(output, plain_text, false, true);
  return output;
}

}  // namespace mossglint::core::compression_pipeline
