// A session a terminal multiplexer (tmux, screen) drew: the multiplexer draws its pane on the terminal's
// alternate screen with the cursor put at rows and columns by number (ESC "[r;cH", "[rd", "[cG"), scroll regions and
// erases, so the text of its lines reads nothing like the rows it showed. Here those bytes are drawn on a screen of
// the recording's size, and the rows come back as lines: a row that scrolls off the top, or that a clear of the
// whole screen takes, as it stood then; the rows left at the end; a row the terminal wrapped at its width joined with
// the next. A pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::core::terminal {

// The rows shown after drawing `drawing` on a screen `columns` wide and `lines` tall (each capped), each followed by
// `line_end`; empty rows after the last one showing something are left out. Nothing when they take more bytes than
// the drawing (cursor codes put a few characters far apart). Linear in the drawing's bytes.
std::optional<std::string> pane_rows(std::string_view drawing, size_t columns, size_t lines,
                                     std::string_view line_end);

}  // namespace mossglint::core::terminal
