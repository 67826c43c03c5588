#pragma once
// One object of a type per process, for state a forked child must not share with its parent.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace mossglint::core::utils {

// The process's T, made (value-initialised) on first use. The first use in a forked child makes the child's own:
// the parent's is left alone there, never locked and never freed, since another thread may have held its lock
// at the fork.
template <typename T>
T& per_process() {
  struct Held {
    pid_t pid;
    T value{};
  };
  static std::atomic<Held*> current{nullptr};
  const pid_t pid = ::getpid();
  Held* p = current.load(std::memory_order_acquire);
  while (p == nullptr || p->pid != pid) {
    auto* fresh = new Held{pid};
    if (current.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh->value;
    delete fresh;  // another thread of this process made one first
  }
  return p->value;
}

}  // namespace mossglint::core::utils
