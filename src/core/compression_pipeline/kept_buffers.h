// Memory the parallel road keeps from one call to the next: the strings the chunks write their JSON runs into
// (RunBuffers) and the blocks under the chunks' arenas (ArenaBlocks). Either pool hands out what it holds to any
// thread and takes back what fits under its cap, so a large call reuses pages the last one faulted in instead of
// mapping them afresh; what it holds stays resident between calls, never more than its MAX_BYTES. A forked child
// starts with empty pools.
//
// Why pools: memory freed into the workers' heaps stays resident there, and what the workers hold to the end is
// what the result string adds to; yet large calls' heaps give freed tops back, so without the pools each call
// mapped its runs and arena blocks again. A mapping of the call's own for the runs instead saved 0.3x the input in
// memory and cost 25% of the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <mutex>
#include <string>

namespace mossglint::core::compression_pipeline {

// What a process's first parallel call of its size keeps goes back before its result string is built: the
// buffers and blocks the pools hold and the free pages in the heaps (what the chunks let go). Held beside the
// result and its string, they were a fifth of a 4 MiB call's peak. A later call no larger than the last one
// that gave back keeps them: it faults in again what that one gave back, so giving back again would cost the
// walk over the heaps on every call, and its peak sits on what the first left. True when it gave back.
bool shed_kept_memory(uint64_t input_bytes);

// Buffers of written runs, kept between calls. A large call's runs are most of its result (tens of megabytes),
// written on the workers and freed as the result is joined; the workers' heaps give freed memory back, so each
// call would map them afresh, a page fault per 4 KiB: a fifth of the chunk work at 8 workers. Held at most
// MAX_BYTES between calls. A forked child starts with none (another thread may have held the lock at the fork).
class RunBuffers {
 public:
  static constexpr size_t MAX_BYTES = size_t{64} << 20;
  static constexpr size_t MIN_BYTES = size_t{64} << 10;  // smaller runs come from the heap's free lists

  // The process's buffers.
  static RunBuffers& get();

  // An empty string with room for `bytes`: the smallest kept buffer that holds them, or a new one. A miss lets
  // go of the largest kept buffer too small for it, so buffers sized for other inputs do not stay for good.
  static std::string take(size_t bytes);

  // Keeps a run's buffer for a later run, while the kept ones stay under MAX_BYTES; frees it otherwise.
  static void give(std::string s);

  // Frees every kept buffer.
  static void release();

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
  static ArenaBlocks& get();

  // Frees every kept block.
  void release();

 private:

  static bool kept_size(size_t bytes, size_t alignment) {
    return bytes >= MIN_BYTES && alignment <= alignof(std::max_align_t);
  }

  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* p, size_t bytes, size_t alignment) override;

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex mutex_;
  std::multimap<size_t, void*> free_;  // by size
  size_t held_ = 0;
};

}  // namespace mossglint::core::compression_pipeline
