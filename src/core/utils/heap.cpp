#include "core/utils/heap.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace mossglint::core::utils {

void size_heap_for_call(uint64_t input_bytes) {
#if defined(__GLIBC__)
  // Setting either threshold ends glibc's own adjustment, which raises the mmap threshold to every large
  // block freed: after one large call, the next one's big buffers would stay resident once freed.
  constexpr int LARGE_MMAP = 4 << 20, LARGE_TRIM = 128 << 10;  // glibc's starting trim threshold
  constexpr int SMALL_MMAP = 32 << 20, SMALL_TRIM = 64 << 20;  // glibc's own ceiling and its trim rule
  static std::atomic<int> current{0};
  const int mmap = input_bytes >= LARGE_CALL_BYTES ? LARGE_MMAP : SMALL_MMAP;
  if (current.exchange(mmap, std::memory_order_relaxed) == mmap) return;
  ::mallopt(M_MMAP_THRESHOLD, mmap);
  ::mallopt(M_TRIM_THRESHOLD, mmap == LARGE_MMAP ? LARGE_TRIM : SMALL_TRIM);
#else
  (void)input_bytes;
#endif
}

}  // namespace mossglint::core::utils
