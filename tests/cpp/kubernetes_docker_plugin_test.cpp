#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary_engine/engine.h"
#include "plugins/kubernetes_docker_plugin/types.h"

#include "test_engines.h"

namespace kd = mossglint::plugins::kubernetes_docker_plugin;
namespace de = mossglint::core::dictionary_engine;
namespace u = mossglint::core::utils;
using test_engines::slice_of;

namespace {

std::string run(std::string_view text, de::DictionaryEngine& engine, const kd::KubernetesDockerPlugin& plugin = {}) {
  return test_engines::compress_text(plugin, engine, text, "kubernetes_docker");
}

}  // namespace

// The one-pass pod scanner finds exactly the matches of the backtracking pattern.
TEST(KubernetesDockerPods, ScannerAgreesWithPattern) {
  const std::vector<std::string> atoms = {"a", "b", "z", "0", "9", "-", "-", "/", "_", " ", "A", ".", "é", "ß",
                                          "abcde", "x2x9k", "6b7f9c8d4f", "-", "1", "f", "\t", "٣",
                                          "-abcde", "-x2x9k", "-6b7f9c8d4f", "-abcdefghijk", "web", "/", "ns/"};
  std::mt19937 rng(31);
  size_t matches = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    std::string s;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) s += atoms[rng() % atoms.size()];
    std::vector<std::tuple<size_t, size_t, size_t>> want, got;
    kd::K8S_POD_RE().for_each(s, [&](const u::Captures& m) {
      want.emplace_back(m.start(1), m.start(2) - 1, m.end(2));
      return true;
    });
    for (auto m = kd::find_pod(s); m; m = kd::find_pod(s, m->end)) got.emplace_back(m->start, m->slash, m->end);
    ASSERT_EQ(got, want) << s;
    matches += want.size();
  }
  EXPECT_GT(matches, 500u);
  // Long lines stay linear.
  const std::string long_line(200000, 'a');
  EXPECT_FALSE(kd::find_pod(long_line + "/" + long_line + "-abcde"));
}

TEST(KubernetesDockerDetect, Scores) {
  kd::KubernetesDockerPlugin plugin;
  struct Case {
    const char* text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {"", false, 0.0f},
      {"container 0123456789ab exited\n", false, 0.3f},
      {"kube-system/coredns-5d78c9869d-abcde 0123456789ab\n", true, 0.8f},
      {"$ kubectl apply -f x.yaml\ndeployment.apps/web configured\n", true, 0.5f},
      {"$ docker build .\n$ kubectl rollout status\nns/web-6b7f9c8d4f-x2x9k 0123456789ab\n", true, 1.0f},
      {"{\"level\":\"info\",\"message\":\"started\"}", true, 0.6f},
      {" {\"logGroup\":\"g\"}", true, 0.6f},
      {"2024-01-01 {\"message\":\"started\"}", false, 0.0f},
  };
  for (const Case& c : cases) {
    const auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (d.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
  EXPECT_EQ(kd::detection_score("a/web-6b7f9c8d4f-x2x9k 0123456789ab\n"), 0.5f + 0.3f);
}

// The gates only skip work: random texts rich in pod names, ids and markers score what each cue alone says.
TEST(KubernetesDockerDetect, GatesKeepTheScore) {
  const kd::KubernetesDockerPlugin plugin;
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {"ns/", "web-6b7f9c8d4f-x2x9k", "-abcde", "0123456789ab", "cdef", " ",
                                           "\n", "service/", "docker build", "/", "-", "a", "_", "\xc3\xa9",
                                           // what stands before a slash: a multi-byte letter or digit, a stray byte
                                           "\xd9\xa3/", "\xe9/", ":/"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t i = rng() % 12; i > 0; --i) text += pieces[rng() % pieces.size()];
    const float cues = (kd::find_pod(text) ? 0.5f : 0.0f) + (kd::DOCKER_ID_RE().is_match(text) ? 0.3f : 0.0f) +
                       (kd::is_docker_ci_output(text) ? 0.5f : 0.0f) + (kd::is_kubernetes_ci_output(text) ? 0.5f : 0.0f);
    EXPECT_EQ(kd::detection_score(text), cues) << text;
    // detect skips the id walk where no other cue stands: an id alone is no match.
    const auto d = plugin.detect(slice_of(text));
    EXPECT_EQ(d.matched, cues > 0.3f) << text;
    if (d.matched) {
      EXPECT_EQ(d.confidence, std::min(cues, 1.0f)) << text;
    }
  }
}

TEST(KubernetesDockerCompress, TokensAndMessages) {
  de::DictionaryEngine engine;
  // Only names and ids the text holds twice become tokens (a token for a text seen once would only lengthen
  // it); a namespace goes with its pod's token and needs two of its own.
  const std::string pods = run("kube-system/coredns-5d78c9869d-abcde Running\ndev/web-6b7f9c8d4f-x2x9k Running\n"
                               "kube-system/coredns-5d78c9869d-abcde again\nqa-east/api-7c9d8e6f5a-k8s2p up\n"
                               "qa-west/api-7c9d8e6f5a-k8s2p up\n",
                               engine);
  EXPECT_EQ(pods,
            "$PK1/$P1 Running\ndev/web-6b7f9c8d4f-x2x9k Running\n$PK1/$P1 again\nqa-east/$P2 up\nqa-west/$P2 up\n");

  const std::string id64(64, 'a');
  EXPECT_EQ(run("sha256:" + id64 + " 0123456789ab 0123456789ab 0123456789AB " + id64 + "b 1702400000123\n", engine),
            "sha256:" + id64 + " $P3 $P3 0123456789AB " + id64 + "b 1702400000123\n");

  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"message", "{\"level\":\"info\",\"message\":\"started\"}\n", "started"},
      {"log when message is a number", "{\"message\":5,\"log\":\"from log\"}", "from log"},
      {"empty message", "{\"message\":\"\"}", ""},
      {"invalid JSON stays", "{\"message\":\"x\",}", "{\"message\":\"x\",}"},
      // A record amid other lines (or after a timestamp) keeps everything.
      {"record among lines", "{\"message\":\"a\"}\nERROR something else\n", "{\"message\":\"a\"}\nERROR something else\n"},
      {"record after a timestamp", "2024-01-01T00:00:00Z {\"message\":\"a\"}", "2024-01-01T00:00:00Z {\"message\":\"a\"}"},
  };
  de::DictionaryEngine plain(nullptr);
  for (const Case& c : cases) EXPECT_EQ(run(c.in, plain), c.out) << c.name;
  EXPECT_EQ(run("kube-system/coredns-5d78c9869d-abcde 0123456789ab", plain),
            "kube-system/coredns-5d78c9869d-abcde 0123456789ab");
}

