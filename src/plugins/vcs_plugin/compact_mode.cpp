/*
 * Holds the compact switch and profile in thread-local variables, and hands them to threads
 * started later through the inherited-value registry, packed into one integer. Setters register
 * the pair once before writing it; ScopedCompactMode saves the previous pair before writing and
 * puts it back when destroyed, so scopes nest.
 */
#include "plugins/vcs_plugin/compact_mode.h"

#include "core/utils/inherited_thread_values.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

thread_local bool VCS_AI_COMPACT_MODE = false;
thread_local uint8_t VCS_AI_PROFILE = 0;

// Bit 0 is the switch and the profile sits above it: profile 3 with the switch on packs to 7, and
// write_mode turns 7 back into on and 3.
uint64_t read_mode() { return (static_cast<uint64_t>(VCS_AI_PROFILE) << 1) | (VCS_AI_COMPACT_MODE ? 1 : 0); }

void write_mode(uint64_t v) {
  VCS_AI_COMPACT_MODE = (v & 1) != 0;
  VCS_AI_PROFILE = static_cast<uint8_t>(v >> 1);
}

// Registered by the first setter: until then every thread holds the defaults and nothing needs to travel.
void register_mode_once() {
  static const bool registered =
      (core::utils::register_inherited_thread_value({&read_mode, &write_mode}), true);
  (void)registered;
}

}  // namespace

bool compact_mode_on() { return VCS_AI_COMPACT_MODE; }

uint8_t compact_profile() { return VCS_AI_PROFILE > 4 ? 0 : VCS_AI_PROFILE; }

std::optional<uint8_t> compact_profile_from_name(std::string_view name) {
  for (size_t i = 0; i < COMPACT_PROFILE_NAMES.size(); ++i)
    if (COMPACT_PROFILE_NAMES[i] == name) return static_cast<uint8_t>(i);
  return std::nullopt;
}

void set_compact_mode(bool on, uint8_t profile) {
  register_mode_once();
  VCS_AI_COMPACT_MODE = on;
  VCS_AI_PROFILE = profile;
}

ScopedCompactMode::ScopedCompactMode(bool on, uint8_t profile)
    : previous_on_(VCS_AI_COMPACT_MODE), previous_profile_(VCS_AI_PROFILE) {
  register_mode_once();
  VCS_AI_COMPACT_MODE = on;
  VCS_AI_PROFILE = profile;
}

ScopedCompactMode::~ScopedCompactMode() {
  VCS_AI_COMPACT_MODE = previous_on_;
  VCS_AI_PROFILE = previous_profile_;
}

}  // namespace mossglint::plugins::vcs_plugin
