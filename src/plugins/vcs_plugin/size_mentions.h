// Size mentions of compact mode: long byte counts ("12,345,678 bytes", "Content-Length: 52341", a quoted "size"
// member) become short power-of-1024 forms ("11.8M"). A glued "b" after a digit run that makes 7 or more hex
// digits is an abbreviated hash, not a size; diff body lines, with the tool known the lines of annotate output
// (the file's own text), and the frames of git's progress meters (what the terminal showed) are left as they are.
// Running it twice changes nothing more.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_plugin/compact_lines.h"
#include "plugins/vcs_kit/tools.h"

namespace mossglint::plugins::vcs_plugin {

// "1023" -> "1023B", "52,341" -> "51.1K"; no result for a value that is not an unsigned 64-bit number.
std::optional<std::string> compact_human_size_text(std::string_view number);

std::string compact_size_mentions_for_text(std::string_view text, std::optional<vcs_kit::VcsTool> tool = std::nullopt);

}  // namespace mossglint::plugins::vcs_plugin
