// Removes terminal escape sequences and carriage-return overdraws from terminal output. A text made of nothing
// but escape sequences becomes one "[stripped: N ANSI bytes]" note. The result is never longer than the input.
// Its confidence is always 0.1, which the dispatcher never keeps: it runs only when called directly. Lossy:
// decompress returns its text unchanged.
#pragma once

#include <string>
#include <string_view>

namespace mossglint::plugins::ansi_cleaner_plugin {

inline constexpr float DETECT_CONFIDENCE = 0.1f;

// True when the text holds at least one escape sequence.
bool has_escape_sequence(std::string_view text);
// The text with every escape sequence removed and nothing else changed.
std::string strip_escape_sequences(std::string_view text);
// Escape sequences removed, each line reduced to what follows its last carriage return (blank results dropped),
// every line ended by a line feed; the input itself when that would not be shorter.
std::string clean_terminal_text(std::string_view text);

}  // namespace mossglint::plugins::ansi_cleaner_plugin
