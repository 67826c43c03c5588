// Line walks of this plugin: lines end at "\n", one "\r" right before it goes with it, and a final "\n" starts
// no further line (a lone "\r" at the very end stays on its line).
#pragma once

#include <string_view>

#include "core/utils/text.h"

namespace mossglint::plugins::vcs_plugin {

// Calls f(line) for each line until f returns true; true when it did.
template <typename F>
bool any_line(std::string_view text, F&& f) {
  return core::utils::any_line_crlf(text, std::forward<F>(f));
}

}  // namespace mossglint::plugins::vcs_plugin
