// The number of the latest compress or decompress call begun in the process. Plugins are built once and shared by
// calls, so what a plugin must read afresh for each call (the run-route capabilities) is kept with the number of the
// call that read it and read again once a later call has begun.
#pragma once

#include <atomic>
#include <cstdint>

namespace mossglint::core::utils {

namespace detail {
inline std::atomic<uint64_t> latest_call{0};
}  // namespace detail

// Marks the start of a call (the entry points call it first).
inline void begin_call() { detail::latest_call.fetch_add(1, std::memory_order_acq_rel); }
// The latest call's number; 0 before any call.
inline uint64_t latest_call() { return detail::latest_call.load(std::memory_order_acquire); }

}  // namespace mossglint::core::utils
