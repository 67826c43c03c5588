// Pieces of the standardiser the driver shares (not part of the plugin's contract).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text.h"
#include "plugins/gcc_log_plugin/types.h"

namespace mossglint::plugins::gcc_log_plugin {

// Which level words stand before a colon in a line: "error:" (so also "fatal error:"), "warning:", "note:".
struct LevelMarkers {
  bool error = false, warning = false, note = false;
  bool any() const { return error || warning || note; }
};
LevelMarkers level_markers(std::string_view line);

enum class LineKind { Diagnostic, Other };

// Whether a command (its words, from the program on) runs a compiler or a build tool (make, ninja, cmake, ld).
bool runs_build_tool(const std::vector<std::string>& words);
// A line a build writes: a diagnostic or a tool's message with a level, a source excerpt or caret line, a file's
// "In function" heading, an include chain, a compiler command, make's, ninja's and the linker's lines.
bool is_build_line(std::string_view line);

// Appends the standard form of `line`; tells whether it was a compiler diagnostic.
LineKind write_line_standardized(std::string& out, std::string_view line, const DictionaryEngine& engine);
// Appends replace_paths_in_text of `text`.
void append_paths_replaced(std::string& out, std::string_view text, const DictionaryEngine& engine);

}  // namespace mossglint::plugins::gcc_log_plugin
