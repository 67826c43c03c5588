/*
 * Writes a line plus a line feed to standard error, resuming after partial or interrupted writes.
 */
#include "core/utils/stderr_line.h"

#include <unistd.h>

#include <cerrno>

namespace mossglint::core::utils {

void write_stderr_line(std::string line) {
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Other errors, or a write that makes no progress, drop the rest of the line.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace mossglint::core::utils
