#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "cli/app/registry.h"
#include "core/compression_pipeline/chunk_masking.h"
#include "core/compression_pipeline/types.h"
#include "core/compression/json.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/hunk_counts.h"
#include "core/utils/text.h"
#include "test_engines.h"

namespace {

using namespace mossglint::core;
using compression::Token;
using compression_pipeline::CompressionPipeline;
using compression_pipeline::PipelineConfig;
namespace pd = plugin_dispatcher;

// The road's mechanisms, on inputs whose tokens do not pay for their legend (a line seen twice): the result is
// not swapped for the input.
PipelineConfig mechanism_config() {
  PipelineConfig config;
  config.keep_input_when_larger = false;
  return config;
}

// Every input takes the parallel road.
PipelineConfig parallel_config() {
  PipelineConfig config = mechanism_config();
  config.parallel_threshold = 1;
  return config;
}

compression::CompressionOutput run(std::string_view text, PipelineConfig config, pd::PluginList plugins) {
  CompressionPipeline pipeline(std::move(config), std::move(plugins), metrics::MetricsCollector({}));
  return std::get<compression::CompressionOutput>(pipeline.compress_str(text));
}

std::string rebuild(const compression::CompressionOutput& out) {
  rehydration_pipeline::RehydrationPipeline pipeline(out.dictionary, mossglint::cli::app::get_plugins());
  return std::get<std::string>(pipeline.rehydrate(out));
}

size_t count_refs(const compression::CompressionOutput& out) {
  size_t n = 0;
  for (const Token& t : out.tokens) n += t.kind() == Token::Kind::DictRef;
  return n;
}

TEST(FuseTokensLocal, JoinsTextRunsAtExactSize) {
  const std::string a(100, 'a'), b(200, 'b'), c(40, 'c');
  std::vector<Token> in;
  in.push_back(Token::text_view(a));
  in.push_back(Token::text(""));
  in.push_back(Token::text(b));
  in.push_back(Token::dict_ref("$M1"));
  in.push_back(Token::text(""));
  in.push_back(Token::dict_ref("$M2"));
  in.push_back(Token::text_view(c));
  auto out = CompressionPipeline::fuse_tokens_local(std::move(in));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], Token::text(a + b));
  EXPECT_EQ(out[1], Token::dict_ref("$M1"));
  EXPECT_EQ(out[2], Token::dict_ref("$M2"));
  EXPECT_EQ(out[3], Token::text(c));
  auto* first = out[0].get_if<Token::Text>();
  ASSERT_FALSE(first->text.is_view());
  EXPECT_EQ(std::move(first->text).take().capacity(), 300u);

  std::vector<Token> empties;
  empties.push_back(Token::text(""));
  empties.push_back(Token::text_view(""));
  EXPECT_TRUE(CompressionPipeline::fuse_tokens_local(std::move(empties)).empty());
  EXPECT_TRUE(CompressionPipeline::fuse_tokens_local({}).empty());
}

// Text that no plugin changes comes back byte for byte, repeated lines included.
TEST(ParallelRoad, RoundTripsLineStructure) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"repeat inside a paragraph", "alpha line one\nrepeated line here\nbeta line two\nrepeated line here\ngamma\n"},
      {"crlf repeats", "first\r\nrepeated crlf line\r\nsecond\r\n\r\nrepeated crlf line\r\nrepeated line x\n"},
      {"blank runs around repeats", "\n\nrepeated line here\n\n\nrepeated line here\n\nend"},
      {"repeat without final line feed", "repeated line here\nmid\nrepeated line here\nrepeated line here"},
      {"same text, other line ends", "repeated line here\r\nrepeated line here\nrepeated line here\r\n"},
      {"lone carriage returns", "a\rb\nrepeated line here\nrepeated line here\rc\nrepeated line here\n"},
  };
  for (const auto& c : cases) {
    auto out = run(c.text, parallel_config(), mossglint::cli::app::get_plugins());
    EXPECT_EQ(rebuild(out), c.text) << c.name;
    EXPECT_GT(count_refs(out), 0u) << c.name;
    EXPECT_EQ(out.metadata.slice_count, 0u) << c.name;
  }
}

// A slice a plugin rewrote keeps its input's CRLF line ends, as on the sequential road.
TEST(ParallelRoad, RewrittenSliceKeepsCrlf) {
  const std::string in = "a: 1  \r\nrepeated line here\r\nb: 2\t \r\n\r\nrepeated line here\r\n";
  const std::string want = "a: 1\r\nrepeated line here\r\nb: 2\t\r\n\r\nrepeated line here\r\n";
  auto out = run(in, parallel_config(), mossglint::cli::app::get_plugins());
  EXPECT_EQ(count_refs(out), 1u);
  EXPECT_EQ(rebuild(out), want);
}

TEST(ParallelRoad, ChunksJoinInInputOrder) {
  std::string text;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
    text += "entry " + std::to_string(i) + " of the ordered sequence\n";
    if (i % 3 == 0) text += "shared line repeated across chunks\n";
    if (i % 1000 == 0) text += "\n";
  }
  auto out = run(text, PipelineConfig{}, {});
  EXPECT_EQ(rebuild(out), text);
  EXPECT_GT(count_refs(out), 1000u);
}

