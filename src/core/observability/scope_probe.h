// Timing probes for a few coarse engine steps. A probe writes "[MG_MON] event=start ..." when it is created
// (verbose mode only) and "[MG_MON] event=end ..." when it goes out of scope (verbose mode, or when the step
// took at least MG_MON_MIN_MS milliseconds, default 200). Environment variables are read at every use.
// A probe never fails its caller: bad variables fall back to defaults and a failed write to stderr is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mossglint::core::observability {

// MG_MON_VERBOSE is exactly "1" or "true" in any ASCII case.
bool monitor_verbose();
// The end-line threshold from MG_MON_MIN_MS: an unsigned decimal with at most one leading "+" (up to 128 bits);
// 200 when unset or malformed.
unsigned __int128 monitor_min_ms();
// The operating system's available memory in bytes; 0 when it cannot be read.
uint64_t available_memory_bytes();

class ScopeProbe {
 public:
  // `scope` and `action` must be static texts.
  ScopeProbe(const char* scope, const char* action);
  ~ScopeProbe();
  ScopeProbe(const ScopeProbe&) = delete;
  ScopeProbe& operator=(const ScopeProbe&) = delete;

  ScopeProbe& add_field(std::string key, uint64_t value);
  ScopeProbe& add_field(std::string key, bool value);

 private:
  std::string end_line(unsigned __int128 elapsed_ms) const;

  // The settings are read once per probe: the environment is searched by name, and most calls run several probes.
  bool verbose_;
  unsigned __int128 min_ms_;
  std::chrono::steady_clock::time_point start_;
  const char* scope_;
  const char* action_;
  std::vector<std::pair<std::string, std::string>> fields_;
  uint64_t mem_at_start_;
};

}  // namespace mossglint::core::observability
