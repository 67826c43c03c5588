// Removal of terminal control sequences introduced by ESC "[" (colour, cursor). Other escapes, carriage returns
// and backspaces stay. Always returns a new string, never longer than the argument.
#pragma once

#include <string>
#include <string_view>

namespace mossglint::core::utils {

std::string strip_ansi(std::string_view text);

}  // namespace mossglint::core::utils
