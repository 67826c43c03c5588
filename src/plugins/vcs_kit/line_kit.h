// Text and line helpers of the compact back ends and the plugin: small byte tests and string operations, the
// first non-empty line in the two forms the drivers use, error lines, a path test, a status letter and path
// reader, blank collapsing, a name/value split at a gap of blanks, the file-count summary of update, merge and
// clone output, and one patch or diffstat line turned into a record. Lines are cut at "\n" with one "\r" before
// it removed; trimming is Unicode White_Space. Pure functions.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/text.h"
#include "plugins/vcs_kit/record.h"

namespace mossglint::plugins::vcs_kit {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Space, tab, line feed, carriage return, vertical tab, form feed (bytes only: never part of a UTF-8 character).
inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// Not empty, and hex digits only.
bool is_hex_digits(std::string_view text);

using core::utils::contains;
using core::utils::join;
bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes);
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes);
// The text up to the first `c`; all of it when there is none.
std::string_view cut_at(std::string_view text, char c);
// Carriage returns at the end removed.
std::string_view strip_trailing_cr(std::string_view text);
// Indented as the body of a page (a tab, or four blanks or more: a man page, a help text's description column,
// a Markdown code block).
bool indented_as_text(std::string_view line);
// Every occurrence of `from` (not empty), left to right, not overlapping.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The first line whose trimmed form is not empty (core::utils::first_non_empty_line), trimmed; "" when none.
std::string_view first_line_trimmed(std::string_view text);

// A Subversion diagnostic: "svn: E...", "svn: warning: W..." or any other "svn:" line, also behind other text
// (as in "Transmitting file data .svn: E155011: Commit failed"). The Subversion parsers never read a path
// from one.
bool is_svn_diagnostic(std::string_view line);
// A line that reports a failure: a Subversion diagnostic, or a line holding "error", "fatal", "panic", "failed"
// or "rollback" (any case). The compact passes never empty or drop one.
bool carries_error_signal(std::string_view line);

// Quotes at the ends ignored; addresses, URLs, expressions and bare dot-words (".hgignore") are not paths.
bool looks_like_vcs_path(std::string_view word);

// The new side's path of a "diff --git a/x b/y" header ("y"), or none when it names no "b/" side. A side git
// quoted (its default core.quotepath: "b/\346\227\245.txt") is read back as core.quotepath=false writes it; one
// whose bytes are no UTF-8, or whose quotes do not close, stays as written, quotes and all.
std::optional<std::string> diff_git_new_path(std::string_view header);

// "M src/a.c" -> ("M", "src/a.c"); "?? notes.txt" -> ("?", "notes.txt"). The status is the line's first
// character (a whole UTF-8 sequence); the path must look like one.
std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line);

// Splits at the first two adjacent white-space characters: "feature x    5:1a2b" -> ("feature x", "5:1a2b").
// None without such a gap or when a side is empty.
std::optional<std::pair<std::string_view, std::string_view>> split_on_repeated_whitespace(std::string_view line);

// "3 files updated, 0 files merged, 1 files removed." -> "3 updated, 0 merged, 1 removed"; none when any
// piece has another wording.
std::optional<std::string> compact_update_summary_line(std::string_view line);

// Appends one record for a patch header, file marker, hunk header, body or diffstat line and says whether
// it did. `raw` is the line as read, `trimmed` the same line trimmed.
bool parse_generic_patch_or_stat_line(std::string_view raw, std::string_view trimmed, std::vector<VcsRecord>& out);

}  // namespace mossglint::plugins::vcs_kit
