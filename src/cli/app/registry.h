// The plugin registry: every plugin of the system in one fixed order. The order is the registration order
// that breaks ties between equal detection confidences and the order in which envelopes are offered.
// get_plugins builds a fresh list on every call (plugins hold no state across calls); a plugin whose
// code is not in the build yet is simply absent, and the others keep their relative order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/android_gradle_plugin/types.h"
#include "plugins/ansi_cleaner_plugin/types.h"
#include "plugins/ansible_plugin/types.h"
#include "plugins/artifact_summary_plugin/types.h"
#include "plugins/bazel_plugin/types.h"
#include "plugins/ci_log_plugin/types.h"
#include "plugins/cloud_log_plugin/types.h"
#include "plugins/cloudformation_plugin/types.h"
#include "plugins/db_log_plugin/types.h"
#include "plugins/dotnet_plugin/types.h"
#include "plugins/gcc_log_plugin/types.h"
#include "plugins/generic_text_plugin/types.h"
#include "plugins/git_diff_plugin/types.h"
#include "plugins/helm_plugin/types.h"
#include "plugins/java_stack_plugin/types.h"
#include "plugins/maven_plugin/types.h"
#include "plugins/json_plugin/types.h"
#include "plugins/kubernetes_docker_plugin/types.h"
#include "plugins/markdown_plugin/types.h"
#include "plugins/ndjson_plugin/types.h"
#include "plugins/node_error_plugin/types.h"
#include "plugins/nodejs_plugin/types.h"
#include "plugins/noise_filter_plugin/types.h"
#include "plugins/php_ruby_plugin/types.h"
#include "plugins/protobuf_plugin/types.h"
#include "plugins/pulumi_plugin/types.h"
#include "plugins/pytest_plugin/types.h"
#include "plugins/python_traceback_plugin/types.h"
#include "plugins/rust_go_plugin/types.h"
#include "plugins/shell_session_plugin/types.h"
#include "plugins/smart_code_plugin/types.h"
#include "plugins/smart_path_plugin/types.h"
#include "plugins/spring_boot_plugin/types.h"
#include "plugins/sql_plugin/types.h"
#include "plugins/static_rule_plugin/types.h"
#include "plugins/syslog_plugin/types.h"
#include "plugins/template_driven_plugin/types.h"
#include "plugins/terraform_plugin/types.h"
#include "plugins/unity_unreal_plugin/types.h"
#include "plugins/vcs_plugin/types.h"
#include "plugins/web_log_plugin/types.h"
#include "plugins/xml_html_plugin/types.h"
#include "plugins/yaml_plugin/types.h"
#include "plugins/webpack_vite_plugin/types.h"
#include "plugins/xcode_log_plugin/types.h"

namespace mossglint::cli::app {

// What each position of the registry holds: the plugin's name, its priority and its next_plugins. A plugin in
// the build is named by its own `IDENTITY`; a row still spelled out is a plugin not built yet.
using RegistryRow = core::plugin_dispatcher::PluginIdentity;

inline constexpr std::array<std::string_view, 1> TO_SMART_PATH = {"smart_path"};

inline constexpr std::array<RegistryRow, 45> REGISTRY = {{
    plugins::android_gradle_plugin::IDENTITY,
    plugins::ansible_plugin::IDENTITY,
    plugins::ansi_cleaner_plugin::IDENTITY,
    plugins::artifact_summary_plugin::IDENTITY,
    plugins::bazel_plugin::IDENTITY,
    plugins::cloud_log_plugin::IDENTITY,
    plugins::cloudformation_plugin::IDENTITY,
    plugins::ci_log_plugin::IDENTITY,
    plugins::db_log_plugin::IDENTITY,
    plugins::dotnet_plugin::IDENTITY,
    plugins::gcc_log_plugin::IDENTITY,
    plugins::helm_plugin::IDENTITY,
    plugins::java_stack_plugin::IDENTITY,
    plugins::json_plugin::IDENTITY,
    plugins::kubernetes_docker_plugin::IDENTITY,
    plugins::ndjson_plugin::IDENTITY,
    plugins::markdown_plugin::IDENTITY,
    plugins::maven_plugin::IDENTITY,
    plugins::node_error_plugin::IDENTITY,
    plugins::nodejs_plugin::IDENTITY,
    plugins::noise_filter_plugin::IDENTITY,
    plugins::generic_text_plugin::IDENTITY,
    plugins::php_ruby_plugin::IDENTITY,
    plugins::protobuf_plugin::IDENTITY,
    plugins::pulumi_plugin::IDENTITY,
    plugins::pytest_plugin::IDENTITY,
    plugins::python_traceback_plugin::IDENTITY,
    plugins::rust_go_plugin::IDENTITY,
    plugins::shell_session_plugin::IDENTITY,
    plugins::smart_code_plugin::IDENTITY,
    plugins::smart_path_plugin::IDENTITY,
    plugins::spring_boot_plugin::IDENTITY,
    plugins::sql_plugin::IDENTITY,
    plugins::static_rule_plugin::IDENTITY,
    plugins::syslog_plugin::IDENTITY,
    plugins::terraform_plugin::IDENTITY,
    plugins::unity_unreal_plugin::IDENTITY,
    plugins::web_log_plugin::IDENTITY,
    plugins::xcode_log_plugin::IDENTITY,
    plugins::webpack_vite_plugin::IDENTITY,
    plugins::xml_html_plugin::IDENTITY,
    plugins::vcs_plugin::IDENTITY,
    plugins::git_diff_plugin::IDENTITY,
    plugins::template_driven_plugin::IDENTITY,
    plugins::yaml_plugin::IDENTITY,
}};

// The plugins in registry order, each newly built and in its initial state.
core::plugin_dispatcher::PluginList get_plugins();

}  // namespace mossglint::cli::app
