// The parallel road: chunks of whole lines, each compressed by a worker with its own engines on threads
// started for this call (no process-wide pool, so a forked child can compress too), joined in input order.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory_resource>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/compression_pipeline/slice_output.h"
#include "core/compression_pipeline/types.h"
#include "core/metrics/dispatch_delta.h"
#include "core/text_slicer/methods.h"

namespace mossglint::core::compression_pipeline {
namespace {

using compression::Token;
using plugin_dispatcher::CompressResult;
using stream_reader::SliceInput;
using stream_reader::StreamReader;
using text_slicer::Slice;

constexpr size_t WORKER_TOKEN_ROOM = 16384;
constexpr size_t WORKER_DEDUP_ROOM = 16384;

// Processors this thread may run on (the affinity mask, so a pinned process starts fewer workers).
size_t worker_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// What every worker borrows from the road.
struct RoadShared {
  const PipelineConfig& config;
  const plugin_dispatcher::PluginDispatcher& dispatcher;
  const std::shared_ptr<dictionary_manager::DictionaryManager>& manager;
  const dedup_engine::SharedDedupEngine& shared_dedup;
};

struct ChunkResult {
  std::vector<Token> tokens;  // owned
  std::optional<timestamp_converter::UtcDateTime> base;
  metrics::DispatchMetricsDelta delta;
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

// Which line keys occur more than once in the whole input: a lock-free open-addressing table of 31-bit
// fingerprints with a "seen again" bit, filled by every worker before any line is compressed. Only keys it
// reports as repeated are offered to the shared de-duplication engine; a key it reports as single occurs
// once in the call, so the engine would leave it as text anyway. A fingerprint clash only sends a line to
// the engine, which compares texts.
class LineCensus {
 public:
  explicit LineCensus(uint64_t max_keys) {
    size_t n = 16;
    while (n < 2 * max_keys) n *= 2;  // load factor at most one half
    mask_ = n - 1;
    slots_ = std::make_unique<std::atomic<uint32_t>[]>(n);
  }

  static uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // The table is far larger than the caches: callers fetch a key's first slot a few keys ahead.
  void prefetch(uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

  void add(uint64_t h) {
    const uint32_t fp = fingerprint(h);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      uint32_t cur = slots_[i].load(std::memory_order_relaxed);
      if (cur == 0 && slots_[i].compare_exchange_strong(cur, fp << 1, std::memory_order_relaxed)) return;
      if ((cur >> 1) == fp) {
        if ((cur & 1) == 0) slots_[i].fetch_or(1, std::memory_order_relaxed);
        return;
      }
    }
  }

  bool repeated(uint64_t h) const {
    const uint32_t fp = fingerprint(h);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const uint32_t cur = slots_[i].load(std::memory_order_relaxed);
      if (cur == 0) return false;
      if ((cur >> 1) == fp) return (cur & 1) != 0;
    }
  }

 private:
  static uint32_t fingerprint(uint64_t h) {
    const auto fp = static_cast<uint32_t>(h >> 33);
    return fp == 0 ? 1 : fp;
  }

