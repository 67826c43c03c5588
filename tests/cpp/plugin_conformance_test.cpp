// The plugin contract, checked on every row of the registry (one test per plugin, named after it), so a new
// plugin is covered by registering it:
// - detect has no side effects and answers empty, one-byte, binary-looking and 2 MB slices;
// - compress of a slice its detect rejects (plain prose) gives the slice's lines back unchanged;
// - decompress of text without its markers (CRLF, no final line feed) is byte for byte, and decompress_needed
//   never says "no" for a text decompress would change; a line-wise plugin's decompress is its line restorer
//   run over the lines;
// - a plugin whose row says it keeps the output-size rule never returns more bytes than it got, on the common
//   inputs and its fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/registry.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/line_restore.h"
#include "test_engines.h"

namespace pd = mossglint::core::plugin_dispatcher;
namespace fs = std::filesystem;
namespace app = mossglint::cli::app;
using mossglint::core::compression::Token;
using mossglint::core::text_slicer::Slice;
using test_engines::slice_of;

namespace {


const std::string& two_megabytes() {
  static const std::string text = [] {
    std::string s;
    s.reserve(2 * 1024 * 1024 + 128);
    for (int i = 0; s.size() < 2 * 1024 * 1024; ++i)
      s += "2024-05-01 10:00:" + std::to_string(i % 60) + " worker " + std::to_string(i % 7) +
           " handled request " + std::to_string(i) + " in 12 ms\n";
    return s;
  }();
  return text;
}

std::string binary_looking() {
  std::string s;
  for (int i = 0; i < 4096; ++i) s.push_back(static_cast<char>((i * 37 + 11) % 256));
  return s;
}

// Prose that no tool writes (short words, so no identifier is worth a token); CRLF, a tab, a non-ASCII word,
// no final line feed.
const std::vector<std::string>& prose() {
  static const std::vector<std::string> texts = {
      "We met on a calm day and sat by the lake.\r\nAll of us went home early.\r\nNo one said a word\tthat day, Zoë",
      "a short note with no line end",
      "Two lines\nof plain words\n",
  };
  return texts;
}

// The lines of a text as the slicer hands them on: line ends are the pipeline's business (it gives every line
// its own end back), so "\r\n" and "\n" compare equal and a final line feed is not a line.
std::string as_lines(std::string_view text) {
  std::string out;
  mossglint::core::utils::for_each_line(text, [&](std::string_view line) { out.append(line).push_back('\n'); });
  return out;
}

struct Compressed {
  std::string text;      // the tokens joined (dictionary references as written)
  bool only_text = true;  // every token is a Text token
};

Compressed compress(const pd::Plugin& plugin, std::string_view text) {
  test_engines::Engines e;
  pd::CompressResult result = e.compress_with_context(plugin, text);
  Compressed run;
  for (const Token& t : result.tokens) {
    if (const auto* text_token = t.as_text()) {
      run.text.append(text_token->str());
    } else {
      run.only_text = false;
      if (const auto* ref = t.get_if<Token::DictRef>()) run.text.append(ref->token.str());
      if (const auto* marker = t.get_if<Token::Marker>()) run.text.append(marker->value.str());
    }
  }
  return run;
}

std::vector<std::string> fixtures_of(std::string_view name) {
  std::vector<std::string> out;
  const fs::path dir = fs::path(MOSSGLINT_TEST_FIXTURES) / std::string(name);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.file_size() > 256 * 1024) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    out.push_back(buffer.str());
  }
  return out;
}

// The parameter is a position in the registry.
class PluginConformance : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    plugin_ = row().make();
    ASSERT_EQ(plugin_->name(), row().identity.name);
  }
  const app::RegistryRow& row() const { return app::REGISTRY[GetParam()]; }
  std::string_view name() const { return row().identity.name; }
  pd::PluginPtr plugin_;
};

TEST_P(PluginConformance, DetectIsPureAndTakesAnyInput) {
  const std::string binary = binary_looking();
  const std::vector<std::string_view> inputs = {"", "x", "\n", binary, prose()[0], two_megabytes()};
  const pd::PluginPtr fresh = row().make();
  for (std::string_view text : inputs) {
    const std::string before(text.substr(0, 4096));
    const Slice slice = slice_of(text);
    const pd::Detection first = plugin_->detect(slice);
    EXPECT_TRUE(first.confidence >= 0.0f && first.confidence <= 1.0f) << first.confidence;
    EXPECT_EQ(text.substr(0, 4096), before);
    if (text.size() > 4096) continue;  // one call on the large input keeps the test fast
    const pd::Detection again = plugin_->detect(slice_of(text));
    EXPECT_EQ(again.matched, first.matched) << text.size() << " bytes";
    EXPECT_EQ(again.confidence, first.confidence);
  }
  // A plugin that ran detect many times behaves like a new one.
  for (const std::string& text : prose()) EXPECT_EQ(compress(*plugin_, text).text, compress(*fresh, text).text);
}

