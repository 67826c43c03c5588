/*
 * Tests HelmPlugin. detect matches on a "$ helm" command line in any letter case, on a LAST
 * DEPLOYED line and on a Release line. compact_helm turns helm output into short summary lines.
 * run compresses text through the shared test engines and returns the resulting text.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/helm_plugin/types.h"

#include "test_engines.h"

namespace hm = mossglint::plugins::helm_plugin;
using test_engines::slice_of;

namespace {

// Compresses under the plugin name "helm" and keeps only the output text from the outcome.
std::string run(std::string_view text) { return test_engines::compress_outcome(hm::HelmPlugin(), text, "helm").out; }

}  // namespace

TEST(HelmDetect, Cues) {
  hm::HelmPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"", false},
      {"$ helm install web ./chart\n", true},
      {"$ Helm Upgrade web ./chart\n", true},
      {"LAST DEPLOYED: Mon Jun  3 10:00:00 2024\n", true},
      {"Release \"web\" has been upgraded.\n", true},
      {"$ kubectl get pods\n", false},
  };
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    // Matched and unmatched texts alike report HELM_CONFIDENCE, so only matched separates them.
    EXPECT_EQ(d.confidence, hm::HELM_CONFIDENCE);
  }
}

TEST(HelmCompact, Outputs) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // Header fields after the first NAME line are joined with " | ", with inner space runs squeezed
  // ("Mon Jun  3" becomes "Mon Jun 3") and NOTES dropped. Resource names appear once each after
  // RES. Repository updates become a count of three, and downloads a count of two. No output ends
  // in a line feed.
  const Case cases[] = {
      {"install", "NAME: web\nLAST DEPLOYED: Mon Jun  3 10:00:00 2024\nNAMESPACE: default\nSTATUS: deployed\n"
       "REVISION: 1\nNOTES:\n1. Get the application URL by running:\n  export POD_NAME=$(kubectl get pods)\n",
       "NAME: web\nNAME: web | LAST DEPLOYED: Mon Jun 3 10:00:00 2024 | NAMESPACE: default | STATUS: deployed | "
       "REVISION: 1"},
      {"status failed is a header", "$ helm status web\nSTATUS: failed\n", "$ helm status web\nSTATUS: failed"},
      {"resources once each", "$ helm status web\n  deployment/web  1/1  1  1  5m\ndeployment/web\nservice/web  x\n",
       "$ helm status web\nRES: deployment/web,service/web"},
      {"upgrade failure in order", "$ helm upgrade web ./c\nNAME: web\nError: UPGRADE FAILED: timed out\nREVISION: 2\n",
       "$ helm upgrade web ./c\nNAME: web | Error: UPGRADE FAILED: timed out | REVISION: 2"},
      {"repo update", "$ helm repo update\n...Successfully got an update from the \"a\" chart repository\n"
       "...Successfully got an update from the \"b\" chart repository\n"
       "...Successfully got an update from the \"c\" chart repository\nUpdate Complete. Happy Helming!\n",
       "$ helm repo update\nREPO_UPDATE: repos=3"},
      {"dependencies", "$ helm dependency update\nSaving 2 charts\nDownloading redis from repo x\n"
       "Downloading pg from repo y\nDeleting outdated charts\n",
       "$ helm dependency update\nDEPS: downloads=2"},
      // "rollback" makes an error line, so a rollback report keeps its lines.
      {"rollback", "$ helm rollback web 1\nRollback was a success! Happy Helming!\n",
       "$ helm rollback web 1\n$ helm rollback web 1 | Rollback was a success! Happy Helming!"},
      {"uninstall", "$ helm uninstall web\nrelease \"web\"   uninstalled\n",
       "$ helm uninstall web\nrelease \"web\" uninstalled"},
      {"version", "$ helm version\nversion.BuildInfo{Version:\"v3.14.0\"}\n",
       "$ helm version\nversion.BuildInfo{Version:\"v3.14.0\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(hm::compact_helm(c.in), c.out) << c.name;
}

TEST(HelmCompress, SizeRule) {
  // Through compress these texts come back byte for byte, final line feed included.
  EXPECT_EQ(run("Rollback was a success! Happy Helming!\n"), "Rollback was a success! Happy Helming!\n");
  EXPECT_EQ(run("version.BuildInfo{Version:\"v3.14.0\"}"), "version.BuildInfo{Version:\"v3.14.0\"}");
}
