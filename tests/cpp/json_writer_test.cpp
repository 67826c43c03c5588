#include <gtest/gtest.h>

#include <random>
#include <string>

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

}  // namespace
