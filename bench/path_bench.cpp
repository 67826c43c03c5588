// Path shortening on long inputs: a 1 MB line of hex digits (no separator, one long word run) must stay linear.
#include <benchmark/benchmark.h>

#include <string>

#include "core/path_compressor/methods.h"
#include "core/path_compressor/scanner.h"

namespace pc = mossglint::core::path_compressor;

namespace {

std::string hex_line(size_t n) {
  std::string s(n, '0');
  for (size_t i = 0; i < n; ++i) s[i] = "0123456789abcdef"[(i * 7) % 16];
  return s;
}

void BM_PathScannerHexLine(benchmark::State& state) {
  std::string text = hex_line(1 << 20);
  text += " /tmp/x";  // one separator at the end, so the scan is not skipped
  for (auto _ : state) {
    pc::PathScanner scanner(text);
    size_t n = 0;
    while (scanner.next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PathScannerHexLine)->Unit(benchmark::kMillisecond);

void BM_RewritePathsHexLine(benchmark::State& state) {
  std::string text = hex_line(1 << 20) + "/end";
  for (auto _ : state) {
    auto out = pc::rewrite_paths(text, [](std::string_view p) { return std::string(p); });
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RewritePathsHexLine)->Unit(benchmark::kMillisecond);

}  // namespace
