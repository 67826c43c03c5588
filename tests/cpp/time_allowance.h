// Wall-clock bounds in the tests are there to catch work that grows faster than its input (seconds turning into
// minutes), not to measure speed. A sanitized build runs several times slower and shares the processors with the
// other test shards, so its bounds are wider by one factor.
#pragma once

namespace time_allowance {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kFactor = 10;
#else
inline constexpr int kFactor = 1;
#endif

}  // namespace time_allowance
