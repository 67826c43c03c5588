// Per-thread values that the worker threads of one call take over from the thread that made the call. A module
// that keeps such a value registers a reader and a writer once; the parallel road reads every registered value
// on the calling thread and writes it on each worker before the worker starts. Values travel as 64 bits.
#pragma once

#include <cstdint>
#include <vector>

namespace mossglint::core::utils {

struct InheritedThreadValue {
  uint64_t (*read)();
  void (*write)(uint64_t);
};

// Idempotent for the same reader; thread-safe.
void register_inherited_thread_value(InheritedThreadValue value);

// The registered values as the constructing thread sees them; `apply` sets them on the current thread.
class InheritedThreadValues {
 public:
  InheritedThreadValues();
  void apply() const;

 private:
  std::vector<std::pair<void (*)(uint64_t), uint64_t>> values_;
};

}  // namespace mossglint::core::utils