// A line seen exactly twice, at both ends of a multi-chunk input, still becomes one reference.
TEST(ParallelRoad, PairOfSightingsInDistantChunks) {
  const std::string pair = "only two sightings of this line\n";
  std::string text = pair;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "unique filler " + std::to_string(i) + " of the input\n";
  text += pair;
  auto out = run(text, mechanism_config(), {});
  EXPECT_EQ(count_refs(out), 1u);
  ASSERT_EQ(out.dictionary.macros.size(), 1u);
  EXPECT_EQ(out.dictionary.macros.begin()->second, pair);
  EXPECT_EQ(rebuild(out), text);
}

// The first occurrence in the input stays text, whichever chunk's worker reaches its line first.
TEST(ParallelRoad, FirstOccurrenceByInputPositionStaysText) {
  const std::string pair = "only two sightings of this line\n";
  std::string text = pair;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "unique filler " + std::to_string(i) + " of the input\n";
  text += pair;
  for (uint32_t workers : {1u, 2u, 8u}) {
    PipelineConfig config = mechanism_config();
    config.parallel_workers = workers;
    auto out = run(text, config, {});
    ASSERT_FALSE(out.tokens.empty()) << workers;
    const auto* head = out.tokens.front().as_text();
    ASSERT_NE(head, nullptr) << workers;
    EXPECT_TRUE(head->str().starts_with(pair)) << workers;
    EXPECT_EQ(out.tokens.back(), Token::dict_ref("$M1")) << workers;
  }
}

// A CI log of many kinds: compiler diagnostics with paths, compile commands, tracebacks, diff hunks, JSON
// lines, colour codes and lines repeated near and far, in paragraphs that different plugins take.
std::string mixed_ci_log(size_t bytes) {
  uint64_t state = 7;
  auto next = [&](uint32_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((state >> 33) % n);
  };
  std::string out;
  while (out.size() < bytes) {
    const std::string mod = "/home/ci/work/project/src/module_" + std::to_string(next(40));
    switch (next(7)) {
      case 0:
        out += "g++ -std=c++20 -O2 -Wall -I/home/ci/work/project/include -c " + mod + "/unit_" +
               std::to_string(next(30)) + ".cpp -o build/unit.o\n";
        out += mod + "/unit_" + std::to_string(next(30)) + ".cpp:" + std::to_string(next(900) + 1) +
               ":5: error: 'helper_" + std::to_string(next(50)) + "' was not declared in this scope\n";
        out += mod + "/unit_" + std::to_string(next(30)) + ".cpp:12:9: warning: unused variable 'spare' [-Wunused-variable]\n\n";
        break;
      case 1:
        out += "Traceback (most recent call last):\n";
        for (uint32_t k = 0, depth = 2 + next(4); k < depth; ++k)
          out += "  File \"/usr/lib/python3/dist-packages/service/layer_" + std::to_string(next(12)) + ".py\", line " +
                 std::to_string(next(400) + 1) + ", in handle_" + std::to_string(next(9)) + "\n    result = step(value)\n";
        out += "ValueError: invalid literal for int() with base 10: 'x" + std::to_string(next(100)) + "'\n\n";
        break;
      case 2:
        out += "diff --git a/src/file_" + std::to_string(next(20)) + ".c b/src/file_" + std::to_string(next(20)) +
               ".c\n--- a/src/file.c\n+++ b/src/file.c\n@@ -" + std::to_string(next(300) + 1) + ",3 +" +
               std::to_string(next(300) + 1) + ",4 @@ int main(void)\n   int a = 0;\n-  return a;\n+  a += " +
               std::to_string(next(10)) + ";\n+  return a;\n   }\n\n";
        break;
      case 3:
        for (uint32_t k = 0, n = 1 + next(5); k < n; ++k)
          out += "{\"ts\":\"2024-03-12T10:00:" + std::to_string(10 + next(50)) + "Z\",\"level\":\"info\",\"msg\":\"job " +
                 std::to_string(next(500)) + " finished\",\"path\":\"/srv/app/handlers/orders.py\"}\n";
        break;
      case 4:
        out += "\x1b[31merror\x1b[0m: step " + std::to_string(next(60)) + " failed in " + mod + "\n";
        out += "WARNING: option --legacy-mode is deprecated and will be removed\n";
        break;
      case 5:
        out += "2024-03-12 10:00:" + std::to_string(10 + next(50)) + " INFO worker " + std::to_string(next(16)) +
               " picked task " + std::to_string(next(100000)) + "\n";
        break;
      default:
        out += "make[2]: Leaving directory '/home/ci/work/project/build'\n";
        out += "  CC      " + mod + "/unit_" + std::to_string(next(30)) + ".o\n\n";
        break;
    }
  }
  return out;
}

std::string stable_json(compression::CompressionOutput out) {
  out.metadata.processing_time_ms = 0;  // wall time is the one part allowed to differ
  return compression::write_output(out);
}

