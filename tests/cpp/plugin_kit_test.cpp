// The shared plugin kit: result shapes, the configured-plugin base and the slice's lower-cased view.
#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#include "plugins/kit/plugin_base.h"
#include "plugins/kit/results.h"
#include "test_engines.h"

namespace kit = mossglint::plugins::kit;
using mossglint::core::text_slicer::Slice;
using test_engines::slice_of;

TEST(PluginKit, ResultShapes) {
  std::pmr::monotonic_buffer_resource arena;
  const std::string text = "line one\nline two\n";
  const Slice slice = slice_of(text);

  auto through = kit::result_or_pass_through(slice, arena, std::nullopt, "p");
  ASSERT_EQ(through.tokens.size(), 1u);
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
inline constexpr mossglint::core::plugin_dispatcher::PluginIdentity KIT_ID{"kit_probe", 7, {}};
inline constexpr std::string_view OWN_MESSAGE = "Invalid config for the probe";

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
  EXPECT_EQ(own.config().level, 1);
  EXPECT_EQ(own.load_config(ConfigRef(std::string("x"))), "Invalid config for the probe");
}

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
