#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utils/json_writer.h"

namespace {

// The escaping a byte at a time, as the writer must produce it.
std::string slow_escape(std::string_view s) {
  static const char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TEST(JsonWriter, WordAtATimeEscapingMatchesByteAtATime) {
  std::mt19937 rng(7);
  const std::string alphabet = std::string("abc \"\\\n\r\t\x01\x1f\x7f") + "\xc3\xa9" + "\xe4\xb8\x96";
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const size_t len = rng() % 70;
    for (size_t i = 0; i < len; ++i) s += (rng() % 4 == 0) ? alphabet[rng() % alphabet.size()] : 'x';
    std::string out;
    mossglint::core::utils::json::write_string(out, s);
    ASSERT_EQ(out, slow_escape(s)) << round;
    ASSERT_EQ(mossglint::core::utils::json::written_size(s), out.size()) << round;
  }
}

// Written into a buffer reserved from the texts' lengths (escaped_room), a text comes out as write_string writes it,
// whatever its escapes; where they outgrow the buffer it grows once to what the rest needs and an eighth more,
// never by a doubling, and `after` bytes stay free behind it.
TEST(JsonWriter, WritingWithinReservedRoom) {
  namespace json = mossglint::core::utils::json;
  std::mt19937 rng(9);
  const std::string alphabet = std::string("abc \"\\\n\r\t\x01\x1f") + "\xc3\xa9";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> texts(1 + rng() % 4);
    size_t reserved = 0, exact = 0;
    const int density = 1 + static_cast<int>(rng() % 40);  // one escape candidate in `density` bytes
    for (std::string& t : texts) {
      for (size_t i = rng() % 300; i > 0; --i)
        t += static_cast<int>(rng() % density) == 0 ? alphabet[rng() % alphabet.size()] : 'x';
      reserved += json::escaped_room(t);
      exact += json::written_size(t);
    }
    std::string out, want;
    out.reserve(reserved);
    size_t left = reserved;
    for (const std::string& t : texts) {
      left -= json::escaped_room(t);
      json::write_string_within(out, t, left);
      json::write_string(want, t);
      ASSERT_GE(out.capacity() - out.size(), left) << round;
    }
    ASSERT_EQ(out, want) << round;
    EXPECT_LE(out.capacity(), std::max(reserved, exact + exact / 8 + 64)) << round;
  }
}

}  // namespace
