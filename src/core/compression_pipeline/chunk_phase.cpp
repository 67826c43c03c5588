#include "core/compression_pipeline/chunk_phase.h"

#include <algorithm>
#include <array>

#include "core/compression_pipeline/chunk_masking.h"
#include "core/compression_pipeline/colour_removal.h"
#include "core/compression_pipeline/line_census.h"
#include "core/terminal/drawing.h"
#include "core/terminal/outputs.h"

namespace mossglint::core::compression_pipeline {
namespace {

using stream_reader::SliceInput;

// Census regions: a key's home slot lies in the region its hash's top bits name (and its probe nearly always
// stays there), so keys grouped by region are entered by one thread per region, into a part of the table that
// stays in its cache. Entered chunk by chunk, every thread writing all over the table, the cache lines moving
// between processors made the census four times dearer at 8 workers than at 1.
constexpr unsigned CENSUS_REGION_BITS = 8;
constexpr size_t CENSUS_REGIONS = size_t{1} << CENSUS_REGION_BITS;

// A chunk's key hashes grouped by census region, in input order in each region, with each one's index among
// the chunk's keys.
struct RegionKeys {
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> index;
  std::array<uint32_t, CENSUS_REGIONS + 1> start{};  // hashes[start[r], start[r + 1]) are region r's

  RegionKeys() = default;
  explicit RegionKeys(const std::vector<uint64_t>& keys) {
    auto region = [](uint64_t h) { return static_cast<size_t>(h >> (64 - CENSUS_REGION_BITS)); };
    for (uint64_t h : keys) ++start[region(h) + 1];
    for (size_t r = 0; r < CENSUS_REGIONS; ++r) start[r + 1] += start[r];
    std::array<uint32_t, CENSUS_REGIONS + 1> next = start;
    hashes.resize(keys.size());
    index.resize(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      const uint32_t at = next[region(keys[k])]++;
      hashes[at] = keys[k];
      index[at] = static_cast<uint32_t>(k);
    }
  }

  // The hashes in input order.
  std::vector<uint64_t> in_order() const {
    std::vector<uint64_t> keys(hashes.size());
    for (size_t j = 0; j < hashes.size(); ++j) keys[index[j]] = hashes[j];
    return keys;
  }
};

// Calls f(hash) for each key hash in order, a few keys after prefetching its census slot, so the table reads
// overlap instead of waiting in turn.
template <typename F>
void for_each_census_key(const std::vector<uint64_t>& keys, const LineCensus& census, F&& f) {
  constexpr size_t AHEAD = 8;
  for (size_t k = 0; k < std::min(AHEAD, keys.size()); ++k) census.prefetch(keys[k]);
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k + AHEAD < keys.size()) census.prefetch(keys[k + AHEAD]);
    f(keys[k]);
  }
}

// Per key line of chunk `chunk`, in order: 0 when the line stays text (it occurs once, or it is the first
// occurrence in the input), else 1 + its census slot. The worker of the chunk where a repeated key first
// occurs claims that first occurrence; past `allowed` claims its keys get no token (REFUSED), as the tokens
// of the input's earliest repeated lines come first.
std::vector<uint32_t> claim_keys(const std::vector<uint64_t>& keys, uint32_t chunk, LineCensus& census,
                                 uint64_t allowed) {
  std::vector<uint32_t> codes;
  codes.reserve(keys.size());
  uint64_t claimed = 0;
  for_each_census_key(keys, census, [&](uint64_t h) {
    const size_t slot = census.find(h);
    const uint32_t state = census.state(slot);
    if ((state & LineCensus::REPEATED) == 0) {
      codes.push_back(0);
      return;
    }
    if (LineCensus::first_chunk(state) == chunk && (state & LineCensus::CLAIMED) == 0) {
      census.mark(slot, ++claimed > allowed ? (LineCensus::CLAIMED | LineCensus::REFUSED) : LineCensus::CLAIMED);
      codes.push_back(0);
      return;
    }
    codes.push_back(static_cast<uint32_t>(slot + 1));
  });
  return codes;
}

