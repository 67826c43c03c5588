#include "core/compression_pipeline/line_census.h"

#include <mutex>

#include "core/utils/per_process.h"

namespace mossglint::core::compression_pipeline {
namespace {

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
  static void release() {
    std::unique_ptr<uint64_t[]> block;  // freed on return, outside the lock
    CensusStorage& k = get();
    std::lock_guard<std::mutex> lock(k.mutex_);
    block.swap(k.block_);
    k.words_ = 0;
  }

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

}  // namespace

LineCensus::LineCensus(uint64_t max_keys, uint64_t input_bytes) {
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

void LineCensus::release_kept() { CensusStorage::release(); }

LineCensus::~LineCensus() {
  if (block_ && keep_) CensusStorage::give(std::move(block_), size_ + (size_ + 1) / 2);
}

}  // namespace mossglint::core::compression_pipeline
