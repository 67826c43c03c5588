// Terminal control sequences removed in one linear pass, without a regex: every sequence a terminal reads without
// printing it.
// - ESC "[": parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E (colour, cursor,
//   erase, modes such as bracketed paste "ESC [?2004h");
// - ESC "]" (OSC: window titles, hyperlink wrappers, shell integration marks, the working directory), ended by BEL
//   or ESC "\"; ESC "P", "X", "^" and "_" (device control and the other strings), ended by ESC "\". The string
//   holds no control byte; the text of a hyperlink lies outside its wrappers and stays;
// - ESC, one or two bytes 0x20-0x2F and a final byte 0x30-0x7E (character-set designations such as "ESC (B");
// - ESC and one byte 0x30-0x7E of any other kind (keypad modes "ESC =" and "ESC >", cursor save "ESC 7").
// What only begins such a sequence (a lone ESC, an ESC before a control byte or a byte past 0x7E, a sequence cut
// short, a string without its end on its line or longer than MAX_STRING_SEQUENCE) stays as it is. One pass: a
// sequence that only forms once another is gone stays.
#pragma once

#include <cstddef>
#include <string_view>

namespace mossglint::core::utils {

// The longest string sequence removed (its introducer and end included); a longer one stays, so a stray ESC "]"
// never takes a long line with it.
inline constexpr size_t MAX_STRING_SEQUENCE = 65536;

// The bytes of the removed sequence that starts at `text[at]` (an ESC), or 0 when none starts there.
size_t removed_sequence_length(std::string_view text, size_t at);

// Where the first removed sequence starts, npos when there is none (text without ESC costs one memchr).
size_t find_removed_sequence(std::string_view text);

// Removes those sequences in place from the `size` bytes at `data`, from byte `from` on; returns the size of what
// is left at `data`.
size_t remove_control_sequences_in_place(char* data, size_t size, size_t from = 0);

}  // namespace mossglint::core::utils
