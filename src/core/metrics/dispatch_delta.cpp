/*
 * collect_dispatch_metrics_delta folds one slice into the delta's maps without touching the
 * collector. apply_dispatch_metrics_delta later replays the totals and queued errors into a
 * MetricsCollector.
 */
#include "core/metrics/dispatch_delta.h"

namespace mossglint::core::metrics {

namespace {

// A missing metadata map and a missing key both read as "unknown". That is not "full", so such a
// slice counts as a fallback.
std::string_view metadata_value(const plugin_dispatcher::CompressResult& result, std::string_view key) {
  if (!result.metadata) return "unknown";
  auto it = result.metadata->find(key);
  return it == result.metadata->end() ? std::string_view("unknown") : std::string_view(it->second);
}

}  // namespace

void collect_dispatch_metrics_delta(DispatchMetricsDelta& delta, const plugin_dispatcher::CompressResult& result,
                                    Duration elapsed, uint64_t count, uint64_t slice_id) {
  const std::optional<std::string_view>& name = result.plugin_name;
  if (name) {
    BatchTotals& d = delta.detect_batches[*name];
    d.calls += 1;
    d.time += elapsed;
  }
  // The maps keep string_views, so the plugin name's text must outlive the delta. A named slice
  // counts once in detect_batches and once in compress_batches; an unnamed one counts only under
  // PASSTHROUGH_KEY.
  const std::string_view key = name ? *name : PASSTHROUGH_KEY;
  BatchTotals& c = delta.compress_batches[key];
  c.calls += 1;
  c.time += elapsed;

  const std::string_view tier = metadata_value(result, "parse_tier");
  const std::string_view reason = metadata_value(result, "parse_reason");
  if (tier != "full") delta.fallbacks[key] += 1;
  // Example: tier "degraded" counts one fallback and queues one error. Tier "full" with reason
  // "plugin_failed" queues an error but counts no fallback.
  if (tier == "degraded" || reason == "plugin_failed") {
    PendingError e;
    e.stage = "dispatcher_degraded";
    e.message = "parse_tier=" + std::string(tier) + ", parse_reason=" + std::string(reason);
    e.plugin = name;
    e.count = count;
    e.slice_id = slice_id;
    delta.pending_errors.push_back(std::move(e));
  }
}

// The collector still applies its own switches, so zero totals record nothing and errors beyond
// max_error_log are dropped.
void apply_dispatch_metrics_delta(MetricsCollector& collector, const DispatchMetricsDelta& delta) {
  for (const auto& [name, b] : delta.detect_batches) collector.record_plugin_detect_batch(name, b.calls, b.time);
  for (const auto& [name, b] : delta.compress_batches) collector.record_plugin_compress_batch(name, b.calls, b.time);
  for (const auto& [name, n] : delta.fallbacks) collector.inc_plugin_fallback_by(name, n);
  for (const PendingError& e : delta.pending_errors)
    collector.log_plugin_error("plugin_dispatcher", e.plugin, e.stage, e.message, e.count, e.slice_id);
}

}  // namespace mossglint::core::metrics
