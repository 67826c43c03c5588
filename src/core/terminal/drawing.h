// A line as a terminal draws it. Reading only: callers keep the text as written and ask what it showed.
//   - a carriage return starts the line again at column 0, and what follows overwrites what stood there;
//   - a backspace moves one column left without erasing (bash erases with "\b \b", so "ex\b \bnv" draws "env");
//   - the cursor codes as screen.h draws them, on a screen of unknown height: going up, the line shows the row
//     above (readline draws a pasted command of several rows again so, from its prompt); every other sequence
//     (colour, modes, titles) draws nothing;
//   - a tab is drawn as itself; other control bytes draw nothing; a character takes its width (a wide one two
//     columns, a combining mark none);
//   - carriage returns at a line's end belong to its end (a pty writes a CRLF file's lines with "\r\r\n").
// Also the one pass that removes the codes a terminal does not print from a road's text, and draws recordings and the
// command lines whose codes move the cursor: no result carries a code, and what a terminal drew reads as it showed.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::core::terminal {

// Whether drawing changes the line: it holds a control byte other than the tab (a carriage return not at its
// end, a backspace, an escape code, ...). One pass over the line.
bool needs_drawing(std::string_view line);

// What the line shows (its carriage returns at the end ignored).
std::string drawn(std::string_view line);
// A view of `line` when it needs no drawing, else its drawing, kept in `storage`.
std::string_view drawn(std::string_view line, std::string& storage);

// The carriage returns that end the line and the part before them.
std::string_view without_line_end_crs(std::string_view line);
// The last frame of a line a program redrew: the text after its last carriage return (those at its end aside), as
// written. A line without one is its own last frame.
std::string_view last_frame(std::string_view line);

// Whether the line shows nothing though it held a mark: zsh marks a partial line with "%" (or "#"), blanks to the
// last column and a blank drawn over the mark. At most one character other than a blank was drawn in it.
bool shows_only_a_drawn_over_mark(std::string_view line);

// Whether output stands before zsh's or fish's partial-line mark on the line: the output ended there without a line
// end (its row wrapped at the mark, and the next prompt follows).
bool output_ends_at_partial_line_mark(std::string_view line);

// `text` without the codes a terminal does not print (utils::control_sequences); nothing when it holds none and no
// recording that gives its size. A `script` recording that gives its size (its first line "Script started on ...
// COLUMNS="80" LINES="24"]") is drawn whole on a screen of that size (screen.h), up to its "Script done on" line, and
// gives the lines the terminal showed, in order: rows wrapped at its width joined, rows that scrolled off or that a
// clear took as they stood then; a line that draws only characters comes back as written without its codes; a
// prompt drawn on a value's row (output without a line end) follows a carriage return, the value before it; a
// full-screen program's text comes before the row the cursor comes back to (a multiplexer that draws the session on
// the alternate screen from the recording's first line is the session, when a row reads as a prompt with a command).
// Other text is read line by line: each line whose codes move the cursor and whose drawing shows a prompt (a command
// line readline, zsh or fish drew again) drawn as it showed, its end kept. A command drawn again over several rows
// (codes that go up a row: bash 5.2 after a paste of several lines, zsh and fish editing a command line of several
// rows) is drawn on those rows, the lines before it it reaches among them: once it ends, each of its lines shows the
// row it ended on, as the rows then stand (the last line to end on a row shows it, an earlier one only when it drew
// that row so itself, the others nothing but their ends), when the rows read as a prompt's command (its heredoc
// bodies included) and its output and fit in the lines' bytes. Any other line only loses its codes: a line that
// would grow (the cursor moved past its end), one that printed output before zsh's or fish's partial-line mark (its
// row wrapped there), and output lines (a CI runner's section marks are written to be drawn over).
std::optional<std::string> codes_removed(std::string_view text);
// The same in place in the `size` bytes at `data` (never longer); returns the size left, or nothing when there was
// no code (the bytes untouched). `recordings_drawn`: the text was cut from one that lost its codes (an envelope's
// inner text on the parallel road): only the codes left in it go, line by line, and no recording is drawn again
// (drawn twice, a prompt put after a value's carriage return draws over the value).
std::optional<size_t> remove_codes_in_place(char* data, size_t size, bool recordings_drawn = false);

}  // namespace mossglint::core::terminal
