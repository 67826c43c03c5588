#include <gtest/gtest.h>

#include "cli/app/registry.h"
#include "core/compression_pipeline/slice_output.h"
#include "core/compression_pipeline/types.h"
#include "core/rehydration_pipeline/types.h"

namespace {

using namespace mossglint::core;
using compression::Token;
using compression_pipeline::CompressionPipeline;
using compression_pipeline::PipelineConfig;

compression::CompressionOutput run(std::string_view text, PipelineConfig config = {}) {
  CompressionPipeline pipeline(config, mossglint::cli::app::get_plugins(), metrics::MetricsCollector({}));
  auto result = pipeline.compress_str(text);
  return std::get<compression::CompressionOutput>(std::move(result));
}

std::string rebuild(const compression::CompressionOutput& out) {
  rehydration_pipeline::RehydrationPipeline pipeline(out.dictionary, mossglint::cli::app::get_plugins());
  return std::get<std::string>(pipeline.rehydrate(out));
}

TEST(CompressionPipeline, MergesOnlyTextRuns) {
  std::vector<Token> in;
  in.push_back(Token::text("x"));
  in.push_back(Token::text_view("y"));
  in.push_back(Token::dict_ref("$P1"));
  in.push_back(Token::text("z"));
  auto merged = CompressionPipeline::merge_adjacent_tokens_static(std::move(in));
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], Token::text("xy"));
  EXPECT_EQ(merged[1], Token::dict_ref("$P1"));
  EXPECT_EQ(merged[2], Token::text("z"));
  EXPECT_TRUE(CompressionPipeline::merge_adjacent_tokens_static({}).empty());
}

// The road joins text as it comes: no two Text tokens stand side by side, and the text reads back as written,
// around a line carried in a Marker, in line mode, and where a slice's result is its input unchanged.
TEST(CompressionPipeline, RoadJoinsTextRuns) {
  PipelineConfig lines;
  lines.slicer_mode = 0;
  lines.keep_input_when_larger = false;
  PipelineConfig kept;
  kept.keep_input_when_larger = false;
  const std::string paths = "error: /home/user/project/src/module/file_one.c:12: bad\n"
                            "error: /home/user/project/src/module/file_two.c:40: bad\n";
  const struct {
    std::string text;
    PipelineConfig config;
  } cases[] = {
      {"first line\n$PL 3 pasted\nlast line\n", kept},
      {"first line\nsecond\n\nlast line", lines},
      {"plain\r\nwords\r\n\r\nmore\n", kept},
      {paths + paths + "tail", kept},
      {paths + "\n\n" + paths, lines},
  };
  for (const auto& c : cases) {
    const auto out = run(c.text, c.config);
    for (size_t i = 1; i < out.tokens.size(); ++i)
      EXPECT_FALSE(out.tokens[i - 1].as_text() && out.tokens[i].as_text()) << c.text << " at " << i;
    EXPECT_EQ(rebuild(out), c.text);
  }
  // Text joined onto a view owns its bytes.
  std::string viewed = "abc";
  compression::TokenText t = compression::TokenText::view(viewed);
  t.append("de");
  viewed = "xyz";
  EXPECT_FALSE(t.is_view());
  EXPECT_EQ(t.str(), "abcde");
}

TEST(CompressionPipeline, EmptyInput) {
  auto out = run("");
  EXPECT_TRUE(out.tokens.empty());
  EXPECT_EQ(out.metadata.original_size, 0u);
  EXPECT_EQ(out.metadata.slice_count, 0u);
  EXPECT_FALSE(out.metadata.base_timestamp.has_value());
  EXPECT_EQ(out.metadata.compression_ratio, 0.0f);
}

TEST(CompressionPipeline, SliceCountCountsInputLines) {
  EXPECT_EQ(run("a\nb\nc").metadata.slice_count, 3u);
  EXPECT_EQ(run("a\nb\nc\n").metadata.slice_count, 3u);
  EXPECT_EQ(run("a\n\n\nb").metadata.slice_count, 4u);
}

TEST(CompressionPipeline, KeepsLineStructureBetweenParagraphs) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"paragraphs", "one\ntwo\n\nthree\n"},
      {"crlf", "one\r\ntwo\r\n\r\n\r\nthree"},
      {"blank lines of spaces", "a\n   \n\t\nb\n"},
      {"leading and trailing blanks", "\n\na\n\n"},
      {"lone cr", "a\rb"},
  };
  for (const auto& c : cases) EXPECT_EQ(rebuild(run(c.text)), c.text) << c.name;
}

TEST(CompressionPipeline, LineModeAddsLineFeedsItself) {
  PipelineConfig config;
  config.slicer_mode = 0;
  auto out = run("a\r\nb\n", config);
  EXPECT_EQ(rebuild(out), "a\nb\n");
}

TEST(CompressionPipeline, SizeCapClosesParagraphWithoutLosingTheLineEnd) {
  std::string text;
  for (int i = 0; i < 2500; ++i) (text += std::to_string(i)) += "\n";
  EXPECT_EQ(rebuild(run(text)), text);
}

TEST(CompressionPipeline, MetadataIsConsistent) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "row: " + std::to_string(i) + "\t   \n\n\n\n";
  auto meta = run(text).metadata;
  EXPECT_EQ(meta.original_size, text.size());
  EXPECT_LT(meta.compressed_size, meta.original_size);
  EXPECT_EQ(meta.token_savings, meta.original_tokens - meta.compressed_tokens);
  EXPECT_FLOAT_EQ(meta.compression_ratio, float(double(meta.compressed_size) / double(meta.original_size)));
}

}  // namespace

