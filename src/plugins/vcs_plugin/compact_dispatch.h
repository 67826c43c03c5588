// The compact mode's four family dispatchers: the tool picks the back end, the echoed sub-command picks its
// entry (vcs_<tool>_plugin's compact_<tool>). They add nothing of their own, except that Mercurial log results
// and log output of no known tool pass through the size pass. Without a known tool, diff, other and status
// output come back unchanged. None fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {

// The words of an echoed command (keyword, then the sub-command and its arguments).
CommandWords command_words_of(const std::optional<ParsedCommand>& command);

// These read the text's echoed command themselves.
std::string compact_status_for_tool(std::optional<VcsTool> tool, std::string_view text);
std::string compact_diff_for_tool(std::optional<VcsTool> tool, std::string_view text);
std::string compact_log_for_tool(std::optional<VcsTool> tool, std::string_view text);
std::string compact_other_for_tool(std::optional<VcsTool> tool, std::string_view text);

// The same with the echoed command the caller already read.
std::string compact_status_for_tool(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words);
std::string compact_diff_for_tool(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words);
std::string compact_log_for_tool(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words);
std::string compact_other_for_tool(std::optional<VcsTool> tool, std::string_view text, const CommandWords& words);

}  // namespace mossglint::plugins::vcs_plugin
