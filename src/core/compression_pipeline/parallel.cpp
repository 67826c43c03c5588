// The parallel road: chunks of whole lines, each compressed by a worker with its own engines on the process's
// helper threads (utils/worker_pool.h; a forked child starts its own), joined in input order.
// Nothing in the output depends on thread timing: which occurrence of a repeated line stays text is decided
// by input position (the census), and each chunk mints tokens in a manager of its own whose entries the join
// moves into the call's manager in input order, renumbering the chunk's tokens.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstring>
#include <exception>
#include <map>
#include <memory_resource>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/compression_pipeline/entry_references.h"
#include "core/compression_pipeline/slice_output.h"
#include "core/compression_pipeline/types.h"
#include "core/metrics/dispatch_delta.h"
#include "core/rehydration_pipeline/shield.h"
#include "core/text_slicer/methods.h"
#include "core/utils/heap.h"
#include "core/utils/per_process.h"
#include "core/utils/text.h"
#include "core/utils/worker_pool.h"

namespace mossglint::core::compression_pipeline {
namespace {

using compression::Token;
using plugin_dispatcher::CompressResult;
using stream_reader::SliceInput;
using stream_reader::StreamReader;
using text_slicer::Slice;

constexpr size_t WORKER_TOKEN_ROOM = 16384;
// How far back a chunk's masking looks for the start of the paragraph it starts in (environment listings are
// far shorter; text without blank lines would otherwise be read twice).
constexpr size_t MASK_CONTEXT_BYTES = 64 * 1024;
constexpr size_t JSON_RUN_TOKENS = 4096;  // tokens a worker that writes JSON holds before writing them

// Buffers of written runs, kept between calls. A large call's runs are most of its result (tens of megabytes),
// written on the workers and freed as the result is joined; the workers' heaps give freed memory back, so each
// call would map them afresh, a page fault per 4 KiB: a fifth of the chunk work at 8 workers. Held at most
// MAX_BYTES between calls. A forked child starts with none (another thread may have held the lock at the fork).
class RunBuffers {
 public:
  static constexpr size_t MAX_BYTES = size_t{64} << 20;
  static constexpr size_t MIN_BYTES = size_t{64} << 10;  // smaller runs come from the heap's free lists

  // The process's buffers.
  static RunBuffers& get() { return utils::per_process<RunBuffers>(); }

  // An empty string with room for `bytes`: the smallest kept buffer that holds them, or a new one. A miss lets
  // go of the largest kept buffer too small for it, so buffers sized for other inputs do not stay for good.
  static std::string take(size_t bytes) {
    std::string s, stale;
    if (bytes >= MIN_BYTES) {
      RunBuffers& b = get();
      std::lock_guard<std::mutex> lock(b.mutex_);
      if (auto it = b.free_.lower_bound(bytes); it != b.free_.end()) {
        s = std::move(it->second);
        b.held_ -= it->first;
        b.free_.erase(it);
      } else if (!b.free_.empty()) {
        auto last = std::prev(b.free_.end());
        stale = std::move(last->second);
        b.held_ -= last->first;
        b.free_.erase(last);
      }
    }
    s.clear();
    // A new buffer gets some room over its run, so a run of a similar input later fits in it.
    if (s.capacity() < bytes) s.reserve(bytes >= MIN_BYTES ? bytes + bytes / 8 : bytes);
    return s;
  }

  // Keeps a run's buffer for a later run, while the kept ones stay under MAX_BYTES; frees it otherwise.
  static void give(std::string s) {
    const size_t bytes = s.capacity();
    if (bytes < MIN_BYTES) return;
    RunBuffers& b = get();
    std::lock_guard<std::mutex> lock(b.mutex_);
    if (b.held_ + bytes > MAX_BYTES) return;
    b.held_ += bytes;
    b.free_.emplace(bytes, std::move(s));
  }

 private:
  std::mutex mutex_;
  std::multimap<size_t, std::string> free_;  // by capacity
  size_t held_ = 0;                          // their capacities
};

// Blocks under the chunks' arenas (paragraphs rewritten by plugins), kept for later chunks and calls. Freed at
// each chunk's end, they went back to the system from the top of a large call's heaps and were mapped afresh
// by the next chunk: two thirds of a one-worker call's page faults. An arena asks for the same sizes chunk after
// chunk, so a block is reused for its exact size only. Held at most MAX_BYTES.
class ArenaBlocks final : public std::pmr::memory_resource {
 public:
  static constexpr size_t MAX_BYTES = size_t{32} << 20;
  static constexpr size_t MIN_BYTES = size_t{64} << 10;  // smaller blocks come from the heap's free lists
  static constexpr size_t FIRST_BLOCK = size_t{128} << 10;  // an arena's first block

  // The process's blocks. A forked child starts with none (another thread may have held the lock at the fork).
  static ArenaBlocks& get() { return utils::per_process<ArenaBlocks>(); }

 private:

  static bool kept_size(size_t bytes, size_t alignment) {
    return bytes >= MIN_BYTES && alignment <= alignof(std::max_align_t);
  }

  void* do_allocate(size_t bytes, size_t alignment) override {
    if (kept_size(bytes, alignment)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = free_.find(bytes); it != free_.end()) {
        void* p = it->second;
        free_.erase(it);
        held_ -= bytes;
        return p;
      }
    }
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }

  void do_deallocate(void* p, size_t bytes, size_t alignment) override {
    if (kept_size(bytes, alignment)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_ + bytes <= MAX_BYTES) {
        free_.emplace(bytes, p);
        held_ += bytes;
        return;
      }
    }
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex mutex_;
  std::multimap<size_t, void*> free_;  // by size
  size_t held_ = 0;
};

// What every worker borrows from the road.
struct RoadShared {
  const PipelineConfig& config;
  const plugin_dispatcher::PluginDispatcher& dispatcher;
  const std::shared_ptr<dictionary_manager::DictionaryManager>& manager;  // the call's: reserved tokens
  bool write_json;  // chunks hand back their tokens written as JSON, not the tokens
};

// A repeated input line a chunk numbered itself, untabled in its manager; the text views the call's input.
struct LineMacro {
  std::string_view text;
  uint64_t id;
};

struct ChunkResult {
  std::vector<Token> tokens;  // owned; dictionary tokens are the chunk manager's until renumbered
  std::vector<compression::TokenRun> runs;  // instead of `tokens` when the road writes JSON, in order
  uint64_t estimate = 0;                    // tokens_size_estimate of the runs' tokens
  std::vector<LineMacro> lines;             // the manager's untabled macros, in order
  std::shared_ptr<dictionary_manager::DictionaryManager> manager;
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

// Line census: every line key that could be de-duplicated, from every chunk, before any chunk is compressed.
// A lock-free open-addressing table of 64-bit key hashes with a state word per slot: whether the key occurs
// more than once, the lowest chunk it occurs in, and (set by that chunk's worker alone) whether its first
// occurrence was met and whether it may have a token. Equal hashes always share a slot, whatever order the
// threads insert in, so the table's final state depends on the input only. Two texts with one 64-bit hash
// would share a slot: the later first occurrence then becomes a reference to its own text, which still
// expands to the same bytes.
// The line census's storage, kept for the next call, which clears it on the workers: a new one took a page
// fault per 4 KiB on the calling thread (a tenth of a large call's time before the chunks at 8 workers; taken
// by the workers at once, the faults cost more still). One block is kept, of at most MAX_BYTES and a quarter of
// its call's input, as it stays through the call's peak; a forked child starts with none.
class CensusStorage {
 public:
  static constexpr size_t MAX_BYTES = size_t{8} << 20;

  // Room for `words`: a kept block (uncleared), or a new one (cleared).
  static std::unique_ptr<uint64_t[]> take(size_t words, bool& kept) {
    {
      CensusStorage& k = get();
      std::lock_guard<std::mutex> lock(k.mutex_);
      if (k.block_ && k.words_ >= words) {
        k.words_ = 0;
        kept = true;
        return std::move(k.block_);
      }
    }
    kept = false;
    return std::unique_ptr<uint64_t[]>(new uint64_t[words]());
  }

