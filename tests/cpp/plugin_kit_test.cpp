// The shared plugin kit: result shapes, the configured-plugin base, the slice's lower-cased view and the count of
// repeated texts.
#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#include "plugins/kit/plugin_base.h"
#include "plugins/kit/repeated_texts.h"
#include "plugins/kit/results.h"
#include "test_engines.h"

namespace kit = mossglint::plugins::kit;
using mossglint::core::text_slicer::Slice;
using test_engines::slice_of;

// Checks the result helpers. result_or_pass_through with no text gives one token that views the
// slice and carries no plugin name. With a text, it gives that text and the name.
// non_expanding_result keeps a candidate only when it is not longer than the slice: here 6 and 18
// bytes against the slice's 18 are kept, while 23 bytes falls back to the slice. The plugin name
// is set in all three cases.
TEST(PluginKit, ResultShapes) {
  std::pmr::monotonic_buffer_resource arena;
  const std::string text = "line one\nline two\n";
  const Slice slice = slice_of(text);

  auto through = kit::result_or_pass_through(slice, arena, std::nullopt, "p");
  ASSERT_EQ(through.tokens.size(), 1u);
  // Pointer equality, not just equal contents, shows the token shares the slice's buffer.
  EXPECT_EQ(through.tokens[0].as_text()->str().data(), text.data());  // a view of the slice, no copy
  EXPECT_FALSE(through.plugin_name);

  auto rewritten = kit::result_or_pass_through(slice, arena, std::string("x\n"), "p");
  EXPECT_EQ(rewritten.tokens[0].as_text()->str(), "x\n");
  EXPECT_EQ(rewritten.plugin_name, "p");

  struct Case { std::string candidate; bool kept; };
  const Case cases[] = {
      {"short\n", true},
      {text, true},                        // same size: kept (views the slice)
      {"line one\nline two\nmore\n", false},  // longer: the slice instead
  };
  for (const auto& c : cases) {
    auto r = kit::non_expanding_result(slice, arena, c.candidate, "p");
    EXPECT_EQ(r.tokens[0].as_text()->str(), c.kept ? c.candidate : text) << c.candidate;
    EXPECT_EQ(r.plugin_name, "p");
  }
}

namespace {

struct KitConfig {
  int level = 1;
};
// The name "kit_probe" is what name() reports below.
inline constexpr mossglint::core::plugin_dispatcher::PluginIdentity KIT_ID{"kit_probe", 7, {}};
// Given as a template argument, this replaces the "Invalid config type" message that load_config
// returns for a wrong type.
inline constexpr std::string_view OWN_MESSAGE = "Invalid config for the probe";

// Supplies detect and compress so the kit bases can be built directly. Detection never matches,
// and compression hands the slice back.
template <typename Base>
struct Probe : Base {
  using Base::Base;
  mossglint::core::plugin_dispatcher::Detection detect(const Slice&) const override { return {false, 0.0f}; }
  mossglint::core::plugin_dispatcher::CompressResult compress(const Slice& slice,
                                                              mossglint::core::dictionary_engine::DictionaryEngine&,
                                                              mossglint::core::dedup_engine::DedupEngine&,
                                                              std::pmr::memory_resource&) const override {
    return kit::pass_through(slice);
  }
};

}  // namespace

