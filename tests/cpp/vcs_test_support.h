// Harness shared by the vcs back-end tests: a capability directory for a scope, fixture reading, the road
// through the whole plugin (text tokens joined, the mode the result names), and the real-fixture road check.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory_resource>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/loader.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/types.h"
#include "test_engines.h"

namespace vcs_test {

// Points the capability directory at `dir` (under the fixtures) for the scope.
struct ConfigRoot {
  explicit ConfigRoot(std::string_view dir) {
    mossglint::core::plugin_config_loader::for_tests::set_config_root_override(
        std::filesystem::path(MOSSGLINT_TEST_FIXTURES) / dir);
  }
  ~ConfigRoot() { mossglint::core::plugin_config_loader::for_tests::set_config_root_override(std::nullopt); }
  ConfigRoot(const ConfigRoot&) = delete;
  ConfigRoot& operator=(const ConfigRoot&) = delete;
};

// The common "vcs" capability (it lists every tool the back ends know).
struct FixtureCapabilities : ConfigRoot {
  FixtureCapabilities() : ConfigRoot("config") {}
};

using test_engines::read_fixture;

// The plugin's text tokens joined; `mode` (when given) gets the result's "mode" metadata or "".
inline std::string compact_road(const std::string& text, std::string* mode = nullptr) {
  test_engines::Engines engines;
  auto r = engines.compress(mossglint::plugins::vcs_plugin::VcsPlugin(), text);
  if (mode) *mode = r.metadata && r.metadata->count("mode") ? r.metadata->at("mode") : "";
  std::string out;
  for (const auto& t : r.tokens) out += t.as_text()->str();
  return out;
}

// A table row of the small back ends' tests: an input and its output, or a fixture and a text its road keeps.
struct Case {
  const char* in;
  const char* out;
};

// Each fixture of `dir` through the compact road with compact mode on: the output holds the row's text and is
// no longer than the fixture.
inline void expect_road_keeps(std::string_view dir, std::initializer_list<Case> cases) {
  mossglint::plugins::vcs_plugin::ScopedCompactMode on(true, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    const std::string text = read_fixture(dir, k.in);
    const std::string out = compact_road(text);
    EXPECT_NE(out.find(k.out), std::string::npos) << out;
    EXPECT_LE(out.size(), text.size());
  }
}

// Each fixture of `dir` through the compact road with compact mode on gives exactly the row's text, or the
// fixture itself where the row's text is null (nothing can be dropped, or a shorter form is not shorter).
inline void expect_road_gives(std::string_view dir, std::initializer_list<Case> cases) {
  mossglint::plugins::vcs_plugin::ScopedCompactMode on(true, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    const std::string text = read_fixture(dir, k.in);
    const std::string out = compact_road(text);
    if (k.out) {
      EXPECT_EQ(out, k.out);
      EXPECT_LT(out.size(), text.size());
    } else {
      EXPECT_EQ(out, text);
    }
  }
}

}  // namespace vcs_test
