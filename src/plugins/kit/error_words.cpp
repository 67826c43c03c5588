/*
 * Tries the seven words only at bytes whose lower case is e, f, p or t, their first letters, as
 * case-blind prefixes; a word inside a longer one, such as "error" in "terror", also counts.
 */
#include "plugins/kit/error_words.h"

#include <array>

#include "core/utils/text.h"

namespace mossglint::plugins::kit {

bool carries_error_signal(std::string_view line) {
  static constexpr std::array<std::string_view, 7> WORDS = {"error",     "failed", "failure",  "fatal",
                                                            "exception", "panic",  "traceback"};
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = core::utils::ascii_lower(line[i]);
    if (c != 'e' && c != 'f' && c != 'p' && c != 't') continue;
    for (std::string_view w : WORDS)
      if (w[0] == c && core::utils::starts_with_ignore_ascii_case(line.substr(i), w)) return true;
  }
  return false;
}

}  // namespace mossglint::plugins::kit