// Token lists cut into runs at every kind of border (Text on one side, both or neither; empty runs; a run of
// one Text between two others) and written run by run join to what the merged whole list writes.
TEST(ParallelRoad, WrittenRunsJoinLikeTheMergedList) {
  using compression::MarkerKind;
  const std::vector<Token> pool = {
      Token::text("plain \"quoted\"\n"), Token::text("tab\there\x01"), Token::dict_ref("$M1"),
      Token::marker(MarkerKind::LogLine, "marked\n"), Token::repeat(Token::text("ab"), 3),
      Token::diff("$M2", "=3+x"), Token::text("\xc3\xa9t\xc3\xa9\\"), Token::text(""),
  };
  uint64_t state = 11;
  auto next = [&](uint32_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((state >> 33) % n);
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::vector<Token>> parts(1 + next(5));
    std::vector<Token> all;
    for (auto& part : parts) {
      for (uint32_t k = 0, n = next(6); k < n; ++k) part.push_back(pool[next(static_cast<uint32_t>(pool.size()))]);
      // Written unmerged (as a chunk writes its tokens), a run is what its merged list writes.
      const compression::TokenRun raw = compression::write_token_run(part);
      const compression::TokenRun fused =
          compression::write_token_run(CompressionPipeline::merge_adjacent_tokens_static(part));
      ASSERT_EQ(raw.json, fused.json) << "round " << round;
      ASSERT_EQ(std::tie(raw.empty, raw.opens_text, raw.closes_text),
                std::tie(fused.empty, fused.opens_text, fused.closes_text)) << "round " << round;
      part = CompressionPipeline::merge_adjacent_tokens_static(std::move(part));  // as a chunk's list is
      all.insert(all.end(), part.begin(), part.end());
    }
    compression::CompressionOutput whole;
    whole.tokens = CompressionPipeline::merge_adjacent_tokens_static(std::move(all));
    whole.dictionary.macros["$M1"] = "a macro";
    whole.metadata.original_size = 99;
    std::vector<compression::TokenRun> runs;
    for (const auto& part : parts) runs.push_back(compression::write_token_run(part));
    std::vector<std::string> dictionary = {dictionary_engine::to_json(whole.dictionary)};
    const std::string expected = compression::write_output(whole);
    ASSERT_EQ(compression::write_output(runs, dictionary, whole.metadata), expected) << "round " << round;
    // The frame's bytes left to the caller (as a large result's are) and written after the runs and pieces.
    std::vector<size_t> run_sizes, piece_sizes = {dictionary[0].size()};
    for (const auto& r : runs) run_sizes.push_back(r.json.size());
    std::string deferred;
    const compression::OutputLayout layout =
        compression::write_frame(deferred, runs, run_sizes, piece_sizes, whole.metadata, {}, true);
    ASSERT_FALSE(layout.frame.empty());
    for (size_t i = 0; i < runs.size(); ++i)
      if (!runs[i].empty) std::memcpy(deferred.data() + layout.run_at[i], runs[i].json.data(), runs[i].json.size());
    std::memcpy(deferred.data() + layout.piece_at[0], dictionary[0].data(), dictionary[0].size());
    for (const auto& f : layout.frame) std::memcpy(deferred.data() + f.at, f.bytes.data(), f.bytes.size());
    ASSERT_EQ(deferred, expected) << "round " << round;
  }
}

// The JSON the entry returns (chunks written on the workers) is what writing the whole output gives, for
// inputs whose chunk borders fall inside text, between references, and inside one text spanning every chunk.
// A raw Actions log: every line behind the runner's stamp, a runner line now and then. Its chunks are unwrapped
// into texts of their own, which their repeated lines view.
std::string actions_log(std::string_view log) {
  std::string out;
  int n = 0;
  for (size_t pos = 0; pos < log.size(); ++n) {
    const size_t end = std::min(log.find('\n', pos), log.size());
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2024-05-01T09:%02d:%02d.%07dZ ", n / 60000 % 60, n / 1000 % 60, n % 1000 * 9999);
    if (n % 200 == 0) out += std::string(stamp) + "##[group]Run make test\n";
    out += stamp;
    out.append(log.substr(pos, end - pos));
    out += '\n';
    pos = end + 1;
  }
  return out;
}

TEST(ParallelRoad, JsonWrittenByWorkersEqualsWholeOutput) {
  std::string repeated;
  while (repeated.size() < 3 * 1024 * 1024) repeated += "the same forty byte line, again and again\n";
  std::string unique;
  for (int i = 0; unique.size() < 2 * 1024 * 1024; ++i) unique += "unique line " + std::to_string(i) + "\n";
  // Tokens next to characters the writer escapes, and tokens the user wrote.
  std::string escaped;
  for (int i = 0; escaped.size() < 3 * 1024 * 1024; ++i)
    escaped += "error: cannot open \"/srv/app/module" + std::to_string(i % 700) + "/lib/file.so\"\t$M" +
               std::to_string(i % 9 + 1) + "\\ at /opt/tool" + std::to_string(i % 300) + "/bin/run\r\n";
  struct Case {
    const char* name;
    std::string text;
    bool plugins;
  } cases[] = {
      {"mixed log", mixed_ci_log(3 * 1024 * 1024), true},
      {"raw Actions log", actions_log(mixed_ci_log(3 * 1024 * 1024)), true},
      {"one repeated line", repeated, false},
      {"one text across chunks", unique, false},
      {"tokens beside escapes", escaped, true},
  };
  for (const auto& c : cases) {
    for (uint32_t workers : {1u, 2u, 8u}) {
      PipelineConfig config = parallel_config();
      config.parallel_workers = workers;
      auto plugins = [&] { return c.plugins ? mossglint::cli::app::get_plugins() : pd::PluginList(); };
      const std::string whole = stable_json(run(c.text, config, plugins()));
      CompressionPipeline pipeline(config, plugins(), metrics::MetricsCollector({}));
      std::string json = std::get<std::string>(pipeline.compress_str_json(c.text));
      const size_t at = json.find("\"processing_time_ms\":");
      ASSERT_NE(at, std::string::npos);
      const size_t from = at + 21;
      json.replace(from, json.find(',', from) - from, "0");
      EXPECT_TRUE(json == whole) << c.name << ", workers " << workers;
    }
  }
}

