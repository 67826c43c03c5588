#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "plugins/pulumi_plugin/types.h"

#include "test_engines.h"

namespace pu = mossglint::plugins::pulumi_plugin;
namespace de = mossglint::core::dictionary_engine;
using test_engines::slice_of;

namespace {

std::string run(std::string_view text, de::DictionaryEngine& engine) {
  pu::PulumiPlugin plugin;
  mossglint::core::dedup_engine::DedupEngine dedup;
  std::pmr::monotonic_buffer_resource arena;
  auto r = plugin.compress(slice_of(text), engine, dedup, arena);
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("pulumi"));
  return std::string(r.tokens.at(0).as_text()->str());
}

}  // namespace

TEST(PulumiDetect, Cues) {
  pu::PulumiPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"", false},
      {"Previewing update (dev)\n", true},
      {"Updating (dev):\n", true},
      {"+ pulumi:pulumi:Stack proj-dev create\n", true},
      {"$ pulumi up --yes\n", true},
      {"$ terraform plan\n", false},
  };
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    EXPECT_EQ(d.confidence, pu::PULUMI_CONFIDENCE);
  }
}

TEST(PulumiCompact, Runs) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"operations", "Previewing update (dev)\n + pulumi:pulumi:Stack proj-dev create\n"
       " + aws:s3:Bucket logs create\n ~ aws:s3:Bucket data update\n - aws:s3:Bucket old delete\n"
       "Resources:\n    + 2 to create\nResources:   3   changes\n",
       "Previewing update (dev)\nResources:\nResources: 3 changes\nOPS: +2 ~1 -1\nA pulumi:pulumi:Stack proj-dev\n"
       "A aws:s3:Bucket logs\nM aws:s3:Bucket data\nD aws:s3:Bucket old"},
      {"tree glyphs are dropped", "Updating (dev)\n └─ + aws:s3:Bucket logs create\n",
       "Updating (dev)\n └─ + aws:s3:Bucket logs create\n"},
      {"errors kept", "Updating (dev)\nerror: update failed\n", "Updating (dev)\nerror: update failed"},
      {"unchanged", "Previewing update (dev)\n    4   unchanged\n", "Previewing update (dev)\n4 unchanged"},
      {"outputs", "$ pulumi stack output\nCurrent stack outputs (2):\n    OUTPUT  VALUE\n    url : http://x\n"
       "    id : 7\n", "$ pulumi stack output\nOUTPUTS: 2"},
      {"version", "$ pulumi version\nv3.99.0\n", "$ pulumi version\nv3.99.0"},
      {"plugin install", "$ pulumi plugin install\n[resource plugin aws-6.0.0] installing\n"
       "Successfully installed plugin   aws\n", "$ pulumi plugin install\nSuccessfully installed plugin aws"},
  };
  de::DictionaryEngine plain(nullptr);
  for (const Case& c : cases) EXPECT_EQ(pu::compact_pulumi(c.in, plain), c.out) << c.name;
}

TEST(PulumiCompress, LabelTokensRoundTrip) {
  de::DictionaryEngine engine;
  std::string in = "Updating (dev):\n";
  for (int i = 0; i < 3; ++i) in += "    + aws-native:s3/bucket:Bucket logs create\n";
  in += "    ~ aws:s3:Bucket data update\n";
  const std::string out = run(in, engine);
  EXPECT_EQ(out, "Updating (dev):\nOPS: +3 ~1 -0\nA $P1/bucket:Bucket logs\nA $P1/bucket:Bucket logs\n"
                 "A $P1/bucket:Bucket logs\nM $P2");
  pu::PulumiPlugin plugin;
  const de::Dictionary dict = engine.manager->snapshot();
  EXPECT_EQ(plugin.decompress(out + "\r\nZ $P2\r\n", dict),
            "Updating (dev):\nOPS: +3 ~1 -0\nA aws-native:s3/bucket:Bucket logs\nA aws-native:s3/bucket:Bucket logs\n"
            "A aws-native:s3/bucket:Bucket logs\nM aws:s3:Bucket data\r\nZ $P2\r\n");
  // A lone version line would come back twice: the slice stays.
  EXPECT_EQ(run("v3.99.0\n", engine), "v3.99.0\n");
}
