// Where a summariser's tool output stands in its slice, so its summary stands there too: under the command line
// the slice opens with, and before what a later command of that line printed ("gcc -Wall x.c; git status": the
// compiler's summary above git's status, not inside it). The command line and its list are core::terminal's
// reading (prompt, continuation lines, wrappers looked through); the plugin says only which program is its tool
// and which lines are its tool's own. No state; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text_slicer/types.h"

namespace mossglint::plugins::kit {

struct ToolPart {
  std::string_view before;   // what an earlier command of the line printed, up to the tool's first own line; empty
                             // unless the text continues the output of a line that runs several commands
  std::string_view command;  // the command line the text opens with (strict prompt, continuation lines) and its
                             // line end, or a bare one that runs the tool and a later command ("gcc x.c && grep
                             // -n x f", as a transcript echoes a list); empty when the text opens with none
  std::string_view output;   // the tool's output: the rest, or, when `after` is not empty, up to the line end of
                             // its last own line
  std::string_view after;    // what later commands of the line printed, from the line after the tool's last own
                             // line; empty unless a command runs after the tool's (core::terminal::runs_after_tool)
};

// `text` cut around its tool's output. `names_tool`: whether a command (its words, from the program on) runs the
// tool; `own_line`: whether a line (without its line end) is one the tool writes. `among_others`: the text continues
// the output of a command line that runs several commands (core::terminal::CommandKind::several; its command line
// stood in an earlier piece): no line says which printed what, so the tool's output runs from its first own line to
// its last, and what stands around it is the others'.
ToolPart tool_part(std::string_view text, bool (*names_tool)(const std::vector<std::string>&),
                   bool (*own_line)(std::string_view), bool among_others = false);

// Whether another command's lines open the slice's part of several commands' output: the slice's command line runs
// another that prints before any that runs the tool and its first output line is none of the tool's, or the slice
// continues such a line's output (core::terminal::CommandKind::several) and its first line is none of the tool's.
// That command's reader takes the slice; the tool's lines in it come back as written. Reads the slice's first lines.
bool opened_by_others(const core::text_slicer::Slice& slice, bool (*names_tool)(const std::vector<std::string>&),
                      bool (*own_line)(std::string_view));

}  // namespace mossglint::plugins::kit
