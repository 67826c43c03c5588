// What a block adds to the process's peak memory (the high-water mark is reset when it starts, on Linux): a cost a
// loaded machine cannot move, as it moves time. A refusal that builds nothing adds little; a result built before it
// is refused adds hundreds of megabytes. Not measured under a sanitizer (its shadow memory and quarantine make RSS no
// measure of the code) nor without a peak to reset: `added()` is then empty.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace peak_memory {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMeasurable = false;
#else
inline constexpr bool kMeasurable = true;
#endif

// What a small call or a refusal may add: code and tables it had not used yet, a result's dictionary read and
// sized.
inline constexpr uint64_t kSmallCallBytes = uint64_t{64} << 20;

inline std::optional<uint64_t> status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  return std::nullopt;
}

class Added {
 public:
  Added() {
    if (!kMeasurable) return;
    before_ = status_kib("VmRSS:");
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    if (!reset) before_.reset();
  }
  // Bytes added to the peak since the block started.
  std::optional<uint64_t> added() const {
    const std::optional<uint64_t> peak = before_ ? status_kib("VmHWM:") : std::nullopt;
    if (!peak) return std::nullopt;
    return (*peak > *before_ ? *peak - *before_ : 0) * 1024;
  }

 private:
  std::optional<uint64_t> before_;
};

}  // namespace peak_memory
