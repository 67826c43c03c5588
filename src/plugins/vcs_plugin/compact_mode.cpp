#include "plugins/vcs_plugin/compact_mode.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

thread_local bool VCS_AI_COMPACT_MODE = false;
thread_local uint8_t VCS_AI_PROFILE = 0;

}  // namespace

bool compact_mode_on() { return VCS_AI_COMPACT_MODE; }

uint8_t compact_profile() { return VCS_AI_PROFILE > 4 ? 0 : VCS_AI_PROFILE; }

ScopedCompactMode::ScopedCompactMode(bool on, uint8_t profile)
    : previous_on_(VCS_AI_COMPACT_MODE), previous_profile_(VCS_AI_PROFILE) {
  VCS_AI_COMPACT_MODE = on;
  VCS_AI_PROFILE = profile;
}

ScopedCompactMode::~ScopedCompactMode() {
  VCS_AI_COMPACT_MODE = previous_on_;
  VCS_AI_PROFILE = previous_profile_;
}

}  // namespace mossglint::plugins::vcs_plugin
