// Diagnostic lines on standard error.
#pragma once

#include <string>

namespace mossglint::core::utils {

// `line` and a line feed in one write call, so lines of different threads never mix; a failed write is dropped
// (a diagnostic never fails a call).
void write_stderr_line(std::string line);

}  // namespace mossglint::core::utils