// A container log of many JSON lines is not cut to one message: every line, errors included, stays.
TEST(KubernetesDockerCompress, JsonLinesKeepEveryLine) {
  std::string in;
  for (int i = 0; i < 50; ++i) in += "{\"message\":\"request " + std::to_string(i) + "\"}\n";
  in += "{\"level\":\"error\",\"message\":\"database down\"}\n";
  de::DictionaryEngine engine;
  EXPECT_EQ(run(in, engine), in);
}

TEST(KubernetesDockerDecompress, RestoresItsTokensOnly) {
  de::DictionaryEngine engine;
  const std::string in = "kube-system/coredns-5d78c9869d-abcde id 0123456789ab\r\ndev/web-6b7f9c8d4f-x2x9k\r\n"
                         "kube-system/coredns-5d78c9869d-abcde 0123456789ab ab/web-6b7f9c8d4f-x2x9k "
                         "once-6b7f9c8d4f-x2x9k";
  const std::string out = run(in, engine);
  EXPECT_EQ(out, "$PK1/$P1 id $P3\r\ndev/$P2\r\n$PK1/$P1 $P3 ab/$P2 once-6b7f9c8d4f-x2x9k");
  const std::string other = engine.add_path_layered("/home/dev/project/src/main.c");
  kd::KubernetesDockerPlugin plugin;
  const de::Dictionary dict = engine.manager->snapshot();
  EXPECT_EQ(plugin.decompress(out + " " + other, dict), in + " " + other);
  EXPECT_FALSE(plugin.decompress_needed("no tokens"));
}

// A token the next character would run on into ("$P1-", "$P1x") is never read back: such an id or pod stays as
// written, and only the others count towards "twice".
TEST(KubernetesDockerCompress, TokensTheRestorerCannotReadStayInClear) {
  de::DictionaryEngine engine;
  const std::string in = "rm 0123456789ab-old 0123456789ab-new fedcba987654 fedcba987654\n"
                         "ns/web-6b7f9c8d4f-x2x9kz ns/web-6b7f9c8d4f-x2x9kz "
                         "ns/api-6b7f9c8d4f-x2x9k ns/api-6b7f9c8d4f-x2x9k\n";
  const std::string out = run(in, engine);
  EXPECT_EQ(out, "rm 0123456789ab-old 0123456789ab-new $P2 $P2\n"
                 "ns/web-6b7f9c8d4f-x2x9kz ns/web-6b7f9c8d4f-x2x9kz ns/$P1 ns/$P1\n");
  EXPECT_EQ(kd::KubernetesDockerPlugin().decompress(out, engine.manager->snapshot()), in);
}

TEST(KubernetesDockerConfig, LoadAndNormalize) {
  kd::KubernetesDockerPlugin plugin;
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(kd::KubernetesDockerConfig{
      false, true, false})));
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(5)), "Invalid config type");
  de::DictionaryEngine engine;
  EXPECT_EQ(run("{\"message\":\"m\"} ns/web-6b7f9c8d4f-x2x9k ns/web-6b7f9c8d4f-x2x9k 0123456789ab 0123456789ab", engine,
                plugin),
            "{\"message\":\"m\"} ns/web-6b7f9c8d4f-x2x9k ns/web-6b7f9c8d4f-x2x9k $P1 $P1");
  EXPECT_EQ(plugin.normalize("c 0123456789ab at 10.0.0.12"), "c [ID] at [IP]");
}
