/*
 * A probe takes its settings from the thread's innermost MonitorCall through the thread_local
 * `call_settings` pointer, or from a fresh pass over the environment when no MonitorCall is
 * active. Each MonitorCall restores the pointer it found, so calls on one thread must end in
 * reverse order of creation. The available-memory figure taken at start is shared for 50 ms across
 * threads unless exact figures are needed, and the end line reports its change.
 */
#include "core/observability/scope_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/utils/stderr_line.h"
#include "core/utils/text.h"

namespace mossglint::core::observability {
namespace {

constexpr unsigned __int128 DEFAULT_MIN_MS = 200;

// Digits are produced least significant first and then reversed, because std::to_string has no
// 128-bit overload. Example: 1234 builds "4321", which is returned as "1234".
std::string u128_to_string(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

}  // namespace

namespace {

// Only "1" or "true" in any ASCII case turn verbose on; "yes", "2" and "" all read as off.
bool verbose_from(const char* v) {
  if (v == nullptr) return false;
  std::string_view s(v);
  return s == "1" || utils::eq_ignore_ascii_case(s, "true");
}

// Any bad text gives the default instead of a partial value. Example: "+250" gives 250, while
// "25ms", "+", "-5" and a 129-bit number give 200. "0" makes every end line print.
unsigned __int128 min_ms_from(const char* v) {
  if (v == nullptr) return DEFAULT_MIN_MS;
  std::string_view s(v);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return DEFAULT_MIN_MS;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  unsigned __int128 n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return DEFAULT_MIN_MS;
    unsigned d = static_cast<unsigned>(c - '0');
    // The check keeps n * 10 + d at or below the 128-bit maximum before it is computed.
    if (n > (max - d) / 10) return DEFAULT_MIN_MS;
    n = n * 10 + d;
  }
  return n;
}

// Both settings' values (as getenv gives them: the first of each name) from one pass over the environment, where
// two getenv calls took two.
struct MonitorVars {
  const char* verbose = nullptr;
  const char* min_ms = nullptr;
};
MonitorVars monitor_vars() {
  MonitorVars v;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* s = *e;
    // The s[1] read cannot pass the string's end, since s[0] == 'M' leaves at least the terminator
    // after it. The value starts right after "MG_MON_" plus the suffix, at offset 15 for
    // "VERBOSE=" and 14 for "MIN_MS=".
    if (s[0] != 'M' || s[1] != 'G' || std::strncmp(s, "MG_MON_", 7) != 0) continue;
    if (v.verbose == nullptr && std::strncmp(s + 7, "VERBOSE=", 8) == 0) v.verbose = s + 15;
    else if (v.min_ms == nullptr && std::strncmp(s + 7, "MIN_MS=", 7) == 0) v.min_ms = s + 14;
  }
  return v;
}

// Points at the innermost live MonitorCall's settings on this thread, or is null outside any.
thread_local const MonitorSettings* call_settings = nullptr;

MonitorSettings settings_from_environment() {
  const MonitorVars vars = monitor_vars();
  MonitorSettings s;
  s.verbose = verbose_from(vars.verbose);
  // Verbose forces a zero threshold, so MG_MON_MIN_MS is ignored then.
  s.min_ms = s.verbose ? 0 : min_ms_from(vars.min_ms);
  return s;
}

}  // namespace

// `settings_` is built before its address is published, and `outer_` keeps the enclosing call's
// pointer for the destructor to restore.
MonitorCall::MonitorCall() : settings_(settings_from_environment()), outer_(call_settings) { call_settings = &settings_; }

MonitorCall::~MonitorCall() { call_settings = outer_; }

// Reads the environment directly, whatever MonitorCall is active.
bool monitor_verbose() { return verbose_from(std::getenv("MG_MON_VERBOSE")); }

unsigned __int128 monitor_min_ms() { return min_ms_from(std::getenv("MG_MON_MIN_MS")); }

