#include <gtest/gtest.h>

#include <set>
#include <string>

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
    if (app::REGISTRY[i].name == name) return i;
  return app::REGISTRY.size();
}

}  // namespace

TEST(Registry, FullTableInItsFixedOrder) {
  std::vector<std::string_view> names;
  for (const auto& row : app::REGISTRY) names.push_back(row.name);
  EXPECT_EQ(joined(names),
            "android_gradle ansible ansi_cleaner artifact_summary bazel cloud_log cloudformation ci_log db_log "
            "dotnet gcc_log helm java_stack json kubernetes_docker ndjson markdown maven node_error nodejs "
            "noise_filter generic_text php_ruby protobuf pulumi pytest python_traceback rust_go shell_session "
            "smart_code smart_path spring_boot sql static_rule syslog terraform unity_unreal web_log xcode_log "
            "webpack_vite xml_html vcs git_diff template_driven yaml ");
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 45u);
  for (const auto& row : app::REGISTRY)
    for (std::string_view next : row.next)
      EXPECT_LT(registry_position(next), app::REGISTRY.size()) << row.name << " names unknown " << next;
}

TEST(Registry, PresentPluginsKeepTheirRowsAndOrder) {
  const auto plugins = app::get_plugins();
  size_t last = 0;
  bool first = true;
  for (const auto& p : plugins) {
    const size_t pos = registry_position(p->name());
    ASSERT_LT(pos, app::REGISTRY.size()) << "unknown plugin " << p->name();
    EXPECT_TRUE(first || pos > last) << p->name() << " is out of order";
    first = false;
    last = pos;
    const app::RegistryRow& row = app::REGISTRY[pos];
    EXPECT_EQ(p->priority(), row.priority) << row.name;
    EXPECT_EQ(joined(p->next_plugins()), joined(row.next)) << row.name;
    for (std::string_view next : p->next_plugins())
      EXPECT_LT(registry_position(next), app::REGISTRY.size()) << row.name << " names unknown " << next;
  }
}

TEST(Registry, EveryCallBuildsNewPlugins) {
  const auto a = app::get_plugins();
  const auto b = app::get_plugins();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i].get(), b[i].get());
}
