// The line census: which key lines (those long enough to be de-duplicated) occur more than once in the whole
// input, and in which chunk each occurs first, known before any chunk is compressed. Threads add keys without
// locks and the table's final state depends on the input only; afterwards only a key's first chunk marks it.
//
// Size: load factor at most 0.8 with no power-of-two rounding, about 15 bytes per key line. The storage is kept for
// the next call when at most 8 MiB and a quarter of the call's input (CensusStorage, line_census.cpp): fresh, its
// page faults cost a tenth of a large call's time before the chunks, and more still taken by the workers at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace mossglint::core::compression_pipeline {

// Line census: every line key that could be de-duplicated, from every chunk, before any chunk is compressed.
// A lock-free open-addressing table of 64-bit key hashes with a state word per slot: whether the key occurs
// more than once, the lowest chunk it occurs in, and (set by that chunk's worker alone) whether its first
// occurrence was met and whether it may have a token. Equal hashes always share a slot, whatever order the
// threads insert in, so the table's final state depends on the input only. Two texts with one 64-bit hash
// would share a slot: the later first occurrence then becomes a reference to its own text, which still
// expands to the same bytes.
class LineCensus {
 public:
  static constexpr uint32_t CHUNK_MASK = 0x00FFFFFF;  // holds CHUNK_MASK - lowest chunk, so larger is earlier
  static constexpr uint32_t REPEATED = 1u << 24;
  static constexpr uint32_t CLAIMED = 1u << 25;
  static constexpr uint32_t REFUSED = 1u << 26;
  static constexpr uint64_t MAX_SLOTS = 0xFFFFFFF0u;  // slot numbers travel as 32-bit codes

  // The table's storage is kept for a later call when `input_bytes` allows (CensusStorage).
  LineCensus(uint64_t max_keys, uint64_t input_bytes);
  // Frees the storage kept for a later call, if any (a call that gives memory back).
  static void release_kept();
  ~LineCensus();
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

}  // namespace mossglint::core::compression_pipeline