// Reads at most 4095 bytes and retries a read interrupted by a signal. A missing key gives 0. The
// value is in kB; for example "MemAvailable:   8000 kB" gives 8192000.
uint64_t available_memory_bytes() {
  int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  size_t len = 0;
  while (len < sizeof(buf) - 1) {
    ssize_t n = ::read(fd, buf + len, sizeof(buf) - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  std::string_view text(buf, len);
  constexpr std::string_view KEY = "MemAvailable:";
  size_t at = text.find(KEY);
  if (at == std::string_view::npos) return 0;
  size_t i = at + KEY.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t kib = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') kib = kib * 10 + static_cast<uint64_t>(text[i++] - '0');
  return kib * 1024;
}

namespace {

// Outside verbose mode the start figure only shows in the line of a step slower than the threshold, so a figure
// read up to 50 ms earlier serves; reading /proc/meminfo for every probe cost more than a small call's work.
uint64_t start_memory_bytes(bool verbose, unsigned __int128 min_ms, std::chrono::steady_clock::time_point at) {
  if (verbose || min_ms == 0) return available_memory_bytes();
  // INT64_MIN marks "never read". These statics are shared by every thread, so a figure read by
  // one probe serves probes on others.
  static std::atomic<int64_t> read_at{INT64_MIN};
  static std::atomic<uint64_t> value{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const int64_t last = read_at.load(std::memory_order_acquire);
  // Example: a read at 1000 ms serves a probe at 1049 ms, and a probe at 1050 ms reads afresh.
  if (last != INT64_MIN && now - last < 50) return value.load(std::memory_order_relaxed);
  const uint64_t fresh = available_memory_bytes();
  value.store(fresh, std::memory_order_relaxed);
  read_at.store(now, std::memory_order_release);
  return fresh;
}

}  // namespace

ScopeProbe::ScopeProbe(const char* scope, const char* action) : scope_(scope), action_(action) {
  // The settings are copied, so a probe outliving its MonitorCall keeps what it started with.
  const MonitorSettings settings = call_settings != nullptr ? *call_settings : settings_from_environment();
  verbose_ = settings.verbose;
  min_ms_ = settings.min_ms;
  // One clock reading serves the memory figure's age and the step's start, unless the start line is written.
  start_ = std::chrono::steady_clock::now();
  mem_at_start_ = start_memory_bytes(verbose_, min_ms_, start_);
  if (verbose_) {
    std::string line = "[MG_MON] event=start scope=";
    line += scope_;
    line += " action=";
    line += action_;
    utils::write_stderr_line(std::move(line));
    // Restarting the clock after the write keeps the stderr write out of elapsed_ms.
    start_ = std::chrono::steady_clock::now();
  }
}

// The first three fields go into the array and later ones into the vector; `field_count_` indexes
// across both in the order they were added.
void ScopeProbe::add(Field field) {
  if (field_count_ < first_fields_.size()) first_fields_[field_count_] = field;
  else more_fields_.push_back(field);
  ++field_count_;
}

ScopeProbe& ScopeProbe::add_field(const char* key, uint64_t value) {
  add({key, value, false});
  return *this;
}

ScopeProbe& ScopeProbe::add_field(const char* key, bool value) {
  add({key, value ? 1u : 0u, true});
  return *this;
}

std::string ScopeProbe::end_line(unsigned __int128 elapsed_ms) const {
  // Negative when less memory is available at the end than at the start. With no fields, the line
  // ends in a space.
  int64_t mem_delta = static_cast<int64_t>(available_memory_bytes()) - static_cast<int64_t>(mem_at_start_);
  std::string line = "[MG_MON] event=end scope=";
  line += scope_;
  line += " action=";
  line += action_;
  line += " elapsed_ms=";
  line += u128_to_string(elapsed_ms);
  line += " mem_avail_delta_bytes=";
  line += std::to_string(mem_delta);
  line += ' ';
  for (size_t i = 0; i < field_count_; ++i) {
    const Field& f = i < first_fields_.size() ? first_fields_[i] : more_fields_[i - first_fields_.size()];
    if (i > 0) line += ' ';
    line += f.key;
    line += '=';
    if (f.flag) line += f.value != 0 ? "true" : "false";
    else line += std::to_string(f.value);
  }
  return line;
}

ScopeProbe::~ScopeProbe() {
  try {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    // A negative clock difference gives 0. Division truncates, so 199999999 ns is 199 ms and is
    // not written under the default threshold of 200.
    unsigned __int128 elapsed_ms = ns > 0 ? static_cast<unsigned __int128>(ns) / 1000000 : 0;
    if (!verbose_ && elapsed_ms < min_ms_) return;
    utils::write_stderr_line(end_line(elapsed_ms));
  } catch (...) {
    // A probe must never take its caller down (for instance on a failed allocation during unwinding).
  }
}

}  // namespace mossglint::core::observability
