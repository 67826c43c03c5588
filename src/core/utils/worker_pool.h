// Process-wide helper threads for the parallel road, started on first use and kept, so a call's many short
// phases do not each pay for starting threads. A forked child never uses its parent's pool (those threads do not
// exist there, and its lock may have been held at the fork): the first use in a new process starts a new pool.
#pragma once

#include <cstddef>
#include <type_traits>

namespace mossglint::core::utils {

// Calls f(i) for every i < count on the calling thread and up to `workers` - 1 helper threads; returns when
// every call has returned. Helpers first take over the caller's inherited thread values
// (inherited_thread_values.h). The first exception stops the others from taking new indices and is rethrown
// here once every helper has left. Without helper threads (none can be started) the caller does all of it.
void parallel_for(size_t count, size_t workers, void (*call)(void*, size_t), void* context);

// Processors the calling thread may run on (its affinity mask, so a pinned process uses fewer), at least 1.
size_t processors();

template <typename F>
void parallel_for(size_t count, size_t workers, F&& f) {
  parallel_for(count, workers, [](void* c, size_t i) { (*static_cast<std::remove_reference_t<F>*>(c))(i); },
               const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace mossglint::core::utils