  size_t mask_ = 0;
  std::unique_ptr<std::atomic<uint32_t>[]> slots_;
};

// Calls f(index, hash) for each line of `text` long enough to be de-duplicated (index counts every line),
// a few lines after prefetching its census slot, so the table reads overlap instead of waiting in turn.
template <typename F>
void for_each_census_key(std::string_view text, const LineCensus& census, F&& f) {
  constexpr size_t AHEAD = 8;
  std::pair<uint64_t, uint64_t> pending[AHEAD];
  size_t count = 0;
  uint64_t index = 0;
  for_each_piece(text, [&](std::string_view piece, size_t) {
    const uint64_t line = index++;
    if (piece.size() < dedup_engine::SharedDedupEngine::MIN_LINE_BYTES) return;
    const uint64_t h = LineCensus::hash(piece);
    census.prefetch(h);
    auto& slot = pending[count++ % AHEAD];
    if (count > AHEAD) f(slot.first, slot.second);
    slot = {line, h};
  });
  for (size_t k = count > AHEAD ? count - AHEAD : 0; k < count; ++k) f(pending[k % AHEAD].first, pending[k % AHEAD].second);
}

// Whether a token views bytes of `s` (its whole capacity, so no view into it is missed).
bool views_into(const compression::TokenText& text, const std::string& s) {
  if (!text.is_view()) return false;
  const std::less<const char*> before;
  const char* p = text.str().data();
  return !before(p, s.data()) && before(p, s.data() + s.capacity() + 1);
}

bool views_into(const Token& t, const std::string& s) {
  switch (t.kind()) {
    case Token::Kind::Text: return views_into(t.get_if<Token::Text>()->text, s);
    case Token::Kind::DictRef: return views_into(t.get_if<Token::DictRef>()->token, s);
    case Token::Kind::Marker: return views_into(t.get_if<Token::Marker>()->value, s);
    case Token::Kind::Diff: {
      const auto* d = t.get_if<Token::Diff>();
      return views_into(d->base, s) || views_into(d->patch, s);
    }
    case Token::Kind::Repeat: {
      const auto* r = t.get_if<Token::Repeat>();
      return r->token && views_into(*r->token, s);
    }
  }
  return true;
}

bool any_views_into(const std::vector<Token>& tokens, const std::string& s) {
  for (const Token& t : tokens)
    if (views_into(t, s)) return true;
  return false;
}

// One chunk's worker. Tokens view the chunk text, the arena or slice texts held in `held_` until the chunk
// is fused; only then are they copied, once, into owned strings of exact size.
class ChunkWorker {
 public:
  ChunkWorker(const RoadShared& road, const SliceInput& chunk, std::string_view text, uint64_t line_count,
              const LineCensus& census)
      : road_(road),
        chunk_(chunk),
        census_(census),
        text_(text),
        dictionary_(road.manager),
        dedup_(road.config.dedup_settings),
        slicer_(road.config.suppress_newline_slices, road.config.slicer_mode, road.manager),
        analyzer_(make_analyzer(road.config.analyzer_settings)),
        line_mode_(road.config.slicer_mode == 0),
        // As on the sequential road: between slices the input's own bytes are written back.
        keep_structure_(!line_mode_ && road.config.suppress_newline_slices) {
    tokens_.reserve(WORKER_TOKEN_ROOM);
    local_.reserve(WORKER_DEDUP_ROOM);
    if (keep_structure_) lines_.reserve(line_count);
    repeated_.assign(line_count, 0);
  }

  ChunkResult run() {
    for_each_census_key(text_, census_, [&](uint64_t i, uint64_t h) {
      if (i < repeated_.size() && census_.repeated(h)) repeated_[i] = 1;
    });
    uint64_t index = 0;
    for_each_piece(text_, [&](std::string_view piece, size_t start) {
      const bool had_line_feed = piece.back() == '\n';
      std::string_view stripped = piece;
      if (had_line_feed) stripped.remove_suffix(1);
      if (!stripped.empty() && stripped.back() == '\r') stripped.remove_suffix(1);
      if (keep_structure_) lines_.emplace_back(start, stripped.size());
      const uint64_t i = index++;
      const uint64_t line = chunk_.line + i;

      // The line's own bytes are its identity, so the reference expands to exactly what was there (CRLF
      // included) and texts, not hashes, decide what is a repeat.
      if (i < repeated_.size() && repeated_[i]) {
        if (auto ref = road_.shared_dedup.dedup_cross_slice_with_local(piece, dictionary_, local_)) {
          // Everything before this line goes out first: the open paragraph and the bytes up to the line.
          for (const Slice& slice : slicer_.flush()) process_slice(slice);
          if (keep_structure_) emit_gap(start);
          for (Token& t : *ref) tokens_.push_back(std::move(t));
          emitted_ = start + piece.size();
          return;
        }
      }
      SliceInput input{stripped, chunk_.offset + start, line, chunk_.source};
      slicer_.push_slices_by_mode(input, slices_);
      for (const Slice& slice : slices_) process_slice(slice);
      slices_.clear();
      if (line_mode_ && had_line_feed) tokens_.push_back(Token::text_view("\n"));
    });
    for (const Slice& slice : slicer_.flush()) process_slice(slice);
    if (keep_structure_) emit_gap(text_.size());

    ChunkResult result;
    result.tokens = CompressionPipeline::fuse_tokens_local(std::move(tokens_));
    for (Token& t : result.tokens) t.make_owned();
    result.base = timestamps_.base();
    result.delta = std::move(delta_);
    return result;
  }

