// The per-thread compact switch and profile. Both start off and 0 on every thread and nothing in the module
// writes them, so every call of the module takes the default road; a caller that wants the compact road sets
// them for its own thread with ScopedCompactMode. Readers take a profile above 4 as 0. The worker threads of
// the parallel road take both values over from the thread that started the call.
#pragma once

#include <cstdint>

namespace mossglint::plugins::vcs_plugin {

// The calling thread's switch.
bool compact_mode_on();
// The calling thread's profile, 0 when above 4.
uint8_t compact_profile();

// Sets the switch and profile of the current thread for its lifetime, then puts the previous values back.
class ScopedCompactMode {
 public:
  ScopedCompactMode(bool on, uint8_t profile);
  ~ScopedCompactMode();
  ScopedCompactMode(const ScopedCompactMode&) = delete;
  ScopedCompactMode& operator=(const ScopedCompactMode&) = delete;

 private:
  bool previous_on_;
  uint8_t previous_profile_;
};

}  // namespace mossglint::plugins::vcs_plugin