TEST_P(PluginConformance, CompressKeepsWhatItDoesNotChange) {
  for (const std::string& text : prose()) {
    if (plugin_->detect(slice_of(text)).matched) continue;
    const Compressed run = compress(*plugin_, text);
    EXPECT_TRUE(run.only_text) << text;
    EXPECT_EQ(as_lines(run.text), as_lines(text));
  }
}

TEST_P(PluginConformance, DecompressLeavesMarkerFreeTextAlone) {
  const mossglint::core::dictionary_engine::Dictionary dict;
  std::vector<std::string> texts = prose();
  texts.push_back("line one\r\nline two\r\n\r\nlast line without end");
  texts.push_back("\r\n\n\r");
  texts.push_back("");
  for (const std::string& text : texts) EXPECT_EQ(plugin_->decompress(text, dict), text);
  // "Not needed" must mean "unchanged", also on text that looks like other plugins' markers.
  for (std::string_view text : {"$P1 $M2 $PK3 $S|4 $JSON|x $PY|y\n", "|||$$$\r\n", "  ... 3 lines ...\n"}) {
    if (!plugin_->decompress_needed(text)) {
      EXPECT_EQ(plugin_->decompress(text, dict), text) << text;
    }
  }
}

// A line-wise plugin's decompress of UTF-8 text is its restorer run over the lines: decompress walks the text
// once for all such plugins and relies on it. Checked on the plugin's own output for its fixtures, LF and CRLF.
TEST_P(PluginConformance, LineRestorerAgreesWithDecompress) {
  const mossglint::core::dictionary_engine::Dictionary empty;
  if (!plugin_->line_restorer(empty)) GTEST_SKIP() << "decompress works on the whole text";
  for (const std::string& input : fixtures_of(name())) {
    if (!mossglint::core::utils::is_valid_utf8(input)) continue;
    test_engines::Engines e;
    std::string text;
    for (const Token& t : e.compress_with_context(*plugin_, input).tokens) {
      if (const auto* text_token = t.as_text()) text.append(text_token->str());
      if (const auto* ref = t.get_if<Token::DictRef>()) text.append(ref->token.str());
    }
    const auto dict = e.dictionary.manager->snapshot();
    std::string crlf;
    mossglint::core::utils::for_each_line(text, [&](std::string_view line) { crlf.append(line).append("\r\n"); });
    for (const std::string& t : {text, crlf, text + "tail $P1"}) {
      auto restorer = plugin_->line_restorer(dict);
      EXPECT_EQ(plugin_->decompress(t, dict), mossglint::plugins::kit::restore_lines_or_copy(t, *restorer)) << t;
    }
  }
}

// A plugin that says its decompress only expands tokens is passed over where lines are judged with a dictionary
// that resolves nothing: it must then give back every text, its own output with the tokens as written included.
TEST_P(PluginConformance, TokenOnlyDecompressKeepsUnresolvedText) {
  if (!plugin_->decompress_expands_tokens_only()) GTEST_SKIP() << "decompress may change more than tokens";
  const mossglint::core::dictionary_engine::Dictionary empty;
  std::vector<std::string> texts = {
      "$P1 $M2 $PK3 $D4 $C5 $S|4 $JSON|x $PY|y $ND|z $YAML|\n",
      "FAILED $P1::test_x[a-$P2] - AssertionError\n  --> $P3:12:5 extra\n\t$P4:88 +0x1f\n",
      "default     $PK1/$P2   1/1   Running   0   5m\n$PK3/$P4 tail\r\n",
      "  + $P7 (new)\n  ~ module.$P1.aws_instance.web[0]\n$P12:3:1: error: x\n$P1$P2 $$P3 $P0 $P \n",
  };
  for (const std::string& input : fixtures_of(name())) {
    const Compressed run = compress(*plugin_, input);
    texts.push_back(run.text);
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(plugin_->decompress(text, empty), text) << text;
    auto restorer = plugin_->line_restorer(empty);
    if (!restorer) continue;
    mossglint::core::utils::for_each_line_with_end(text, [&](std::string_view content, std::string_view end) {
      const std::string_view line(content.data(), content.size() + end.size());
      const std::optional<std::string> rebuilt = restorer->restore(line);
      EXPECT_TRUE(!rebuilt || *rebuilt == line) << line;
      EXPECT_FALSE(restorer->wants_plain_lines()) << line;
    });
  }
}

TEST_P(PluginConformance, OutputSizeRule) {
  if (row().output_size != app::OutputSize::NeverLonger) GTEST_SKIP() << "applies no output-size rule";
  std::vector<std::string> inputs = fixtures_of(name());
  for (const std::string& text : prose()) inputs.push_back(text);
  inputs.push_back("x");
  inputs.push_back(binary_looking());
  for (const std::string& text : inputs) EXPECT_LE(compress(*plugin_, text).text.size(), text.size()) << text;
}

INSTANTIATE_TEST_SUITE_P(Registry, PluginConformance, ::testing::Range<size_t>(0, app::REGISTRY.size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(app::REGISTRY[info.param].identity.name);
                         });

}  // namespace