 private:
  static content_analyzer::ContentAnalyzer make_analyzer(const content_analyzer::AnalyzerConfig& settings) {
    auto made = content_analyzer::ContentAnalyzer::make(settings);
    if (!made) throw std::runtime_error("E_PIPELINE_ANALYZER_INIT");
    return std::move(*made);
  }

  void process_slice(const Slice& slice) {
    analyzer_.analyze(slice);  // classification is not used on this road
    const auto t0 = std::chrono::steady_clock::now();
    CompressResult result = road_.dispatcher.dispatch_slice_sticky(slice, dictionary_, dedup_, arena_, timestamps_, sticky_);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    metrics::collect_dispatch_metrics_delta(delta_, result, std::chrono::duration_cast<metrics::Duration>(elapsed), 1,
                                            slice.id);
    if (keep_structure_ && place_in_input(slice, result)) return;
    append(slice, result);
  }

  // Writes the slice where its lines stand in the chunk text; false when it cannot be placed there.
  bool place_in_input(const Slice& slice, CompressResult& result) {
    if (slice.start_offset < chunk_.offset || slice.start_line < chunk_.line) return false;
    const uint64_t first = slice.start_offset - chunk_.offset;
    const uint64_t last_index = slice.end_line - chunk_.line;
    if (first < emitted_ || last_index >= lines_.size()) return false;
    const auto [line_start, line_len] = lines_[last_index];
    const uint64_t end = line_start + line_len;
    if (end < first || end > text_.size()) return false;
    emit_gap(first);
    if (is_unchanged(result, slice)) {
      tokens_.push_back(Token::text_view(text_.substr(first, end - first)));
    } else {
      const uint64_t first_index = slice.start_line - chunk_.line;
      LineSpans spans = first_index <= last_index
                            ? LineSpans(lines_).subspan(first_index, last_index - first_index + 1)
                            : LineSpans();
      restore_line_ends(result.tokens, text_, first, end, spans, slice.text);
      append(slice, result);
    }
    emitted_ = end;
    return true;
  }

  void append(const Slice& slice, CompressResult& result) {
    // A paragraph's buffer is kept only while a token views it: most outputs view the arena or the chunk
    // text, and freeing the buffer now lets the next paragraph reuse it instead of growing the heap.
    if (slice.storage && any_views_into(result.tokens, *slice.storage)) held_.push_back(slice.storage);
    for (Token& t : result.tokens) tokens_.push_back(std::move(t));
  }

  // The input bytes from the last written position up to `until` (line ends, blank lines).
  void emit_gap(uint64_t until) {
    if (until < emitted_) return;
    std::string_view gap = text_.substr(emitted_, until - emitted_);
    if (!gap.empty()) tokens_.push_back(Token::text_view(gap));
    emitted_ = until;
  }

  const RoadShared& road_;
  const SliceInput& chunk_;
  const LineCensus& census_;
  std::string_view text_;  // the chunk's text, unwrapped when it was an envelope
  std::pmr::monotonic_buffer_resource arena_;
  std::vector<Token> tokens_;
  dictionary_engine::DictionaryEngine dictionary_;
  dedup_engine::DedupEngine dedup_;
  dedup_engine::LocalDedupMap local_;
  text_slicer::TextSlicer slicer_;
  content_analyzer::ContentAnalyzer analyzer_;
  timestamp_converter::TimestampConverter timestamps_;
  plugin_dispatcher::StickySlot sticky_;
  metrics::DispatchMetricsDelta delta_;
  const bool line_mode_;
  const bool keep_structure_;