// One input gives one output: repeated calls at a worker count agree, their dictionaries are numbered alike,
// and every output rebuilds the same text.
TEST(ParallelRoad, SameInputGivesSameOutputAtEachWorkerCount) {
  const std::string text = mixed_ci_log(4 * 1024 * 1024);
  for (uint32_t workers : {1u, 2u, 8u}) {
    PipelineConfig config;
    config.parallel_workers = workers;
    std::string first_json, first_text;
    for (int call = 0; call < 3; ++call) {
      auto out = run(text, config, mossglint::cli::app::get_plugins());
      std::string json = stable_json(out);
      std::string back = rebuild(out);
      if (call == 0) {
        EXPECT_GT(count_refs(out), 100u) << workers;
        EXPECT_FALSE(out.dictionary.paths.empty()) << workers;
        first_json = std::move(json);
        first_text = std::move(back);
        continue;
      }
      EXPECT_TRUE(json == first_json) << "workers " << workers << " call " << call;
      EXPECT_TRUE(back == first_text) << "workers " << workers << " call " << call;
    }
  }
}

// Unwrapped chunks number their repeated lines as the input's are, viewing their own texts, which live as long
// as the lines are read (a text gone early shows here as a changed entry, and to the sanitizers).
TEST(ParallelRoad, UnwrappedChunksNumberTheirRepeatedLines) {
  const std::string text = actions_log(mixed_ci_log(3 * 1024 * 1024));
  for (uint32_t workers : {2u, 8u}) {
    PipelineConfig config;
    config.parallel_workers = workers;
    const auto first = run(text, config, mossglint::cli::app::get_plugins());
    EXPECT_GT(first.dictionary.macros.size(), 100u) << workers;
    EXPECT_TRUE(stable_json(run(text, config, mossglint::cli::app::get_plugins())) == stable_json(first)) << workers;
    auto stamps = [](std::string_view t) {
      size_t n = 0;
      for (size_t at = t.find(".00"); at != std::string_view::npos; at = t.find(".00", at + 1)) n += t.substr(at + 8, 2) == "Z ";
      return n;
    };
    EXPECT_LT(2 * stamps(rebuild(first)), stamps(text)) << workers;  // the chunks were unwrapped
  }
}

// The token limit is spent on the repeated lines that occur first in the input, at any worker count.
TEST(ParallelRoad, TokenLimitKeepsTheEarliestRepeatedLines) {
  constexpr int DISTINCT = 200100;
  auto line = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "repeat key %07d\n", i);
    return std::string(buf);
  };
  std::string text;
  text.reserve(2 * DISTINCT * 19);
  for (int i = 0; i < DISTINCT; ++i) text += line(i);
  for (int i = 0; i < DISTINCT; ++i) text += line(i);
  for (uint32_t workers : {1u, 8u}) {
    PipelineConfig config = mechanism_config();
    config.parallel_workers = workers;
    auto out = run(text, config, {});
    ASSERT_EQ(out.dictionary.macros.size(), dedup_engine::SharedDedupEngine::MAX_TOKENS) << workers;
    EXPECT_EQ(out.dictionary.macros.at("$M1"), line(0)) << workers;
    EXPECT_EQ(out.dictionary.macros.at("$M200000"), line(199999)) << workers;
    EXPECT_EQ(rebuild(out), text) << workers;
  }
}

TEST(ParallelRoad, LineModeWritesNoLineFeedAfterAReference) {
  PipelineConfig config = parallel_config();
  config.slicer_mode = 0;
  auto out = run("abcdefghijk\nabcdefghijk\nxy", config, {});
  ASSERT_EQ(out.tokens.size(), 3u);
  EXPECT_EQ(out.tokens[0], Token::text("abcdefghijk\n"));
  EXPECT_EQ(out.tokens[1].kind(), Token::Kind::DictRef);
  EXPECT_EQ(out.tokens[2], Token::text("xy"));
  EXPECT_EQ(out.dictionary.macros.at(std::string(out.tokens[1].get_if<Token::DictRef>()->token.str())),
            "abcdefghijk\n");
}

// Takes every slice and gives its text back; the timestamp plugins below read it through the converter.
class TakeAllPlugin : public pd::Plugin {
 public:
  uint8_t priority() const override { return 1; }
  pd::Detection detect(const pd::Slice&) const override { return {true, 0.9f}; }
  pd::CompressResult compress(const pd::Slice& slice, pd::DictionaryEngine&, pd::DedupEngine&,
                              std::pmr::memory_resource&) const override {
    pd::CompressResult r;
    r.tokens.push_back(Token::text_view(slice.text));
    return r;
  }
  std::string decompress(std::string_view text, const pd::Dictionary&) const override { return std::string(text); }
};

