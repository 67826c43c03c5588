// Tool classification and the detection score. The echoed command names the tool; only when no command word
// can be read on the first non-blank line do content tests and then the tools' marker phrases decide. The
// score: compact mode with a profile of 1-4 takes everything (1.0); a git status block 0.99, a git log 0.95;
// otherwise 0.45 (0.65 with "status" / "changes not staged"), +0.10 for "revision" / "changeset", +0.04 per
// whitelisted sub-command word (at most +0.20), capped at 0.55 when the text holds "diff --git" and at 0.95.
// An output that opens with the tool's usage text ("usage: git diff ...") is none of the plugin's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {

// How many of `words` (each lowered, each counted once) the lowered text holds between blanks, or between a
// blank and a line feed on either side. A word at the very start or end of the text does not count.
uint32_t command_hits(std::string_view lowered, const std::vector<std::string>& words);

std::optional<VcsTool> classify_tool(const VcsText& in, const ToolLists& signatures, const ToolLists& whitelists);

core::plugin_dispatcher::Detection detection_score(const VcsText& in, const ToolLists& signatures,
                                                   const ToolLists& whitelists);

}  // namespace mossglint::plugins::vcs_plugin
