/*
 * Checks the smart path plugin through the test engines: detection keys on path separators, and
 * compression stores a path's directory in the dictionary as a "$P" token and keeps the file name
 * inline.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/smart_path_plugin/types.h"

#include "test_engines.h"

namespace sp = mossglint::plugins::smart_path_plugin;
namespace de = mossglint::core::dictionary_engine;
namespace dm = mossglint::core::dictionary_manager;
using mossglint::core::text_slicer::Slice;

namespace {

using test_engines::slice_of;

}  // namespace

TEST(SmartPathPlugin, Detect) {
  sp::SmartPathPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  } cases[] = {{"", false}, {"no separators", false}, {"a\\b", true}, {"--- a/x", true}, {"/", true}};
  for (const auto& c : cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, 0.9f);
  }
}

TEST(SmartPathPlugin, CompressAndDecompress) {
  sp::SmartPathPlugin plugin;
  test_engines::Engines e;
  std::string text = "see /home/build/project/src/main.rs";
  auto r = e.compress(plugin, text);
  ASSERT_EQ(r.tokens.size(), 1u);
  ASSERT_NE(r.tokens[0].as_text(), nullptr);
  EXPECT_EQ(r.tokens[0].as_text()->str(), "see $P1/main.rs");
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("smart_path"));
  EXPECT_FALSE(r.metadata.has_value());
  auto dict = e.dictionary.manager->snapshot();
  EXPECT_EQ(dict.paths.size(), 1u);
  EXPECT_EQ(dict.paths.at("$P1"), "/home/build/project/src");
  EXPECT_EQ(dict.resolve_or_self(r.tokens[0].as_text()->str()), text);  // what rehydration gives back

  // A relative path and a diff header are left unchanged, and comparing data pointers shows the
  // slice's bytes are handed back rather than copied.
  for (std::string same : {"src/main.rs", "--- a/x"}) {
    r = e.compress(plugin, same);
    ASSERT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.tokens[0].as_text()->str().data(), same.data()) << same;  // the slice's own text
  }

  // decompress leaves $P tokens alone; resolving them happens through the dictionary, as
  // resolve_or_self above shows.
  EXPECT_EQ(plugin.decompress("$P1/b", dict), "$P1/b");
}