// The constructor stores the given config. load_config takes a ConfigRef and returns nullopt only
// when the held type is KitConfig, replacing the stored config. An int or a string yields the
// error text instead.
TEST(PluginKit, ConfiguredPluginTakesExactlyItsConfigType) {
  using mossglint::core::plugin_dispatcher::ConfigRef;
  Probe<kit::ConfiguredPlugin<kit::CopyBackPlugin<KIT_ID>, KitConfig>> plugin(KitConfig{3});
  EXPECT_EQ(plugin.name(), "kit_probe");
  EXPECT_EQ(plugin.config().level, 3);
  EXPECT_EQ(plugin.load_config(ConfigRef(KitConfig{5})), std::nullopt);
  EXPECT_EQ(plugin.config().level, 5);
  EXPECT_EQ(plugin.load_config(ConfigRef(5)), "Invalid config type");
  EXPECT_EQ(plugin.config().level, 5);  // a wrong type leaves the configuration alone

  Probe<kit::ConfiguredPlugin<kit::CopyBackPlugin<KIT_ID>, KitConfig, OWN_MESSAGE>> own;
  // Default construction falls back to KitConfig's member default, level 1.
  EXPECT_EQ(own.config().level, 1);
  EXPECT_EQ(own.load_config(ConfigRef(std::string("x"))), "Invalid config for the probe");
}

// lower() folds only ASCII letters, so "Ä" stays. The result is cached: a second call and a copy
// return the same pointer. After set_owned_text the slice computes a new view while the copy keeps
// the old one. Assigning text directly also yields a fresh view, so the cache follows the text
// field itself.
TEST(PluginKit, SliceLowerIsSharedAndFollowsText) {
  const std::string text = "Error: ÄBC Failed";
  Slice slice = slice_of(text);
  const std::string_view first = slice.lower();
  EXPECT_EQ(first, "error: Äbc failed");  // ASCII only
  EXPECT_EQ(slice.lower().data(), first.data());  // computed once
  const Slice copy = slice;
  EXPECT_EQ(copy.lower().data(), first.data());  // copies share it

  slice.set_owned_text("NEW Text");
  EXPECT_EQ(slice.lower(), "new text");
  EXPECT_EQ(copy.lower(), "error: Äbc failed");
  slice.text = "OTHER";  // pointed elsewhere without set_owned_text
  EXPECT_EQ(slice.lower(), "other");
}

// Eight threads call lower() at once on one const slice. Every thread must get the same pointer,
// so the view is built once and shared even when the calls race.
TEST(PluginKit, SliceLowerFromManyThreads) {
  const std::string text(100000, 'A');
  const Slice slice = slice_of(text);
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = slice.lower().data(); });
  for (auto& t : threads) t.join();
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(slice.lower(), std::string(100000, 'a'));
}

// Against an exact count over many texts, through the table's growth: every text added twice or more reads as
// repeated, every text added once (or never) does not.
TEST(PluginKit, RepeatedTextsTellTextsSeenTwice) {
  // A table that has never been filled reports no text as repeated.
  kit::RepeatedTexts empty;
  EXPECT_FALSE(empty.repeated("anything"));
  EXPECT_FALSE(empty.any_repeated());

  kit::RepeatedTexts texts;
  std::vector<std::string> once, twice;
  // The 100000 names push the table through its growth. Every seventh i (0, 7, 14, …) is added a
  // second time from a fresh string, so matching goes by content, not by address.
  for (int i = 0; i < 100000; ++i) {
    const std::string name = "service_name_" + std::to_string(i);
    texts.add(name);
    (i % 7 == 0 ? twice : once).push_back(name);
    if (i % 7 == 0) texts.add(std::string(name));  // another buffer, the same text
  }
  // The empty string is added only once, so it must not read as repeated.
  texts.add("");
  EXPECT_TRUE(texts.any_repeated());
  for (const std::string& t : twice) ASSERT_TRUE(texts.repeated(t)) << t;
  for (const std::string& t : once) ASSERT_FALSE(texts.repeated(t)) << t;
  EXPECT_FALSE(texts.repeated(""));
  EXPECT_FALSE(texts.repeated("never added"));

  kit::RepeatedTexts reserved;
  // With room reserved for 10, adding "abc" three times marks it repeated, while "abd", one
  // character away, is not.
  reserved.reserve(10);
  for (int i = 0; i < 3; ++i) reserved.add("abc");
  EXPECT_TRUE(reserved.repeated("abc"));
  EXPECT_FALSE(reserved.repeated("abd"));
}
