// The command families the plugin sorts version-control output into, and the one entry every compact back end
// offers it: the raw text, the echoed command's words and the family in, the compact text out ("" when the back
// end has nothing for the family). An echoed "cvs history" is a family of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/vcs_kit/command_line.h"

namespace mossglint::plugins::vcs_kit {

enum class Family : uint8_t { Status, Diff, Log, Other, CvsHistory, Generic };

// "status", "diff", "log", "other", "cvs history", "generic".
std::string_view family_name(Family family);

using CompactBackEnd = std::string (*)(std::string_view raw, const CommandWords& words, Family family);

}  // namespace mossglint::plugins::vcs_kit
