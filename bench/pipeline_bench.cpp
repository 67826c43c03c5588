// Per-call cost of the whole compress road (registry, pipeline, slicing, dispatch, JSON) on a 2 KB and a
// 200 KB text, and throughput on a 900 KB build log.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/app/registry.h"
#include "core/compression_pipeline/entry.h"

namespace {

// Produces lines until at least `bytes` bytes exist, then truncates to exactly `bytes`, so the
// last line may end mid-text. Every seventh line adds a warning with an absolute path, and every
// fiftieth adds a blank line.
std::string build_log(size_t bytes) {
  std::string out;
  for (size_t i = 0; out.size() < bytes; ++i) {
    out += "[ " + std::to_string(i % 100) + "%] Building CXX object src/CMakeFiles/app.dir/core/unit_" +
           std::to_string(i % 500) + ".cpp.o\n";
    if (i % 7 == 0)
      out += "/home/build/project/src/core/unit_" + std::to_string(i % 500) + ".cpp:" + std::to_string(i % 300) +
             ":5: warning: unused variable 'tmp' [-Wunused-variable]\n";
    if (i % 50 == 0) out += "\n";
  }
  out.resize(bytes);
  return out;
}

void compress_text(benchmark::State& state) {
  // The log is built once per size argument. Each timed call goes through compress_entry with
  // shared_plugins, so fetching the dispatcher counts toward every call.
  const std::string text = build_log(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = mossglint::core::compression_pipeline::compress_entry(text, mossglint::cli::app::shared_plugins);
    benchmark::DoNotOptimize(result.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(compress_text)->Arg(2 * 1024)->Arg(200 * 1024)->Arg(900 * 1024)->Unit(benchmark::kMicrosecond);

void decompress_text(benchmark::State& state) {
  // The input is compressed once, before timing, so only decompress_entry on the pipeline's own
  // JSON is measured. This case reports time only, with no byte rate.
  const std::string json =
      mossglint::core::compression_pipeline::compress_entry(build_log(static_cast<size_t>(state.range(0))),
                                                            mossglint::cli::app::shared_plugins)
          .text;
  for (auto _ : state) {
    auto result = mossglint::core::compression_pipeline::decompress_entry(json, mossglint::cli::app::shared_plugins);
    benchmark::DoNotOptimize(result.text.data());
  }
}
BENCHMARK(decompress_text)->Arg(2 * 1024)->Arg(900 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