  // Whether a block of `words` may be kept after a call on `input_bytes`.
  static bool keeps(size_t words, uint64_t input_bytes) {
    return words * sizeof(uint64_t) <= std::min<uint64_t>(MAX_BYTES, input_bytes / 4);
  }

  // Keeps a block of `words` (at least) for a later call, unless a larger one is kept.
  static void give(std::unique_ptr<uint64_t[]> block, size_t words) {
    CensusStorage& k = get();
    std::lock_guard<std::mutex> lock(k.mutex_);
    if (k.block_ && k.words_ >= words) return;
    k.block_.swap(block);  // the smaller one is freed on return, outside the lock
    k.words_ = words;
  }

 private:
  static CensusStorage& get() { return utils::per_process<CensusStorage>(); }

  std::mutex mutex_;
  std::unique_ptr<uint64_t[]> block_;
  size_t words_ = 0;
};

class LineCensus {
 public:
  static constexpr uint32_t CHUNK_MASK = 0x00FFFFFF;  // holds CHUNK_MASK - lowest chunk, so larger is earlier
  static constexpr uint32_t REPEATED = 1u << 24;
  static constexpr uint32_t CLAIMED = 1u << 25;
  static constexpr uint32_t REFUSED = 1u << 26;
  static constexpr uint64_t MAX_SLOTS = 0xFFFFFFF0u;  // slot numbers travel as 32-bit codes

  // The table's storage is kept for a later call when `input_bytes` allows (CensusStorage).
  LineCensus(uint64_t max_keys, uint64_t input_bytes) {
    // Load factor at most 0.8, and no power-of-two rounding: the table costs about 15 bytes per key line.
    size_ = std::max<uint64_t>(16, max_keys + max_keys / 4 + 1);
    if (size_ > MAX_SLOTS) {
      size_ = 0;  // too many lines to number the slots: nothing is de-duplicated
      return;
    }
    // Keys, then states; a kept block is cleared by `clear`, on the workers.
    const size_t words = size_ + (size_ + 1) / 2;
    block_ = CensusStorage::take(words, uncleared_);
    keep_ = CensusStorage::keeps(words, input_bytes);
    keys_ = block_.get();
    states_ = reinterpret_cast<uint32_t*>(block_.get() + size_);
  }
  ~LineCensus() {
    if (block_ && keep_) CensusStorage::give(std::move(block_), size_ + (size_ + 1) / 2);
  }
  LineCensus(const LineCensus&) = delete;
  LineCensus& operator=(const LineCensus&) = delete;

  // Whether every part must be cleared (`clear`) before the first add.
  bool uncleared() const { return uncleared_; }
  void clear(size_t part, size_t parts) {
    const size_t from = size_ * part / parts, to = size_ * (part + 1) / parts;
    std::memset(keys_ + from, 0, (to - from) * sizeof(uint64_t));
    std::memset(states_ + from, 0, (to - from) * sizeof(uint32_t));
  }

  bool usable() const { return size_ != 0; }

  static uint64_t hash(std::string_view key) {
    const uint64_t h = std::hash<std::string_view>{}(key);
    return h == 0 ? 1 : h;
  }

  size_t home(uint64_t h) const { return static_cast<size_t>((static_cast<unsigned __int128>(h) * size_) >> 64); }

  // The table is far larger than the caches: callers fetch a key's first slot a few keys ahead.
  void prefetch(uint64_t h) const {
    const size_t i = home(h);
    __builtin_prefetch(keys_ + i);
    __builtin_prefetch(states_ + i);
  }

  void add(uint64_t h, uint32_t chunk) {
    for (size_t i = home(h);; i = i + 1 == size_ ? 0 : i + 1) {
      uint64_t cur = key(i).load(std::memory_order_relaxed);
      bool mine = false;
      if (cur == 0) {
        mine = key(i).compare_exchange_strong(cur, h, std::memory_order_relaxed);
        if (!mine && cur != h) continue;
      } else if (cur != h) {
        continue;
      }
      const uint32_t earliest = CHUNK_MASK - std::min(chunk, CHUNK_MASK);
      uint32_t state = state_of(i).load(std::memory_order_relaxed);
      for (;;) {
        uint32_t next = state | (mine ? 0 : REPEATED);
        if ((state & CHUNK_MASK) < earliest) next = (next & ~CHUNK_MASK) | earliest;
        if (next == state || state_of(i).compare_exchange_weak(state, next, std::memory_order_relaxed)) return;
      }
    }
  }

  // The slot of a key that was added.
  size_t find(uint64_t h) const {
    for (size_t i = home(h);; i = i + 1 == size_ ? 0 : i + 1)
      if (key(i).load(std::memory_order_relaxed) == h) return i;
  }
  // The slot of a key, if it was added (the table always has an empty slot).
  std::optional<size_t> find_added(uint64_t h) const {
    if (size_ == 0) return std::nullopt;
    for (size_t i = home(h);; i = i + 1 == size_ ? 0 : i + 1) {
      const uint64_t k = key(i).load(std::memory_order_relaxed);
      if (k == h) return i;
      if (k == 0) return std::nullopt;
    }
  }

  uint32_t state(size_t slot) const { return state_of(slot).load(std::memory_order_relaxed); }
  void mark(size_t slot, uint32_t bits) { state_of(slot).fetch_or(bits, std::memory_order_relaxed); }
  static uint32_t first_chunk(uint32_t state) { return CHUNK_MASK - (state & CHUNK_MASK); }

  // Per chunk, how many repeated keys occur first in it; slots [from, to) only.
  void count_first_chunks(size_t from, size_t to, std::vector<uint64_t>& counts) const {
    for (size_t i = from; i < to; ++i) {
      const uint32_t s = state_of(i).load(std::memory_order_relaxed);
      if (s & REPEATED) {
        const uint32_t c = first_chunk(s);
        if (c < counts.size()) ++counts[c];
      }
    }
  }

  size_t size() const { return size_; }

 private:
  std::atomic_ref<uint64_t> key(size_t i) const { return std::atomic_ref<uint64_t>(keys_[i]); }
  std::atomic_ref<uint32_t> state_of(size_t i) const { return std::atomic_ref<uint32_t>(states_[i]); }

  size_t size_ = 0;
  bool uncleared_ = false;
  bool keep_ = false;
  std::unique_ptr<uint64_t[]> block_;
  uint64_t* keys_ = nullptr;
  uint32_t* states_ = nullptr;
};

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

// A chunk's line macros, found by census slot, or by text through the census (for the manager's macro calls).
class ChunkLineMacros final : public dictionary_manager::DictionaryManager::UntabledMacros {
 public:
  explicit ChunkLineMacros(const LineCensus& census) : census_(census) {}

  // Room for `expected` lines; before the first add.
  void reserve(size_t expected) {
    size_t size = 16;
    while (size < 2 * expected) size *= 2;
    table_.assign(size, 0);
  }

  const LineMacro* by_slot(size_t slot) const {
    if (table_.empty()) return nullptr;
    const uint64_t key = static_cast<uint64_t>(slot) + 1;
    for (size_t i = home(slot);; i = (i + 1) & (table_.size() - 1)) {
      const uint64_t cell = table_[i];
      if (cell == 0) return nullptr;
      if ((cell >> 32) == key) return &lines_[static_cast<uint32_t>(cell)];
    }
  }

  void add(size_t slot, std::string_view text, uint64_t id) {
    if (table_.empty()) reserve(0);
    if (2 * (lines_.size() + 1) > table_.size()) grow();
    place(slot, static_cast<uint32_t>(lines_.size()));
    lines_.push_back({text, id});
  }

  std::optional<uint64_t> find(std::string_view text) const override {
    if (lines_.empty() || text.size() < dedup_engine::SharedDedupEngine::MIN_LINE_BYTES) return std::nullopt;
    const std::optional<size_t> slot = census_.find_added(LineCensus::hash(text));
    if (!slot) return std::nullopt;
    const LineMacro* line = by_slot(*slot);
    if (line == nullptr || line->text != text) return std::nullopt;
    return line->id;
  }

