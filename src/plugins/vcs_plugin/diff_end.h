// Where a diff's output ends, when its echoed line runs another command after it ("git diff; make --help"): the
// diff's last hunk holds the lines its header counts ("@@ -a,b +c,d @@"; Subversion's property hunks
// "## -a,b +c,d ##" alike); after them, and after the headers of files that have no hunk (a binary file's note, a
// mode change, an empty file), the tool has stopped writing and the next command's output starts. Without such a
// command, what follows the last hunk is the tool's own (a log's separator, the patches a darcs diff names, git's
// "Stage this hunk" prompt). Pure functions; any thread.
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

// Whether the command line `text` opens with (behind its prompt, over its continuation lines) runs a command after
// its first version-control command, one that does not read that command's output: "git diff; make --help",
// "git diff && ls", not "git diff | less".
bool runs_after_tool(std::string_view text);

}  // namespace mossglint::plugins::vcs_plugin
