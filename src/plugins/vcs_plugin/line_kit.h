// Line helpers shared by the compact back ends of the smaller tools (Mercurial first): a path test, a status
// letter and path reader, blank collapsing, a name/value split at a gap of blanks, the file-count summary of
// update, merge and clone output, and one patch or diffstat line turned into a record. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_plugin/record_kit.h"

namespace mossglint::plugins::vcs_plugin::record_kit {

// Quotes at the ends ignored; addresses, URLs, expressions and bare dot-words (".hgignore") are not paths.
bool looks_like_vcs_path(std::string_view word);

// "M src/a.c" -> ("M", "src/a.c"); "?? notes.txt" -> ("?", "notes.txt"). The status is the line's first
// character (a whole UTF-8 sequence); the path must look like one.
std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line);

// The words of `text` joined by single blanks.
std::string collapse_inline_whitespace(std::string_view text);

// Splits at the first two adjacent white-space characters: "feature x    5:1a2b" -> ("feature x", "5:1a2b").
// None without such a gap or when a side is empty.
std::optional<std::pair<std::string_view, std::string_view>> split_on_repeated_whitespace(std::string_view line);

// "3 files updated, 0 files merged, 1 files removed." -> "3 updated, 0 merged, 1 removed"; none when any
// piece has another wording.
std::optional<std::string> compact_update_summary_line(std::string_view line);

// Appends one record for a patch header, file marker, hunk header, body or diffstat line and says whether
// it did. `raw` is the line as read, `trimmed` the same line trimmed.
bool parse_generic_patch_or_stat_line(std::string_view raw, std::string_view trimmed, std::vector<VcsRecord>& out);

}  // namespace mossglint::plugins::vcs_plugin::record_kit
