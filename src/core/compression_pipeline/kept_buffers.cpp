/*
 * Process-wide pools of large string buffers and pmr arena blocks, each behind its own mutex and
 * capped at its MAX_BYTES, reused across calls. RunBuffers hands out the smallest buffer that fits
 * and takes back buffers under the cap. ArenaBlocks reuses a block only for its exact size and
 * falls back to new_delete_resource. shed_kept_memory empties both pools and the census storage at
 * most once per new largest input.
 */
#include "core/compression_pipeline/kept_buffers.h"

#include <atomic>

#include "core/compression_pipeline/line_census.h"
#include "core/utils/heap.h"
#include "core/utils/per_process.h"

namespace mossglint::core::compression_pipeline {

bool shed_kept_memory(uint64_t input_bytes) {
  static std::atomic<uint64_t> shed_for{0};  // the input of the last call that gave back
  uint64_t last = shed_for.load(std::memory_order_relaxed);
  // Only a call larger than every earlier shedding call wins the exchange: after one at 4 MiB,
  // another 4 MiB call returns false and an 8 MiB one sheds.
  do {
    if (input_bytes <= last) return false;
  } while (!shed_for.compare_exchange_weak(last, input_bytes, std::memory_order_relaxed));
  RunBuffers::release();
  ArenaBlocks::get().release();
  LineCensus::release_kept();
  utils::release_free_heap();
  return true;
}

RunBuffers& RunBuffers::get() { return utils::per_process<RunBuffers>(); }

std::string RunBuffers::take(size_t bytes) {
  std::string s, stale;
  if (bytes >= MIN_BYTES) {
    RunBuffers& b = get();
    std::lock_guard<std::mutex> lock(b.mutex_);
    // lower_bound picks the smallest kept capacity that holds `bytes`. On a miss, the largest kept
    // buffer, too small, is taken out and freed as `stale` is destroyed after the lock.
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

void RunBuffers::give(std::string s) {
  const size_t bytes = s.capacity();
  if (bytes < MIN_BYTES) return;
  RunBuffers& b = get();
  std::lock_guard<std::mutex> lock(b.mutex_);
  // Over the cap, `s` is freed when it goes out of scope.
  if (b.held_ + bytes > MAX_BYTES) return;
  b.held_ += bytes;
  b.free_.emplace(bytes, std::move(s));
}

void RunBuffers::release() {
  std::multimap<size_t, std::string> kept;
  {
    RunBuffers& b = get();
    std::lock_guard<std::mutex> lock(b.mutex_);
    kept.swap(b.free_);
    b.held_ = 0;
  }
}

ArenaBlocks& ArenaBlocks::get() { return utils::per_process<ArenaBlocks>(); }

void* ArenaBlocks::do_allocate(size_t bytes, size_t alignment) {
  if (kept_size(bytes, alignment)) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a block of exactly `bytes` is reused.
    if (auto it = free_.find(bytes); it != free_.end()) {
      void* p = it->second;
      free_.erase(it);
      held_ -= bytes;
      return p;
    }
  }
  return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void ArenaBlocks::do_deallocate(void* p, size_t bytes, size_t alignment) {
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

void ArenaBlocks::release() {
  std::multimap<size_t, void*> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kept.swap(free_);
    held_ = 0;
  }
  // Frees with max_align_t alignment, which kept_size admits as the largest alignment kept.
  for (const auto& [bytes, p] : kept) std::pmr::new_delete_resource()->deallocate(p, bytes, alignof(std::max_align_t));
}

}  // namespace mossglint::core::compression_pipeline
