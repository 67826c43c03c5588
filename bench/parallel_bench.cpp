// Throughput of compress() on large logs (the parallel road) with 1, 2, 4 and 8 workers. The road starts
// one worker per processor the calling thread may run on, so each case pins the benchmark thread to the
// first N processors. Other processes' load skews the figures, so each case also reports the one-minute
// load average seen at its start ("load1"), and its speed-up over the one-worker case ("speedup").
// Run: cmake --build build --target mossglint_bench && ./build/mossglint_bench --benchmark_filter=ParallelCompress
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "cli/app/registry.h"
#include "core/compression_pipeline/entry.h"

namespace {

// A service log: timestamped request lines, warnings that repeat, and Java stack traces with indented frames.
std::string make_log(size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  uint64_t i = 0;
  while (out.size() < bytes) {
    const uint64_t n = i++;
    char line[256];
    int len = std::snprintf(line, sizeof line,
                            "2024-05-01T08:%02llu:%02llu.%03lluZ INFO [worker-%llu] GET /api/v1/items/%llu "
                            "status=200 bytes=%llu latency_ms=%llu\n",
                            static_cast<unsigned long long>(n / 60 % 60), static_cast<unsigned long long>(n % 60),
                            static_cast<unsigned long long>(n % 1000), static_cast<unsigned long long>(n % 16),
                            static_cast<unsigned long long>(n * 7919 % 1000003),
                            static_cast<unsigned long long>(n * 31 % 65536), static_cast<unsigned long long>(n % 250));
    out.append(line, static_cast<size_t>(len));
    if (n % 7 == 0) out += "WARN connection pool nearly exhausted, consider raising max_connections\n";
    if (n % 50 == 0) {
      out += "ERROR request failed: java.lang.IllegalStateException: item missing\n";
      out += "    at com.example.store.ItemService.load(ItemService.java:118)\n";
      out += "    at com.example.store.ItemController.get(ItemController.java:42)\n";
      out += "    at org.springframework.web.servlet.FrameworkServlet.service(FrameworkServlet.java:883)\n";
    }
  }
  return out;
}

const std::string& log_of(int64_t mib) {
  static const std::string log8 = make_log(8u << 20);
  static const std::string log32 = make_log(32u << 20);
  return mib == 8 ? log8 : log32;
}

void BM_ParallelCompress(benchmark::State& state) {
  const std::string& log = log_of(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  cpu_set_t saved;
  sched_getaffinity(0, sizeof saved, &saved);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < workers; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  double load[1] = {0.0};
  if (getloadavg(load, 1) != 1) load[0] = -1.0;
  if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
    state.SkipWithError("cannot pin the benchmark thread");
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = mossglint::core::compression_pipeline::compress_entry(log, mossglint::cli::app::shared_plugins);
    benchmark::DoNotOptimize(result);
  }
  const double per_call = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                          static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  sched_setaffinity(0, sizeof saved, &saved);
  // Speed-up over the one-worker case of the same input (which runs first).
  static std::map<int64_t, double> one_worker;
  if (workers == 1) one_worker[state.range(0)] = per_call;
  if (auto it = one_worker.find(state.range(0)); it != one_worker.end() && per_call > 0)
    state.counters["speedup"] = it->second / per_call;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.size()));
  state.counters["workers"] = workers;
  state.counters["load1"] = load[0];
}
BENCHMARK(BM_ParallelCompress)
    ->ArgsProduct({{8, 32}, {1, 2, 4, 8}})
    ->ArgNames({"MiB", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
