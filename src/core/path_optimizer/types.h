// Records of the inline path dictionary: the planning options and one path found in one line of tool output.
#pragma once

#include <cstdint>
#include <string>

namespace mossglint::core::path_optimizer {

// How the inline "paths: " dictionary is planned. Costs and savings are in estimated model tokens.
struct PathDictionaryOptions {
  int64_t min_prefix_occurrences = 2;         // a first-level prefix must cover this many uncovered path lines
  int64_t min_nested_prefix_occurrences = 2;  // the same for a nested prefix
  int64_t prefix_cost = 0;                    // extra cost charged to every first-level prefix
  int64_t min_total_savings = 0;              // first-level prefixes are used only if their savings reach this
  int64_t nested_reference_cost = 1;          // extra cost for every line a nested prefix covers
  int64_t min_token_occurrences = 2;          // a "$P" token must be used this often to be listed
  bool enabled = true;                        // false: both operations return their input unchanged
  bool nested_prefixes = true;                // allow the second, nested level
};

// One path in one line: status before it ("?? ", " M "), the path itself, and a trailing " (note)".
struct VcsPathOccurrence {
  std::string status;
  std::string path;
  std::string suffix;

  bool operator==(const VcsPathOccurrence&) const = default;
};

}  // namespace mossglint::core::path_optimizer
