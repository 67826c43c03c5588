// Path shortening on long inputs: a 1 MB line of hex digits (no separator, one long word run) must stay linear.
#include <benchmark/benchmark.h>

#include <string>

#include "core/dictionary_engine/engine.h"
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

// Through the dictionary: the whole hex run followed by "/end" is one path, tokenised once per iteration.
void BM_ReplacePathsHexLine(benchmark::State& state) {
  std::string text = hex_line(1 << 20) + "/end";
  mossglint::core::dictionary_engine::DictionaryEngine engine;
  for (auto _ : state) {
    auto out = pc::replace_paths_in_text_scoped(text, engine, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplacePathsHexLine)->Unit(benchmark::kMillisecond);

}  // namespace
