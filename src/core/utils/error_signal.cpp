#include "core/utils/error_signal.h"

#include <array>
#include <cstdint>

#include "core/utils/text.h"

namespace mossglint::core::utils {
namespace {

// The first letters of the words, in either case.
constexpr std::array<bool, 256> FIRST = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("efptEFPT")) t[static_cast<uint8_t>(c)] = true;
  return t;
}();

// `word` (lower case) at `p`, in any ASCII case: OR-ing 0x20 maps only 'A'..'Z' onto the lower-case letters.
bool word_at(const char* p, size_t left, std::string_view word) {
  if (left < word.size()) return false;
  for (size_t k = 1; k < word.size(); ++k)
    if ((static_cast<uint8_t>(p[k]) | 0x20) != static_cast<uint8_t>(word[k])) return false;
  return true;
}

}  // namespace

bool carries_error_signal(std::string_view line) {
  const char* s = line.data();
  const size_t n = line.size();
  for (size_t i = 0; i < n; ++i) {
    if (!FIRST[static_cast<uint8_t>(s[i])]) continue;
    const char* p = s + i;
    const size_t left = n - i;
    switch (static_cast<uint8_t>(s[i]) | 0x20) {
      case 'e':
        if (word_at(p, left, "error") || word_at(p, left, "exception")) return true;
        break;
      case 'f':
        if (word_at(p, left, "failed") || word_at(p, left, "failure") || word_at(p, left, "fatal")) return true;
        break;
      case 'p':
        if (word_at(p, left, "panic")) return true;
        break;
      default:
        if (word_at(p, left, "traceback")) return true;
        break;
    }
  }
  return false;
}

void append_letters_and_digits(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z')) out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t len = 1;
    const char32_t c = decode_utf8(text, i, &len);
    if (c != 0xFFFD && (is_letter(c) || is_number(c))) out.append(text.substr(i, len));
    i += len;
  }
}

}  // namespace mossglint::core::utils
