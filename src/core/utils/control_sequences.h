// Terminal control sequences removed in one linear pass, without a regex: every ESC "[" sequence that
// strip_ansi removes (colour, cursor, erase: ESC "[", parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F,
// one final byte 0x40-0x7E), and both wrappers of a terminal hyperlink (ESC "]8;" params ";" URI, ended by
// ESC "\" or BEL; the linked text between them stays). Like strip_ansi it makes one pass: a sequence that only
// forms once another is gone stays. Every other escape (a bare ESC, a window title) stays as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mossglint::core::utils {

// The longest hyperlink wrapper read (its URI with the parameters); a longer one is left alone, so a stray
// ESC "]8;" costs a bounded look ahead.
inline constexpr size_t MAX_HYPERLINK_WRAPPER = 4096;

// The bytes of the removed sequence that starts at `text[at]` (an ESC), or 0 when none starts there.
size_t removed_sequence_length(std::string_view text, size_t at);

// Where the first removed sequence starts, npos when there is none (text without ESC costs one memchr).
size_t find_removed_sequence(std::string_view text);

// `text` without those sequences; nothing when it holds none.
std::optional<std::string> remove_control_sequences(std::string_view text);

// The same in place, in `text` from byte `from` on; returns how many bytes it removed.
size_t remove_control_sequences_in_place(std::string& text, size_t from = 0);

}  // namespace mossglint::core::utils
