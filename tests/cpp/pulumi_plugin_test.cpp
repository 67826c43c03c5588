/*
 * Checks the pulumi plugin. The detector looks for update and preview headers, resource rows and
 * the pulumi command. compact_pulumi folds resource rows into an "OPS: +c ~u -d" tally followed by
 * one-letter lines: A for create, M for update, D for delete. Real fixtures are run through the
 * same function. A seeded random test shows the row parser parse_pulumi_row takes exactly the
 * table rows the pattern PULUMI_OP_RE takes. The last test compresses with a default engine so
 * resource types become "$P" tokens, then decompresses through a snapshot of its dictionary.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <string>

#include "core/dictionary_engine/engine.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/pulumi_plugin/types.h"

#include "test_engines.h"

namespace pu = mossglint::plugins::pulumi_plugin;
namespace de = mossglint::core::dictionary_engine;
using test_engines::slice_of;

namespace {

// Compresses through the caller's engine so the tokens it mints can be read back from that
// engine's dictionary.
std::string run(std::string_view text, de::DictionaryEngine& engine) {
  return test_engines::compress_text(pu::PulumiPlugin(), engine, text, "pulumi");
}

}  // namespace

// The confidence must equal PULUMI_CONFIDENCE for matching and non-matching texts alike.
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

// In the "operations" case, the stack's create plus the logs bucket make +2, data is ~1 and old is
// -1. Rows move below the kept "Resources:" lines, lose their trailing operation word and take
// their letter. Runs of spaces collapse and the final newline is dropped.
TEST(PulumiCompact, Runs) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // Failed rows, replacements (+-), imports (=) and malformed lines that only look like rows are
  // written as they read. A failed + or ~ row still adds to the tally, as "+2 ~1" in the failed
  // case shows.
  const Case cases[] = {
      {"operations", "Previewing update (dev)\n + pulumi:pulumi:Stack proj-dev create\n"
       " + aws:s3:Bucket logs create\n ~ aws:s3:Bucket data update\n - aws:s3:Bucket old delete\n"
       "Resources:\n    + 2 to create\nResources:   3   changes\n",
       "Previewing update (dev)\nResources:\n+ 2 to create\nResources: 3 changes\nOPS: +2 ~1 -1\nA pulumi:pulumi:Stack proj-dev\n"
       "A aws:s3:Bucket logs\nM aws:s3:Bucket data\nD aws:s3:Bucket old"},
      // Rows under a parent are drawn with tree glyphs between the operation and the type: counted, and folded
      // into their one-letter lines without the glyphs.
      {"rows under tree glyphs are counted and folded", "Updating (dev)\n     pulumi:pulumi:Stack  app-dev\n +   ├─ aws:s3:Bucket  logs  created (2s)\n"
       " ~   │  └─ aws:s3:BucketPolicy  logs-policy  updated (1s)  [diff: ~policy]\n -   └─ aws:sqs:Queue  jobs  deleted\n",
       "Updating (dev)\nOPS: +1 ~1 -1\nA aws:s3:Bucket logs\nM aws:s3:BucketPolicy logs-policy\nD aws:sqs:Queue jobs"},
      // A failed row is counted and stays as it reads; the rows that went well are folded.
      {"failed rows", "Updating (prod)\n ~   pulumi:pulumi:Stack  app-prod  **failed**  1 error\n"
       " +   ├─ aws:s3:Bucket  logs  **creating failed**  1 error\n +   └─ aws:iam:Role  ci  created (1s)\n",
       "Updating (prod)\n~ pulumi:pulumi:Stack app-prod **failed** 1 error\n+ ├─ aws:s3:Bucket logs **creating failed** 1 error\n"
       "OPS: +2 ~1 -0\nA aws:iam:Role ci"},
      // Replacements, imports and reads are not counted under + ~ -: their rows stay as they read.
      {"other operations", "Previewing update (dev)\n +-  ├─ aws:ec2:Instance  web  replace  [diff: ~ami]\n"
       " =   └─ docker:index:Network  net  import\n +   aws:s3:Bucket  logs  create\n",
       "Previewing update (dev)\nOPS: +1 ~0 -0\n+- ├─ aws:ec2:Instance web replace [diff: ~ami]\n"
       "= └─ docker:index:Network net import\nA aws:s3:Bucket logs"},
      // The detailed form of --diff: the name comes from the "[urn=" line, the changed properties of an
      // update stay under it, the listed properties of a create or delete do not.
      {"detailed rows", "$ pulumi preview --diff\n  pulumi:pulumi:Stack: (same)\n"
       "    [urn=urn:pulumi:dev::app::pulumi:pulumi:Stack::app-dev]\n    + aws:s3/bucket:Bucket: (create)\n"
       "        [urn=urn:pulumi:dev::app::aws:s3/bucket:Bucket::logs]\n        acl : \"private\"\n"
       "    ~ aws:lambda/function:Function: (update)\n        [id=api-1]\n"
       "        [urn=urn:pulumi:dev::app::aws:lambda/function:Function::api]\n      ~ timeout: 3 => 10\n"
       "      ~ tags: {\n          + env: \"dev\"\n        }\n    - aws:sqs/queue:Queue: (delete)\n"
       "        [urn=urn:pulumi:dev::app::aws:sqs/queue:Queue::jobs]\n        name : \"jobs\"\n"
       "Resources:\n    + 1 to create\n    ~ 1 to update\n    - 1 to delete\n    3 changes. 1 unchanged\n",
       "$ pulumi preview --diff\nResources:\n+ 1 to create\n~ 1 to update\n- 1 to delete\n3 changes. 1 unchanged\n"
       "OPS: +1 ~1 -1\nA aws:s3/bucket:Bucket logs\nM aws:lambda/function:Function api\n  ~ timeout: 3 => 10\n"
       "  ~ tags: {\n  + env: \"dev\"\nD aws:sqs/queue:Queue jobs"},
      {"not rows", "Updating (dev)\n + 3 to create\n -Xmx:512m opts\n + aws: s3 bucket\n + aws:s3:Bucket: (create\n",
       "Updating (dev)\n + 3 to create\n -Xmx:512m opts\n + aws: s3 bucket\n + aws:s3:Bucket: (create\n"},
      {"errors kept", "Updating (dev)\nerror: update failed\n", "Updating (dev)\nerror: update failed"},
      {"unchanged", "Previewing update (dev)\n    4   unchanged\n", "Previewing update (dev)\n4 unchanged"},
      {"outputs", "$ pulumi stack output\nCurrent stack outputs (2):\n    OUTPUT  VALUE\n    url : http://x\n"
       "    id : 7\n", "$ pulumi stack output\nOUTPUTS: 2"},
      {"version", "$ pulumi version\nv3.99.0\n", "$ pulumi version\nv3.99.0"},
      {"plugin install", "$ pulumi plugin install\n[resource plugin aws-6.0.0] installing\n"
       "Successfully installed plugin   aws\n", "$ pulumi plugin install\nSuccessfully installed plugin aws"},
  };
  // An engine built from nullptr makes no tokens, so types and names appear verbatim in the
  // expected texts.
  de::DictionaryEngine plain(nullptr);
  for (const Case& c : cases) EXPECT_EQ(pu::compact_pulumi(c.in, plain), c.out) << c.name;
}

// `pulumi up` and `pulumi preview --diff` as they print (hand-written: the tool is not packaged for Debian).
TEST(PulumiCompress, RealOutputs) {
  struct Case {
    const char* file;
    const char* out;
  };
  // In up_failed.txt, OPS counts the failed stack row (~), the failed bucket row (+) and the
  // created log group (+). Only the log group becomes an A line.
  const Case cases[] = {
      {"up_tree.txt",
       "Updating (dev)\nResources:\n+ 3 created\n~ 1 updated\n- 1 deleted\n5 changes. 4 unchanged\nOPS: +3 ~1 -1\n"
       "A aws:s3:Bucket assets-bucket\nA aws:s3:BucketPolicy assets-policy\nA aws:cloudwatch:LogGroup api-logs\n"
       "M aws:lambda:Function api-handler\nD aws:sqs:Queue legacy-jobs"},
      {"up_failed.txt",
       "Updating (prod)\n~ pulumi:pulumi:Stack shop-infra-prod **failed** 1 error\n"
       "+ └─ aws:s3:Bucket assets-bucket **creating failed** 1 error\nerror: 1 error occurred:\n"
       "* creating S3 Bucket (assets-bucket-prod): operation error S3: CreateBucket, https response error StatusCode: "
       "409, RequestID: 8F2K3M4N5P6Q7R8S, HostID: x9y8z7w6v5u4, BucketAlreadyExists:\nerror: update failed\n"
       "Resources:\n+ 1 created\n2 unchanged\nOPS: +2 ~1 -0\nA aws:cloudwatch:LogGroup api-logs"},
      {"preview_diff.txt",
       "$ pulumi preview --diff\nResources:\n+ 1 to create\n~ 1 to update\n- 1 to delete\n3 changes. 4 unchanged\n"
       "OPS: +1 ~1 -1\nA aws:s3/bucket:Bucket assets-bucket\nM aws:lambda/function:Function api-handler\n"
       "  ~ timeout: 3 => 10\nD aws:sqs/queue:Queue legacy-jobs"},
  };
  de::DictionaryEngine plain(nullptr);
  for (const Case& c : cases)
    EXPECT_EQ(pu::compact_pulumi(test_engines::read_fixture("pulumi", c.file), plain), c.out) << c.file;
}

// The row reader takes the counted table rows the pattern takes, with the same sign, type and name.
TEST(PulumiRows, ReaderAgreesWithPatternOnTableRows) {
  // Pieces that mix signs, blanks, tree glyphs, colons and name characters, so random lines land
  // on both sides of the row shape.
  const std::vector<std::string_view> parts = {"+", "-", "~", "=", " ", "  ", "\t", "a", "b1", ":", ".", "/", "_",
                                               "├─", "└─", "│", "(", ")", "x:y", "aws:s3:Bucket"};
  // A fixed seed makes every run test the same 60000 lines.
  std::mt19937 rng(92);
  int rows = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string line = round % 2 == 0 ? " + " : "";  // half of them open like a row
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) line += parts[rng() % parts.size()];
    // Both readers get the same trimmed text, so any disagreement comes from the readers
    // themselves and not from surrounding blanks.
    const std::string_view t = mossglint::core::utils::trim(line);
    const auto m = pu::PULUMI_OP_RE().captures(t);
    const auto row = pu::parse_pulumi_row(t);
    // Counted means a non-detailed row whose sign is one character and is none of "=", "<" or ">".
    // A two-character sign such as "+-" is never counted. These are exactly the rows the pattern
    // must match.
    const bool counted = row && !row->detailed && row->sign.size() == 1 && row->sign != "=" && row->sign != "<" &&
                         row->sign != ">";
    // Stops at the first line where exactly one of the two readers accepts, printing that line.
    ASSERT_EQ(m.has_value(), counted) << line;
    if (!m) continue;
    ++rows;
    // Groups 1, 2 and 3 of the pattern correspond to the row's sign, type and name.
    EXPECT_EQ(m->str(1), row->sign) << line;
    EXPECT_EQ(m->str(2), row->type) << line;
    EXPECT_EQ(m->str(3), row->name) << line;
  }
  // Requires over 300 matched rows, so the field comparisons above really ran and did not pass on
  // zero matches.
  EXPECT_GT(rows, 300);
}

TEST(PulumiCompress, LabelTokensRoundTrip) {
  de::DictionaryEngine engine;
  std::string in = "Updating (dev):\n";
  for (int i = 0; i < 3; ++i) in += "    + aws-native:s3/bucket:Bucket logs create\n";
  in += "    ~ aws:s3:Bucket data update\n";
  // The repeated type prefix becomes $P1, and the whole "aws:s3:Bucket data" on the update row
  // becomes $P2. The three identical create rows each keep their own A line.
  const std::string out = run(in, engine);
  EXPECT_EQ(out, "Updating (dev):\nOPS: +3 ~1 -0\nA $P1/bucket:Bucket logs\nA $P1/bucket:Bucket logs\n"
                 "A $P1/bucket:Bucket logs\nM $P2");
  pu::PulumiPlugin plugin;
  const de::Dictionary dict = engine.manager->snapshot();
  // A and M lines get their tokens restored. "Z $P2" stays as written because Z is not a row
  // letter, and the CRLF line ends survive.
  EXPECT_EQ(plugin.decompress(out + "\r\nZ $P2\r\n", dict),
            "Updating (dev):\nOPS: +3 ~1 -0\nA aws-native:s3/bucket:Bucket logs\nA aws-native:s3/bucket:Bucket logs\n"
            "A aws-native:s3/bucket:Bucket logs\nM aws:s3:Bucket data\r\nZ $P2\r\n");
  // A lone version line would come back twice: the slice stays.
  EXPECT_EQ(run("v3.99.0\n", engine), "v3.99.0\n");
}
