// Compress routing: names the tool (score.h), reads the explicit intent of the echoed command, and sorts the
// output into a family. An explicit intent decides by itself (status, diff, log, other); without one (always
// so without a "vcs" run-route capability) the tool's family tests decide, in the order status, diff, log,
// other (the echoed sub-command and the output's own lines), and only when none holds does the thread's profile
// pick the family; else generic. An echoed "cvs history" is its own family.
//
// Default road: the five named families return the input byte for byte with "mode" = "lossless"; the generic
// family returns it too, without "mode". "tool" is written whenever the tool is known.
//
// Compact back ends: each of the eight tools has one (vcs_<tool>_plugin, a library of this plugin, not a
// registered plugin); its entry takes the raw text, the echoed command's words and the family, and returns the
// compact text ("" when it has nothing for the family).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_kit/family.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {

using vcs_kit::CompactBackEnd;
using vcs_kit::Family;
using vcs_kit::family_name;

struct FamilyChoice {
  std::optional<VcsTool> tool;
  Family family = Family::Generic;
};

// `profile` is the thread's profile (0 to 4).
FamilyChoice choose_family(const VcsText& in, const ToolLists& signatures, const ToolLists& whitelists,
                           uint8_t profile);

// The "mode" a compact result of the family carries ("ai-compact", "ai-compact-diff", ...).
std::string_view compact_mode_name(Family family);
// The back end of a tool.
CompactBackEnd compact_back_end(VcsTool tool);

}  // namespace mossglint::plugins::vcs_plugin
