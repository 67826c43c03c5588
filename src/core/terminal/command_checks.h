// Pre-checks on a command's text, a few byte tests a byte and no reading (commands.h reads it): a caller that needs
// the reading only where they say yes skips it for the lines they rule out (a file's comments behind "# ").
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace mossglint::core::terminal {

// False when no command of `command` prints (command_kind's prints).
bool may_print(std::string_view command);
// False when none of its words names a Markdown file (names_markdown_file).
bool may_name_markdown_file(std::string_view command);

}  // namespace mossglint::core::terminal
