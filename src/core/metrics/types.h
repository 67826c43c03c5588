// Statistics of one compress call: module times, per-plugin counts and times, a bounded log of slices
// that were not handled at full quality, and the call's byte and line totals. Written only on the thread
// that runs the call (workers fill a DispatchMetricsDelta instead); nothing here reaches the output.
// Every recording is a no-op when `enabled` is off.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mossglint::core::metrics {

using Duration = std::chrono::nanoseconds;

struct MetricsConfig {
  uint64_t max_error_log = 100;
  bool enabled = true;
  bool module_timing = true;  // start_module / end_module
  bool plugin_stats = true;   // the three per-plugin operations
  bool error_log = true;      // log_plugin_error
};

struct PluginStats {
  uint64_t detect_calls = 0;
  uint64_t compress_calls = 0;
  uint64_t fallback_count = 0;
  Duration detect_time{0};
  Duration compress_time{0};
};

struct ErrorLog {
  uint64_t count = 0;
  uint64_t slice_id = 0;
  std::string module;
  std::string stage;
  std::string message;
  std::optional<std::string> plugin;
  std::chrono::system_clock::time_point timestamp;
};

// The modules whose time end_module totals, in the order of module_times().
inline constexpr std::array<std::string_view, 8> MODULE_NAMES = {
    "stream_reader",     "text_slicer",  "content_analyzer",     "plugin_dispatcher",
    "dictionary_engine", "dedup_engine", "compression_pipeline", "rehydration_pipeline",
};

class MetricsCollector {
 public:
  explicit MetricsCollector(MetricsConfig config);

  // Records the current instant under `module` (a later start of the same name replaces it).
  void start_module(std::string_view module);
  // Adds the time since the matching start to the module's total; unknown or unstarted names add nothing.
  void end_module(std::string_view module);
  // Each adds to the plugin's entry (creating it); a zero `calls`/`count` records nothing.
  void record_plugin_detect_batch(std::string_view plugin, uint64_t calls, Duration time);
  void record_plugin_compress_batch(std::string_view plugin, uint64_t calls, Duration time);
  void inc_plugin_fallback_by(std::string_view plugin, uint64_t count);
  // Appends an entry stamped with the current UTC time while the log holds fewer than max_error_log.
  void log_plugin_error(std::string_view module, std::optional<std::string_view> plugin, std::string_view stage,
                        std::string_view message, uint64_t count, uint64_t slice_id);

  const MetricsConfig& config() const { return config_; }
  const std::vector<ErrorLog>& error_log() const { return error_log_; }
  const std::array<Duration, MODULE_NAMES.size()>& module_times() const { return module_times_; }
  const std::unordered_map<std::string, PluginStats>& plugin_stats() const { return plugin_stats_; }

  // Written directly by the pipeline, and only when config().enabled is on.
  uint64_t input_bytes = 0;
  uint64_t output_bytes = 0;
  uint64_t lines = 0;

 private:
  bool stats_on() const { return config_.enabled && config_.plugin_stats; }
  PluginStats& stats_for(std::string_view plugin);

  std::vector<ErrorLog> error_log_;
  std::array<Duration, MODULE_NAMES.size()> module_times_{};
  MetricsConfig config_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> active_modules_;
  std::unordered_map<std::string, PluginStats> plugin_stats_;
};

}  // namespace mossglint::core::metrics
