// Timing probes for a few coarse engine steps. A probe writes "[MG_MON] event=start ..." when it is created
// (verbose mode only) and "[MG_MON] event=end ..." when it goes out of scope (verbose mode, or when the step
// took at least MG_MON_MIN_MS milliseconds, default 200). Environment variables are read by every probe, except
// inside a MonitorCall, whose probes on its thread read what it read as it began.
// A probe never fails its caller: bad variables fall back to defaults and a failed write to stderr is ignored.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mossglint::core::observability {

// MG_MON_VERBOSE is exactly "1" or "true" in any ASCII case.
bool monitor_verbose();
// The end-line threshold from MG_MON_MIN_MS: an unsigned decimal with at most one leading "+" (up to 128 bits);
// 200 when unset or malformed.
unsigned __int128 monitor_min_ms();
// The operating system's available memory in bytes; 0 when it cannot be read.
uint64_t available_memory_bytes();

struct MonitorSettings {
  bool verbose = false;
  unsigned __int128 min_ms = 0;
};

// One engine call on the calling thread: its probes there share one reading of the environment, taken here (a
// call runs several probes, and each pass over the environment cost more than the probe's own work). Nests.
class MonitorCall {
 public:
  MonitorCall();
  ~MonitorCall();
  MonitorCall(const MonitorCall&) = delete;
  MonitorCall& operator=(const MonitorCall&) = delete;

 private:
  MonitorSettings settings_;
  const MonitorSettings* outer_;
};

class ScopeProbe {
 public:
  // `scope` and `action` must be static texts.
  ScopeProbe(const char* scope, const char* action);
  ~ScopeProbe();
  ScopeProbe(const ScopeProbe&) = delete;
  ScopeProbe& operator=(const ScopeProbe&) = delete;

  // `key` must be a static text. The value is only formatted for a line that is written.
  ScopeProbe& add_field(const char* key, uint64_t value);
  ScopeProbe& add_field(const char* key, bool value);

 private:
  struct Field {
    const char* key;
    uint64_t value;
    bool flag;  // written as true or false
  };
  std::string end_line(unsigned __int128 elapsed_ms) const;
  void add(Field field);

  bool verbose_;
  unsigned __int128 min_ms_;
  std::chrono::steady_clock::time_point start_;
  const char* scope_;
  const char* action_;
  // The first fields in place: a probe that writes nothing then allocates nothing.
  std::array<Field, 3> first_fields_;
  size_t field_count_ = 0;
  std::vector<Field> more_fields_;
  uint64_t mem_at_start_;
};

}  // namespace mossglint::core::observability
