/*
 * Tunes and inspects process memory around a call. size_heap_for_call picks glibc's mmap and trim
 * thresholds by input size. The three page helpers pass madvise hints over page-aligned parts of a
 * buffer. resident_bytes reads the resident set, and release_free_heap hands freed heap back.
 * Without glibc, Linux or the needed madvise flag, each does nothing or returns 0.
 */
#include "core/utils/heap.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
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
  // current remembers the thresholds last set, so calls in the same size class skip mallopt; it
  // starts at 0, so the first call always sets them.
  if (current.exchange(mmap, std::memory_order_relaxed) == mmap) return;
  ::mallopt(M_MMAP_THRESHOLD, mmap);
  ::mallopt(M_TRIM_THRESHOLD, mmap == LARGE_MMAP ? LARGE_TRIM : SMALL_TRIM);
#else
  (void)input_bytes;
#endif
}

void advise_huge_pages(void* data, uint64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t HUGE = uintptr_t{2} << 20;
  if (bytes < HUGE_PAGES_FROM) return;
  // Begin rounds up and end rounds down to 2 MiB: data at 0x1F0000 with 6 MiB advises 0x200000 to
  // 0x600000, which is 4 MiB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + HUGE - 1) & ~(HUGE - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(HUGE - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void populate_pages(void* data, uint64_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t PAGE = 4096;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(PAGE - 1);  // the page holding data is mapped
  // End rounds down, so a last partial page is left unpopulated.
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(PAGE - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // a hint only
#else
  (void)data;
  (void)bytes;
#endif
}

uint64_t discard_pages(void* data, uint64_t bytes, bool huge) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const uintptr_t part = huge ? uintptr_t{2} << 20 : uintptr_t{4096};
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + part - 1) & ~(part - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(part - 1);
  if (end <= begin || ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) return 0;
  // The count runs from data, not from begin: data at 0x1800 with 0x5000 bytes and small pages
  // discards 0x2000 to 0x6000 and returns 0x4800.
  return end - reinterpret_cast<uintptr_t>(data);
#else
  (void)data;
  (void)bytes;
  (void)huge;
  return 0;
#endif
}

uint64_t resident_bytes() {
#if defined(__linux__)
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  // One byte is kept back for the terminator written below.
  const ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return 0;
  buf[got] = '\0';
  // "size resident shared ...", in pages.
  const char* p = buf;
  while (*p && *p != ' ') ++p;
  uint64_t pages = 0;
  if (*p == ' ') ++p;
  // Reads the second field, resident pages; if no space follows the first field, pages stays 0.
  for (; *p >= '0' && *p <= '9'; ++p) pages = pages * 10 + static_cast<uint64_t>(*p - '0');
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
#else
  return 0;
#endif
}

void release_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace mossglint::core::utils
