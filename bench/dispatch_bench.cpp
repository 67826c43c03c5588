// Per-call cost of the framework: building the registry and a dispatcher, then dispatching one short slice.
#include <benchmark/benchmark.h>

#include <memory_resource>
#include <string>

#include "cli/app/registry.h"
#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/methods.h"

namespace pd = mossglint::core::plugin_dispatcher;

namespace {

// A fixed line shaped like a compiler warning, about a hundred bytes long. Each iteration copies
// it into a fresh slice.
const std::string SLICE_100B =
    "src/main.c:12:5: warning: unused variable 'x' [-Wunused-variable] in build/out/obj/main.o step 3 ok";

// The dictionary, dedup and timestamp engines are built once outside the timed loop. The
// dispatcher, arena, slice and sticky slot are rebuilt on every pass, so each timed pass includes
// a fresh get_plugins() list, the dispatcher built over it, and one dispatch.
void BM_RegistryAndDispatch100B(benchmark::State& state) {
  pd::DictionaryEngine dictionary;
  pd::DedupEngine dedup;
  pd::TimestampConverter timestamps;
  for (auto _ : state) {
    pd::PluginDispatcher dispatcher(mossglint::cli::app::get_plugins());
    std::pmr::monotonic_buffer_resource arena;
    pd::Slice slice;
    slice.text = SLICE_100B;
    pd::StickySlot sticky;
    pd::CompressResult r = dispatcher.dispatch_slice_sticky(slice, dictionary, dedup, arena, timestamps, sticky);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RegistryAndDispatch100B)->Unit(benchmark::kMicrosecond);

// Times get_plugins() on its own. Compared with the combined case above, this shows how much of
// that cost is building the list alone.
void BM_Registry(benchmark::State& state) {
  for (auto _ : state) {
    auto plugins = mossglint::cli::app::get_plugins();
    benchmark::DoNotOptimize(plugins);
  }
}
BENCHMARK(BM_Registry)->Unit(benchmark::kMicrosecond);

}  // namespace
