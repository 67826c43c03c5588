// Tells text a user printed from a tool's report: a file's contents behind the command that printed it (cat, nl,
// head, tail, sed -n, grep, rg, git show REV:path, batcat, ...), a listing (ls -l rows, one path a line, tree,
// du) or search hits ("path:line:" text), and source code. What a user printed comes back as written: every plugin
// that summarises or rewrites lines (a tool's summariser, a document plugin) declines a slice behind_print_command
// finds in its detect; only reversible ones that give the text back byte for byte (code and path tokens, syslog and
// Node markers) may take it. Summarisers that find their tool's words by substring also ask reads_as_printed_text:
// a comment, a file name or a search hit that names a tool is not its output.
// Reads at most the first PRINTED_SAMPLE_LINES lines (and PRINTED_SAMPLE_BYTES bytes); no state, any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "core/terminal/session.h"
#include "core/text_slicer/types.h"

namespace mossglint::plugins::kit {

inline constexpr size_t PRINTED_SAMPLE_LINES = 64;
inline constexpr size_t PRINTED_SAMPLE_BYTES = 16 * 1024;

// The first non-blank line of `text` (of its first PRINTED_SAMPLE_BYTES) read as a command line
// (core::terminal::read_command_line). Most plugins' detect asks it of the same slice, one after the other on one
// thread: the last answer is kept with its line.
core::terminal::CommandLine first_command_line(std::string_view text);

// True when `text` starts with a print command (`core::terminal::read_command_line`), or its sampled lines read
// mostly as listing rows, search hits or source code (see the .cpp for the shapes).
bool reads_as_printed_text(std::string_view text);

// True when the text's sampled lines read mostly (three in four) as listing rows or search hits ("12:  code" of
// grep -n, "path:3:x"): no document, whatever its lines would parse as.
bool reads_as_listing(std::string_view text);

// The command line a slice opens with: its first line read (first_command_line), or none for a slice that continues
// an output begun before it (Slice::continues_output), whose first line is that output's text whatever it looks
// like ("$ make" a printed CI log echoes, a fenced "$ " line of a printed README).
core::terminal::CommandLine own_command_line(const core::text_slicer::Slice& slice);

// True when the slice's first line is a print command, or the slicer found it behind one; a slice (or a block a
// transcript handed on) opening with another command is that command's output.
bool behind_print_command(const core::text_slicer::Slice& slice);

// True when the slice is an echoed command's output: its first line is a command line after any prompt ("$ pg_dump
// shop", "root@db:~# sqlite3 shop.db .dump", "$ cat x.sql"), it continues the output of one
// (continues_a_command), or the slicer found it behind a print command.
bool behind_a_command(const core::text_slicer::Slice& slice);
// True when the slicer found the slice behind a print command and it opens with no prompt line of its own: a later
// paragraph of what the command printed.
bool continues_a_print(const core::text_slicer::Slice& slice);
// True when the slice continues the output of an echoed command: a later paragraph of it, or a piece a size or
// chunk cut or a repeated line cut off. Its command line opened the output's first slice, so no document starts in it.
bool continues_a_command(const core::text_slicer::Slice& slice);

// True when no document starts in the slice: it is printed material (behind_print_command), or it continues a
// command's output (continues_a_command), whose first piece opened with the command line. The document plugins (JSON,
// NDJSON, YAML, XML/HTML, Markdown) decline it, as they decline that first piece: a piece of a command's output
// ("Connect:   0   3" of a benchmark's report, a table's rows) is no document of its own.
bool holds_no_document(const core::text_slicer::Slice& slice);

// True when one of `starts` opens a line of `text` (a tool's own heading, not a mention after a path or an
// indentation).
bool opens_a_line(std::string_view text, std::initializer_list<std::string_view> starts);

// behind_print_command, or the text reads as printed (above).
bool reads_as_printed_text(const core::text_slicer::Slice& slice);

}  // namespace mossglint::plugins::kit
