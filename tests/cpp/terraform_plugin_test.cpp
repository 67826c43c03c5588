/*
 * Checks the terraform plugin at three levels: detect, compact_terraform and compress with
 * decompress. detect decides from cue lines whether a slice is terraform output. compact_terraform
 * rewrites plan, import, workspace and version output into short marked lines. compress swaps
 * repeated resource addresses for dictionary tokens, and decompress expands them again from a
 * snapshot of that dictionary. Every compress call goes through the shared harness, which also
 * requires the result to name the "terraform" plugin. That way each compress test also checks that
 * the plugin claimed the slice.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dictionary_engine/engine.h"
#include "plugins/terraform_plugin/types.h"

#include "test_engines.h"

namespace tf = mossglint::plugins::terraform_plugin;
namespace de = mossglint::core::dictionary_engine;
using test_engines::slice_of;

namespace {

// A fresh plugin is built per call, but the engine is the caller's, so calls that share one engine
// share its dictionary and its token numbering.
std::string run(std::string_view text, de::DictionaryEngine& engine) {
  return test_engines::compress_text(tf::TerraformPlugin(), engine, text, "terraform");
}

}  // namespace

TEST(TerraformDetect, Cues) {
  tf::TerraformPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  };
  // Cues pair with near misses: a "plan:" header counts only when a number and "to add" follow it.
  // Per these cases, it matches in any letter case and across a tab or a run of spaces.
  const Case cases[] = {
      {"", false},
      {"Terraform will perform the following actions:\n", true},
      {"$ terraform plan\n", true},
      {"$ Terraform Apply -auto-approve\n", true},
      {"Plan: 2 to add, 1 to change, 0 to destroy.\n", true},
      {"plan:\t3   to add\n", true},
      // "plan:" in other text is no terraform plan.
      {"Test plan:\n- run the suite\n- deploy\n", false},
      {"Plan: rewrite the parser\n", false},
      {"plan: 3 files to add\n", false},
  };
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    // Confidence is the same constant whether or not the slice matched, the empty text included.
    EXPECT_EQ(d.confidence, tf::TERRAFORM_CONFIDENCE);
  }
}

TEST(TerraformCompact, Plans) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Twelve computed attributes, each "(known after apply)", which the compactor folds into a
  // single count line.
  std::string known = "$ terraform plan\n";
  for (int i = 0; i < 12; ++i) known += "      + id = (known after apply)\n";
  // Action phrases become one-letter marks: A created, D destroyed, M updated in place, * read
  // during apply, R replaced. The PLAN line, from the last "Plan:" line, sits right after the
  // command. Compacted outputs lose their final line feed. Output the plugin knows nothing of
  // comes back as given, line feed included. A version banner yields itself and then its version
  // line, and the platform line is dropped.
  const Case cases[] = {
      {"actions", "$ terraform plan\n  # aws_instance.web will be created\n  # null.x will be destroyed\n"
       "  # aws_s3.b will be updated in-place\n  # data.x.y will be read during apply\n",
       "$ terraform plan\nA aws_instance.web\nD null.x\nM aws_s3.b\n* data.x.y"},
      // Replacements are written "must be replaced": they count in the plan line, so they are kept.
      {"must be replaced", "$ terraform plan\n  # aws_instance.db must be replaced\n"
       "  # aws_instance.old is tainted, so must be replaced\nPlan: 2 to add, 0 to change, 2 to destroy.\n",
       "$ terraform plan\nPLAN: +2 ~0 -2\nR aws_instance.db\nR aws_instance.old"},
      {"last plan line wins, placed first", "$ terraform apply\nError: Invalid reference\n"
       "Plan: 1 to add, 0 to change, 0 to destroy.\nPlan: 2 to add, 1 to change, 0 to destroy.\n",
       "$ terraform apply\nPLAN: +2 ~1 -0\nError: Invalid reference"},
      {"computed", known, "$ terraform plan\ncomputed: 12 attrs"},
      {"clean", "$ terraform plan\nNo changes. Your infrastructure matches the configuration.\n",
       "$ terraform plan\nST:[CLEAN]"},
      {"import", "$ terraform import a.b id\nImport successful!\n", "$ terraform import a.b id\nIMPORT: successful"},
      {"workspace", "$ terraform workspace select dev\nSwitched to workspace \"dev\".\n  default\n* dev  \n",
       "$ terraform workspace select dev\nWS: * dev"},
      {"version", "Terraform v1.6.2\non linux_amd64\n", "Terraform v1.6.2\nTerraform v1.6.2"},
      {"nothing known", "$ terraform fmt\nmain.tf\n", "$ terraform fmt\nmain.tf\n"},
  };
  // A null manager leaves every text in clear, so these outputs show full addresses rather than
  // tokens.
  de::DictionaryEngine plain(nullptr);
  for (const Case& c : cases) EXPECT_EQ(tf::compact_terraform(c.in, plain), c.out) << c.name;
}

TEST(TerraformCompress, AddressTokensRoundTrip) {
  de::DictionaryEngine engine;
  std::string in = "Terraform will perform the following actions:\n";
  // The long module address, seen three times, becomes $P1 in every action line, while the short
  // a.b stays literal.
  for (int i = 0; i < 3; ++i) in += "  # module.network.aws_subnet.private_subnet will be created\n";
  in += "  # a.b will be destroyed\nPlan: 3 to add, 0 to change, 1 to destroy.\n";
  const std::string out = run(in, engine);
  EXPECT_EQ(out, "Terraform will perform the following actions:\nPLAN: +3 ~0 -1\nA $P1\nA $P1\nA $P1\nD a.b");
  tf::TerraformPlugin plugin;
  // The snapshot is taken after compressing, so it holds the $P1 entry that decompress needs.
  const de::Dictionary dict = engine.manager->snapshot();
  // Text added after the compressed output, with CRLF line ends, comes back as given: the $P1 on
  // the line led by "x " stays a token, while those after the A marks expand.
  EXPECT_EQ(plugin.decompress(out + "\r\nx $P1\r\n", dict),
            "Terraform will perform the following actions:\nPLAN: +3 ~0 -1\n"
            "A module.network.aws_subnet.private_subnet\nA module.network.aws_subnet.private_subnet\n"
            "A module.network.aws_subnet.private_subnet\nD a.b\r\nx $P1\r\n");
  // A text holding no token needs no decompress pass.
  EXPECT_FALSE(plugin.decompress_needed("A a.b"));
}

TEST(TerraformCompress, ErrorSignalAndSizeRule) {
  de::DictionaryEngine engine;
  // A chained block that never names terraform stays whole, its error line and context alike.
  const std::string script = "    def usage(self):\n        # find groups\n        raise ValueError('x')\n";
  // A block with no terraform cue is returned byte for byte, its raise line included, even from
  // the terraform plugin.
  EXPECT_EQ(run(script, engine), script);
  // A lone banner would come back twice: the slice stays.
  EXPECT_EQ(run("\x1b[1mTerraform v1.6.2\x1b[0m\n", engine), "\x1b[1mTerraform v1.6.2\x1b[0m\n");
  const std::string in = "$ terraform plan -out=tfplan -input=false\n  # aws_instance.web will be created\n"
                         "  + ami = \"ami-123\"\n  + instance_type = \"t3.micro\"\n"
                         "  Warning: the panic button is pressed\n";
  const std::string out = run(in, engine);
  // Whatever is compacted before it, the warning ends the output as its last line, without its
  // leading indent.
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "Warning: the panic button is pressed");
}
