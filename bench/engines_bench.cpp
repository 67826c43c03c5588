// Hot engines on their own: dictionary get-or-add from 1 and 8 threads sharing one manager, the text slicer,
// the regex wrapper's find_all, the path scanner over a build log, and the compact JSON writer and reader.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/compression/json.h"
#include "core/compression/types.h"
#include "core/dictionary_manager/dictionary_manager.h"
#include "core/path_compressor/scanner.h"
#include "core/stream_reader/types.h"
#include "core/text_slicer/methods.h"
#include "core/utils/regex.h"

namespace {

namespace cc = mossglint::core::compression;
using mossglint::core::dictionary_manager::DictionaryManager;
using mossglint::core::utils::Regex;

// Advances a 64-bit linear congruential state in place and returns its top 31 bits. Every
// generator below is therefore deterministic for its fixed seed, and each run benchmarks identical
// input.
uint32_t lcg(uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(s >> 33);
}

// Builds n paths under /home/dev/project with one to four directory levels drawn from DIRS, for
// example /home/dev/project/src/tests/file_0.cpp for a two-level draw. The file_i suffix makes
// every path distinct even when the directory draws repeat.
std::vector<std::string> make_paths(size_t n) {
  static const char* DIRS[] = {"src", "include", "lib", "tests", "build", "third_party", "tools"};
  uint64_t s = 7;
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string p = "/home/dev/project";
    // The level count is drawn once when the loop starts, and each level then draws its own
    // directory. One path therefore consumes 1 + d draws of the shared state.
    for (uint32_t d = 1 + lcg(s) % 4; d > 0; --d) p += std::string("/") + DIRS[lcg(s) % 7];
    p += "/file_" + std::to_string(i) + ".cpp";
    out.push_back(std::move(p));
  }
  return out;
}

// Appends compiler command lines until at least `bytes` bytes exist. The size is checked only
// before each line, so the result can overshoot by a line plus its optional warning.
std::string build_log(size_t bytes) {
  static const char* UNITS[] = {"src/core/engine.cpp", "src/cli/main.cpp", "lib/util/strings.cc", "tests/a_test.cc"};
  uint64_t s = 11;
  std::string out;
  while (out.size() < bytes) {
    const char* unit = UNITS[lcg(s) % 4];
    out += "[" + std::to_string(lcg(s) % 500) + "/500] /usr/bin/c++ -O2 -I/home/dev/project/include -c /home/dev/project/";
    out += unit;
    out += " -o CMakeFiles/app.dir/";
    out += unit;
    out += ".o\n";
    // About one line in ten is followed by a warning that names the same unit by its full path.
    // These warnings give the path scanner, the slicer and the warning regex matches to find.
    if (lcg(s) % 10 == 0) {
      out += "/home/dev/project/";
      out += unit;
      out += ":" + std::to_string(lcg(s) % 900) + ":7: warning: unused variable 'tmp' [-Wunused-variable]\n";
    }
  }
  return out;
}

// Each access-log line starts with a 10.0.x.y address, which is what the IPv4 regex benchmark
// matches. Like build_log, the result can exceed `bytes` by part of a line.
std::string access_log(size_t bytes) {
  uint64_t s = 13;
  std::string out;
  while (out.size() < bytes) {
    out += "10.0." + std::to_string(lcg(s) % 256) + "." + std::to_string(lcg(s) % 256) +
           " - - [12/Mar/2024:10:00:" + std::to_string(10 + lcg(s) % 50) + " +0000] \"GET /api/v1/items/" +
           std::to_string(lcg(s) % 10000) + " HTTP/1.1\" 200 " + std::to_string(lcg(s) % 50000) + "\n";
  }
  return out;
}

// --- dictionary manager: one manager shared by all threads of a run ---
std::shared_ptr<DictionaryManager> SHARED;
// The function-local static builds the 10,000 paths once, on the first call from any benchmark,
// with thread-safe initialisation. Generating them never falls inside a timed loop.
const std::vector<std::string>& PATHS() {
  static const std::vector<std::string> paths = make_paths(10000);
  return paths;
}

// Setup and Teardown run once per run, outside the benchmark threads. All threads of an 8-thread
// run therefore share one fresh manager, and no entries carry over from a previous run or thread
// count.
void setup_manager(const benchmark::State&) { SHARED = DictionaryManager::create(); }
void teardown_manager(const benchmark::State&) { SHARED.reset(); }

// Mostly lookups: 10,000 distinct paths, each thread walking them from its own offset.
void BM_DictionaryGetOrAddPath(benchmark::State& state) {
  const auto& paths = PATHS();
  // Each thread starts 1237 entries further along the path list, so thread 7 starts at 8659. The i
  // % size wrap keeps every walk inside the list, and once all 10,000 paths are added, calls are
  // lookups.
  size_t i = static_cast<size_t>(state.thread_index()) * 1237;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SHARED->get_or_add_path(paths[i % paths.size()]));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictionaryGetOrAddPath)->Setup(setup_manager)->Teardown(teardown_manager)->Threads(1)->Threads(8)
    ->UseRealTime();

