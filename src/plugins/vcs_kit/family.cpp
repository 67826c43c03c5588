/*
 * Turns a command family into the name the plugin prints for it.
 */
#include "plugins/vcs_kit/family.h"

namespace mossglint::plugins::vcs_kit {

std::string_view family_name(Family family) {
  switch (family) {
    case Family::Status: return "status";
    case Family::Diff: return "diff";
    case Family::Log: return "log";
    case Family::Other: return "other";
    case Family::CvsHistory: return "cvs history";
    case Family::Generic: return "generic";
  }
  // Reached only when the value matches none of the enumerators, and it is then named generic.
  return "generic";
}

}  // namespace mossglint::plugins::vcs_kit