// Feeds every line of each slice to the timestamp converter and leaves the text alone.
class StampPlugin final : public TakeAllPlugin {
 public:
  std::string_view name() const override { return "stamp"; }
  pd::CompressResult compress_with_context(pd::CompressContext& ctx) const override {
    utils::for_each_line(ctx.slice.text, [&](std::string_view line) { ctx.timestamps.convert_line(line); });
    return compress(ctx.slice, ctx.dictionary, ctx.dedup, ctx.arena);
  }
};

TEST(ParallelRoad, BaseTimestampComesFromTheEarliestChunk) {
  std::string text;
  for (int i = 0; text.size() < 512 * 1024; ++i) text += "[2024-05-01T09:00:00Z] early part " + std::to_string(i) + "\n";
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "[2024-05-01T08:00:00Z] later part " + std::to_string(i) + "\n";
  pd::PluginList plugins;
  plugins.push_back(std::make_unique<StampPlugin>());
  auto out = run(text, PipelineConfig{}, std::move(plugins));
  EXPECT_EQ(out.metadata.base_timestamp, "2024-05-01T09:00:00+00:00");
}

// Writes each slice's lines as the timestamp converter gives them.
class ConvertingPlugin final : public TakeAllPlugin {
 public:
  std::string_view name() const override { return "converting"; }
  pd::CompressResult compress_with_context(pd::CompressContext& ctx) const override {
    std::string out;
    utils::for_each_line(ctx.slice.text, [&](std::string_view line) {
      if (!out.empty()) out += '\n';
      out += ctx.timestamps.convert_line(line).text();
    });
    pd::CompressResult r;
    r.tokens.push_back(Token::text(std::move(out)));
    return r;
  }
};

// Every relative time of a result counts from the base it reports, whichever chunk wrote it.
TEST(ParallelRoad, RelativeTimesCountFromTheReportedBase) {
  auto stamp = [](int ms) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "[2024-05-01T%02d:%02d:%02d.%03dZ]", 8 + ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return std::string(buf);
  };
  struct Case {
    const char* name;
    int untimed_lines;  // plain lines before the first timestamp
    int step_ms;        // between consecutive lines (negative: backwards)
  } cases[] = {{"timestamps from the start", 0, 37}, {"first chunks without any", 60000, 37}, {"going backwards", 0, -3}};
  for (const auto& c : cases) {
    std::string text;
    std::vector<int> times;
    for (int i = 0; i < c.untimed_lines; ++i) text += "plain line " + std::to_string(i) + " before any time\n";
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
      times.push_back(1800000 + i * c.step_ms + (i % 7));
      text += stamp(times.back()) + " step " + std::to_string(i) + "\n";
    }
    for (uint32_t workers : {1u, 8u}) {
      PipelineConfig config = mechanism_config();
      config.parallel_workers = workers;
      pd::PluginList plugins;
      plugins.push_back(std::make_unique<ConvertingPlugin>());
      auto out = run(text, config, std::move(plugins));
      ASSERT_EQ(out.metadata.base_timestamp, std::optional<std::string>("2024-05-01T08:30:00+00:00")) << c.name;
      const std::string back = rebuild(out);
      size_t checked = 0;
      for (size_t at = back.find("[T+"); at != std::string::npos; at = back.find("[T+", at + 1)) {
        const long ms = std::strtol(back.c_str() + at + 3, nullptr, 10);
        const size_t i = std::strtoul(back.c_str() + back.find(" step ", at) + 6, nullptr, 10);
        ASSERT_EQ(ms, times[i] - times[0]) << c.name << " line " << i << " at " << workers << " workers";
        ++checked;
      }
      EXPECT_EQ(checked, times.size()) << c.name;
    }
  }
}

// Fails on the one slice that holds "boom".
class FailingPlugin final : public pd::Plugin {
 public:
  std::string_view name() const override { return "failing"; }
  uint8_t priority() const override { return 1; }
  pd::Detection detect(const pd::Slice&) const override { return {true, 0.9f}; }
  pd::CompressResult compress(const pd::Slice& slice, pd::DictionaryEngine&, pd::DedupEngine&,
                              std::pmr::memory_resource&) const override {
    if (slice.text.find("boom") != std::string_view::npos) throw std::runtime_error("E_TEST_WORKER_FAILED");
    pd::CompressResult r;
    r.tokens.push_back(Token::text_view(slice.text));
    return r;
  }
  std::string decompress(std::string_view text, const pd::Dictionary&) const override { return std::string(text); }
};

TEST(ParallelRoad, WorkerFailureReachesTheCaller) {
  std::string text;
  for (int i = 0; text.size() < 2 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n\n";
  text.insert(text.size() * 2 / 3, "\n\nboom " + std::string(2000, 'x') + "\n\n");  // past the quick skip
  pd::PluginList plugins;
  plugins.push_back(std::make_unique<FailingPlugin>());
  CompressionPipeline pipeline(parallel_config(), std::move(plugins), metrics::MetricsCollector({}));
  try {
    pipeline.compress_str(text);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "E_TEST_WORKER_FAILED");
  }
}

}  // namespace

