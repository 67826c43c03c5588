// Diff scope lines: a diff back end may drop the lines that say which revisions are compared. These repairs read
// the raw output again and put short scope lines ("revs: 1.4 -> 1.5", "old-rev: 120", "new-rev: working-copy",
// "rev: 1.2", a change header) back into the compacted text, right after the echoed command line, when the
// compacted text does not already hold them (ASCII case and outer white space ignored). Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mossglint::plugins::vcs_plugin {

// A Perforce pair line "==== //depot/a.c#3 - //depot/a.c#4 ====": (left, right), at least one holding "#".
std::optional<std::pair<std::string, std::string>> parse_p4_diff_pair_marker(std::string_view line);

// Every tool: revision options of "diff" headers, Perforce pair lines, "(revision N)" and "(working copy)" file
// headers, "old revision:" / "new revision:" / "retrieving revision" lines and change headers.
std::string preserve_diff_scope_metadata(std::string_view raw, std::string compacted);

// "p4 diff2" only: the first pair line as "revs: left -> right", unless the compacted text still shows a "#".
std::string preserve_p4_diff_revision_scope(std::string_view raw, std::string compacted);

}  // namespace mossglint::plugins::vcs_plugin
