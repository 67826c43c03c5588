// Status listings that print one letter per column: git's short status, Subversion's status and its update,
// switch and merge notices, Bazaar's short status. A letter means what its column says (" M" in Subversion is a
// property change, "M " in git a staged one), so a record keeps the column of every letter: the columns as
// written, a blank one as ".", blank columns at the end dropped ("M " -> "M", " M" -> ".M", "     K" ->
// ".....K"). Each layout checks every column against the letters the tool prints there, so prose never reads as
// a status line. Pure functions; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_kit/tools.h"

namespace mossglint::plugins::vcs_kit {

enum class ColumnLayout : uint8_t {
  GitShort,   // "XY path"
  SvnStatus,  // seven columns, a blank, the path (or the fields of "svn status -v" and "-u")
  SvnUpdate,  // four columns, a blank, the path (update, switch, merge and checkout notices)
  BzrShort,   // three columns, a blank, the path
};

struct StatusColumns {
  std::string code;       // the columns, a blank one as ".", blank ones at the end dropped
  std::string_view rest;  // what follows the columns and their blank, as written (not empty)
};

// The columns of `line` (line end removed) in `layout`; none when a column holds a letter the tool never prints
// there, every column is blank, or nothing follows.
std::optional<StatusColumns> read_status_columns(ColumnLayout layout, std::string_view line);

// Whether `line` (line end removed) has the shape of `layout` (its columns, a blank, more text) with a character
// outside ASCII in a column: no letter the tool writes, so such a line is kept as written, never cut to a code.
bool foreign_status_columns(ColumnLayout layout, std::string_view line);

// A status line of `tool` in any of its column layouts (Subversion: status, then update) whose code has a
// blank column before a letter: the only lines that lose a column when their blanks are compacted.
std::optional<StatusColumns> status_line_with_blank_column(VcsTool tool, std::string_view line);

}  // namespace mossglint::plugins::vcs_kit
