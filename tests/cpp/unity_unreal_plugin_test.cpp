/*
 * Tests the game-engine log plugin. It covers detection confidence, folding long runs of
 * asset-load lines into one summary line, turning GUIDs and asset paths into dictionary tokens,
 * and the common plugin interface of compress, decompress, normalize and load_config.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dictionary_engine/engine.h"
#include "plugins/unity_unreal_plugin/types.h"
#include "test_engines.h"

namespace uu = mossglint::plugins::unity_unreal_plugin;
using mossglint::core::dictionary_engine::DictionaryEngine;
using mossglint::core::plugin_dispatcher::ConfigRef;

namespace {

// Replaces the first '%' in form with the line index. If form has no '%', find returns npos and
// replace throws std::out_of_range.
std::string assets(int n, const std::string& form = "Loading Object /Game/Props/Barrel_%.uasset") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string line = form;
    line.replace(line.find('%'), 1, std::to_string(i));
    s += line + "\n";
  }
  return s;
}

}  // namespace

TEST(UnityUnrealPlugin, Detection) {
  struct Case {
    const char* text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {"LogHAL: Display: Platform has ~ 32 GB", true, 0.9f},
      {"Building AssetBundle 'level1'", true, 0.9f},
      {"Loading scene.prefab", true, 0.8f},
      {"Loading Materials/rock.mat", true, 0.8f},
      {"Loading the level", false, 0.0f},
      {"rock.mat loaded", false, 0.0f},
  };
  uu::UnityUnrealPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(test_engines::slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (c.matched) {
      // Exact float equality works because the expected values are the same literals the plugin is
      // tested against.
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

TEST(UnityUnrealPlugin, FoldsLongAssetRuns) {
  DictionaryEngine none{nullptr};
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {assets(6), "[ENGINE_ASSETS: 6 objects loaded]\n"},
      {"LogInit: start\r\n" + assets(7, "Loading map%.uasset") + "LogInit: done",
       "LogInit: start\n[ENGINE_ASSETS: 7 objects loaded]\nLogInit: done\n"},
      {assets(5), assets(5)},
      // ".prefab" is only a detection cue.
      {assets(6, "Loading scene%.prefab"), assets(6, "Loading scene%.prefab")},
      // A failed load breaks the run and stays.
      {assets(3) + "Error Loading Object /Game/Props/Crate.uasset\n" + assets(3),
       assets(3) + "Error Loading Object /Game/Props/Crate.uasset\n" + assets(3)},
      {"", ""},
  };
  // Five asset lines stay as they are while six or seven are folded. CRLF becomes LF, and a final
  // newline is added when the input has at least one line.
  for (const Case& c : cases) EXPECT_EQ(uu::compact_engine_log(c.in, none), c.out) << c.in;
}

TEST(UnityUnrealPlugin, TokenisesIdentifiersAndPaths) {
  DictionaryEngine engine;
  const std::string id = "0123456789ABCDEF0123456789ABCDEF";
  const std::string out = uu::compact_engine_log(
      "GUID " + id + " loaded\nguid 0123456789abcdef0123456789abcdef kept\n" + assets(2), engine);
  // The test expects add_macro on an id that is already registered to return the macro used in the
  // output. Only the uppercase GUID is tokenised, and the lowercase one is kept.
  const std::string macro = engine.add_macro(id);
  ASSERT_TRUE(macro.starts_with("$M")) << macro;
  EXPECT_TRUE(out.starts_with("GUID " + macro + " loaded\nguid 0123456789abcdef0123456789abcdef kept\n")) << out;
  EXPECT_EQ(out.find("/Game/Props"), std::string::npos) << out;
  EXPECT_NE(out.find("$P"), std::string::npos) << out;
}

TEST(UnityUnrealPlugin, PluginContract) {
  uu::UnityUnrealPlugin plugin;
  test_engines::Engines e;
  auto r = e.compress(plugin, "LogHAL: ok");
  EXPECT_EQ(r.plugin_name, "unity_unreal");
  EXPECT_EQ(r.tokens.at(0).as_text()->str(), "LogHAL: ok\n");
  EXPECT_EQ(plugin.decompress("$M1 x", {}), "$M1 x");
  // The address form takes at most 16 hex digits, so the last two digits of the 18-digit value
  // stay as they are.
  EXPECT_EQ(plugin.normalize("id 0123456789ABCDEF0123456789ABCDEF at 0x7ffd1234 and 0x0123456789abcdef01"),
            "id [GUID] at 0x[ADDR] and 0x[ADDR]01");
  uu::UnityUnrealConfig config{false, false};
  EXPECT_EQ(plugin.load_config(ConfigRef(config)), std::nullopt);
  // Any config value that is not a UnityUnrealConfig, such as a double, is rejected with this
  // message.
  EXPECT_EQ(plugin.load_config(ConfigRef(2.0)), "Invalid config type");
}