namespace {

// An environment listing's secrets stay masked when a chunk cut falls inside the listing: the chunk's first
// paragraph is masked as the continuation of the listing the chunk before leaves open.
TEST(ParallelRoad, ListingCutByAChunkIsStillMasked) {
  // Nearly all of the text is environment listings, so most chunk cuts fall inside one.
  std::string text;
  for (int i = 0; text.size() < 3u * 1024 * 1024; ++i) {
    text += "dev@box:~/proj$ env\nHOME=/home/dev\n";
    for (int k = 0; k < 40; ++k)
      text += "API_TOKEN_" + std::to_string(k) + "=sk-live-" + std::to_string(1000000 + i * 40 + k) + "xyzzy\n";
    text += "\n";
  }
  for (uint32_t workers : {2u, 3u, 8u}) {
    PipelineConfig config = parallel_config();
    config.parallel_workers = workers;
    const auto out = run(text, config, mossglint::cli::app::get_plugins());
    const std::string json = compression::write_output(out);
    const size_t leak = json.find("xyzzy");
    EXPECT_EQ(leak, std::string::npos) << "workers " << workers << ": "
                                       << json.substr(leak == std::string::npos ? 0 : leak - 40, 60);
    EXPECT_NE(rebuild(out).find("API_TOKEN_39=sk-l[REDACTED]"), std::string::npos) << workers;
  }
}

// `text` cut at `a` and `b`, its chunks masked as the parallel road masks them, each going on with what the one
// before leaves open (`last_followed`: the last one too is masked as if a chunk came after it).
// `deferred`: as on one worker, the chunks after the first masked alone only where `follow` needs it.
std::string masked_in_chunks(const pd::PluginDispatcher& dispatcher, std::string_view text, size_t a, size_t b,
                             bool last_followed, bool deferred = false) {
  const std::string_view pieces[] = {text.substr(0, a), text.substr(a, b - a), text.substr(b)};
  const size_t ends[] = {a, b, text.size()};
  compression_pipeline::ChunkMask masks[3];
  for (size_t k = 0; k < 3; ++k)
    masks[k] = compression_pipeline::ChunkMask(dispatcher, pieces[k], k < 2 || last_followed, deferred && k > 0,
                                               text.substr(ends[k]));
  for (size_t k = 1; k < 3; ++k) masks[k].follow(dispatcher, masks[k - 1]);
  std::string out;
  for (size_t k = 0; k < 3; ++k) {
    const std::optional<std::string> masked = masks[k].take();
    out += masked ? std::string_view(*masked) : pieces[k];
  }
  return out;
}

// Chunks masked one by one, each going on with what the one before leaves open, give the text masked whole,
// wherever the cuts fall: before, inside or after a listing, a masked multi-line value or a blank line; also where
// a chunk is masked alone only once its continuation ends inside it.
TEST(ParallelRoad, ChunkMasksJoinAsTheWholeText) {
  const pd::PluginDispatcher dispatcher(mossglint::cli::app::get_plugins());
  const std::string text =
      "u@h:~$ kubectl exec web -- env\nHOME=/\nTLS_KEY=-----BEGIN PRIVATE KEY-----\n+LQmlQ==\n"
      "-----END PRIVATE KEY-----\nAPI_TOKEN=Zq8xK2mP9vL4nR7tW1yB6cD3\nSECRET_JSON={\n}\nEDITOR=vim\n"
      "u@h:~$ printenv DB_PASSWORD\nhunter2\nmore\n\nAUTH=x\n\n+ set\n+ grep API\nAPI_TOKEN=abcdefghijkl\n"
      "u@h:~$ ls\nAUTH=x\n\n \nu@h:~$ env\nAUTH=x\n";
  const std::string whole = dispatcher.mask_secrets(text).value();
  std::vector<size_t> ends{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') ends.push_back(i + 1);
  for (size_t a : ends) {
    for (size_t b : ends) {
      if (b < a) continue;
      for (const bool deferred : {false, true})
        ASSERT_EQ(masked_in_chunks(dispatcher, text, a, b, true, deferred), whole)
            << "cut at " << a << " and " << b << (deferred ? ", deferred" : "");
    }
  }
}

// printenv NAME after other commands' prints, its values counted back from the output's end (real outputs, whose
// printed code has blank lines): wherever one or two cuts fall (after the command line, inside a paragraph, at its
// blank line, inside the value, at the next prompt), the road's chunk masks mask the lines the whole text masks and
// no other: the masks read on past a cut to the output's end, so neither a chunk's end nor a paragraph's is taken
// for it. (A chunk, 128 KiB at least, holds a whole value between two cuts: no two fall inside one.)
TEST(ParallelRoad, CountedValuesStayMaskedWhereverCutsFall) {
  const pd::PluginDispatcher dispatcher(mossglint::cli::app::get_plugins());
  const auto part = [](const std::string& name) {
    const std::string text = test_engines::read_fixture("project_commands", name + ".txt");
    const size_t lf = text.find('\n');
    return std::pair{text.substr(0, lf), text.substr(lf + 1)};
  };
  const auto lines_of = [](std::string_view text) {
    std::vector<std::string_view> lines;
    utils::for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
  };
  // A JSON value as bash's printenv prints it.
  const std::pair<std::string, std::string> json{
      "printenv SERVICE_ACCOUNT_JSON",
      "{\n  \"type\": \"service_account\",\n  \"private_key_id\": \"fake0c1d2e3f4a5b\",\n"
      "  \"client_email\": \"ci@demo.iam.example.com\"\n}\n"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"$ ", {"sed_n_equate", "listing_printenv_ssh_deploy_key"}},
      {"root@box:~# ", {"cat_config_yml", "sed_n_equate", "listing_printenv_api_token"}},
      {"dev@box:~/equate$ ", {"sed_n_equate", "listing_printenv_db_password_home"}},
      {"dev@box:~/equate$ ", {"sed_n_equate", "json"}},
      {"$ ", {"cat_readme", "listing_printenv_api_token"}},  // its fenced "$ go get" is printed
      // A deleted file's "+++ /dev/null" has a trace's shape: past a cut it is still the diff's header.
      {"dev@box:~/equate$ ", {"sed_n_equate", "diff_after_rm", "listing_printenv_db_password_home"}},
      // A hunk a cut divides is still the diff's past the cut: its "+\tx" lines are no traces that end the listing.
      {"$ ", {"diff_head", "listing_printenv_database_url", "tail_80_readme"}},
      // Sorted, a value's further lines stand apart from it, among other values: a cut among them leaves the listing
      // open.
      {"dev@box:~/equate$ ", {"listing_export_p", "listing_env_sort", "show_head"}},
      // Values that open the output, counted from its start.
      {"$ ", {"listing_printenv_ssh_deploy_key", "cat_readme", "listing_printenv_api_token"}},
      {"dev@box:~/equate$ ", {"json", "sed_n_equate"}},
      {"root@box:~# ", {"listing_printenv_db_password_home", "cat_config_yml", "listing_printenv_ssh_deploy_key"}},
  };
  for (const auto& [prompt, names] : cases) {
    std::string command, outputs;
    std::vector<std::pair<size_t, size_t>> values;  // where each printenv's output stands in `outputs`
    for (const std::string& name : names) {
      const auto [run, output] = name == "json" ? json : part(name);
      command += (command.empty() ? "" : " && ") + run;
      if (run.starts_with("printenv")) values.emplace_back(outputs.size(), outputs.size() + output.size());
      outputs += output;
    }
    // (A value that ends in a line feed prints a blank line after it.)
    for (const std::string after : {"", "\n"}) {
      const std::string text = prompt + command + "\n" + outputs + after + prompt + "git status -s\n M equate.go\n";
      const std::string whole = dispatcher.mask_secrets(text).value();
      const std::vector<std::string_view> expected = lines_of(whole);
      std::vector<size_t> starts{0};
      for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
      const size_t at = prompt.size() + command.size() + 1;
      const auto inside_one_value = [&](size_t a, size_t b) {
        return std::any_of(values.begin(), values.end(),
                           [&](const auto& v) { return at + v.first < a && b < at + v.second; });
      };
      // The splitter keeps a diff's file header whole (a cut there moves to its "diff --git" line).
      const auto inside_file_header = [&](size_t cut) {
        for (size_t end = cut; end > 0;) {
          const size_t from = end < 2 ? 0 : text.rfind('\n', end - 2) + 1;  // npos + 1 is the text's start
          const std::string_view line(text.data() + from, end - 1 - from);
          if (line.starts_with("diff --git ")) return true;
          if (!utils::file_header_like(line)) return false;
          end = from;
        }
        return false;
      };
      for (size_t a : starts) {
        for (size_t b : starts) {
          if (b < a || inside_one_value(a, b) || inside_file_header(a) || inside_file_header(b)) continue;
          const std::string out = masked_in_chunks(dispatcher, text, a, b, false);
          ASSERT_EQ(masked_in_chunks(dispatcher, text, a, b, false, true), out) << command << ": cut at " << a << " and " << b;
          const std::vector<std::string_view> got = lines_of(out);
          ASSERT_EQ(got.size(), expected.size()) << command << ": cut at " << a << " and " << b;
          for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(utils::contains(got[i], "[REDACTED]"), utils::contains(expected[i], "[REDACTED]"))
                << command << ": cut at " << a << " and " << b << ": " << got[i];
        }
      }
    }
  }
}

// A chunk that starts where the one before left a print or a listing open reads on paragraph by paragraph: a print
// that holds against traces still does there (a diff's "+\tx" lines are no "+ " traces ending the output), so wherever the
// next cut falls the masks are the whole text's.
TEST(ParallelRoad, APrintHoldsAgainstTracesPastACut) {
  const pd::PluginDispatcher dispatcher(mossglint::cli::app::get_plugins());
  const auto body = [](const std::string& name) {
    const std::string text = test_engines::read_fixture("project_commands", name + ".txt");
    return text.substr(text.find('\n') + 1);
  };
  const std::string first = "[dev@box equate]$ head -n 15 README.md\n" + body("head_readme");
  const std::string text = first + "[dev@box equate]$ tail -n +20 README.md; git diff HEAD || printenv DB_PASSWORD HOME\n" +
                           body("tail_readme") + body("diff_head") + body("listing_printenv_db_password_home") +
                           "[dev@box equate]$ git status -s\n M equate.go\n";
  const std::string whole = dispatcher.mask_secrets(text).value();
  for (size_t b = first.size(); b < text.size(); b = text.find('\n', b) + 1)
    ASSERT_EQ(masked_in_chunks(dispatcher, text, first.size(), b, false), whole) << "cut at " << b;
  // A printed trace log before the values, and a print that saves nothing else: cut inside the listing's output,
  // the chunk after it still reads the log's "+ " lines as printed.
  const std::string command = "dev@box ~/equate> sed -n '60,80p' equate.go && tail -n 30 trace.log || printenv SSH_DEPLOY_KEY\n";
  const std::string traced = command + body("sed_n_equate") + body("tail_trace_log") +
                             body("listing_printenv_ssh_deploy_key") + "dev@box ~/equate> git status -s\n M equate.go\n";
  const std::string traced_whole = dispatcher.mask_secrets(traced).value();
  // (Cuts inside the key itself mask its lines alike, each as the first of a value.)
  for (size_t a = command.size(); a <= traced.find("-----BEGIN"); a = traced.find('\n', a) + 1)
    ASSERT_EQ(masked_in_chunks(dispatcher, traced, a, a, false), traced_whole) << "cut at " << a;
  // A printed file's "# " comments past the cut are its text, not the next command's: the values after it stay
  // masked.
  const std::string yml = test_engines::read_fixture("printed_listings", "cat_scorecards_yml.txt");
  const std::string listed = "PS C:\\work\\equate> " + yml.substr(2, yml.find('\n') - 2) +
                             " || printenv DB_PASSWORD HOME && tail -n 30 trace.log\n" + yml.substr(yml.find('\n') + 1) +
                             body("listing_printenv_db_password_home") + body("tail_trace_log") +
                             "PS C:\\work\\equate> git status -s\n M equate.go\n";
  const std::string listed_whole = dispatcher.mask_secrets(listed).value();
  ASSERT_FALSE(utils::contains(listed_whole, "Tr0ub4dor#3xQ"));
  for (size_t a = listed.find('\n') + 1; a <= listed.find("Tr0ub4dor"); a = listed.find('\n', a) + 1)
    ASSERT_EQ(masked_in_chunks(dispatcher, listed, a, a, false), listed_whole) << "cut at " << a;
}

// A printed file far longer than a chunk, then printenv's value counted back from the output's end: on the parallel
// road, wherever the cuts fall inside the print (a line's end or a paragraph's), the lines masked are the sequential
// road's: the value alone, none of the file's lines before a cut.
TEST(ParallelRoad, PrintCutByChunksBeforePrintenvMasksOnlyTheValue) {
  std::string text = "dev@box:~/equate$ cat notes.txt && printenv API_TOKEN\n";
  for (int i = 0; text.size() < 1500u * 1024; ++i) {
    text += "note " + std::to_string(100000 + i) + " of the run log\n";
    if (i % 7 == 6) text += "\n";
  }
  text += "Zq8xK2mP9vL4nR7tW1yB6cD3fH5jS0aE\ndev@box:~/equate$ ls\nREADME.md\n";
  const pd::PluginDispatcher dispatcher(mossglint::cli::app::get_plugins());
  const std::string sequential = dispatcher.mask_secrets(text).value();
  const auto masked_lines = [](std::string_view masked) {
    std::vector<std::string> lines;
    utils::for_each_line(masked, [&](std::string_view line) {
      if (utils::contains(line, "[REDACTED]")) lines.emplace_back(line);
    });
    return lines;
  };
  ASSERT_EQ(masked_lines(sequential), std::vector<std::string>{"Zq8x[REDACTED]"});
  for (uint32_t workers : {2u, 3u, 8u}) {
    PipelineConfig config = parallel_config();
    config.parallel_workers = workers;
    const std::string back = rebuild(run(text, config, mossglint::cli::app::get_plugins()));
    EXPECT_EQ(masked_lines(back), masked_lines(sequential)) << "workers " << workers;
  }
}

// A listing far longer than a chunk (a container's env with many service variables) is masked as a whole, however
// many chunks it spans and however far past its command a cut falls.
TEST(ParallelRoad, LongListingIsMaskedAcrossChunks) {
  std::string filler;
  for (int i = 0; filler.size() < 1200u * 1024; ++i)
    filler += "INFO request " + std::to_string(i) + " served from /srv/app/handler" + std::to_string(i % 13) + "\n";
  for (size_t services : {400u, 4000u}) {  // about 150 KiB and 1.5 MiB
    std::string listing = "dev@box:~$ kubectl exec web -- env\n";
    for (size_t s = 0; s < services; ++s) {
      const std::string svc = "SVC" + std::to_string(s);
      listing += svc + "_SERVICE_HOST=10.96." + std::to_string(s % 250) + ".7\n" + svc + "_SERVICE_PORT=8080\n" +
                 svc + "_PORT=tcp://10.96." + std::to_string(s % 250) + ".7:8080\n" + svc +
                 "_PORT_8080_TCP_PROTO=tcp\n";
      if (s % (services / 60) == 0) listing += svc + "_API_TOKEN=sk-live-" + std::to_string(9000000 + s) + "plugh\n";
    }
    const std::string text = filler + "\n" + listing + "\n" + filler;
    for (uint32_t workers : {2u, 8u}) {
      PipelineConfig config = parallel_config();
      config.parallel_workers = workers;
      const auto out = run(text, config, mossglint::cli::app::get_plugins());
      const std::string json = compression::write_output(out);
      const size_t leak = json.find("plugh");
      EXPECT_EQ(leak, std::string::npos) << services << " services, workers " << workers << ": "
                                         << json.substr(leak == std::string::npos ? 0 : leak - 40, 60);
    }
  }
}

}  // namespace
