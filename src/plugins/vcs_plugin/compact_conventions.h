// The compact road's date convention: a date with a time of day becomes "YYYYMMDD hh:mm" (seconds and their
// fraction dropped, a zone kept). A digit run longer than a year, a date and a time on different lines, and
// diff body lines are left as they are; with the tool known, so is the file's text on an annotate line.
#pragma once

#include <optional>
#include <string>

#include "plugins/vcs_kit/tools.h"

namespace mossglint::plugins::vcs_plugin {

std::string normalize_compact_vcs_conventions(std::string text, std::optional<vcs_kit::VcsTool> tool = std::nullopt);

}  // namespace mossglint::plugins::vcs_plugin
