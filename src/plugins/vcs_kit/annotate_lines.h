// One line of annotate (blame) output: the annotation a tool writes in front (revision, author, date, line
// number) and the file's own text after it. The file's text is content: the compact passes may shorten the
// annotation but never touch the text (its indentation, its blanks, a date or a size in it). Each tool's
// layout is checked field by field, so a line of other output is not taken for one. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_kit/tools.h"

namespace mossglint::plugins::vcs_kit {

// Where the file's text starts in `line` (line end removed) when it is an annotate line of `tool`: git blame
// (also its "^ 12 text" and "hash @author date time zone 12 text" records), svn blame (also -v), hg annotate,
// bzr annotate, cvs annotate, darcs annotate, fossil annotate and blame. None for any other line or tool.
std::optional<size_t> annotate_text_start(VcsTool tool, std::string_view line);

// The header of one line in git blame's porcelain forms: a full commit id, then the original and final line
// numbers and, on a group's first line, its size ("<id> 12 14 3"). The file's line follows after a tab.
bool is_git_porcelain_header(std::string_view line);

// The annotation (the bytes before `text_start`) with its blank runs as one blank and none in front, then the
// file's text exactly as written.
std::string compact_annotate_line(std::string_view line, size_t text_start);

}  // namespace mossglint::plugins::vcs_kit
