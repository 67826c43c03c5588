// The words that make a line a failure report a reader must see (core/utils/error_signal.h owns the test).
// Plugins that drop or rewrite lines keep each distinct line that holds one.
#pragma once

#include "core/utils/error_signal.h"

namespace mossglint::plugins::kit {

using core::utils::carries_error_signal;

}  // namespace mossglint::plugins::kit
