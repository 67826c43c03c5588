// Compress routing: names the tool (score.h), reads the explicit intent of the echoed command, and sorts the
// output into a family. An explicit intent decides by itself (status, diff, log, other); without one (always
// so without a "vcs" run-route capability) the tool's family tests and the thread's profile decide, in the
// order status, diff, log, other, else generic. An echoed "cvs history" is its own family.
//
// Default road: the five named families return the input byte for byte with "mode" = "lossless"; the generic
// family returns the generic rewrite (output.h) when it is no longer than the input, else the input, without
// "mode". "tool" is written whenever the tool is known.
//
// Compact back ends: one entry per tool takes the raw text, the echoed command's words and the family, and
// returns the compact text ("" when it has nothing for the family). Git, Subversion, Perforce and Mercurial
// have one so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_plugin/command_line.h"

namespace mossglint::plugins::vcs_plugin {

enum class Family : uint8_t { Status, Diff, Log, Other, CvsHistory, Generic };

std::string_view family_name(Family family);

struct FamilyChoice {
  std::optional<VcsTool> tool;
  Family family = Family::Generic;
};

// `profile` is the thread's profile (0 to 4).
FamilyChoice choose_family(const VcsText& in, const ToolLists& signatures, const ToolLists& whitelists,
                           uint8_t profile);

// A tool's compact back end: raw text, the echoed command's words and the family in; compact text out.
using CompactBackEnd = std::string (*)(std::string_view raw, const CommandWords& words, Family family);
// The "mode" a compact result of the family carries ("ai-compact", "ai-compact-diff", ...).
std::string_view compact_mode_name(Family family);
// The back end of a tool, or null while it is not built.
CompactBackEnd compact_back_end(VcsTool tool);

}  // namespace mossglint::plugins::vcs_plugin
