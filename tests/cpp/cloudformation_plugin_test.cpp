/*
 * Tests the CloudFormation plugin: its one-pass status scanner is checked against the regular
 * expression on random strings, its detector against cue texts, and its compaction against
 * expected outputs and line limits. Compaction puts an "EVENTS:" line after the command line that
 * counts each status word in upper case, in sorted order, and drops rule lines and a repeated
 * command.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plugins/cloudformation_plugin/types.h"

#include "test_engines.h"

namespace cf = mossglint::plugins::cloudformation_plugin;
using test_engines::slice_of;

namespace {

// Runs the plugin through the shared test engine and keeps only the output text, so a test can see
// whether the whole slice came back unchanged.
std::string run(std::string_view text) {
  return test_engines::compress_outcome(cf::CloudFormationPlugin(), text, "cloudformation").out;
}

}  // namespace

// The one-pass status scanner finds the status word of the backtracking pattern's first match.
TEST(CloudFormationEvents, ScannerAgreesWithPattern) {
  const std::vector<std::string> atoms = {"A", "b", "Z", "0", "9", "_", "_", "__", " ", "\t", "-", "|", ".", "é",
                                          "\xE2\x84\xAA", "\xC5\xBF", "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xE1\xA0\x8E",
                                          "CREATE", "_IN_", "COMPLETE", "x_y", " ", "\r"};
  // A fixed seed draws the same 30000 strings on every run, so a failing string can be replayed
  // from the printed message.
  std::mt19937 rng(93);
  size_t matches = 0;
  for (int iter = 0; iter < 30000; ++iter) {
    std::string s;
    // Lengths run from 0 to 29 atoms, so the empty string is among the inputs.
    const int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) s += atoms[rng() % atoms.size()];
    std::optional<std::string_view> want;
    // Capture group 1 is the status word; with no match `want` stays empty, so the scanner must
    // also agree when there is nothing to find.
    if (auto m = cf::CLOUDFORMATION_EVENT_RE().captures(s)) want = m->str(1);
    const auto got = cf::find_event_status(s);
    ASSERT_EQ(got, want) << s;
    matches += want ? 1 : 0;
  }
  // Requires more than 1000 matching strings, so agreement is not only on strings where both sides
  // find nothing.
  EXPECT_GT(matches, 1000u);
  // A 400001-byte line, a single underscore between two runs of 'a', must yield no status.
  const std::string long_line(200000, 'a');
  EXPECT_FALSE(cf::find_event_status(long_line + "_" + long_line));
}

TEST(CloudFormationDetect, Cues) {
  cf::CloudFormationPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"", false},
      {"$ aws cloudformation describe-stack-events\n", true},
      {"x CREATE_IN_PROGRESS y\n", true},
      {"UPDATE_ROLLBACK_COMPLETE\n", true},
      {"my_var = 1\n", false},
      // The name in a path is a mention; a status word inside a longer word is none.
      {"\tmodified:   node_modules/aws-sdk/apis/cloudformation-2010-05-15.min.json\n", false},
      {"cloudformation: PRE_CREATE_IN_PROGRESS_X\n", false},
      {"Waiting for stack create/update to complete\nSuccessfully created/updated stack - app\n", false},
      {"$ aws cloudformation deploy --stack-name app\nWaiting for changeset to be created..\n", true},
  };
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    // Confidence is the same constant whether or not the text matched.
    EXPECT_EQ(d.confidence, cf::CLOUDFORMATION_CONFIDENCE);
  }
}

TEST(CloudFormationCompact, Events) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // In "counts", the lower-case "create_complete" is counted as CREATE_COMPLETE=1 and the two
  // in-progress rows as 2; the dashed and "|---|" lines and the second command line go, and the
  // table row's spaces collapse.
  const Case cases[] = {
      {"counts", "$ aws cloudformation describe-stack-events\n|  CREATE_IN_PROGRESS   AWS::S3::Bucket  b |\n"
       "-----------\n|---|\nCREATE_IN_PROGRESS AWS::IAM::Role r\ncreate_complete AWS::IAM::Role r\n+----+\n"
       "$ aws cloudformation describe-stack-events\n",
       "$ aws cloudformation describe-stack-events\nEVENTS: CREATE_COMPLETE=1 CREATE_IN_PROGRESS=2\n"
       "| CREATE_IN_PROGRESS AWS::S3::Bucket b |\nCREATE_IN_PROGRESS AWS::IAM::Role r\n"
       "create_complete AWS::IAM::Role r\n+----+"},
      {"failed events are not repeated", "$ aws cloudformation x\nCREATE_FAILED AWS::S3::Bucket b  exists\n"
       "Error: stack failed\n",
       "$ aws cloudformation x\nEVENTS: CREATE_FAILED=1\nCREATE_FAILED AWS::S3::Bucket b exists\n"
       "Error: stack failed"},
      {"underscore word", "cloudformation\nmy_var = 1\n", "cloudformation\nEVENTS: MY_VAR=1\nmy_var = 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(cf::compact_cloudformation(c.in), c.out) << c.name;
}

TEST(CloudFormationCompact, Limits) {
  std::string in = "$ aws cloudformation describe-stack-events --stack-name app\n";
  // Writes 100 completion events, b0 to b99; only b0 to b79 survive, 80 lines, yet the count stays
  // 100.
  for (int i = 0; i < 100; ++i) in += "CREATE_COMPLETE AWS::S3::Bucket b" + std::to_string(i) + "\n";
  in += "UPDATE_ROLLBACK_IN_PROGRESS AWS::CloudFormation::Stack app late\n";
  // Writes ten error lines, of which only "fatal: broken 0" to "fatal: broken 6" are kept.
  for (int i = 0; i < 10; ++i) in += "fatal: broken " + std::to_string(i) + "\n";
  const std::string out = cf::compact_cloudformation(in);
  EXPECT_NE(out.find("EVENTS: CREATE_COMPLETE=100 UPDATE_ROLLBACK_IN_PROGRESS=1\n"), std::string::npos);
  EXPECT_NE(out.find("b79\n"), std::string::npos);
  EXPECT_EQ(out.find("b80\n"), std::string::npos);
  // The late rollback event comes through the error lines, then the first 7 other errors.
  EXPECT_NE(out.find("b79\nUPDATE_ROLLBACK_IN_PROGRESS AWS::CloudFormation::Stack app late\nfatal: broken 0\n"),
            std::string::npos);
  EXPECT_NE(out.find("fatal: broken 6"), std::string::npos);
  EXPECT_EQ(out.find("fatal: broken 7"), std::string::npos);
  // Longer than the slice: the slice itself.
  EXPECT_EQ(run("cloudformation\n"), "cloudformation\n");
}
