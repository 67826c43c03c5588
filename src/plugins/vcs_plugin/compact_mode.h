// The per-thread compact switch and profile. Both start off and 0 on every thread, so a thread that never sets
// them takes the default road; a caller that wants the compact road sets them for its own thread (the module's
// `set_vcs_compact`, or ScopedCompactMode). Readers take a profile above 4 as 0. The worker threads of the
// parallel road take both values over from the thread that started the call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mossglint::plugins::vcs_plugin {

// Profile names by value: 0 lets the detectors choose the family; 1 to 4 make every slice version-control
// output and lean the family choice towards status, log, diff or other.
inline constexpr std::array<std::string_view, 5> COMPACT_PROFILE_NAMES = {"auto", "status", "log", "diff", "other"};

// The value of a profile name; none for any other text.
std::optional<uint8_t> compact_profile_from_name(std::string_view name);

// The calling thread's switch.
bool compact_mode_on();
// The calling thread's profile, 0 when above 4.
uint8_t compact_profile();

// Sets the switch and profile of the calling thread until it sets them again.
void set_compact_mode(bool on, uint8_t profile);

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