  std::vector<Slice> slices_;
  std::vector<std::shared_ptr<const std::string>> held_;  // slice texts that tokens may view
  std::vector<std::pair<uint64_t, uint64_t>> lines_;       // start and length of each line, line end excluded
  std::vector<uint8_t> repeated_;  // per line: the census saw its key more than once
  uint64_t emitted_ = 0;           // bytes of text_ already represented in the output
};

// Calls f(i) for every chunk index on up to `workers` threads started here; the calling thread works too.
// The first failure stops the others from taking new chunks and is rethrown after every thread has joined.
template <typename F>
void for_each_chunk(size_t count, size_t workers, F&& f) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
      try {
        f(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        failed.store(true);
      }
    }
  };
  std::vector<std::thread> threads;
  const size_t extra = std::min(workers, count) > 0 ? std::min(workers, count) - 1 : 0;
  threads.reserve(extra);
  for (size_t t = 0; t < extra; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads available: the ones started and this thread finish the work
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

std::vector<ChunkResult> run_chunks(const RoadShared& road, const std::vector<SliceInput>& chunks, size_t workers) {
  const size_t n = chunks.size();
  // 1. Unwrap envelopes and count lines, to size the census.
  std::vector<std::optional<std::string>> inner(n);
  std::vector<std::string_view> texts(n);
  std::vector<uint64_t> line_counts(n);
  for_each_chunk(n, workers, [&](size_t i) {
    inner[i] = road.dispatcher.unwrap_recursive(chunks[i].content);
    texts[i] = inner[i] ? std::string_view(*inner[i]) : chunks[i].content;
    line_counts[i] = static_cast<uint64_t>(std::count(texts[i].begin(), texts[i].end(), '\n')) + 1;
  });
  uint64_t total_lines = 0;
  for (uint64_t c : line_counts) total_lines += c;
  // 2. Every line key that could be de-duplicated, from every chunk, before any chunk is compressed.
  LineCensus census(total_lines);
  for_each_chunk(n, workers, [&](size_t i) {
    for_each_census_key(texts[i], census, [&](uint64_t, uint64_t h) { census.add(h); });
  });
  // 3. The chunk workers.
  std::vector<ChunkResult> results(n);
  for_each_chunk(n, workers, [&](size_t i) { results[i] = ChunkWorker(road, chunks[i], texts[i], line_counts[i], census).run(); });
  return results;
}

}  // namespace

std::vector<Token> CompressionPipeline::fuse_tokens_local(std::vector<Token> tokens) {
  std::vector<Token> out;
  if (tokens.empty()) return out;
  // Sizes first, so each joined text is allocated once at its exact size.
  size_t count = 0;
  bool in_run = false;
  for (const Token& t : tokens) {
    if (const auto* text = t.as_text()) {
      if (!in_run && !text->empty()) {
        ++count;
        in_run = true;
      }
    } else {
      ++count;
      in_run = false;
    }
  }
  out.reserve(count);
  for (size_t i = 0; i < tokens.size();) {
    if (!tokens[i].as_text()) {
      out.push_back(std::move(tokens[i++]));
      continue;
    }
    size_t j = i, bytes = 0;
    for (; j < tokens.size() && tokens[j].as_text(); ++j) bytes += tokens[j].as_text()->size();
    if (bytes > 0) {
      std::string joined;
      joined.reserve(bytes);
      for (size_t k = i; k < j; ++k) joined.append(tokens[k].as_text()->str());
      out.push_back(Token::text(std::move(joined)));
    }
    i = j;
  }
  return out;
}

compression::CompressionOutput CompressionPipeline::parallel_road(const StreamReader& reader) {
  const auto start = std::chrono::steady_clock::now();
  const size_t workers = worker_count();
  const std::vector<SliceInput> chunks = reader.split_for_parallel(workers);
  metrics_.start_module("plugin_dispatcher");

  const RoadShared road{config_, dispatcher_, manager_, *shared_dedup_};
  std::vector<ChunkResult> results = run_chunks(road, chunks, workers);

  std::optional<timestamp_converter::UtcDateTime> base;
  size_t total = 0;
  for (const ChunkResult& r : results) {
    if (!base && r.base) base = r.base;
    metrics::apply_dispatch_metrics_delta(metrics_, r.delta);
    total += r.tokens.size();
  }
  metrics_.end_module("plugin_dispatcher");

  // Each chunk's text runs are already joined and none is empty, so only a run that crosses a chunk boundary
  // is left to join: the same tokens a full merge pass would give, without another pass over all of them.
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
  }
  results.clear();
  return assemble_output(std::move(tokens), reader.text().size(), 0, start, base);
}

}  // namespace mossglint::core::compression_pipeline
