/*
 * Checks the metrics collector and the dispatch delta through their public calls, reading back
 * module times, per-plugin stats and the error log. A collector is built from a MetricsConfig
 * whose positional fields, as these tables use them, are the error log capacity, a master enable
 * switch, and switches for module timing, plugin stats and the error log. The delta tests first
 * fold compress results into a DispatchMetricsDelta with collect_dispatch_metrics_delta. They then
 * push the delta into a collector with apply_dispatch_metrics_delta, so the fold and the apply are
 * checked both apart and together.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/metrics/dispatch_delta.h"
#include "core/metrics/types.h"

namespace m = mossglint::core::metrics;
namespace pd = mossglint::core::plugin_dispatcher;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Runs every recording operation once.
void record_everything(m::MetricsCollector& c) {
  // Makes one call of each recording kind with a count of 1, so a collector whose gates allow it
  // would hold at least one stat and one log entry; used to show that a zero capacity keeps the
  // log empty.
  c.start_module("plugin_dispatcher");
  c.end_module("plugin_dispatcher");
  c.record_plugin_detect_batch("json", 1, nanoseconds(5));
  c.record_plugin_compress_batch("json", 1, nanoseconds(5));
  c.inc_plugin_fallback_by("json", 1);
  c.log_plugin_error("plugin_dispatcher", "json", "dispatcher_degraded", "m", 1, 3);
}

// Returns MODULE_NAMES.size(), one past the last valid index, when the name is absent; the tests
// only pass names they expect to find, so the index is always in range.
size_t module_index(std::string_view name) {
  for (size_t i = 0; i < m::MODULE_NAMES.size(); ++i)
    if (m::MODULE_NAMES[i] == name) return i;
  return m::MODULE_NAMES.size();
}

// Sets only the plugin name and the metadata, the two fields the delta tests vary; every other
// field keeps its default.
pd::CompressResult result(std::optional<std::string_view> plugin, std::optional<pd::ResultMetadata> meta) {
  pd::CompressResult r;
  r.plugin_name = plugin;
  r.metadata = std::move(meta);
  return r;
}

}  // namespace

// Each row states which of the three groups (module time, plugin stats, error log) should record
// anything under its config, and every row runs the same calls.
TEST(MetricsCollector, SwitchesGateTheirOperations) {
  struct Case {
    std::string label;
    m::MetricsConfig config;
    bool timed, stats, logged;
  };
  // In the second row the master switch is false and all three group switches are true, yet
  // nothing records, so the master switch overrides the others.
  const Case cases[] = {
      {"all on", {100, true, true, true, true}, true, true, true},
      {"disabled wins over every switch", {100, false, true, true, true}, false, false, false},
      {"no module timing", {100, true, false, true, true}, false, true, true},
      {"no plugin stats", {100, true, true, false, true}, true, false, true},
      {"no error log", {100, true, true, true, false}, true, true, false},
  };
  for (const Case& c : cases) {
    m::MetricsCollector col(c.config);
    col.start_module("plugin_dispatcher");
    // The sleep makes a timed module's measured span clearly non-zero, so the "> 0" check below
    // tells timed from untimed.
    std::this_thread::sleep_for(milliseconds(1));
    col.end_module("plugin_dispatcher");
    col.record_plugin_detect_batch("json", 2, nanoseconds(5));
    col.record_plugin_compress_batch("json", 3, nanoseconds(7));
    col.inc_plugin_fallback_by("json", 4);
    col.log_plugin_error("plugin_dispatcher", "json", "dispatcher_degraded", "msg", 1, 9);

    // The recorded values are all different (2 and 5ns for detect, 3 and 7ns for compress, 4
    // fallbacks), so a value stored in the wrong field would show up.
    EXPECT_EQ(col.module_times()[module_index("plugin_dispatcher")] > nanoseconds(0), c.timed) << c.label;
    EXPECT_EQ(col.plugin_stats().count("json"), c.stats ? 1u : 0u) << c.label;
    if (c.stats) {
      const m::PluginStats& s = col.plugin_stats().at("json");
      EXPECT_EQ(s.detect_calls, 2u);
      EXPECT_EQ(s.compress_calls, 3u);
      EXPECT_EQ(s.fallback_count, 4u);
      EXPECT_EQ(s.detect_time, nanoseconds(5));
      EXPECT_EQ(s.compress_time, nanoseconds(7));
    }
    // ASSERT rather than EXPECT, so that error_log()[0] is never read from an empty log.
    ASSERT_EQ(col.error_log().size(), c.logged ? 1u : 0u) << c.label;
    if (c.logged) {
      const m::ErrorLog& e = col.error_log()[0];
      EXPECT_EQ(e.module, "plugin_dispatcher");
      EXPECT_EQ(e.plugin, "json");
      EXPECT_EQ(e.stage, "dispatcher_degraded");
      EXPECT_EQ(e.message, "msg");
      EXPECT_EQ(e.count, 1u);
      EXPECT_EQ(e.slice_id, 9u);
    }
  }
}

// An end without a start adds nothing, and a name that is not in MODULE_NAMES is dropped, so every
// slot stays at zero.
TEST(MetricsCollector, ModuleTimingNeedsAMatchingStartAndAKnownName) {
  m::MetricsCollector col({});
  col.end_module("plugin_dispatcher");  // never started
  col.start_module("not_a_module");
  std::this_thread::sleep_for(milliseconds(1));
  col.end_module("not_a_module");
  for (nanoseconds t : col.module_times()) EXPECT_EQ(t, nanoseconds(0));

  col.start_module("compression_pipeline");
  std::this_thread::sleep_for(milliseconds(1));
  col.end_module("compression_pipeline");
  const nanoseconds once = col.module_times()[module_index("compression_pipeline")];
  // At least 1ms because of the sleep between start and end.
  EXPECT_GE(once, milliseconds(1));
  // The first end already consumed the start, so this unmatched end must leave the total
  // unchanged.
  col.end_module("compression_pipeline");  // already ended: no second addition
  EXPECT_EQ(col.module_times()[module_index("compression_pipeline")], once);
}

// All three calls pass a count of 0 under three different names, and no map entry appears for any
// of them.
TEST(MetricsCollector, ZeroCountsCreateNoEntry) {
  m::MetricsCollector col({});
  col.record_plugin_detect_batch("a", 0, nanoseconds(5));
  col.record_plugin_compress_batch("b", 0, nanoseconds(5));
  col.inc_plugin_fallback_by("c", 0);
  EXPECT_TRUE(col.plugin_stats().empty());
}

TEST(MetricsCollector, ErrorLogStopsAtCapacity) {
  m::MetricsCollector col({});
  // Writes 105 entries with slice_id 0 to 104. The default capacity keeps the first 100 (ids 0 to
  // 99) and drops the last five, so the log keeps the oldest entries rather than rotating.
  for (uint64_t i = 0; i < 105; ++i) col.log_plugin_error("plugin_dispatcher", std::nullopt, "s", "m", 1, i);
  ASSERT_EQ(col.error_log().size(), 100u);
  EXPECT_EQ(col.error_log().front().slice_id, 0u);
  EXPECT_EQ(col.error_log().back().slice_id, 99u);
  // The std::nullopt plugin passed in stays an empty optional in the stored entry.
  EXPECT_FALSE(col.error_log().back().plugin);

  // A capacity of 0 with every switch on still logs nothing.
  m::MetricsCollector none({0, true, true, true, true});
  record_everything(none);
  EXPECT_TRUE(none.error_log().empty());
}

// Each row gives a result, the key its batches are filed under, and whether detect, a fallback and
// a pending error are expected. Per the rows, a missing plugin is filed as
// "dispatcher_passthrough" with no detect call. A fallback is counted when the tier is not full or
// the metadata is missing. An error is pending when the tier is degraded or the reason is
// plugin_failed, and a missing reason reads "unknown".
TEST(DispatchMetricsDelta, FoldsSliceResults) {
  struct Case {
    std::string label;
    pd::CompressResult result;
    std::string key;
    bool detect_counted;
    bool fallback;
    std::string error_message;  // empty: no pending error
  };
  Case cases[] = {
      {"full match", result("json", pd::ResultMetadata{{"parse_tier", "full"}, {"parse_reason", "plugin_match"}}),
       "json", true, false, ""},
      {"passthrough", result(std::nullopt, pd::ResultMetadata{{"parse_tier", "passthrough"},
                                                               {"parse_reason", "no_plugin_candidate"}}),
       "dispatcher_passthrough", false, true, ""},
      {"no metadata", result("yaml", std::nullopt), "yaml", true, true, ""},
      {"degraded", result("sql", pd::ResultMetadata{{"parse_tier", "degraded"}, {"parse_reason", "plugin_failed"}}),
       "sql", true, true, "parse_tier=degraded, parse_reason=plugin_failed"},
      {"plugin_failed under full", result(std::nullopt, pd::ResultMetadata{{"parse_tier", "full"},
                                                                           {"parse_reason", "plugin_failed"}}),
       "dispatcher_passthrough", false, false, "parse_tier=full, parse_reason=plugin_failed"},
      {"degraded without reason", result("sql", pd::ResultMetadata{{"parse_tier", "degraded"}}), "sql", true, true,
       "parse_tier=degraded, parse_reason=unknown"},
  };
  for (const Case& c : cases) {
    m::DispatchMetricsDelta d;
    // Folds one result with an elapsed time of 40ns and slice 12; the 1 passed here reappears
    // below as both the call count and the error count.
    m::collect_dispatch_metrics_delta(d, c.result, nanoseconds(40), 1, 12);
    ASSERT_EQ(d.compress_batches.size(), 1u) << c.label;
    EXPECT_EQ(d.compress_batches.at(c.key).calls, 1u) << c.label;
    EXPECT_EQ(d.compress_batches.at(c.key).time, nanoseconds(40)) << c.label;
    EXPECT_EQ(d.detect_batches.size(), c.detect_counted ? 1u : 0u) << c.label;
    if (c.detect_counted) {
      // The detect batch gets the same 40ns as the compress batch: one elapsed time is charged to
      // both.
      EXPECT_EQ(d.detect_batches.at(c.key).time, nanoseconds(40)) << c.label;
    }
    EXPECT_EQ(d.fallbacks.count(c.key), c.fallback ? 1u : 0u) << c.label;
    ASSERT_EQ(d.pending_errors.size(), c.error_message.empty() ? 0u : 1u) << c.label;
    if (!c.error_message.empty()) {
      const m::PendingError& e = d.pending_errors[0];
      EXPECT_EQ(e.stage, "dispatcher_degraded") << c.label;
      EXPECT_EQ(e.message, c.error_message) << c.label;
      EXPECT_EQ(e.plugin, c.result.plugin_name) << c.label;
      EXPECT_EQ(e.count, 1u);
      EXPECT_EQ(e.slice_id, 12u);
    }
  }
}

// Four results go into one delta: json twice (10ns + 20ns = 30ns compress time), one passthrough
// skip and one degraded sql. The collector should therefore see three keys, two json calls, one
// passthrough fallback with no detect call, one sql fallback and a single error for slice 4.
TEST(DispatchMetricsDelta, AppliesToTheCollector) {
  m::DispatchMetricsDelta d;
  const auto full = result("json", pd::ResultMetadata{{"parse_tier", "full"}, {"parse_reason", "plugin_match"}});
  const auto skip = result(std::nullopt, pd::ResultMetadata{{"parse_tier", "passthrough"},
                                                            {"parse_reason", "quick_skip_no_keyword"}});
  const auto bad = result("sql", pd::ResultMetadata{{"parse_tier", "degraded"}, {"parse_reason", "plugin_failed"}});
  m::collect_dispatch_metrics_delta(d, full, nanoseconds(10), 1, 1);
  m::collect_dispatch_metrics_delta(d, full, nanoseconds(20), 1, 2);
  m::collect_dispatch_metrics_delta(d, skip, nanoseconds(3), 1, 3);
  m::collect_dispatch_metrics_delta(d, bad, nanoseconds(4), 1, 4);

  m::MetricsCollector col({});
  m::apply_dispatch_metrics_delta(col, d);
  const auto& stats = col.plugin_stats();
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats.at("json").detect_calls, 2u);
  EXPECT_EQ(stats.at("json").compress_calls, 2u);
  EXPECT_EQ(stats.at("json").compress_time, nanoseconds(30));
  EXPECT_EQ(stats.at("json").fallback_count, 0u);
  EXPECT_EQ(stats.at("dispatcher_passthrough").detect_calls, 0u);
  EXPECT_EQ(stats.at("dispatcher_passthrough").compress_calls, 1u);
  EXPECT_EQ(stats.at("dispatcher_passthrough").fallback_count, 1u);
  EXPECT_EQ(stats.at("sql").fallback_count, 1u);
  ASSERT_EQ(col.error_log().size(), 1u);
  EXPECT_EQ(col.error_log()[0].module, "plugin_dispatcher");
  EXPECT_EQ(col.error_log()[0].plugin, "sql");
  EXPECT_EQ(col.error_log()[0].slice_id, 4u);

  // The same delta applied to a collector with the master switch off leaves both its stats and its
  // log empty.
  m::MetricsCollector off({100, false, true, true, true});
  m::apply_dispatch_metrics_delta(off, d);
  EXPECT_TRUE(off.plugin_stats().empty());
  EXPECT_TRUE(off.error_log().empty());
}
