/*
 * Every recording method checks the config switches first, so a disabled collector leaves its maps
 * and log empty. Module timing pairs start_module with end_module through `active_modules_`, keyed
 * by name. Plugin counts go through stats_for, which creates an entry on first use. The error log
 * stops growing at max_error_log.
 */
#include "core/metrics/types.h"

namespace mossglint::core::metrics {

MetricsCollector::MetricsCollector(MetricsConfig config) : config_(config) {}

void MetricsCollector::start_module(std::string_view module) {
  if (!config_.enabled || !config_.module_timing) return;
  // A second start of a running module overwrites its start time, so only the latest start is
  // measured.
  active_modules_.insert_or_assign(std::string(module), std::chrono::steady_clock::now());
}

void MetricsCollector::end_module(std::string_view module) {
  if (!config_.enabled || !config_.module_timing) return;
  auto it = active_modules_.find(std::string(module));
  if (it == active_modules_.end()) return;
  // The start entry is erased before the name is looked up in MODULE_NAMES, so an unknown name is
  // simply forgotten. Example: "text_slicer" adds into module_times_[1].
  const auto started = it->second;
  active_modules_.erase(it);
  for (size_t i = 0; i < MODULE_NAMES.size(); ++i) {
    if (MODULE_NAMES[i] == module) {
      module_times_[i] += std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started);
      return;
    }
  }
}

// Looks up first and emplaces only on a miss; the reference stays valid while the map holds the
// entry.
PluginStats& MetricsCollector::stats_for(std::string_view plugin) {
  auto it = plugin_stats_.find(std::string(plugin));
  if (it != plugin_stats_.end()) return it->second;
  return plugin_stats_.emplace(std::string(plugin), PluginStats{}).first->second;
}

void MetricsCollector::record_plugin_detect_batch(std::string_view plugin, uint64_t calls, Duration time) {
  // Returning before stats_for means a zero batch creates no empty entry for the plugin.
  if (calls == 0 || !stats_on()) return;
  PluginStats& s = stats_for(plugin);
  s.detect_calls += calls;
  s.detect_time += time;
}

void MetricsCollector::record_plugin_compress_batch(std::string_view plugin, uint64_t calls, Duration time) {
  if (calls == 0 || !stats_on()) return;
  PluginStats& s = stats_for(plugin);
  s.compress_calls += calls;
  s.compress_time += time;
}

void MetricsCollector::inc_plugin_fallback_by(std::string_view plugin, uint64_t count) {
  if (count == 0 || !stats_on()) return;
  stats_for(plugin).fallback_count += count;
}

void MetricsCollector::log_plugin_error(std::string_view module, std::optional<std::string_view> plugin,
                                        std::string_view stage, std::string_view message, uint64_t count,
                                        uint64_t slice_id) {
  if (!config_.enabled || !config_.error_log) return;
  // Once the log is full, later errors are dropped and the earliest entries are kept.
  if (error_log_.size() >= config_.max_error_log) return;
  ErrorLog entry;
  entry.count = count;
  entry.slice_id = slice_id;
  entry.module = std::string(module);
  entry.stage = std::string(stage);
  entry.message = std::string(message);
  if (plugin) entry.plugin = std::string(*plugin);
  entry.timestamp = std::chrono::system_clock::now();
  error_log_.push_back(std::move(entry));
}

}  // namespace mossglint::core::metrics
