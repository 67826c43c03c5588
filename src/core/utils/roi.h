// Output-size rule: a compaction never makes a text longer, neither in full nor without its trailing line ends.
#pragma once

#include <string>
#include <string_view>

namespace mossglint::core::utils::roi {

// Returns `candidate` when it is no longer than `input` both in full and with trailing "\n"s then "\r"s removed;
// otherwise a fresh copy of `input`. Looks only at the trailing line-end bytes.
std::string prefer_non_expanding(std::string_view input, std::string candidate);

}  // namespace mossglint::core::utils::roi
