// Pieces of the compact JSON writer, each appending to a growing string (never fails). Strings escape only
// the quote, the backslash and control characters (\b \t \n \f \r, else \u00xx in lower case); everything
// else, the slash and non-ASCII included, is written as its bytes. Floats use the shortest decimal form that
// reads back to the same value, always with a fraction or an exponent ("0.0", "0.5", "1e20", "1.5e-7").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mossglint::core::utils::json {

__extension__ typedef unsigned __int128 u128;

void write_string(std::string& out, std::string_view s);
// The same without the quotes around it (a string continued by another writer).
void write_string_body(std::string& out, std::string_view s);
// Bytes write_string appends for `s` (quotes included), so a writer can reserve its output once.
size_t written_size(std::string_view s);
// write_string_body for a writer that reserved `out` from its texts' lengths, with room for a few escapes
// (escaped_room): the text is read once. Where its escapes would outgrow `out`, `out` is moved once into a
// buffer of the exact size the rest of `s` needs plus `after` (what the caller still means to append) and an
// eighth more, instead of the doubling an append makes.
void write_string_body_within(std::string& out, std::string_view s, size_t after);
void write_string_within(std::string& out, std::string_view s, size_t after);
// Room a writer reserves for `s` written by write_string_within: its bytes, quotes, and a sixteenth for escapes
// (line feeds, a quote now and then).
inline size_t escaped_room(std::string_view s) { return s.size() + s.size() / 16 + 2; }
// True when write_string would escape a byte of `s` (a quote, a backslash or a control character).
bool needs_escape(std::string_view s);
void write_u64(std::string& out, uint64_t v);
void write_u128(std::string& out, u128 v);
// "null" when not finite.
void write_f32(std::string& out, float v);

// Shortest round-trip text of a finite value, in the layout above. Plain decimals in [1e-6, 1e13) for f32
// and [1e-5, 1e16) for f64; an exponent ("1e13", "1.5e-7") outside.
std::string format_f32(float v);
std::string format_f64(double v);

}  // namespace mossglint::core::utils::json
