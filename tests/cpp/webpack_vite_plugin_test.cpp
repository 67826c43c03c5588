/*
 * Tests the webpack and Vite build-output plugin by feeding it build logs and checking what comes
 * out. Detection should match dev-server and bundler lines with fixed confidences. Header lines
 * count as noise. Repeated runs (HMR updates, warnings, asset tables, module lists) fold into one
 * summary line each. Long hex hashes become dictionary macros. The plugin's config and normalize
 * contract are checked, and its hand-written scanners must agree with equivalent regular
 * expressions on random text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/webpack_vite_plugin/types.h"
#include "test_engines.h"

namespace wv = mossglint::plugins::webpack_vite_plugin;
using mossglint::core::dictionary_engine::DictionaryEngine;
using mossglint::core::utils::Regex;

namespace {

std::string fixture(const std::string& name) { return test_engines::read_fixture("webpack_vite", name); }

// Every line gets its own line feed, the last one too: join({"a", "b"}) is "a\nb\n". The expected
// outputs are built the same way, so they end with a line feed as the folded text does.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The engine holds a null manager, so folding here cannot add macros; HashesBecomeMacros checks
// that a hash stays as written through this helper.
std::string fold(const std::string& text) {
  DictionaryEngine none{nullptr};
  return wv::fold_build_output(text, none);
}

// The length is uniform over 0..max_len inclusive, and each byte is drawn uniformly from the
// alphabet. A byte listed twice is therefore twice as likely, and the alphabet must not be empty,
// since size() - 1 would wrap.
std::string random_text(std::mt19937& rng, std::string_view alphabet, size_t max_len) {
  std::uniform_int_distribution<size_t> len(0, max_len), pick(0, alphabet.size() - 1);
  std::string s(len(rng), ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// Its only use is as a repeated line: the folded output keeps every copy and appends a count.
const std::string WARN = "\u26A0\uFE0F warning: unused import in src/a.js";

}  // namespace

// "ready in" counts only at a word start, so "already in" does not match. Vite's "v5 building"
// line alone is not enough either, and a written .txt file is not a build asset.
TEST(WebpackVitePlugin, Detection) {
  struct Case {
    const char* text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {"  VITE v5.0.0  ready in 312 ms", true, 0.9f},
      {"server ready in 300 ms", true, 0.9f},
      {"ready in 1s", true, 0.9f},
      {"(ready in 1s)", true, 0.9f},
      {"computing gzip size...", true, 0.9f},
      {"Hash: 4f2a", true, 0.9f},
      {"Version: webpack 4.46.0", true, 0.9f},
      {"Child mini-css-extract-plugin x", true, 0.9f},
      {"wrote dist/main.js", true, 0.7f},
      {"wrote dist/readme.txt", false, 0.0f},
      // Inside a word it is not the dev server's line.
      {"package already in cache", false, 0.0f},
      {"Bereits \u00e9ready in", false, 0.0f},
      {"vite v5 building", false, 0.0f},
  };
  for (const Case& c : cases) {
    auto d = wv::detect_webpack_vite(c.text);
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (c.matched) {
      // Confidence is compared with exact float equality, so the table must use the very literals
      // the detector returns.
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

// A bare "Version: webpack" or "Time:" is still noise, but "Time:" followed by words is not. A
// 46-digit value after "Hash:" is not taken as a build hash.
TEST(WebpackVitePlugin, NoiseLines) {
  struct Case {
    const char* line;
    bool noise;
  };
  const Case cases[] = {
      {"Version: webpack 4.46.0", true},  {"Version: webpack", true},     {"Version: webpac", false},
      {"Time: 1234ms", true},             {"Time: compiled in 2s", false}, {"Time:", true},
      {"Built at: 2024-01-01 10:00", true}, {"Built at:", true},           {"Hash: 4f2a9c", true},
      {"Hash: 0123456789012345678901234567890123456789012345", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wv::is_noise_line(c.line), c.noise) << c.line;
}

// Five "[n] ./x.js" lines fold into one count while four stay as written, so the threshold lies
// between four and five. A lone HMR update keeps its own line but drops the transformed line after
// it.
TEST(WebpackVitePlugin, FoldedRuns) {
  const std::string up = "[vite] hmr update /src/a.vue";
  const std::string tr = "\u2713 2 modules transformed.";
  struct Case {
    const char* name;
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"three updates count three", join({up, up, up, "done"}), join({"[HMR] 3 modules updated", "done"})},
      {"updates with their transformed lines", join({up, tr, up, tr, up, tr}), join({"[HMR] 3 modules updated"})},
      {"a lone update drops its transformed line", join({up, tr, "next"}), join({up, "next"})},
      {"two warnings stay", join({WARN, WARN}), join({WARN, WARN, "[BUILD_SUMMARY] 2 warnings"})},
      {"four warnings stay, counted once each", join({WARN, WARN, WARN, WARN}),
       join({WARN, WARN, WARN, WARN, "[BUILD_SUMMARY] 4 warnings"})},
      {"vite asset table",
       join({"dist/index.html 0.46 kB", "dist/assets/index.css 1.42 kB", "dist/assets/index.js 143.42 kB"}),
       join({"[FRONTEND_ASSETS: 3 items, 144.8 KiB total]"})},
      {"a size tie rounds to even",
       join({"dist/index.html 9 kB", "dist/a.js 0.125 kB", "dist/b.js 0.125 kB", "dist/c.js 0 MB"}),
       join({"[FRONTEND_ASSETS: 4 items, 0.2 KiB total]"})},
      {"module groups", join({"modules by path ./src/ 12 KiB", "  ./src/a.js 1 KiB", "  ./src/b.js 2 KiB", "x"}),
       join({"[MODULES] 3 module groups", "x"})},
      {"transformed lines", join({tr, tr, tr}), join({"[MODULES] 3 modules transformed"})},
      {"built modules", join({"[0] ./a.js 1 KiB", "[1] ./b.js", "[2] ./c.js", "[3] ./d.js", "[4] ./e.js"}),
       join({"[MODULES] 5 modules built]"})},
      {"four built modules stay", join({"[0] ./a.js", "[1] ./b.js", "[2] ./c.js", "[3] ./d.js"}),
       join({"[0] ./a.js", "[1] ./b.js", "[2] ./c.js", "[3] ./d.js"})},
      {"noise goes, errors are counted",
       join({"Hash: 4f2a9c", "Version: webpack 4.46.0", "Time: 1234ms", "Built at: 2024-01-01 10:00",
             "ERROR in ./src/x.js", "Module not found"}),
       join({"ERROR in ./src/x.js", "Module not found", "[BUILD_SUMMARY] 1 errors"})},
  };
  for (const Case& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.name;
}

// With a manager, the 40-digit hash inside the file name becomes a $M macro, and resolving through
// the manager's snapshot gives back the exact input. A hash glued to "x" and "g" is not a word of
// its own, so it stays.
TEST(WebpackVitePlugin, HashesBecomeMacros) {
  DictionaryEngine engine;
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  const std::string out = wv::fold_build_output("asset main." + hash + ".js 1 KiB\n", engine);
  EXPECT_EQ(out.find(hash), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("asset main.$M")) << out;
  EXPECT_EQ(engine.manager->snapshot().resolve_or_self(out), "asset main." + hash + ".js 1 KiB\n");
  // Without a manager it stays; a hash inside a longer word is no hash.
  EXPECT_EQ(fold("x " + hash + "\n"), "x " + hash + "\n");
  DictionaryEngine other;
  EXPECT_EQ(wv::fold_build_output("x" + hash + "g\n", other), "x" + hash + "g\n");
}

TEST(WebpackVitePlugin, PluginContract) {
  wv::WebpackVitePlugin plugin;
  test_engines::Engines e;
  // 49 bytes come back as a single unchanged text token.
  const std::string short_slice(49, 'x');
  EXPECT_EQ(e.compress(plugin, short_slice).tokens.at(0).as_text()->str(), short_slice);
  using mossglint::core::plugin_dispatcher::ConfigRef;
  EXPECT_EQ(plugin.load_config(ConfigRef(1)), std::optional<std::string>("Invalid config type"));
  EXPECT_EQ(plugin.load_config(ConfigRef(wv::WebpackViteConfig{false, false})), std::nullopt);
  EXPECT_FALSE(plugin.config().fold_runs);
  // "2.5ms" becomes "2.[TIME]". No pattern matches at "2", because "ms" or ".digits s" must
  // follow, so the match starts at "5ms". The 20 hex digits are exactly enough to count as a hash.
  EXPECT_EQ(plugin.normalize("main.0123456789abcdef0123.js built in 120ms, 1.5s total, 2.5ms"),
            "main.[HASH].js built in [TIME], [TIME] total, 2.[TIME]");
}

TEST(WebpackVitePlugin, ScannersAgreeWithPatterns) {
  const Regex size_re(R"((\d+\.?\d*)\s*(KiB|MiB|kB|MB))");
  const Regex hash_re(R"(\b[0-9a-f]{20,}\b)");
  const Regex time_re(R"(\d+ms|\d+\.\d+s)");
  // Only the first size match counts. A unit starting with "M" scales by 1024, so "1.5 MB" gives
  // 1536, while kB and KiB both stay at their own value.
  auto size_by_pattern = [&](std::string_view line) -> std::optional<double> {
    auto m = size_re.captures(line);
    if (!m) return std::nullopt;
    auto v = mossglint::core::utils::parse_f64(m->str(1));
    if (!v) return std::nullopt;
    return *v * (m->str(2).starts_with("M") ? 1024.0 : 1.0);
  };
  // The fixed seed makes any failing string show up again on every run.
  std::mt19937 rng(28);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = random_text(rng, "0123456789.. \tkKMiBx", 24);
    EXPECT_EQ(wv::extract_size_kb(s), size_by_pattern(s)) << s;
    const std::string t = random_text(rng, "0123456789.ms af", 40);
    // Hashes are replaced before times. A run of 21 digits followed by ".5s" gives "[HASH].5s",
    // whereas replacing times first would give "[TIME]".
    EXPECT_EQ(wv::normalize_build_output(t),
              time_re.replace_all_literal(hash_re.replace_all_literal(t, "[HASH]"), "[TIME]"))
        << t;
  }
}

// Real logs: the Vite asset table folds while its "built in" line stays. The failed webpack build
// keeps its ERROR lines and ends with the error count after the compile line.
TEST(WebpackVitePlugin, RealBuilds) {
  const std::string vite = fixture("vite_build.txt");
  EXPECT_TRUE(wv::detect_webpack_vite(vite).matched);
  const std::string folded = fold(vite);
  EXPECT_NE(folded.find("[FRONTEND_ASSETS: 3 items, 0.8 KiB total]\n"), std::string::npos) << folded;
  EXPECT_NE(folded.find("\u2713 built in 320ms\n"), std::string::npos) << folded;

  const std::string failed = fixture("webpack_missing_module.txt");
  const std::string out = fold(failed);
  EXPECT_TRUE(out.ends_with("webpack 5.113.0 compiled with 1 error in 1065 ms\n[BUILD_SUMMARY] 1 errors\n")) << out;
  for (const char* line : {"ERROR in ./src/wp.js 4:0-35", "Module not found: Error: Can't resolve './missing.js'"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}