  std::vector<LineMacro> take() {
    std::vector<uint64_t>().swap(table_);
    return std::move(lines_);
  }

 private:
  size_t home(size_t slot) const {
    return static_cast<size_t>((static_cast<uint64_t>(slot) * 0x9E3779B97F4A7C15ULL) >> 20) & (table_.size() - 1);
  }
  void place(size_t slot, uint32_t index) {
    size_t i = home(slot);
    while (table_[i] != 0) i = (i + 1) & (table_.size() - 1);
    table_[i] = ((static_cast<uint64_t>(slot) + 1) << 32) | index;
  }
  void grow() {
    std::vector<uint64_t> old(table_.size() * 2, 0);
    old.swap(table_);
    for (uint64_t cell : old)
      if (cell != 0) place(static_cast<size_t>((cell >> 32) - 1), static_cast<uint32_t>(cell));
  }

  const LineCensus& census_;
  std::vector<LineMacro> lines_;
  std::vector<uint64_t> table_;  // (slot + 1) << 32 | index in lines_; 0 is empty
};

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
              const LineCensus& census, std::vector<uint32_t> codes,
              const std::optional<timestamp_converter::UtcDateTime>& base)
      : road_(road),
        chunk_(chunk),
        census_(census),
        line_macros_(census),
        text_(text),
        manager_(dictionary_manager::DictionaryManager::create_local(*road.manager)),
        dictionary_(manager_),
        dedup_(road.config.dedup_settings),
        slicer_(road.config.suppress_newline_slices, road.config.slicer_mode, manager_),
        line_mode_(road.config.slicer_mode == 0),
        // As on the sequential road: between slices the input's own bytes are written back.
        keep_structure_(!line_mode_ && road.config.suppress_newline_slices),
        shield_(road.dispatcher.plugins()),
        shielding_(keep_structure_ && shield_.look_at(text)) {
    (void)line_count;
    if (base) timestamps_.seed(*base);
    slicer_.set_views_input(true);  // lines view text_, which outlives every token until the chunk is fused
    codes_ = std::move(codes);
    const auto refs = static_cast<size_t>(std::count_if(codes_.begin(), codes_.end(), [](uint32_t c) { return c != 0; }));
    // Repeated lines are numbered here rather than stored in the manager when their text is the call's input
    // (it outlives the join), not an unwrapped copy.
    lines_untabled_ = text_.data() == chunk_.content.data();
    if (lines_untabled_ && refs > 0) {
      line_macros_.reserve(refs);
      manager_->set_untabled(&line_macros_);
    }
    // Every repeat becomes a token of its own: room for them all at once, so the list never grows by copying
    // (freed copies stay resident once the allocator keeps large blocks on its heap). Written as JSON, the
    // list never grows much.
    tokens_.reserve(road.write_json ? 2 * JSON_RUN_TOKENS : WORKER_TOKEN_ROOM + refs);
  }

  ChunkResult run() {
    uint64_t index = 0;
    size_t key_index = 0;
    for_each_piece(text_, [&](std::string_view piece, size_t start) {
      if (road_.write_json && tokens_.size() >= JSON_RUN_TOKENS) write_json(false);
      const bool had_line_feed = piece.back() == '\n';
      std::string_view stripped = piece;
      if (had_line_feed) stripped.remove_suffix(1);
      if (!stripped.empty() && stripped.back() == '\r') stripped.remove_suffix(1);
      if (keep_structure_) lines_.emplace_back(start, stripped.size());
      const uint64_t i = index++;
      const uint64_t line = chunk_.line + i;

      // A repeat of an earlier line of the input becomes a reference to a macro of the line's own bytes, so
      // it expands to exactly what was there (CRLF included).
      uint32_t code = 0;
      if (piece.size() >= dedup_engine::SharedDedupEngine::MIN_LINE_BYTES) {
        code = key_index < codes_.size() ? codes_[key_index] : 0;
        ++key_index;
      }
      // A line decompress would rewrite though no plugin wrote it goes out as it stands, in a Marker token (as
      // on the sequential road; never a macro, which decompress would expand where restorers see it).
      if (shielding_ && shield_.claims(piece)) {
        for (const Slice& slice : slicer_.flush()) process_slice(slice);
        emit_gap(start);
        tokens_.push_back(Token::marker_view(compression::MarkerKind::LogLine, piece));
        emitted_ = start + piece.size();
        drop_lines_through(i);
        return;
      }
      if (piece.size() >= dedup_engine::SharedDedupEngine::MIN_LINE_BYTES) {
        if (code != 0 && (census_.state(code - 1) & LineCensus::REFUSED) == 0) {
          std::string token = line_macro(code - 1, piece);
          // Everything before this line goes out first: the open paragraph and the bytes up to the line.
          for (const Slice& slice : slicer_.flush()) process_slice(slice);
          if (keep_structure_) emit_gap(start);
          tokens_.push_back(Token::dict_ref(std::move(token)));
          emitted_ = start + piece.size();
          if (keep_structure_) drop_lines_through(i);
          return;
        }
      }
      SliceInput input{stripped, chunk_.offset + start, line, chunk_.source};
      slicer_.push_slices_by_mode(input, slices_);
      for (const Slice& slice : slices_) process_slice(slice);
      slices_.clear();
      if (keep_structure_) {
        // Lines before the open paragraph (or all pushed lines when none is open) can end no later slice.
        const std::optional<uint64_t> open = slicer_.open_paragraph_line();
        if (!open) drop_lines_through(i);
        else if (*open > chunk_.line) drop_lines_through(*open - chunk_.line - 1);
      }
      if (line_mode_ && had_line_feed) tokens_.push_back(Token::text_view("\n"));
    });
    for (const Slice& slice : slicer_.flush()) process_slice(slice);
    if (keep_structure_) emit_gap(text_.size());

    ChunkResult result;
    if (road_.write_json) {
      write_json(true);
      result.runs = std::move(runs_);
      result.estimate = estimate_;
    } else {
      result.tokens = CompressionPipeline::fuse_tokens_local(std::move(tokens_));
      for (Token& t : result.tokens) t.make_owned();
    }
    if (timestamps_.marked()) result.base = timestamps_.base();
    result.delta = std::move(delta_);
    manager_->set_untabled(nullptr);
    result.lines = line_macros_.take();
    result.manager = manager_;
    return result;
  }

 private:
  // The token of a repeated line in census slot `slot`: a macro of the line's own bytes. Numbered here when
  // the line is untabled; a text holding "$" (its tokens are renumbered one by one at the join) or one whose
  // slot another text took (equal hashes) is stored in the manager.
  std::string line_macro(size_t slot, std::string_view piece) {
    if (lines_untabled_ && piece.find('$') == std::string_view::npos) {
      const LineMacro* known = line_macros_.by_slot(slot);
      if (known == nullptr) {
        const auto [id, stored] = manager_->mint_untabled_macro(piece);
        if (!stored) line_macros_.add(slot, piece, id);
        return dictionary_engine::make_token(dictionary_engine::TokenKind::Macro, id);
      }
      if (known->text == piece) return dictionary_engine::make_token(dictionary_engine::TokenKind::Macro, known->id);
    }
    return dictionary_.add_macro(piece);
  }

 private:
  void process_slice(const Slice& slice) {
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
    if (first < emitted_ || last_index < lines_first_ || last_index - lines_first_ >= lines_.size()) return false;
    const auto [line_start, line_len] = lines_[last_index - lines_first_];
    const uint64_t end = line_start + line_len;
    if (end < first || end > text_.size()) return false;
    emit_gap(first);
    if (is_unchanged(result, slice)) {
      tokens_.push_back(Token::text_view(text_.substr(first, end - first)));
    } else {
      const uint64_t first_index = slice.start_line - chunk_.line;
      LineSpans spans = first_index <= last_index && first_index >= lines_first_
                            ? LineSpans(lines_).subspan(first_index - lines_first_, last_index - first_index + 1)
                            : LineSpans();
      restore_line_ends(result.tokens, text_, first, end, spans, slice.text);
      append(slice, result);
    }
    emitted_ = end;
    drop_lines_through(last_index);
    return true;
  }