namespace {

TEST(CompressionPipeline, RewrittenSlicesKeepTheInputsLineEnds) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"crlf paragraph", "a: 1  \r\nb: 2\t \r\n\r\nc: 3 \r\n", "a: 1\r\nb: 2\t\r\n\r\nc: 3\r\n"},
      {"one crlf line", "x: y \r\n", "x: y\r\n"},
      {"lf stays lf", "a: 1  \nb: 2\n", "a: 1\nb: 2\n"},
      {"mixed ends are kept line by line", "a: 1  \r\nb: 2\nc: 3", "a: 1\r\nb: 2\nc: 3"},
      {"mixed ends, crlf last", "a: 1  \nb: 2\r\nc: 3\r\n", "a: 1\nb: 2\r\nc: 3\r\n"},
      {"no final line feed added", "import collections_abc_module", "import collections_abc_module"},
      {"code without a final line feed", "import collections_abc_module\r\nconst abcdefghijkl = 1",
       "import collections_abc_module\r\nconst abcdefghijkl = 1"},
      {"lone carriage returns stay", "import collections_abc_module\rconst abcdefghijkl = 1",
       "import collections_abc_module\rconst abcdefghijkl = 1"},
      {"mixed code paragraph", "import collections_abc_module\nconst abcdefghijkl = 1\r\n\nimport x\r\n",
       "import collections_abc_module\nconst abcdefghijkl = 1\r\n\nimport x\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rebuild(run(c.in)), c.out) << c.name;
}

}  // namespace

namespace {

// A plugin that folds lines (the stack-trace census adds one) leaves no line-by-line match with the input: its
// lines still get the one end the slice used throughout.
TEST(CompressionPipeline, FoldedSlicesKeepTheEndUsedThroughout) {
  const std::string lines[] = {
      "Exception in thread \"main\" java.lang.IllegalStateException: boom",
      "\tat com.example.app.service.OrderService.process(OrderService.java:42)",
      "\tat com.example.app.service.OrderService.run(OrderService.java:30)",
      "Caused by: java.io.IOException: disk full",
      "\tat com.example.app.io.Writer.flush(Writer.java:88)",
      "\tat com.example.app.io.Writer.close(Writer.java:95)",
      "\tat com.example.app.service.OrderService.save(OrderService.java:51)",
      "\t... 2 more",
  };
  // Mend: lines ended by a lone "\r" came back ended by "\n".
  for (std::string end : {"\r", "\r\n", "\n"}) {
    std::string in;
    for (const std::string& line : lines) in += line + end;
    // The trace is too short for its markers to pay: the plugin's result is looked at as it is.
    PipelineConfig config;
    config.keep_input_when_larger = false;
    auto out = run(in, config);
    std::string compressed;
    for (const Token& t : out.tokens)
      if (const auto* text = t.as_text()) compressed += text->str();
    EXPECT_NE(compressed.find("$JST|"), std::string::npos) << compressed;
    EXPECT_EQ(rebuild(out), in + "[SUMMARY] 2 exceptions: 1 IOException, 1 IllegalStateException" + end);
  }
}

}  // namespace

namespace {

// A plugin that drops or rewrites some lines of a slice with mixed ends (a diff of a CRLF file under git's LF
// header lines): each output line that repeats an input line as written gets that line's end, matched in
// input order; a rewritten line, or one holding a dictionary token, ends with "\n".
TEST(CompressionPipeline, KeptLinesOfMixedEndsKeepTheirOwn) {
  using compression_pipeline::restore_line_ends;
  struct Case {
    const char* name;
    std::string text;
    std::vector<Token> tokens;
    std::string out;
  };
  const Case cases[] = {
      // Before: " a", "-b" and "+c" lost their "\r"; only the last line kept its end (the bytes after it).
      {"hunk of a crlf file", "git diff\nindex 1..2\n@@ -1 +1 @@\n a\r\n-b\r\n+c\r\n d\r\n",
       {Token::text("git diff\n@@ -1 +1 @@\n a\n-b\n+c\n d\n")}, "git diff\n@@ -1 +1 @@\n a\r\n-b\r\n+c\r\n d"},
      // "x" is written twice with two ends: the later output line takes the later input line.
      {"matched in order", "x\ny\nx\r\nq\nz\n", {Token::text("y\nx\nz")}, "y\nx\r\nz"},
      {"first of equal lines", "x\r\ny\nx\nq\nz\n", {Token::text("x\nQ\nz")}, "x\r\nQ\nz"},
      {"a dictionary token is no input line", "p/q\r\nr\r\ns\nend\n",
       {Token::dict_ref("$P1"), Token::text("\nr\nend")}, "$P1\nr\r\nend"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    std::string joined;
    std::string_view body = std::string_view(c.text).substr(0, c.text.size() - (c.text.ends_with("\r\n") ? 2 : 1));
    size_t at = 0;
    while (true) {
      const size_t nl = body.find('\n', at);
      std::string_view line = body.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      spans.emplace_back(at, line.size());
      joined += std::string(line) + (nl == std::string_view::npos ? "" : "\n");
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
    std::vector<Token> tokens = c.tokens;
    restore_line_ends(tokens, c.text, 0, spans.back().first + spans.back().second, spans, joined);
    std::string out;
    for (const Token& t : tokens) {
      if (const auto* text = t.as_text()) out += text->str();
      else out += std::get<Token::DictRef>(t.data).token.str();
    }
    EXPECT_EQ(out, c.out) << c.name;
  }
}

}  // namespace
