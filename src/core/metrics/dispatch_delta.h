// Per-road (or per-chunk) dispatch statistics. The dispatch loop folds every slice result into a delta
// on its own thread; the pipeline applies the finished delta to the call's MetricsCollector on the calling
// thread. Keys are plugins' static names, so folding a slice allocates nothing once its key exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/metrics/types.h"
#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::metrics {

// The compress-batch and fallback key of slices that no plugin produced.
inline constexpr std::string_view PASSTHROUGH_KEY = "dispatcher_passthrough";

struct BatchTotals {
  uint64_t calls = 0;
  Duration time{0};
};

struct PendingError {
  std::string stage;
  std::string message;
  std::optional<std::string_view> plugin;
  uint64_t count = 0;
  uint64_t slice_id = 0;
};

struct DispatchMetricsDelta {
  std::vector<PendingError> pending_errors;
  std::unordered_map<std::string_view, BatchTotals> detect_batches;    // slices a named plugin produced
  std::unordered_map<std::string_view, BatchTotals> compress_batches;  // every slice, by producer or PASSTHROUGH_KEY
  std::unordered_map<std::string_view, uint64_t> fallbacks;            // slices whose tier was not "full"
};

// Folds one slice's result and the time its dispatch took into `delta`. A tier other than "full" counts a
// fallback; tier "degraded" or reason "plugin_failed" also queues an error entry.
void collect_dispatch_metrics_delta(DispatchMetricsDelta& delta, const plugin_dispatcher::CompressResult& result,
                                    Duration elapsed, uint64_t count, uint64_t slice_id);

// Records the delta's batches, fallbacks and queued errors (module "plugin_dispatcher") in the collector.
void apply_dispatch_metrics_delta(MetricsCollector& collector, const DispatchMetricsDelta& delta);

}  // namespace mossglint::core::metrics