  // Lines up to `index` are written: no later slice can end in them, so their positions are let go (in
  // batches, so each line is moved at most once on average).
  void drop_lines_through(uint64_t index) {
    if (index < lines_first_) return;
    const uint64_t dead = std::min<uint64_t>(index + 1 - lines_first_, lines_.size());
    if (dead < 1024 || dead * 2 < lines_.size()) return;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(dead));
    lines_first_ += dead;
  }

  void append(const Slice& slice, CompressResult& result) {
    // A paragraph's buffer is kept only while a token views it: most outputs view the arena or the chunk
    // text, and freeing the buffer now lets the next paragraph reuse it instead of growing the heap.
    if (slice.storage && any_views_into(result.tokens, *slice.storage)) held_.push_back(slice.storage);
    for (Token& t : result.tokens) tokens_.push_back(std::move(t));
  }

  // Writes the tokens so far as JSON while their views are alive (with `all` false, not a Text run at the end,
  // which the next tokens may continue): a run takes a fraction of the tokens' memory, and the chunk's runs
  // are renumbered as text after the join. Adjacent texts are joined as they are written, not copied first.
  void write_json(bool all) {
    size_t end = tokens_.size();
    if (!all) {
      // Only tokens added since the last look are read: a chunk of texts alone (every slice given back as
      // text) was rescanned whole on every line.
      while (end > all_text_ && tokens_[end - 1].as_text()) --end;
      if (end == all_text_) {
        all_text_ = tokens_.size();
        return;
      }
    }
    if (end == 0) return;
    // Empty texts are left out, as fusing the list would.
    const auto kept = std::remove_if(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(end), [](const Token& t) {
      const compression::TokenText* text = t.as_text();
      return text != nullptr && text->size() == 0;
    });
    const std::span<const Token> head(tokens_.data(), static_cast<size_t>(kept - tokens_.begin()));
    estimate_ += tokens_size_estimate(head);
    runs_.push_back(compression::write_token_run(head, &RunBuffers::take));
    tokens_.erase(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(end));
    all_text_ = tokens_.size();  // what is left is the run of texts after the last token written
    std::erase_if(held_, [&](const std::shared_ptr<const std::string>& s) { return !any_views_into(tokens_, *s); });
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
  ChunkLineMacros line_macros_;  // repeated lines numbered in order but not stored in the manager
  bool lines_untabled_ = false;
  std::string_view text_;  // the chunk's text, unwrapped when it was an envelope
  std::pmr::monotonic_buffer_resource arena_{ArenaBlocks::FIRST_BLOCK, &ArenaBlocks::get()};
  std::vector<Token> tokens_;
  std::shared_ptr<dictionary_manager::DictionaryManager> manager_;  // this chunk's tokens, renumbered at the join
  dictionary_engine::DictionaryEngine dictionary_;
  dedup_engine::DedupEngine dedup_;
  text_slicer::TextSlicer slicer_;
  timestamp_converter::TimestampConverter timestamps_;
  plugin_dispatcher::StickySlot sticky_;
  metrics::DispatchMetricsDelta delta_;
  const bool line_mode_;
  const bool keep_structure_;
  rehydration_pipeline::LineShield shield_;
  const bool shielding_;

  std::vector<Slice> slices_;
  std::vector<std::shared_ptr<const std::string>> held_;  // slice texts that tokens may view
  std::vector<compression::TokenRun> runs_;  // tokens already written, when the road writes JSON
  uint64_t estimate_ = 0;                    // tokens_size_estimate of the written tokens
  size_t all_text_ = 0;                      // tokens_[0, all_text_) are known to be texts
  std::vector<std::pair<uint64_t, uint64_t>> lines_;  // start and length of each line not yet written, line end excluded
  uint64_t lines_first_ = 0;                           // index in the chunk of lines_[0]
  std::vector<uint32_t> codes_;    // per key line: 0, or 1 + its census slot when it repeats an earlier line
  uint64_t emitted_ = 0;           // bytes of text_ already represented in the output
};

// Calls f(i) for every chunk index on up to `workers` threads (the calling thread and the process's helpers).
template <typename F>
void for_each_chunk(size_t count, size_t workers, F&& f) {
  utils::parallel_for(count, workers, f);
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

// Whether a line holds only ASCII white space (a paragraph break for every reader of the text).
bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// The end of `text`'s first blank line (its line feed included), or the text's size when it has none.
size_t after_first_blank_line(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    if (is_blank_line(text.substr(pos, lf - pos))) return lf + 1;
    pos = lf + 1;
  }
  return text.size();
}

// The lines at the end of `text` after its last blank line (the paragraph the next chunk starts inside), at
// most the whole lines of its last `limit` bytes.
std::string_view open_paragraph(std::string_view text, size_t limit) {
  if (text.empty() || text.back() != '\n') return {};  // cut inside a line: no whole lines to add
  if (text.size() > limit) {
    text.remove_prefix(text.size() - limit);
    text.remove_prefix(text.find('\n') + 1);
  }
  size_t start = text.size();
  while (start > 0) {
    const size_t line_end = start - 1;  // the line feed of the line before `start`
    const void* prev = line_end == 0 ? nullptr : memrchr(text.data(), '\n', line_end);
    const size_t line_start = prev ? static_cast<size_t>(static_cast<const char*>(prev) - text.data()) + 1 : 0;
    if (is_blank_line(text.substr(line_start, line_end - line_start))) break;
    start = line_start;
  }
  return text.substr(start);
}

// A chunk with its secrets masked (nothing when none is). Masks read a transcript paragraph by paragraph (an
// environment listing runs from its command to the next blank line), so the chunk's first paragraph is masked
// together with its lines in the chunk before (`before`, which ends where `text` starts in the input); after its
// first blank line the chunk stands alone.
std::optional<std::string> mask_chunk(const plugin_dispatcher::PluginDispatcher& dispatcher, std::string_view before,
                                      std::string_view text) {
  if (before.empty()) return dispatcher.mask_secrets(text);
  const size_t head_end = after_first_blank_line(text);
  // `before` ends where `text` starts (both view the input), so the two read as one text without a copy.
  std::optional<std::string> head = dispatcher.mask_secrets(std::string_view(before.data(), before.size() + head_end));
  std::optional<std::string> rest = dispatcher.mask_secrets(text.substr(head_end));
  std::string_view masked_head = text.substr(0, head_end);
  if (head) {
    // Masking rewrites values inside lines and keeps every line end: the chunk's part follows as many line
    // feeds as `before` holds.
    size_t at = 0;
    for (size_t feeds = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')); feeds > 0; --feeds)
      at = head->find('\n', at) + 1;
    masked_head = std::string_view(*head).substr(at);
  }
  if (!rest && masked_head == text.substr(0, head_end)) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 64);
  out.append(masked_head).append(rest ? std::string_view(*rest) : text.substr(head_end));
  return out;
}

