#include "core/utils/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/utils/inherited_thread_values.h"
#include "core/utils/per_process.h"

namespace mossglint::core::utils {
namespace {

// How long an idle helper, or a caller waiting for helpers, watches for the next step before it sleeps: a call
// runs many short steps with brief work on one thread between them, and waking a sleeping thread costs more
// than most of those steps take.
constexpr auto SPIN = std::chrono::microseconds(300);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Calls ready() until it holds or SPIN has passed; whether it held.
template <typename F>
bool spin_until(F&& ready) {
  const auto until = std::chrono::steady_clock::now() + SPIN;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    pause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

// One parallel_for call. Lives on the caller's stack; the caller leaves only once no helper is inside.
struct Job {
  void (*call)(void*, size_t);
  void* context;
  size_t count;
  const InheritedThreadValues* inherited = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  size_t wanted = 0;                // helpers still wanted (pool lock)
  std::atomic<size_t> inside{0};    // helpers working on it (changed under the pool lock)
  std::condition_variable left;

  void work() {
    for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
      try {
        call(context, i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        failed.store(true);
      }
    }
  }
};

class Pool {
 public:
  void run(Job& job, size_t helpers) {
    if (helpers > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      while (threads_ < helpers) {
        try {
          std::thread([this] { serve(); }).detach();
        } catch (const std::system_error&) {
          break;  // no more threads: those there are and the caller do the work
        }
        ++threads_;
      }
      job.wanted = std::min(helpers, threads_);
      if (job.wanted > 0) {
        queue_.push_back(&job);
        queued_.store(true, std::memory_order_release);
      }
      lock.unlock();
      for (size_t i = 0; i < job.wanted; ++i) wake_.notify_one();
    }
    job.work();
    if (helpers > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (auto it = std::find(queue_.begin(), queue_.end(), &job); it != queue_.end()) queue_.erase(it);
      queued_.store(!queue_.empty(), std::memory_order_relaxed);
      if (job.inside.load() != 0) {
        lock.unlock();
        spin_until([&] { return job.inside.load(std::memory_order_acquire) == 0; });
        // Taken again even when the spin saw none inside: the last helper leaves under the lock, so once the
        // lock is ours no helper touches the job any more.
        lock.lock();
        job.left.wait(lock, [&] { return job.inside.load() == 0; });
      }
    }
  }

 private:
  [[noreturn]] void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        lock.unlock();
        spin_until([&] { return queued_.load(std::memory_order_acquire); });
        lock.lock();
      }
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job& job = *queue_.front();
      if (--job.wanted == 0) queue_.pop_front();
      queued_.store(!queue_.empty(), std::memory_order_relaxed);
      ++job.inside;
      lock.unlock();
      job.inherited->apply();
      job.work();
      lock.lock();
      if (--job.inside == 0) job.left.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;       // jobs that still want helpers, oldest first
  std::atomic<bool> queued_{false};  // whether queue_ is not empty, read without the lock by spinning helpers
  size_t threads_ = 0;
};

// The pool of this process. A pool made before a fork is left alone in the child (never locked, never freed).
Pool& pool() { return per_process<Pool>(); }

}  // namespace

void parallel_for(size_t count, size_t workers, void (*call)(void*, size_t), void* context) {
  if (count == 0) return;
  const size_t helpers = std::min(workers, count) > 0 ? std::min(workers, count) - 1 : 0;
  Job job;
  job.call = call;
  job.context = context;
  job.count = count;
  if (helpers == 0) {
    job.work();
  } else {
    const InheritedThreadValues inherited;
    job.inherited = &inherited;
    pool().run(job, helpers);
  }
  if (job.failure) std::rethrow_exception(job.failure);
}

size_t processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace mossglint::core::utils
