// The registry is one table (cli/app/registry.h); what callers rely on is checked against that table, not a copy.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/app/registry.h"

namespace app = mossglint::cli::app;

namespace {

std::string joined(auto&& names) {
  std::string out;
  for (std::string_view n : names) out += std::string(n) + " ";
  return out;
}

size_t registry_position(std::string_view name) {
  for (size_t i = 0; i < app::REGISTRY.size(); ++i)
    if (app::REGISTRY[i].identity.name == name) return i;
  return app::REGISTRY.size();
}

}  // namespace

TEST(Registry, NamesAreUniqueAndChainsStayInside) {
  std::set<std::string_view> names;
  for (const app::RegistryRow& row : app::REGISTRY) {
    EXPECT_TRUE(names.insert(row.identity.name).second) << row.identity.name << " twice";
    for (std::string_view next : row.identity.next)
      EXPECT_LT(registry_position(next), app::REGISTRY.size()) << row.identity.name << " names unknown " << next;
  }
}

// get_plugins builds each row's plugin, in table order, and the plugin answers with the row's identity.
TEST(Registry, BuildsEveryRowInOrder) {
  const auto plugins = app::get_plugins();
  ASSERT_EQ(plugins.size(), app::REGISTRY.size());
  for (size_t i = 0; i < plugins.size(); ++i) {
    const app::RegistryRow& row = app::REGISTRY[i];
    EXPECT_EQ(plugins[i]->name(), row.identity.name) << "position " << i;
    EXPECT_EQ(plugins[i]->priority(), row.identity.priority) << row.identity.name;
    EXPECT_EQ(joined(plugins[i]->next_plugins()), joined(row.identity.next)) << row.identity.name;
  }
}

// Registration order breaks confidence ties, so the places that are not alphabetical are meant; a tidy-up that
// sorts the table must not move them.
TEST(Registry, OrderKeepsItsOutOfAlphabetPlaces) {
  const std::vector<std::vector<std::string_view>> runs = {
      {"cloudformation", "ci_log", "db_log"},
      {"kubernetes_docker", "ndjson", "markdown", "maven"},
      {"nodejs", "noise_filter", "generic_text", "php_ruby"},
      {"web_log", "xcode_log", "webpack_vite", "xml_html", "vcs", "git_diff", "template_driven", "yaml"},
  };
  for (const auto& run : runs)
    for (size_t i = 1; i < run.size(); ++i)
      EXPECT_EQ(registry_position(run[i]), registry_position(run[i - 1]) + 1) << run[i - 1] << " then " << run[i];
}

TEST(Registry, EveryCallBuildsNewPlugins) {
  const auto a = app::get_plugins();
  const auto b = app::get_plugins();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i].get(), b[i].get());
}
