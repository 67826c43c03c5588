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

// Each row as name:priority>next>next; the rows come from the plugins' own identities where they are built.
TEST(Registry, FullTableInItsFixedOrder) {
  std::vector<std::string_view> names;
  std::string rows;
  for (const auto& row : app::REGISTRY) {
    names.push_back(row.name);
    rows += std::string(row.name) + ":" + std::to_string(row.priority);
    for (std::string_view next : row.next) rows += ">" + std::string(next);
    rows += " ";
  }
  EXPECT_EQ(rows,
            "android_gradle:80 ansible:91 ansi_cleaner:255>smart_path artifact_summary:55 bazel:95 cloud_log:41 "
            "cloudformation:93 ci_log:40 db_log:165>smart_path dotnet:120 gcc_log:150 helm:94 java_stack:86 "
            "json:146 kubernetes_docker:130 ndjson:145 markdown:110 maven:210 node_error:85>smart_path nodejs:90 "
            "noise_filter:200 generic_text:160 php_ruby:85 protobuf:96 pulumi:92 pytest:97 python_traceback:80 "
            "rust_go:185>smart_path "
            "shell_session:200>rust_go>git_diff>kubernetes_docker>pytest>nodejs>terraform>maven>bazel "
            "smart_code:200 smart_path:250 spring_boot:115 sql:110 static_rule:95 syslog:160>smart_path "
            "terraform:90 unity_unreal:88 web_log:170>smart_path xcode_log:195>smart_path webpack_vite:82 "
            "xml_html:140>smart_path vcs:150 git_diff:160 template_driven:100 yaml:145>smart_path ");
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
