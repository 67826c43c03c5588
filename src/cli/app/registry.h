// The plugin registry: one table of every plugin in registration order. The order breaks ties between equal
// detection confidences and is the order in which envelopes are offered. A plugin joins with one row: its class
// (whose kit base carries its `IDENTITY`: name, priority, next_plugins) and whether it keeps the output-size rule.
// get_plugins builds a fresh list; shared_plugins gives the calls plugins built once (plugins are read-only after
// construction), built again only when the version-control plugin's configuration files change.
#pragma once

#include <array>
#include <memory>

#include "core/plugin_dispatcher/methods.h"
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
#include "plugins/json_plugin/types.h"
#include "plugins/kit/plugin_base.h"
#include "plugins/kubernetes_docker_plugin/types.h"
#include "plugins/markdown_plugin/types.h"
#include "plugins/maven_plugin/types.h"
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
#include "plugins/webpack_vite_plugin/types.h"
#include "plugins/xcode_log_plugin/types.h"
#include "plugins/xml_html_plugin/types.h"
#include "plugins/yaml_plugin/types.h"

namespace mossglint::cli::app {

// Whether a plugin keeps the output-size rule (roi::prefer_non_expanding at the end of its compress): its result
// is never more bytes than the slice it got. The conformance test holds such a plugin to it.
enum class OutputSize : bool { Any, NeverLonger };

// A plugin as the registry knows it: who it is, its output-size rule, and how one is built.
struct RegistryRow {
  core::plugin_dispatcher::PluginIdentity identity;
  OutputSize output_size;
  core::plugin_dispatcher::PluginPtr (*make)();
};

namespace registry_detail {

// A plugin's identity is the one its kit base (IdentifiedPlugin, CopyBackPlugin) was given, so a row cannot pair
// a class with another's identity.
template <const core::plugin_dispatcher::PluginIdentity& ID>
constexpr const core::plugin_dispatcher::PluginIdentity& identity_of(const plugins::kit::IdentifiedPlugin<ID>*) {
  return ID;
}

template <typename T>
core::plugin_dispatcher::PluginPtr make() {
  return std::make_unique<T>();
}

}  // namespace registry_detail

// The row of plugin class T.
template <typename T>
constexpr RegistryRow row(OutputSize output_size = OutputSize::Any) {
  return {registry_detail::identity_of(static_cast<const T*>(nullptr)), output_size, registry_detail::make<T>};
}

inline constexpr OutputSize NEVER_LONGER = OutputSize::NeverLonger;

// Registration order; every plugin's constructor takes no arguments and sets the plugin's own defaults.
inline constexpr std::array REGISTRY = {
    row<plugins::android_gradle_plugin::AndroidGradlePlugin>(NEVER_LONGER),
    row<plugins::ansible_plugin::AnsiblePlugin>(NEVER_LONGER),
    row<plugins::ansi_cleaner_plugin::AnsiCleanerPlugin>(NEVER_LONGER),
    row<plugins::artifact_summary_plugin::ArtifactSummaryPlugin>(NEVER_LONGER),
    row<plugins::bazel_plugin::BazelPlugin>(NEVER_LONGER),
    row<plugins::cloud_log_plugin::CloudLogPlugin>(NEVER_LONGER),
    row<plugins::cloudformation_plugin::CloudFormationPlugin>(NEVER_LONGER),
    row<plugins::ci_log_plugin::CiLogPlugin>(NEVER_LONGER),
    row<plugins::db_log_plugin::DbLogPlugin>(NEVER_LONGER),
    row<plugins::dotnet_plugin::DotNetPlugin>(),
    row<plugins::gcc_log_plugin::GccLogPlugin>(),
    row<plugins::helm_plugin::HelmPlugin>(NEVER_LONGER),
    row<plugins::java_stack_plugin::JavaStackPlugin>(NEVER_LONGER),
    row<plugins::json_plugin::JsonPlugin>(NEVER_LONGER),
    row<plugins::kubernetes_docker_plugin::KubernetesDockerPlugin>(),
    row<plugins::ndjson_plugin::NdjsonPlugin>(NEVER_LONGER),
    row<plugins::markdown_plugin::MarkdownPlugin>(),
    row<plugins::maven_plugin::MavenPlugin>(NEVER_LONGER),
    row<plugins::node_error_plugin::NodeErrorPlugin>(NEVER_LONGER),
    row<plugins::nodejs_plugin::NodeJsPlugin>(),
    row<plugins::noise_filter_plugin::NoiseFilterPlugin>(),
    row<plugins::generic_text_plugin::GenericTextPlugin>(),
    row<plugins::php_ruby_plugin::PhpRubyPlugin>(),
    row<plugins::protobuf_plugin::ProtobufPlugin>(NEVER_LONGER),
    row<plugins::pulumi_plugin::PulumiPlugin>(NEVER_LONGER),
    row<plugins::pytest_plugin::PytestPlugin>(NEVER_LONGER),
    row<plugins::python_traceback_plugin::PythonTracebackPlugin>(NEVER_LONGER),
    row<plugins::rust_go_plugin::RustGoPlugin>(NEVER_LONGER),
    row<plugins::shell_session_plugin::ShellSessionPlugin>(),
    row<plugins::smart_code_plugin::SmartCodePlugin>(NEVER_LONGER),
    row<plugins::smart_path_plugin::SmartPathPlugin>(),
    row<plugins::spring_boot_plugin::SpringBootPlugin>(),
    row<plugins::sql_plugin::SqlPlugin>(),
    row<plugins::static_rule_plugin::SimpleRulePlugin>(),
    row<plugins::syslog_plugin::SyslogPlugin>(NEVER_LONGER),
    row<plugins::terraform_plugin::TerraformPlugin>(NEVER_LONGER),
    row<plugins::unity_unreal_plugin::UnityUnrealPlugin>(),
    row<plugins::web_log_plugin::WebLogPlugin>(NEVER_LONGER),
    row<plugins::xcode_log_plugin::XcodeLogPlugin>(NEVER_LONGER),
    row<plugins::webpack_vite_plugin::WebpackVitePlugin>(NEVER_LONGER),
    row<plugins::xml_html_plugin::XmlHtmlPlugin>(),
    row<plugins::vcs_plugin::VcsPlugin>(NEVER_LONGER),
    row<plugins::git_diff_plugin::GitDiffPlugin>(NEVER_LONGER),
    row<plugins::template_driven_plugin::TemplateDrivenPlugin>(),
    row<plugins::yaml_plugin::YamlPlugin>(NEVER_LONGER),
};

// The plugins in registry order, each newly built and in its initial state.
core::plugin_dispatcher::PluginList get_plugins();

// The registry's plugins for the call about to run, in a dispatcher: built once per process and shared, except that
// the version-control plugin reads its configuration layers (plugins/vcs_plugin/config.h) when built. While no layer
// can apply (the usual case: two look-ups tell it) every call gets the plugins built with the defaults; otherwise
// the plugins built for the last configuration state seen, built afresh when it changes. A call given plugins
// built earlier sees the configuration's reports on standard error again, as if they had been built for it.
core::plugin_dispatcher::SharedDispatcher shared_plugins();

}  // namespace mossglint::cli::app
