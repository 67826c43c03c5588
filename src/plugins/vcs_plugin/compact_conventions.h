// The compact road's date convention: a date with a time of day becomes "YYYYMMDD hh:mm" (seconds and their
// fraction dropped, a zone kept). A digit run longer than a year, a date and a time on different lines, and
// diff body lines are left as they are.
#pragma once

#include <string>

namespace mossglint::plugins::vcs_plugin {

std::string normalize_compact_vcs_conventions(std::string text);

}  // namespace mossglint::plugins::vcs_plugin
