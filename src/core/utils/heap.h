#pragma once
// How the C library's heap treats large blocks, set per call from the size of its input.
#include <cstdint>

namespace mossglint::core::utils {

// From this input size a call maps each block of 4 MiB or more on its own, so it is returned whole when
// freed and the call's peak memory follows what it holds. Smaller calls keep blocks up to 32 MiB on the
// heap and keep freed heap memory for the next call: mapping them afresh costs a page fault per 4 KiB on
// every call (a quarter of a 3 MB call's time, half of its decompress; a 10 MB call ran 2.6 times slower).
// Memory is bounded from 16 MiB; the limit leaves room below that.
inline constexpr uint64_t LARGE_CALL_BYTES = 12ull << 20;

// Sets glibc's mmap and trim thresholds for a call on `input_bytes` (a no-op elsewhere, and when the
// previous call already set the same).
void size_heap_for_call(uint64_t input_bytes);

// Asks for huge pages under a large buffer (HUGE_PAGES_FROM or more) where the system allows it: touching tens
// of megabytes a 4 KiB page at a time costs more than filling them.
inline constexpr uint64_t HUGE_PAGES_FROM = 8ull << 20;
void advise_huge_pages(void* data, uint64_t bytes);

// Maps the pages under [data, data + bytes) in, writable, without writing them (where the system can), so
// threads can each take a part of a large buffer's page faults before one thread fills it.
void populate_pages(void* data, uint64_t bytes);

// Gives the whole pages inside [data, data + bytes) of a large buffer back to the system (where it can);
// they read as zeros afterwards. For a buffer consumed front to back before it is freed: the C library
// keeps most freed memory, the worker threads' heaps all of it. Returns how far from `data` the pages are
// gone (0 when none were), where the next call may start. `huge` rounds to 2 MiB parts, for a buffer
// advised to use huge pages: discarding part of one splits it and frees nothing until the kernel gets to it.
uint64_t discard_pages(void* data, uint64_t bytes, bool huge = false);

// Bytes of the process resident in memory now (0 where unknown).
uint64_t resident_bytes();

// Gives the free pages inside the C library's heaps back to the system (a no-op elsewhere). Slow: it walks
// every heap, some milliseconds after a large call.
void release_free_heap();

}  // namespace mossglint::core::utils
