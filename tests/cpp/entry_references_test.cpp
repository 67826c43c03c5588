/*
 * Tests that dictionary entries no token names are dropped, and how the pipeline treats a result
 * that would be larger than its input. EntryReferences collects the entry keys that tokens name,
 * either directly or through other entries, and drop_unreferenced then removes every other entry.
 * The later tests run CompressionPipeline, either with a plugin that mints unused entries or with
 * the registered plugins. They compare the JSON that compress_str_json writes with write_output of
 * the same result, with the timing field cut out of both.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cli/app/registry.h"
#include "core/compression_pipeline/entry_references.h"
#include "core/compression_pipeline/types.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/text.h"

namespace {

using namespace mossglint::core;
using compression::Token;
using compression_pipeline::CompressionPipeline;
using compression_pipeline::EntryReferences;
using compression_pipeline::PipelineConfig;
using dictionary_engine::Dictionary;
namespace pd = plugin_dispatcher;

TEST(EntryReferences, DropsWhatNoTokenNamesDirectlyOrThroughAnEntry) {
  Dictionary d;
  // $P2 is named only from inside macro $M1, and $P2's own value names $D1, so keeping either one
  // depends on following references through entry values.
  d.paths = {{"$P1", "/srv/app/used/file.c"}, {"$P2", "$D1/util.c"}, {"$P3", "/never/named/anywhere.c"}};
  d.directories = {{"$D1", "/srv/app/lib"}, {"$D2", "/srv/other/lib"}};
  d.macros = {{"$M1", "see $P2 for the helper"}, {"$M2", "an unused repeated value"}, {"$M3", "leads to $M1"}};
  d.packages = {{"$PK1", "com.example"}};
  d.files = {{"kept.c", "carried"}};
  // The alias value "$P3" is not followed, so it does not keep $P3 alive.
  d.aliases = {{"x", "$P3"}};
  // A key that is not in token form is kept even though nothing names it.
  d.paths.emplace("free-form key", "stays");

  EntryReferences refs(d);
  std::vector<Token> tokens;
  // $P99 has no entry and names nothing; $M3 pulls in $M1, then $P2, then $D1.
  tokens.push_back(Token::text("built $P1, then $M3 and $P99 (the user's own)"));
  // A dictionary reference wrapped in a repeat still counts as naming $PK1.
  tokens.push_back(Token::repeat(Token::dict_ref("$PK1"), 2));
  refs.add_tokens(tokens);
  // The collected references are moved into the call, so refs is not used again after it.
  const uint64_t dropped = compression_pipeline::drop_unreferenced(d, std::move(refs));

  EXPECT_EQ(d.paths.count("$P1"), 1u);
  EXPECT_EQ(d.paths.count("$P2"), 1u);  // through $M3 -> $M1
  EXPECT_EQ(d.paths.count("$P3"), 0u);  // an alias naming it is carried, never resolved
  EXPECT_EQ(d.paths.count("free-form key"), 1u);
  EXPECT_EQ(d.directories.count("$D1"), 1u);  // through $P2
  EXPECT_EQ(d.directories.count("$D2"), 0u);
  EXPECT_EQ(d.macros.count("$M2"), 0u);
  EXPECT_EQ(d.macros.size(), 2u);
  EXPECT_EQ(d.packages.size(), 1u);
  EXPECT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.aliases.size(), 1u);
  // The count is the key and value bytes of each dropped entry: 3+23 for $P3, 3+14 for $D2 and
  // 3+24 for $M2, 70 in all.
  EXPECT_EQ(dropped, std::string("$P3/never/named/anywhere.c$D2/srv/other/lib$M2an unused repeated value").size());
}

TEST(EntryReferences, TokenRunningOnIntoLettersNamesNothing) {
  Dictionary d;
  d.paths = {{"$P1", "/a/b/c/d.c"}};
  EntryReferences refs(d);
  // "$P1x" runs on into a letter and "$P10" into another digit, so neither one names $P1.
  refs.add_text("$P1x and $P10");
  compression_pipeline::drop_unreferenced(d, std::move(refs));
  EXPECT_TRUE(d.paths.empty());
}

// Mints a macro for every slice and never writes it, writes a path token where the slice says "use", and shortens
// every slice by dropping its dots.
class MintingPlugin final : public pd::Plugin {
 public:
  std::string_view name() const override { return "minting"; }
  uint8_t priority() const override { return 1; }
  pd::Detection detect(const pd::Slice&) const override { return {true, 0.9f}; }
  pd::CompressResult compress(const pd::Slice& slice, pd::DictionaryEngine& dictionary, pd::DedupEngine&,
                              std::pmr::memory_resource&) const override {
    // The macro is added for each slice but never written into the output, so no token ever names
    // it.
    dictionary.add_macro("a macro this pass gives up, number " + std::to_string(slice.id));
    std::string out;
    for (char c : slice.text)
      if (c != '.') out.push_back(c);
    if (slice.text.find("use") != std::string_view::npos)
      out += " " + dictionary.add_path_layered("/opt/used/by/some/slices/file" + std::to_string(slice.id) + ".c");
    pd::CompressResult r;
    r.tokens.push_back(Token::text(std::move(out)));
    return r;
  }
  std::string decompress(std::string_view text, const pd::Dictionary&) const override { return std::string(text); }
};

compression::CompressionOutput run(std::string_view text, PipelineConfig config, pd::PluginList plugins) {
  CompressionPipeline pipeline(std::move(config), std::move(plugins), metrics::MetricsCollector({}));
  // Throws std::bad_variant_access if compress_str returns something other than a
  // CompressionOutput.
  return std::get<compression::CompressionOutput>(pipeline.compress_str(text));
}

// The JSON the road writes itself, timing left out.
std::string run_json(std::string_view text, PipelineConfig config, pd::PluginList plugins) {
  CompressionPipeline pipeline(std::move(config), std::move(plugins), metrics::MetricsCollector({}));
  std::string json = std::get<std::string>(pipeline.compress_str_json(text));
  // 21 is the length of "\"processing_time_ms\":"; the value is erased up to the next comma so
  // that runs with different timings compare equal.
  const size_t at = json.find("\"processing_time_ms\":") + 21;
  json.erase(at, json.find(',', at) - at);
  return json;
}

std::string written(compression::CompressionOutput out) {
  // The time is zeroed as well as cut out, so the field is empty just as it is in run_json's text.
  out.metadata.processing_time_ms = 0;
  std::string json = compression::write_output(out);
  const size_t at = json.find("\"processing_time_ms\":") + 21;
  json.erase(at, json.find(',', at) - at);
  return json;
}

pd::PluginList minting() {
  pd::PluginList plugins;
  plugins.push_back(std::make_unique<MintingPlugin>());
  return plugins;
}

// The entries of given-up passes go on both roads, and the JSON the workers write says the same.
TEST(ResultSize, EntriesNoTokenNamesAreLeftOut) {
  std::string small, large;
  // The ten dots the plugin drops make each slice shorter, and every tenth paragraph (0, 10, 20,
  // 30) carries "use".
  for (int i = 0; i < 40; ++i) small += "paragraph " + std::to_string(i) + (i % 10 == 0 ? " use" : "") + " ..........\n\n";
  // The same pattern grows past 3 MiB, with "use" in every thousandth paragraph, so both roads are
  // checked.
  for (int i = 0; large.size() < 3 * 1024 * 1024; ++i)
    large += "paragraph " + std::to_string(i) + (i % 1000 == 0 ? " use" : "") + " ..........\n\n";
  for (const std::string* text : {&small, &large}) {
    auto out = run(*text, PipelineConfig{}, minting());
    EXPECT_TRUE(out.dictionary.macros.empty()) << text->size();
    EXPECT_FALSE(out.dictionary.paths.empty()) << text->size();
    // Each path left in the dictionary must appear in some text token.
    for (const auto& [token, path] : out.dictionary.paths) {
      bool named = false;
      for (const Token& t : out.tokens)
        if (const auto* s = t.as_text()) named = named || s->str().find(token) != std::string_view::npos;
      EXPECT_TRUE(named) << token;
    }
    EXPECT_LT(out.metadata.compressed_size, out.metadata.original_size);
    // The pipeline's own JSON must match write_output of the returned result.
    EXPECT_TRUE(run_json(*text, PipelineConfig{}, minting()) == written(out)) << text->size();
  }
}

// Lines that no plugin shortens, each written twice: the second sightings' references and their legend outweigh
// what they save.
TEST(ResultSize, LargerResultIsTheInputAsOneText) {
  // Each line appears twice, so references to the second copies add cost without saving anything.
  std::string pairs;
  for (int i = 0; pairs.size() < 3 * 1024 * 1024; ++i) {
    const std::string line = "distinct line " + std::to_string(i) + "\n";
    pairs += line + line;
  }
  const std::string trace =
      "Exception in thread \"main\" java.lang.NullPointerException\n\tat com.example.app.Main.main(Main.java:5)\n";
  // The cast gives both pointers the same type, so the braced list can be deduced.
  for (const std::string* text : {&trace, static_cast<const std::string*>(&pairs)}) {
    auto out = run(*text, PipelineConfig{}, mossglint::cli::app::get_plugins());
    ASSERT_EQ(out.tokens.size(), 1u);
    EXPECT_TRUE(out.tokens[0] == Token::text(*text));
    // The fallback also empties the dictionary, not only the tokens.
    EXPECT_EQ(out.dictionary, Dictionary{});
    EXPECT_EQ(out.metadata.compressed_size, out.metadata.original_size);
    EXPECT_EQ(out.metadata.compression_ratio, 1.0f);
    EXPECT_EQ(out.metadata.token_savings, 0u);
    EXPECT_TRUE(run_json(*text, PipelineConfig{}, mossglint::cli::app::get_plugins()) == written(out));
    // The trace's entries name nothing once its pass is given up; the pairs' references do, and cost more.
    PipelineConfig keep;
    // With the fallback turned off, the real compressed size becomes visible.
    keep.keep_input_when_larger = false;
    const uint64_t kept = run(*text, keep, mossglint::cli::app::get_plugins()).metadata.compressed_size;
    if (text == &pairs) EXPECT_GT(kept, text->size());
    else EXPECT_EQ(kept, text->size());
  }
}

// Masked values stay masked when the result falls back to the input.
TEST(ResultSize, InputKeptForALargerResultIsStillMasked) {
  const std::string text = "dev@box:~$ env\nAPI_TOKEN=abcdefghijklmnopqrstuvwxyz0123\nHOME=/home/dev\n";
  // A short text is run against a 1 MiB threshold and against a 1-byte threshold, which puts it on
  // each side of parallel_threshold.
  for (uint64_t threshold : {uint64_t{1048576}, uint64_t{1}}) {
    PipelineConfig config;
    config.parallel_threshold = threshold;
    auto out = run(text, config, mossglint::cli::app::get_plugins());
    const std::string json = compression::write_output(out);
    // The secret-looking value must not appear anywhere in the written JSON, even when the input
    // is what gets kept.
    EXPECT_EQ(json.find("abcdefghijklmnopqrstuvwxyz0123"), std::string::npos) << json;
    EXPECT_LE(out.metadata.compressed_size, out.metadata.original_size);
  }
}

}  // namespace
