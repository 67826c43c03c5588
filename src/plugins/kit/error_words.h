// The words that make a line a failure report a reader must see: "error", "failed", "failure", "fatal",
// "exception", "panic" and "traceback", in any ASCII case. Plugins that drop or rewrite lines keep each
// distinct line that holds one.
#pragma once

#include <string_view>

namespace mossglint::plugins::kit {

bool carries_error_signal(std::string_view line);

}  // namespace mossglint::plugins::kit
