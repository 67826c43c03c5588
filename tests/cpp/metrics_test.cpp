#include <gtest/gtest.h>

#include <thread>

#include "core/metrics/types.h"

namespace m = mossglint::core::metrics;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Runs every recording operation once.
void record_everything(m::MetricsCollector& c) {
  c.start_module("plugin_dispatcher");
  c.end_module("plugin_dispatcher");
  c.record_plugin_detect_batch("json", 1, nanoseconds(5));
  c.record_plugin_compress_batch("json", 1, nanoseconds(5));
  c.inc_plugin_fallback_by("json", 1);
  c.log_plugin_error("plugin_dispatcher", "json", "dispatcher_degraded", "m", 1, 3);
}

size_t module_index(std::string_view name) {
  for (size_t i = 0; i < m::MODULE_NAMES.size(); ++i)
    if (m::MODULE_NAMES[i] == name) return i;
  return m::MODULE_NAMES.size();
}

}  // namespace

TEST(MetricsCollector, SwitchesGateTheirOperations) {
  struct Case {
    std::string label;
    m::MetricsConfig config;
    bool timed, stats, logged;
  };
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
    std::this_thread::sleep_for(milliseconds(1));
    col.end_module("plugin_dispatcher");
    col.record_plugin_detect_batch("json", 2, nanoseconds(5));
    col.record_plugin_compress_batch("json", 3, nanoseconds(7));
    col.inc_plugin_fallback_by("json", 4);
    col.log_plugin_error("plugin_dispatcher", "json", "dispatcher_degraded", "msg", 1, 9);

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
  EXPECT_GE(once, milliseconds(1));
  col.end_module("compression_pipeline");  // already ended: no second addition
  EXPECT_EQ(col.module_times()[module_index("compression_pipeline")], once);
}

TEST(MetricsCollector, ZeroCountsCreateNoEntry) {
  m::MetricsCollector col({});
  col.record_plugin_detect_batch("a", 0, nanoseconds(5));
  col.record_plugin_compress_batch("b", 0, nanoseconds(5));
  col.inc_plugin_fallback_by("c", 0);
  EXPECT_TRUE(col.plugin_stats().empty());
}

TEST(MetricsCollector, ErrorLogStopsAtCapacity) {
  m::MetricsCollector col({});
  for (uint64_t i = 0; i < 105; ++i) col.log_plugin_error("plugin_dispatcher", std::nullopt, "s", "m", 1, i);
  ASSERT_EQ(col.error_log().size(), 100u);
  EXPECT_EQ(col.error_log().front().slice_id, 0u);
  EXPECT_EQ(col.error_log().back().slice_id, 99u);
  EXPECT_FALSE(col.error_log().back().plugin);

  m::MetricsCollector none({0, true, true, true, true});
  record_everything(none);
  EXPECT_TRUE(none.error_log().empty());
}
