#include "core/utils/ansi.h"

namespace mossglint::core::utils {
namespace {
const Regex& ANSI_RE() {
  static const Regex re(R"(\x1b\[[0-?]*[ -/]*[@-~])", Regex::NONE, "E_UTILS_REGEX_ANSI_COMPILE");
  return re;
}
}  // namespace

std::string strip_ansi(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  return ANSI_RE().replace_all_literal(text, "");
}

// The three byte classes are disjoint, so possessive runs match exactly what greedy ones would.
const Regex& ESCAPE_SEQUENCE_RE() {
  static const Regex re(R"(\x1B(?:[@-Z\-_]|\[[0-?]*+[ -/]*+[@-~]))", Regex::NONE, "E_UTILS_REGEX_ESCAPE_SEQUENCE_COMPILE");
  return re;
}

std::string strip_escape_sequences(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  return ESCAPE_SEQUENCE_RE().replace_all_literal(text, "");
}

}  // namespace mossglint::core::utils
