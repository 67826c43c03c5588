// How many lines a print shows at most, read from the commands that run (run_commands: wrappers looked through):
// "head -n N" or "tail -n N" of one file or of their input (10 without a count), "sed -n 'A,Bp'" (or "Ap"), as the
// last stage of the command's one pipeline, perhaps after a "cd dir &&". 0 when the command prints no such count: two
// files (head writes a heading above each), "tail -f", "tail -n +N", byte counts, counts with a unit, other scripts,
// a list of prints. What the print shows past its count is no longer the file's text.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/terminal/commands.h"

namespace mossglint::core::terminal {

uint64_t printed_line_count(const std::vector<SimpleCommand>& runs);
// Whether a command's files are named at run time by what it reads ("ls a.md b.md | xargs head -n 40"): its count
// covers each of files no one counted, so it gives none. Read from the commands as typed (simple_commands).
bool names_files_from_input(const std::vector<SimpleCommand>& commands);

// Where a print starts in the file it prints: at its first line, somewhere inside it ("tail", "sed -n '12,40p'", a
// range from a pattern, awk's "NR>5"), or at each search hit (grep, rg: each hit's lines from anywhere). Hits each
// opened by their file or line number ("grep -rn", "git grep", rg over a directory) are read as a file's start: no
// hit line can show a prompt. Ordered: of several commands, the latest start holds.
enum class PrintStart : uint8_t { FileStart, Inside, Hits };
PrintStart print_start(const std::vector<SimpleCommand>& runs);

// Whether a simple command (its words from the program on) prints only search hits each with its line number after a
// file name ("git grep -n x", "grep -rn x docs"), lines with blanks ("Binary file x matches", errors) or none: no
// count (-c), names (-l, -L, -Z), context (-A, -B, -C, -p, -W), heading (--heading, --break) or hidden file name (-h).
bool prints_only_numbered_hits(const std::vector<std::string>& words);
// Whether a line may be such a hit: a ":", digits and a ":" in it.
bool may_be_numbered_hit(std::string_view line);

// Whether a command prints whole files (cat, less, bat, nl; "cd" and "echo" around them): its print ends where the
// file does, so a file's fences close inside it. Any other command may stop inside a fenced block.
bool prints_whole_files(const std::vector<SimpleCommand>& runs);

}  // namespace mossglint::core::terminal
