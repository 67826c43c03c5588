#include "core/utils/ansi.h"

#include "core/utils/regex.h"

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

}  // namespace mossglint::core::utils