// A line as the chunk worker hands it to its slicer: without its line end, the carriage returns before a line feed
// included.
std::string_view slicer_line(std::string_view piece) {
  const bool had_line_feed = piece.ends_with('\n');
  if (had_line_feed) piece.remove_suffix(1);
  if (piece.ends_with('\r')) piece.remove_suffix(1);
  return had_line_feed ? terminal::without_line_end_crs(piece) : piece;
}

}  // namespace

std::vector<ChunkResult> run_chunks(const RoadShared& road, std::string_view input, std::vector<SliceInput>& chunks,
                                    const std::vector<utils::HunkCounts>& open_hunks, size_t workers) {
  const size_t n = chunks.size();
  std::vector<uint64_t> line_feeds(n);
  // 1. The tokens the user wrote; envelopes unwrapped, secrets masked, lines counted and the key lines (those long
  // enough to be de-duplicated) hashed, which sizes the census; the hashes are read twice more below, the text is not.
  std::vector<std::optional<std::string>> inner(n);
  std::vector<char> unwrapped(n, 0);  // an envelope's inner text is no longer the input's lines
  std::vector<std::string_view> texts(n);
  std::vector<uint64_t> line_counts(n);
  std::vector<uint64_t> colour(n);
  std::vector<RegionKeys> keys(n);
  std::vector<dictionary_manager::DictionaryManager::ReservedFound> reserved(n);
  std::vector<std::optional<timestamp_converter::UtcDateTime>> heads(n);
  std::vector<ChunkMask> masks(n);
  std::vector<terminal::OutputReader> readers(n);  // each chunk's outputs, read as if it started a text
  for_each_chunk(n, workers, [&](size_t i) {
    dictionary_manager::DictionaryManager::find_reserved_tokens(input, chunks[i].offset,
                                                                chunks[i].offset + chunks[i].content.size(), reserved[i]);
    line_feeds[i] = stream_reader::count_line_feeds(chunks[i].content);
    inner[i] = road.dispatcher.unwrap_recursive(chunks[i].content);
    unwrapped[i] = inner[i].has_value();
    // The road's text lost its codes before the cut (and its recordings were drawn): only an envelope's inner text
    // holds them still, and its recordings are not drawn twice.
    colour[i] = unwrapped[i] ? remove_inner_colour(*inner[i]) : 0;
    texts[i] = inner[i] ? std::string_view(*inner[i]) : chunks[i].content;
    // What follows the chunk in the input: the masks may read on there to where an output cut here ends.
    const std::string_view after =
        unwrapped[i] ? std::string_view() : input.substr(chunks[i].offset + chunks[i].content.size());
    masks[i] = ChunkMask(road.dispatcher, texts[i], i + 1 < n, workers == 1 && i > 0, after);
  });
  // A listing left open at a cut goes on in the next chunk, however many chunks it spans.
  for (size_t i = 1; i < n; ++i) masks[i].follow(road.dispatcher, masks[i - 1]);
  for_each_chunk(n, workers, [&](size_t i) {
    if (auto masked = masks[i].take()) {
      inner[i] = std::move(masked);
      texts[i] = *inner[i];
    }
    uint64_t lines = 0;
    thread_local std::vector<uint64_t> hashes;  // kept for the next chunk unless large
    hashes.clear();
    // What a chunk leaves is read for the chunk after it: the last one's is never asked for.
    const bool read_outputs = i + 1 < n;
    if (read_outputs && !unwrapped[i] && i < open_hunks.size()) readers[i].continue_hunk(open_hunks[i]);
    for_each_piece(texts[i], [&](std::string_view piece, size_t) {
      ++lines;
      if (piece.size() >= dedup_engine::SharedDedupEngine::MIN_LINE_BYTES) hashes.push_back(LineCensus::hash(piece));
      if (read_outputs) readers[i].take(slicer_line(piece));
    });
    line_counts[i] = lines;
    heads[i] = timestamp_converter::first_head_timestamp(texts[i]);
    keys[i] = RegionKeys(hashes);
    if (hashes.capacity() > (size_t{512} << 10)) std::vector<uint64_t>().swap(hashes);
  });
  road.manager->set_reserved_found(reserved);
  std::vector<dictionary_manager::DictionaryManager::ReservedFound>().swap(reserved);
  for (size_t i = 0; i < n; ++i) chunks[i].line = i == 0 ? 1 : chunks[i - 1].line + line_feeds[i - 1];
  uint64_t total_keys = 0;
  for (const RegionKeys& k : keys) total_keys += k.hashes.size();
  // 2. Every key line of every chunk, before any chunk is compressed.
  LineCensus census(total_keys, input.size());
  std::vector<std::vector<uint32_t>> codes(n);
  if (census.uncleared()) {
    const size_t parts = std::clamp<size_t>(census.size() / 16384, 1, CENSUS_REGIONS);
    for_each_chunk(parts, workers, [&](size_t part) { census.clear(part, parts); });
  }
  if (census.usable() && total_keys > 0) {
    for_each_chunk(CENSUS_REGIONS, workers, [&](size_t r) {
      for (size_t c = 0; c < n; ++c)
        for (uint32_t j = keys[c].start[r]; j < keys[c].start[r + 1]; ++j) census.add(keys[c].hashes[j], static_cast<uint32_t>(c));
    });
    // 3. How many repeated keys each chunk meets first, so each chunk knows how many tokens it may give. With
    // no more key lines than the limit, no chunk can reach it.
    const uint64_t limit = dedup_engine::SharedDedupEngine::MAX_TOKENS;
    std::vector<uint64_t> allowed(n, limit);
    bool refusing = false;  // some chunk meets more repeated keys first than it may give tokens
    if (total_keys > limit) {
      std::vector<std::vector<uint64_t>> firsts(n, std::vector<uint64_t>(n, 0));
      for_each_chunk(n, workers, [&](size_t part) {
        census.count_first_chunks(census.size() * part / n, census.size() * (part + 1) / n, firsts[part]);
      });
      uint64_t before = 0;
      for (size_t c = 0; c < n; ++c) {
        allowed[c] = before >= limit ? 0 : limit - before;
        uint64_t first_here = 0;
        for (size_t part = 0; part < n; ++part) first_here += firsts[part][c];
        refusing = refusing || first_here > allowed[c];
        before += first_here;
      }
    }
    // 4. First occurrences claimed (each key by its first chunk only). A chunk that refuses some counts its claims
    // in input order, so chunks then claim one by one in parallel; otherwise the regions do, as they entered the
    // keys. Before the workers start: the hashes freed here leave room the workers reuse instead of fresh pages.
    if (refusing) {
      for_each_chunk(n, workers, [&](size_t i) {
        codes[i] = claim_keys(keys[i].in_order(), static_cast<uint32_t>(i), census, allowed[i]);
        keys[i] = RegionKeys();
      });
    } else {
      for_each_chunk(n, workers, [&](size_t i) { codes[i].assign(keys[i].hashes.size(), 0); });
      for_each_chunk(CENSUS_REGIONS, workers, [&](size_t r) {
        for (size_t c = 0; c < n; ++c)
          for (uint32_t j = keys[c].start[r]; j < keys[c].start[r + 1]; ++j) {
            const size_t slot = census.find(keys[c].hashes[j]);
            const uint32_t state = census.state(slot);
            if ((state & LineCensus::REPEATED) == 0) continue;
            // Every occurrence of a key is in its region, met in input order: this thread alone claims it.
            if (LineCensus::first_chunk(state) == c && (state & LineCensus::CLAIMED) == 0)
              census.mark(slot, LineCensus::CLAIMED);
            else
              codes[c][keys[c].index[j]] = static_cast<uint32_t>(slot + 1);
          }
      });
      for_each_chunk(n, workers, [&](size_t i) { keys[i] = RegionKeys(); });
    }
  }
  std::vector<RegionKeys>().swap(keys);
  // 5. The chunk workers. Every chunk's relative times count from the input's first line-head timestamp: the
  // result reports one base for them all.
  std::optional<timestamp_converter::UtcDateTime> base;
  for (size_t i = 0; i < n && !base; ++i) base = heads[i];
  // An output cut by the chunking goes on in the next chunk, read as one: each chunk's reading was made as if it
  // started a text; in input order, a chunk that starts where the text before reads as fresh ends as that reading
  // says (with the output under way when it opened none), and one that starts inside a command, a heredoc body or
  // a printed Markdown file is read again from there (rare: a cut falls between outputs where one is near).
  std::vector<std::string> readings(n);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (terminal::OutputReader::reads_as_fresh(readings[i])) {
      readings[i + 1] = readers[i].after(readings[i]);
      continue;
    }
    terminal::OutputReader again;
    again.restore(readings[i]);
    if (!unwrapped[i] && i < open_hunks.size()) again.continue_hunk(open_hunks[i]);
    for_each_piece(texts[i], [&](std::string_view piece, size_t) { again.take(slicer_line(piece)); });
    readings[i + 1] = again.save();
  }
  std::vector<terminal::OutputReader>().swap(readers);
  std::vector<ChunkResult> results(n);
  // A worker for every parallel_chunks_per_worker chunks at most, so a quarter of the input (at four a worker)
  // is in the workers' hands at once on any number of processors. A chunk is never below MIN_CHUNK, and what a
  // worker holds while it compresses one is several times its text (a web log's records five times): on 8
  // processors a 1 MiB input was all in hand at once and its call took 9 times the input.
  const size_t per_worker = std::max<size_t>(road.config.parallel_chunks_per_worker, 1);
  const size_t chunk_workers = std::clamp<size_t>((n + per_worker - 1) / per_worker, 1, std::max<size_t>(workers, 1));
  // A chunk's own text (unwrapped or masked) goes with its result, so its repeated lines are numbered as the
  // input's are, viewing it, instead of being copied into its manager (on 8 processors, 32 chunks of a build log
  // each stored their copies: 2.3 MB of a 4 MB call's peak).
  std::vector<std::unique_ptr<std::string>> own(n);
  for (size_t i = 0; i < n; ++i) {
    if (!inner[i]) continue;
    own[i] = std::make_unique<std::string>(std::move(*inner[i]));
    inner[i].reset();
    texts[i] = *own[i];
  }
  // What a chunk's slices may read past its cuts: the run of neighbouring chunks whose text is the input's own (a
  // masked or unwrapped chunk's text is its own, and nothing reads into it from outside).
  std::vector<size_t> run_first(n), run_last(n);
  for (size_t i = 0; i < n; ++i) run_first[i] = i > 0 && !own[i] && !own[i - 1] ? run_first[i - 1] : i;
  for (size_t i = n; i-- > 0;) run_last[i] = i + 1 < n && !own[i] && !own[i + 1] ? run_last[i + 1] : i;
  for_each_chunk(n, chunk_workers, [&](size_t i) {
    const utils::HunkCounts open = i < open_hunks.size() && !unwrapped[i] ? open_hunks[i] : utils::HunkCounts();
    const SliceInput& first = chunks[run_first[i]];
    const SliceInput& last = chunks[run_last[i]];
    const std::string_view around =
        own[i] ? std::string_view() : input.substr(first.offset, last.offset + last.content.size() - first.offset);
    results[i] = run_chunk_worker(road, chunks[i], texts[i], line_counts[i], census, std::move(codes[i]), base, open,
                                  readings[i], own[i] != nullptr, around, first.offset);
    results[i].colour_bytes = colour[i];
    results[i].text = std::move(own[i]);
  });
  return results;
}

}  // namespace mossglint::core::compression_pipeline