// Every call mints: unique macro texts per thread.
void BM_DictionaryMintMacro(benchmark::State& state) {
  std::string text = "repeated value from thread " + std::to_string(state.thread_index()) + " #";
  size_t base = text.size();
  uint64_t n = 0;
  for (auto _ : state) {
    // Cutting back to the prefix and appending a counter yields "... #0", "... #1" and so on. The
    // thread index in the prefix keeps threads' texts apart, so every call meets a text not seen
    // before.
    text.resize(base);
    text += std::to_string(n++);
    benchmark::DoNotOptimize(SHARED->get_or_add_macro(text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictionaryMintMacro)->Setup(setup_manager)->Teardown(teardown_manager)->Threads(1)->Threads(8)
    ->UseRealTime();

// --- text slicer: a build log fed line by line, as the sequential road does (range: slicer mode) ---
void BM_TextSlicerBuildLog(benchmark::State& state) {
  // The 1 MiB log and its reader are made once. Each iteration calls iter_lines() again to walk
  // the same text from the start.
  std::string text = build_log(1 << 20);
  auto reader = mossglint::core::stream_reader::StreamReader::from_str(text);
  const auto mode = static_cast<uint8_t>(state.range(0));
  size_t slices = 0;
  for (auto _ : state) {
    // A new slicer with its own new dictionary manager on each pass keeps earlier passes' state
    // out. Their construction is part of the timed work.
    mossglint::core::text_slicer::TextSlicer slicer(false, mode, DictionaryManager::create());
    std::vector<mossglint::core::text_slicer::Slice> out;
    auto lines = reader.iter_lines();
    while (auto item = lines.next()) {
      // Clearing per line means out.size() counts only that line's slices. The flush() after the
      // last line adds whatever the slicer was still holding.
      out.clear();
      slicer.push_slices_by_mode({item->text, item->offset, item->line, item->source}, out);
      slices += out.size();
    }
    slices += slicer.flush().size();
  }
  benchmark::DoNotOptimize(slices);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextSlicerBuildLog)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// --- regex wrapper ---
void BM_RegexFindAllIpv4(benchmark::State& state) {
  // Static, so the pattern is compiled once and never inside timing.
  static const Regex re(R"(\b\d{1,3}(?:\.\d{1,3}){3}\b)");
  std::string text = access_log(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(re.find_all(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RegexFindAllIpv4)->Unit(benchmark::kMillisecond);

void BM_RegexFindAllMultilineWarnings(benchmark::State& state) {
  // MULTILINE lets ^ and $ match at every line break. Each warning line is then its own match
  // instead of the pattern spanning the whole text.
  static const Regex re(R"(^(?P<file>[^:\n]+):(?P<line>\d+):\d+: warning: (?P<msg>.*)$)", Regex::MULTILINE);
  std::string text = build_log(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(re.find_all(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RegexFindAllMultilineWarnings)->Unit(benchmark::kMillisecond);

// --- path scanner over ordinary build output ---
void BM_PathScannerBuildLog(benchmark::State& state) {
  std::string text = build_log(1 << 20);
  for (auto _ : state) {
    // Counts next() calls on a fresh scanner until it reports no more paths.
    mossglint::core::path_compressor::PathScanner scanner(text);
    size_t n = 0;
    while (scanner.next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PathScannerBuildLog)->Unit(benchmark::kMillisecond);

// --- JSON writer: 20,000 mixed tokens and 2,000 dictionary entries ---
void BM_JsonWriteOutput(benchmark::State& state) {
  cc::CompressionOutput out;
  const auto& paths = PATHS();
  // i % 4 cycles through four token kinds. They are: text with quotes, a tab, a non-ASCII letter
  // and a newline; references $P1 to $P2000; a repeat of "=-" with count i; and log-line markers.
  for (size_t i = 0; i < 20000; ++i) {
    switch (i % 4) {
      case 0: out.tokens.push_back(cc::Token::text("line " + std::to_string(i) + " with \"quotes\", a tab\tand é\n")); break;
      case 1: out.tokens.push_back(cc::Token::dict_ref("$P" + std::to_string(i % 2000 + 1))); break;
      case 2: out.tokens.push_back(cc::Token::repeat(cc::Token::text("=-"), i)); break;
      default: out.tokens.push_back(cc::Token::marker(cc::MarkerKind::LogLine, "$W|SUMMARY|200:" + std::to_string(i)));
    }
  }
  // Maps $P1 to $P2000 onto the first 2000 paths, which are exactly the references the case-1
  // tokens use.
  for (size_t i = 0; i < 2000; ++i) out.dictionary.paths["$P" + std::to_string(i + 1)] = paths[i];
  out.metadata.original_size = 1 << 20;
  out.metadata.compression_ratio = 0.37f;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = cc::write_output(out);
    // out never changes inside the loop, so every write has the same size. The last one is used
    // for the byte rate.
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonWriteOutput)->Unit(benchmark::kMillisecond);

// The reader on what the writer produced.
void BM_JsonReadOutput(benchmark::State& state) {
  cc::CompressionOutput out;
  // Plain text tokens plus the same dictionary are written once, before timing. Only read_output
  // is measured.
  for (size_t i = 0; i < 20000; ++i) out.tokens.push_back(cc::Token::text("line " + std::to_string(i) + "\n"));
  for (size_t i = 0; i < 2000; ++i) out.dictionary.paths["$P" + std::to_string(i + 1)] = PATHS()[i];
  std::string json = cc::write_output(out);
  for (auto _ : state) benchmark::DoNotOptimize(cc::read_output(json));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_JsonReadOutput)->Unit(benchmark::kMillisecond);

}  // namespace
