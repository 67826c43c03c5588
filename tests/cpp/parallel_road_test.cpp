#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cli/app/registry.h"
#include "core/compression_pipeline/types.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/text.h"

namespace {

using namespace mossglint::core;
using compression::Token;
using compression_pipeline::CompressionPipeline;
using compression_pipeline::PipelineConfig;
namespace pd = plugin_dispatcher;

// Every input takes the parallel road.
PipelineConfig parallel_config() {
  PipelineConfig config;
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
  const std::string in = "a: 1  \r\nrepeated line here\r\nb: 2\t\r\n\r\nrepeated line here\r\n";
  const std::string want = "a: 1\r\nrepeated line here\r\nb: 2\r\n\r\nrepeated line here\r\n";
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
  auto out = run(text, PipelineConfig{}, {});
  EXPECT_EQ(count_refs(out), 1u);
  ASSERT_EQ(out.dictionary.macros.size(), 1u);
  EXPECT_EQ(out.dictionary.macros.begin()->second, pair);
  EXPECT_EQ(rebuild(out), text);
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

// Feeds every line of each slice to the timestamp converter and leaves the text alone.
class StampPlugin final : public pd::Plugin {
 public:
  std::string_view name() const override { return "stamp"; }
  uint8_t priority() const override { return 1; }
  pd::Detection detect(const pd::Slice&) const override { return {true, 0.9f}; }
  pd::CompressResult compress(const pd::Slice& slice, pd::DictionaryEngine&, pd::DedupEngine&,
                              std::pmr::memory_resource&) const override {
    pd::CompressResult r;
    r.tokens.push_back(Token::text_view(slice.text));
    return r;
  }
  pd::CompressResult compress_with_context(pd::CompressContext& ctx) const override {
    utils::for_each_line(ctx.slice.text, [&](std::string_view line) { ctx.timestamps.convert_line(line); });
    return compress(ctx.slice, ctx.dictionary, ctx.dedup, ctx.arena);
  }
  std::string decompress(std::string_view text, const pd::Dictionary&) const override { return std::string(text); }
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

TEST(ParallelRoad, WorkerFailureReachesTheCaller) {
  PipelineConfig config = parallel_config();
  config.analyzer_settings.rules.push_back(
      content_analyzer::Rule{"bad", content_analyzer::RulePattern::compile("x"), -1.0f,
                             text_slicer::SliceType::CodeBlock});
  std::string text(2 * 1024 * 1024, 'x');
  for (size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
  CompressionPipeline pipeline(std::move(config), {}, metrics::MetricsCollector({}));
  try {
    pipeline.compress_str(text);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "E_PIPELINE_ANALYZER_INIT");
  }
}

}  // namespace
