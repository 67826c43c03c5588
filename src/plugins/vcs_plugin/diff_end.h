// Where a diff ends. A diff's last hunk holds the lines its header counts ("@@ -a,b +c,d @@"; Subversion's
// property hunks "## -a,b +c,d ##" alike); after them, and after the headers of files that have no hunk (a
// binary file's note, a mode change, an empty file), the tool has stopped writing: what follows (a help text, the
// next command of a list run from one prompt) is another output. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mossglint::plugins::vcs_plugin {

// The offset of the line where the text after a diff starts: past the last line read as diff text, when that
// line ends the diff (the last counted line of a hunk, or a hunkless file's header) and a non-blank line
// follows. None when the text holds no hunk, when its last hunk or file header is cut short, or when nothing
// but blank lines follows the diff.
std::optional<size_t> text_after_diff(std::string_view text);

}  // namespace mossglint::plugins::vcs_plugin
