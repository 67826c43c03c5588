/*
 * Keeps a process-wide list of reader and writer pairs under one mutex. A snapshot calls every
 * reader on the thread that builds it and keeps the values. apply then hands each stored value to
 * its writer on whatever thread calls it.
 */
#include "core/utils/inherited_thread_values.h"

#include <mutex>

namespace mossglint::core::utils {
namespace {

// Function-local statics are built on first use, so a registration from another file's static
// initialiser still finds them.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::vector<InheritedThreadValue>& registry() {
  static std::vector<InheritedThreadValue> r;
  return r;
}

}  // namespace

void register_inherited_thread_value(InheritedThreadValue value) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  // A pair is recognised by its reader alone: a second registration with the same reader and
  // another writer is dropped.
  for (const InheritedThreadValue& v : registry())
    if (v.read == value.read) return;
  registry().push_back(value);
}

InheritedThreadValues::InheritedThreadValues() {
  std::lock_guard<std::mutex> lock(registry_mutex());
  values_.reserve(registry().size());
  for (const InheritedThreadValue& v : registry()) values_.emplace_back(v.write, v.read());
}

void InheritedThreadValues::apply() const {
  for (const auto& [write, value] : values_) write(value);
}

}  // namespace mossglint::core::utils
