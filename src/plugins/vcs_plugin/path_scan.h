// Path candidates in one line of VCS output: exactly the leftmost-first, non-overlapping matches of
// GENERIC_PATH_PATTERN, found by a scanner that stays linear where the pattern would rescan a long run of word
// characters from every position inside it (looking for a '/').
#pragma once

#include <optional>
#include <string_view>

#include "core/utils/regex.h"

namespace mossglint::plugins::vcs_plugin {

inline constexpr std::string_view GENERIC_PATH_PATTERN =
    R"((?P<path>(?:[a-zA-Z]:\\|//|[./]|[\w.-]+/)[\w./\\-]+(?:\.[\w-]+)?))";

// The pattern compiled by the regex wrapper; the reference the scanner is checked against.
const core::utils::Regex& GENERIC_PATH_RE();

// Successive matches of GENERIC_PATH_PATTERN in `text` (byte spans; the whole match is the path).
class GenericPathScanner {
 public:
  explicit GenericPathScanner(std::string_view text) : text_(text) {}
  std::optional<core::utils::Span> next();

 private:
  size_t word_run_end(size_t i);  // end of the run of [\w.-] from i
  size_t body_run_end(size_t i);  // end of the run of [\w./\\-] from i

  std::string_view text_;
  size_t pos_ = 0;
  size_t word_run_start_ = 0, word_run_stop_ = 0;  // cached run [start, stop)
  size_t body_run_start_ = 0, body_run_stop_ = 0;
};

}  // namespace mossglint::plugins::vcs_plugin