// `chunks` come unnumbered and tile `input`: their line numbers are counted here, on the workers, and the tokens
// the user wrote in them are taken from the call's manager before any chunk mints one.
std::vector<ChunkResult> run_chunks(const RoadShared& road, std::string_view input, std::vector<SliceInput>& chunks,
                                    size_t workers) {
  const size_t n = chunks.size();
  std::vector<uint64_t> line_feeds(n);
  // 1. The tokens the user wrote; envelopes unwrapped, lines counted and the key lines (those long enough to be
  // de-duplicated) hashed, which sizes the census; the hashes are read twice more below, the text is not.
  std::vector<std::optional<std::string>> inner(n);
  std::vector<std::string_view> texts(n);
  std::vector<uint64_t> line_counts(n);
  std::vector<RegionKeys> keys(n);
  std::vector<dictionary_manager::DictionaryManager::ReservedFound> reserved(n);
  std::vector<std::optional<timestamp_converter::UtcDateTime>> heads(n);
  for_each_chunk(n, workers, [&](size_t i) {
    dictionary_manager::DictionaryManager::find_reserved_tokens(input, chunks[i].offset,
                                                                chunks[i].offset + chunks[i].content.size(), reserved[i]);
    line_feeds[i] = stream_reader::count_line_feeds(chunks[i].content);
    inner[i] = road.dispatcher.unwrap_recursive(chunks[i].content);
    texts[i] = inner[i] ? std::string_view(*inner[i]) : chunks[i].content;
    const std::string_view before =
        inner[i] || i == 0 ? std::string_view() : open_paragraph(chunks[i - 1].content, MASK_CONTEXT_BYTES);
    if (auto masked = mask_chunk(road.dispatcher, before, texts[i])) {
      inner[i] = std::move(masked);
      texts[i] = *inner[i];
    }
    uint64_t lines = 0;
    thread_local std::vector<uint64_t> hashes;  // kept for the next chunk unless large
    hashes.clear();
    for_each_piece(texts[i], [&](std::string_view piece, size_t) {
      ++lines;
      if (piece.size() >= dedup_engine::SharedDedupEngine::MIN_LINE_BYTES) hashes.push_back(LineCensus::hash(piece));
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
  std::vector<ChunkResult> results(n);
  for_each_chunk(n, workers, [&](size_t i) {
    results[i] = ChunkWorker(road, chunks[i], texts[i], line_counts[i], census, std::move(codes[i]), base).run();
  });
  return results;
}

// Dictionary tokens of one chunk written under their numbers in the call's manager. A chunk mints ids from 1
// up, so the new ids sit in a table per kind indexed by the chunk's id: a few bytes per entry, where a map of
// token strings cost some hundred.
class Renumbering {
 public:
  using Kind = dictionary_engine::TokenKind;

  bool empty() const { return count_ == 0; }
  // The chunk minted `entries` tokens: ids far beyond that (never expected) go to the map instead.
  void expect(size_t entries) { dense_limit_ = 2 * static_cast<uint64_t>(entries) + 4096; }

  // `local` (a token of the chunk) is written as `kind` and `id` in the call.
  void add(std::string_view local, Kind kind, uint64_t id) {
    if (const auto parsed = dictionary_engine::parse_token(local)) {
      add_id(parsed->kind, parsed->id, kind, id);
      return;
    }
    other_.insert_or_assign(std::string(local), dictionary_engine::make_token(kind, id));
    ++count_;
  }
  // The same for the local token of `local_kind` and `local_id`.
  void add_id(Kind local_kind, uint64_t local_id, Kind kind, uint64_t id) {
    if (local_kind == kind && local_id < dense_limit_) {
      std::vector<uint64_t>& ids = ids_[static_cast<size_t>(kind)];
      if (ids.size() <= local_id) ids.resize(std::max<size_t>(local_id + 1, ids.size() * 3 / 2), 0);
      ids[local_id] = id;
    } else {
      other_.insert_or_assign(dictionary_engine::make_token(local_kind, local_id), dictionary_engine::make_token(kind, id));
    }
    ++count_;
  }

  // The call's token for the whole token `local`, or nothing when it keeps its text.
  std::optional<std::string> find(std::string_view local) const {
    if (const auto parsed = dictionary_engine::parse_token(local)) {
      const std::vector<uint64_t>& ids = ids_[static_cast<size_t>(parsed->kind)];
      if (parsed->id < ids.size() && ids[parsed->id] != 0) return dictionary_engine::make_token(parsed->kind, ids[parsed->id]);
    }
    if (other_.empty()) return std::nullopt;
    auto it = other_.find(std::string(local));
    if (it == other_.end()) return std::nullopt;
    return it->second;
  }

 private:
  uint64_t dense_limit_ = 4096;
  std::vector<uint64_t> ids_[5];
  std::unordered_map<std::string, std::string> other_;  // tokens whose kind changes at the join
  size_t count_ = 0;
};

// Calls f(start, end, token) for each whole token in `text` that `map` knows, in order.
template <typename F>
void for_each_renumbered(std::string_view text, const Renumbering& map, F&& f) {
  for (size_t pos = 0; pos < text.size();) {
    const void* p = std::memchr(text.data() + pos, '$', text.size() - pos);
    if (p == nullptr) break;
    const size_t dollar = static_cast<size_t>(static_cast<const char*>(p) - text.data());
    const size_t end = dictionary_engine::token_end(text, dollar);
    if (auto token = map.find(text.substr(dollar, end - dollar))) f(dollar, end, *token);
    pos = end > dollar + 1 ? end : dollar + 1;
  }
}

// `text` with every whole token that `map` knows replaced; nothing when none is.
std::optional<std::string> renumber_text(std::string_view text, const Renumbering& map) {
  std::optional<std::string> out;
  size_t copied = 0;
  for_each_renumbered(text, map, [&](size_t dollar, size_t end, const std::string& token) {
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, dollar - copied)).append(token);
    copied = end;
  });
  if (out) out->append(text.substr(copied));
  return out;
}

// `text` renumbered, written at `out`; returns the bytes written.
size_t write_renumbered(char* out, std::string_view text, const Renumbering& map) {
  size_t copied = 0, at = 0;
  auto put = [&](std::string_view bytes) {
    std::memcpy(out + at, bytes.data(), bytes.size());
    at += bytes.size();
  };
  for_each_renumbered(text, map, [&](size_t dollar, size_t end, const std::string& token) {
    put(text.substr(copied, dollar - copied));
    put(token);
    copied = end;
  });
  put(text.substr(copied));
  return at;
}

// How many bytes longer renumbering makes `text` (negative when shorter).
int64_t renumbered_growth(std::string_view text, const Renumbering& map) {
  int64_t growth = 0;
  for_each_renumbered(text, map, [&](size_t dollar, size_t end, const std::string& token) {
    growth += static_cast<int64_t>(token.size()) - static_cast<int64_t>(end - dollar);
  });
  return growth;
}

void renumber(compression::TokenText& text, const Renumbering& map) {
  if (auto changed = renumber_text(text.str(), map)) text = compression::TokenText(std::move(*changed));
}

void renumber(Token& t, const Renumbering& map) {
  switch (t.kind()) {
    case Token::Kind::Text: renumber(t.get_if<Token::Text>()->text, map); break;
    case Token::Kind::DictRef: renumber(t.get_if<Token::DictRef>()->token, map); break;
    case Token::Kind::Marker: renumber(t.get_if<Token::Marker>()->value, map); break;
    case Token::Kind::Diff: {
      auto* d = t.get_if<Token::Diff>();
      renumber(d->base, map);
      renumber(d->patch, map);
      break;
    }
    case Token::Kind::Repeat: {
      auto* r = t.get_if<Token::Repeat>();
      if (r->token) renumber(*r->token, map);
      break;
    }
  }
}

// Moves every chunk's dictionary entries into the call's manager, numbered as if one thread had adopted them
// chunk by chunk in input order, each chunk's in the order it minted them: an entry whose text (after its
// own chunk's tokens in it are renumbered) an earlier entry already has takes that entry's token, any other
// takes the next free id of its kind. The numbers depend on the input only, not on which thread ran first.
// The work runs on the workers; only entries whose text holds a "$" are taken one by one, since their final
// text waits on the numbers of the tokens in it. A text without "$" never equals one with it, so the two
// sorts are told apart independently. Each chunk's tokens are rewritten to the numbers by `finish_chunks`.
class EntryJoin {
 public:
  using Kind = dictionary_engine::TokenKind;
  using Minted = dictionary_manager::DictionaryManager::Minted;
  static constexpr size_t KINDS = 5;
  static constexpr size_t SHARDS = 64;

  // With `list_lines`, line macros new to the call are listed (`take_listed`) instead of entered in its manager:
  // their texts, views of the input, are then written from the list without a copy.
  EntryJoin(std::vector<ChunkResult>& results, dictionary_manager::DictionaryManager& call, size_t workers,
            bool list_lines = false)
      : results_(results), call_(call), workers_(workers), n_(results.size()), chunks_(n_), list_lines_(list_lines),
        listed_(n_) {}

  // The listed line macros of every chunk.
  std::vector<dictionary_engine::NumberedView> take_listed() {
    size_t count = 0;
    for (const auto& l : listed_) count += l.size();
    std::vector<dictionary_engine::NumberedView> out;
    out.reserve(count);
    for (auto& l : listed_) {
      out.insert(out.end(), l.begin(), l.end());
      std::vector<dictionary_engine::NumberedView>().swap(l);
    }
    return out;
  }

  // 1. Chunk c's entries, hashed and sent to their shards; texts with "$" wait for step 3. For every chunk, on
  // the workers, before `run` (once all chunks are done: taken earlier, the new lists would sit beside the
  // chunks' freed but still resident tables).
  void take(size_t c) {
    Chunk& ch = chunks_[c];
    std::vector<bool> untabled;
    if (results_[c].manager) ch.entries = results_[c].manager->take_minted(&untabled);
    results_[c].manager.reset();
    ch.lines = std::move(results_[c].lines);
    const size_t count = untabled.size();
    if (count >= LINE) throw std::length_error("E_PIPELINE_DICTIONARY_ENTRIES");
    ch.order.resize(count);
    uint32_t stored = 0, lines = 0;
    for (size_t i = 0; i < count; ++i) ch.order[i] = untabled[i] ? (LINE | lines++) : stored++;
    if (stored != ch.entries.size() || lines != ch.lines.size()) throw std::logic_error("E_PIPELINE_DICTIONARY_ORDER");
    ch.hashes.assign(count, 0);
    ch.first.assign(count, NONE);
    ch.new_rank.assign(count, 0);
    ch.shard_entries.resize(SHARDS);
    for (uint32_t i = 0; i < count; ++i) {
      if (!ch.is_line(i)) ch.stored(i).kind = kind_of(ch.stored(i));
      const std::string_view text = ch.text(i);
      if (text.find('$') != std::string_view::npos) {
        ch.dollar.push_back(i);
        continue;
      }
      const uint64_t h = std::hash<std::string_view>{}(text) * 31 + k(ch.kind(i));
      ch.hashes[i] = h;
      ch.shard_entries[(h >> 40) % SHARDS].push_back(i);
    }
    if (!ch.dollar.empty()) {
      ch.dollar_token.resize(ch.dollar.size());
      const uint64_t dense = 2 * static_cast<uint64_t>(count) + 4096;
      for (uint32_t i = 0; i < count; ++i) {
        std::optional<dictionary_engine::ParsedToken> parsed;
        if (ch.is_line(i)) parsed = dictionary_engine::ParsedToken{Kind::Macro, ch.line(i).id};
        else parsed = dictionary_engine::parse_token(ch.stored(i).token);
        if (parsed && parsed->id < dense) {
          std::vector<uint32_t>& ids = ch.by_id[k(parsed->kind)];
          if (ids.size() <= parsed->id) ids.resize(std::max<size_t>(parsed->id + 1, ids.size() * 3 / 2), 0);
          if (ids[parsed->id] == 0) ids[parsed->id] = i + 1;
        } else {
          ch.by_token.emplace(ch.local_token(i), i + 1);
        }
      }
    }
  }

  // Steps 2 to 4 once every chunk is taken; finished(c, map) is called on a worker once chunk c's renumbering
  // is complete. Chunks are let go by `release`, once the numbers are no longer needed.
  template <typename Finished>
  std::vector<Renumbering> run(Finished&& finished) {
    // 2. Per shard, in input order: the first entry of each text without "$".
    for_each_chunk(SHARDS, workers_, [&](size_t shard) { find_firsts(shard); });
    for_each_chunk(n_, workers_, [&](size_t c) { count_new(c); });
    for (size_t c = 0; c + 1 < n_; ++c)
      for (size_t k = 0; k < KINDS; ++k) chunks_[c + 1].plain_before[k] = chunks_[c].plain_before[k] + chunks_[c].plain_new[k];
    // 3. Texts with "$", in input order.
    for (size_t c = 0; c < n_; ++c)
      for (uint32_t d = 0; d < chunks_[c].dollar.size(); ++d) join_dollar_entry(c, d);
    // 4. Every other token, the call's new entries and each chunk's renumbering.
    std::vector<Renumbering> maps(n_);
    for_each_chunk(n_, workers_, [&](size_t c) {
      finish(c, maps[c]);
      finished(c, maps[c]);
    });
    return maps;
  }

  size_t chunks() const { return n_; }
  void release(size_t c) { chunks_[c] = Chunk(); }  // on the workers too, once `run` returned

 private:
  static constexpr uint64_t NONE = ~uint64_t{0};
  static constexpr uint32_t LINE = uint32_t{1} << 31;

  // A chunk's entries in minting order are its manager's stored entries and its untabled line macros,
  // interleaved as `order` says.
  struct Chunk {
    std::vector<Minted> entries;     // stored entries, in order
    std::vector<LineMacro> lines;    // untabled line macros, in order (never with "$")
    std::vector<uint32_t> order;     // per entry: index in `entries`, or LINE | index in `lines`
    std::vector<uint64_t> hashes;    // per entry without "$"
    std::vector<uint64_t> first;     // per entry: position (chunk << 32 | index) of its text's first entry
    std::vector<uint32_t> new_rank;  // per entry: new entries of its kind before it in this chunk, "$" excluded
    std::vector<uint32_t> dollar;    // entries with "$", in order
    std::vector<std::string> dollar_token;  // per entry of `dollar`: its token in the call
    std::vector<uint32_t> dollar_new;  // entries with "$" whose text no earlier entry has
    std::vector<std::vector<uint32_t>> shard_entries;  // per shard: entries without "$", in order
    // Local token -> entry + 1, when `dollar` is not empty: by kind and id, and by text beyond dense ids.
    std::vector<uint32_t> by_id[KINDS];
    std::unordered_map<std::string, uint32_t> by_token;
    uint64_t plain_new[KINDS] = {};
    uint64_t plain_before[KINDS] = {};  // new entries without "$" in earlier chunks

    uint32_t size() const { return static_cast<uint32_t>(order.size()); }
    bool is_line(uint32_t i) const { return (order[i] & LINE) != 0; }
    const LineMacro& line(uint32_t i) const { return lines[order[i] & ~LINE]; }
    Minted& stored(uint32_t i) { return entries[order[i]]; }
    const Minted& stored(uint32_t i) const { return entries[order[i]]; }
    Kind kind(uint32_t i) const { return is_line(i) ? Kind::Macro : stored(i).kind; }
    std::string_view text(uint32_t i) const { return is_line(i) ? line(i).text : std::string_view(stored(i).text); }
    std::string local_token(uint32_t i) const {
      return is_line(i) ? dictionary_engine::make_token(Kind::Macro, line(i).id) : stored(i).token;
    }
  };

  static Kind kind_of(const Minted& e) {
    return e.kind == Kind::Path || e.kind == Kind::Package || e.kind == Kind::Compile ? e.kind : Kind::Macro;
  }
  static size_t k(Kind kind) { return static_cast<size_t>(kind); }
  static uint64_t position(size_t c, size_t i) { return (static_cast<uint64_t>(c) << 32) | i; }

  // The entry whose local token is `token`, or nothing.
  static std::optional<uint32_t> entry_of_token(const Chunk& ch, std::string_view token) {
    if (const auto parsed = dictionary_engine::parse_token(token)) {
      const std::vector<uint32_t>& ids = ch.by_id[k(parsed->kind)];
      if (parsed->id < ids.size() && ids[parsed->id] != 0) return ids[parsed->id] - 1;
    }
    if (ch.by_token.empty()) return std::nullopt;
    auto it = ch.by_token.find(std::string(token));
    if (it == ch.by_token.end()) return std::nullopt;
    return it->second - 1;
  }

  struct Key {
    std::string_view text;
    uint64_t hash;
    Kind kind;
    bool operator==(const Key& o) const { return hash == o.hash && kind == o.kind && text == o.text; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return key.hash; }
  };

  void find_firsts(size_t shard) {
    std::unordered_map<Key, uint64_t, KeyHash> seen;
    for (size_t c = 0; c < n_; ++c) {
      Chunk& ch = chunks_[c];
      for (uint32_t i : ch.shard_entries[shard])
        ch.first[i] = seen.try_emplace(Key{ch.text(i), ch.hashes[i], ch.kind(i)}, position(c, i)).first->second;
      std::vector<uint32_t>().swap(ch.shard_entries[shard]);
    }
  }

  void count_new(size_t c) {
    Chunk& ch = chunks_[c];
    uint32_t rank[KINDS] = {};
    for (uint32_t i = 0; i < ch.size(); ++i) {
      const size_t kind = k(ch.kind(i));
      ch.new_rank[i] = rank[kind];
      if (ch.first[i] == position(c, i)) ++rank[kind];
    }
    for (size_t kind = 0; kind < KINDS; ++kind) ch.plain_new[kind] = rank[kind];
  }

  // New entries with "$" of `kind` before position `pos`.
  uint64_t dollar_new_before(Kind kind, uint64_t pos) const {
    const auto& list = dollar_new_[k(kind)];
    return static_cast<uint64_t>(std::lower_bound(list.begin(), list.end(), pos) - list.begin());
  }

  // The id of a new entry without "$".
  uint64_t plain_id(size_t c, uint32_t i) const {
    const Chunk& ch = chunks_[c];
    const Kind kind = ch.kind(i);
    return call_.nth_unreserved_id(kind, ch.plain_before[k(kind)] + ch.new_rank[i] + dollar_new_before(kind, position(c, i)) + 1);
  }

  // The call's token of entry i of chunk c (for an entry with "$", once it is joined).
  std::string token_of(size_t c, uint32_t i) const {
    const Chunk& ch = chunks_[c];
    if (ch.first[i] == NONE) {
      const auto d = std::lower_bound(ch.dollar.begin(), ch.dollar.end(), i) - ch.dollar.begin();
      return ch.dollar_token[static_cast<size_t>(d)];
    }
    const auto fc = static_cast<size_t>(ch.first[i] >> 32);
    const auto fi = static_cast<uint32_t>(ch.first[i]);
    return dictionary_engine::make_token(ch.kind(i), plain_id(fc, fi));
  }

  // Entry `d` of chunk c's entries with "$" (a stored entry: line macros never hold one).
  void join_dollar_entry(size_t c, uint32_t d) {
    Chunk& ch = chunks_[c];
    const uint32_t i = ch.dollar[d];
    Minted& e = ch.stored(i);
    // The chunk's tokens in the text, as the call numbers them (a text names only tokens minted before it).
    std::string text;
    size_t copied = 0;
    const std::string_view src = e.text;
    for (size_t pos = 0; pos < src.size();) {
      const size_t dollar = src.find('$', pos);
      if (dollar == std::string_view::npos) break;
      const size_t end = dictionary_engine::token_end(src, dollar);
      const std::string_view local = src.substr(dollar, end - dollar);
      if (const auto j = entry_of_token(ch, local); j && *j < i) {
        std::string token = token_of(c, *j);
        if (token != local) {
          text.append(src.substr(copied, dollar - copied)).append(token);
          copied = end;
        }
      }
      pos = end > dollar + 1 ? end : dollar + 1;
    }
    if (copied > 0) {
      text.append(src.substr(copied));
      e.text = std::move(text);
    }
    auto [it, fresh] = dollar_texts_[k(e.kind)].try_emplace(e.text);
    if (fresh) {
      const uint64_t pos = position(c, i);
      it->second = call_.nth_unreserved_id(
          e.kind, ch.plain_before[k(e.kind)] + ch.new_rank[i] + dollar_new_before(e.kind, pos) + 1);
      dollar_new_[k(e.kind)].push_back(pos);
      ch.dollar_new.push_back(i);
    }
    ch.dollar_token[d] = dictionary_engine::make_token(e.kind, it->second);
  }

  void finish(size_t c, Renumbering& map) {
    Chunk& ch = chunks_[c];
    map.expect(ch.size());
    // Other chunks read only the kinds and ranks of this one's entries meanwhile, never their texts or tokens.
    for (uint32_t i = 0; i < ch.size(); ++i) {
      if (ch.is_line(i)) {
        const LineMacro& line = ch.line(i);
        const uint64_t id = ch.first[i] == position(c, i) ? plain_id(c, i) : 0;
        if (id != 0 && list_lines_) listed_[c].push_back({id, line.text});
        else if (id != 0) call_.insert_numbered(Kind::Macro, id, std::string(line.text));
        const auto parsed = id != 0 ? dictionary_engine::ParsedToken{Kind::Macro, id}
                                    : *dictionary_engine::parse_token(token_of(c, i));
        if (parsed.kind != Kind::Macro || parsed.id != line.id) map.add_id(Kind::Macro, line.id, parsed.kind, parsed.id);
        continue;
      }
      Minted& e = ch.stored(i);
      if (ch.first[i] == position(c, i)) {
        const uint64_t id = plain_id(c, i);
        call_.insert_numbered(e.kind, id, std::move(e.text));
        if (dictionary_engine::make_token(e.kind, id) != e.token) map.add(e.token, e.kind, id);
        continue;
      }
      if (std::string token = token_of(c, i); token != e.token) {
        const auto parsed = dictionary_engine::parse_token(token);
        map.add(e.token, parsed->kind, parsed->id);
      }
    }
    for (uint32_t i : ch.dollar_new) {
      Minted& e = ch.stored(i);
      const uint64_t id = dollar_texts_[k(e.kind)].at(e.text);
      call_.insert_numbered(e.kind, id, std::move(e.text));
    }
  }

  std::vector<ChunkResult>& results_;
  dictionary_manager::DictionaryManager& call_;
  const size_t workers_;
  const size_t n_;
  std::vector<Chunk> chunks_;
  std::vector<uint64_t> dollar_new_[KINDS];                          // positions of new entries with "$"
  std::unordered_map<std::string, uint64_t> dollar_texts_[KINDS];    // final text -> id, entries with "$"
  const bool list_lines_;
  std::vector<std::vector<dictionary_engine::NumberedView>> listed_;  // per chunk, with `list_lines_`
};

// The chunks' JSON runs in order, with the chunk of each, renumbered as they are written into the result (tokens
// written as JSON end where they end in text: the writer escapes no token character).
struct WrittenRuns {
  std::vector<compression::TokenRun> runs;
  std::vector<uint32_t> chunk;  // per run
  std::vector<size_t> sizes;    // per run: its bytes once renumbered
};

// Chunk c's tokens renumbered, on its worker; returns their size estimate. When the road writes JSON, the
// size of each of its runs once renumbered goes to `sizes`, and the estimate moves by as much as the runs grow
// (each token replaced in the JSON is one replaced in a token's text).
uint64_t finish_chunk(ChunkResult& r, const Renumbering& map, bool runs, std::vector<size_t>& sizes) {
  if (runs) {
    int64_t growth = 0;
    sizes.reserve(r.runs.size());
    for (const compression::TokenRun& run : r.runs) {
      const std::string_view text = run.json;
      const int64_t g = map.empty() ? 0 : renumbered_growth(text, map);
      sizes.push_back(static_cast<size_t>(static_cast<int64_t>(text.size()) + g));
      growth += g;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(r.estimate) + growth);
  }
  if (!map.empty())
    for (Token& t : r.tokens) renumber(t, map);
  return tokens_size_estimate(r.tokens);
}

// Every chunk's JSON runs moved to `written` in order, with their chunks and renumbered sizes.
void gather_runs(std::vector<ChunkResult>& results, std::vector<std::vector<size_t>>& sizes, WrittenRuns& written) {
  size_t count = 0;
  for (const ChunkResult& r : results) count += r.runs.size();
  written.runs.reserve(count);
  written.chunk.reserve(count);
  written.sizes.reserve(count);
  for (size_t c = 0; c < results.size(); ++c) {
    for (size_t k = 0; k < results[c].runs.size(); ++k) {
      written.runs.push_back(std::move(results[c].runs[k]));
      written.chunk.push_back(static_cast<uint32_t>(c));
    }
    written.sizes.insert(written.sizes.end(), sizes[c].begin(), sizes[c].end());
    std::vector<compression::TokenRun>().swap(results[c].runs);
    std::vector<size_t>().swap(sizes[c]);
  }
}

// Drops the entries of `dictionary` and `stored_macros` (by id) that no written run names (entry_references.h); the
// runs hold their chunks' numbers, read through each chunk's renumbering. Listed line macros are not among them:
// each is written for a line that refers to it.
void prune_written(dictionary_engine::Dictionary& dictionary, std::vector<dictionary_engine::NumberedText>& stored_macros,
                   const WrittenRuns& written, const std::vector<Renumbering>& maps, size_t workers) {
  using dictionary_engine::TokenKind;
  std::array<uint64_t, 5> bounds = max_entry_ids(dictionary);
  const size_t macro = static_cast<size_t>(TokenKind::Macro);
  for (const auto& m : stored_macros) bounds[macro] = std::max(bounds[macro], m.id);
  if (std::all_of(bounds.begin(), bounds.end(), [](uint64_t b) { return b == 0; })) return;
  // Each chunk's runs are read on a worker into its own set.
  std::vector<size_t> first_run(maps.size() + 1, written.runs.size());
  for (size_t t = written.runs.size(); t-- > 0;) first_run[written.chunk[t]] = t;
  for (size_t c = maps.size(); c-- > 0;) first_run[c] = std::min(first_run[c], first_run[c + 1]);
  std::vector<EntryReferences> per_chunk(maps.size(), EntryReferences(bounds));
  for_each_chunk(maps.size(), workers, [&](size_t c) {
    for (size_t t = first_run[c]; t < first_run[c + 1]; ++t) {
      const std::string_view text = written.runs[t].json;
      for (size_t pos = 0; pos < text.size();) {
        const void* p = std::memchr(text.data() + pos, '$', text.size() - pos);
        if (p == nullptr) break;
        const size_t dollar = static_cast<size_t>(static_cast<const char*>(p) - text.data());
        const size_t end = dictionary_engine::token_end(text, dollar);
        const std::string_view token = text.substr(dollar, end - dollar);
        if (auto call = maps[c].find(token)) per_chunk[c].add_text(*call);
        else per_chunk[c].add_text(token);
        pos = end > dollar + 1 ? end : dollar + 1;
      }
    }
  });
  EntryReferences refs(bounds);
  for (const EntryReferences& r : per_chunk) refs.merge(r);
  std::vector<EntryReferences>().swap(per_chunk);
  for (auto& m : stored_macros) dictionary.macros.emplace(dictionary_engine::make_token(TokenKind::Macro, m.id), std::move(m.text));
  stored_macros.clear();
  drop_unreferenced(dictionary, std::move(refs));
  stored_macros.reserve(dictionary.macros.size());
  for (auto& [token, text] : dictionary.macros)
    if (auto parsed = dictionary_engine::parse_token(token)) stored_macros.push_back({parsed->id, std::move(text)});
  dictionary.macros.clear();
  std::sort(stored_macros.begin(), stored_macros.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

}  // namespace

std::vector<Token> CompressionPipeline::fuse_tokens_local(std::vector<Token> tokens) {
  // In place: the fused list is never longer than the input, so no second list is held beside it.
  size_t out = 0;
  for (size_t i = 0; i < tokens.size();) {
    if (!tokens[i].as_text()) {
      if (out != i) tokens[out] = std::move(tokens[i]);
      ++out;
      ++i;
      continue;
    }
    size_t j = i, bytes = 0;
    for (; j < tokens.size() && tokens[j].as_text(); ++j) bytes += tokens[j].as_text()->size();
    if (bytes > 0) {
      // Joined at its exact size, so each run is allocated once.
      std::string joined;
      joined.reserve(bytes);
      for (size_t k = i; k < j; ++k) joined.append(tokens[k].as_text()->str());
      tokens[out++] = Token::text(std::move(joined));
    }
    i = j;
  }
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(out), tokens.end());
  if (tokens.capacity() > 2 * tokens.size() + 1024) tokens.shrink_to_fit();  // a near-full list is not copied again
  return tokens;
}

compression::CompressionOutput CompressionPipeline::parallel_road(const StreamReader& reader, std::string* json) {
  const auto start = std::chrono::steady_clock::now();
  const size_t workers = config_.parallel_workers > 0 ? config_.parallel_workers : utils::processors();
  const size_t per_worker = std::max<size_t>(config_.parallel_chunks_per_worker, 1);
  std::vector<SliceInput> chunks = reader.split_for_parallel(workers > 1 ? workers * per_worker : 1, false);
  metrics_.start_module("plugin_dispatcher");

  // Where this call's memory starts, for a large call that writes JSON (see below).
  const uint64_t resident_at_start = json && reader.text().size() >= utils::LARGE_CALL_BYTES ? utils::resident_bytes() : 0;
  const RoadShared road{config_, dispatcher_, manager_, json != nullptr};
  std::vector<ChunkResult> results = run_chunks(road, reader.text(), chunks, workers);
  EntryJoin join(results, *manager_, workers, json != nullptr);
  for_each_chunk(results.size(), workers, [&](size_t c) { join.take(c); });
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
    metrics::apply_dispatch_metrics_delta(metrics_, r.delta);
    total += r.tokens.size();
    estimate += estimates[c];
  }
  metrics_.end_module("plugin_dispatcher");
  if (json) {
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
    if (larger_than_input(output)) {
      // The runs and the chunks' tables go before the result is written.
      std::vector<compression::TokenRun>().swap(written.runs);
      std::vector<dictionary_engine::NumberedView>().swap(macros);
      for_each_chunk(join.chunks(), workers, [&](size_t c) { join.release(c); });
      maps.clear();
      // What they held goes back before the result is mapped, as a large call's result is written afresh.
      if (reader.text().size() >= utils::LARGE_CALL_BYTES) utils::release_free_heap();
      keep_input(output, reader.text(), true);
      *json = compression::write_output(output);
      return output;
    }
    std::vector<std::string> pieces;
    {
      const dictionary_engine::DictionaryWriter writer(output.dictionary, 4 * workers, &macros);
      pieces.resize(writer.pieces());
      // The join's chunks are let go beside the pieces, on the workers too.
      for_each_chunk(pieces.size() + join.chunks(), workers, [&](size_t i) {
        if (i < pieces.size()) writer.write_piece(i, pieces[i]);
        else join.release(i - pieces.size());
      });
    }
    output.dictionary = {};  // written into the pieces: let go before the result is joined
    std::vector<dictionary_engine::NumberedView>().swap(macros);
    std::vector<size_t> piece_sizes;
    for (const std::string& piece : pieces) piece_sizes.push_back(piece.size());
    // A large call that has grown by more than 2.25 times its input, counting the result it is about to map,
    // first gives its heaps' free pages back (what its chunks let go): held beside the result, its Python string
    // and the kept buffers, they pushed 16 MiB inputs up to their memory bound. Mostly a process's first large
    // call does it. A later call no larger than the last one that gave back skips it: it maps again what that
    // one gave back, so giving back again would cost the walk (5 to 30 ms) on every call (16 MiB of git logs or of
    // lines each written twice grew that much again) for a lower peak than the first call's anyway.
    if (resident_at_start > 0) {
      uint64_t result_bytes = 0;
      for (const size_t size : written.sizes) result_bytes += size;
      for (const size_t size : piece_sizes) result_bytes += size;
      const uint64_t now = utils::resident_bytes(), input = reader.text().size();
      const uint64_t grown = now > resident_at_start ? now - resident_at_start + result_bytes : 0;
      static std::atomic<uint64_t> gave_back_for{0};  // the input of the last call that gave back
      if (grown > input * 9 / 4 && input > gave_back_for.load(std::memory_order_relaxed)) {
        gave_back_for.store(input, std::memory_order_relaxed);
        utils::release_free_heap();
      }
    }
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
  if (larger_than_input(output)) keep_input(output, reader.text());
  return output;
}

}  // namespace mossglint::core::compression_pipeline
