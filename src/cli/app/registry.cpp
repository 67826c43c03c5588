#include "cli/app/registry.h"

#include <memory>

// A plugin joins the registry with two one-line edits at its position: uncomment its include below and
// put its factory in place of the nullptr in FACTORIES.
#include "plugins/android_gradle_plugin/types.h"
#include "plugins/ansible_plugin/types.h"
#include "plugins/ansi_cleaner_plugin/types.h"
#include "plugins/artifact_summary_plugin/types.h"
#include "plugins/bazel_plugin/types.h"
#include "plugins/cloud_log_plugin/types.h"
#include "plugins/cloudformation_plugin/types.h"
#include "plugins/ci_log_plugin/types.h"
#include "plugins/db_log_plugin/types.h"
#include "plugins/dotnet_plugin/types.h"
#include "plugins/gcc_log_plugin/types.h"
#include "plugins/helm_plugin/types.h"
#include "plugins/java_stack_plugin/types.h"
#include "plugins/json_plugin/types.h"
#include "plugins/kubernetes_docker_plugin/types.h"
#include "plugins/ndjson_plugin/types.h"
#include "plugins/markdown_plugin/types.h"
#include "plugins/maven_plugin/types.h"
#include "plugins/node_error_plugin/types.h"
#include "plugins/nodejs_plugin/types.h"
#include "plugins/noise_filter_plugin/types.h"
#include "plugins/generic_text_plugin/types.h"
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
#include "plugins/terraform_plugin/types.h"
#include "plugins/unity_unreal_plugin/types.h"
#include "plugins/web_log_plugin/types.h"
#include "plugins/xcode_log_plugin/types.h"
#include "plugins/webpack_vite_plugin/types.h"
#include "plugins/xml_html_plugin/types.h"
#include "plugins/vcs_plugin/types.h"
#include "plugins/git_diff_plugin/types.h"
#include "plugins/template_driven_plugin/types.h"
#include "plugins/yaml_plugin/types.h"

namespace mossglint::cli::app {

namespace {

using core::plugin_dispatcher::PluginList;
using core::plugin_dispatcher::PluginPtr;
using Factory = PluginPtr (*)();

template <typename T>
PluginPtr make() {
  return std::make_unique<T>();
}

// Position i builds the plugin of REGISTRY[i]; plugins built with field values use a lambda:
//   []() -> PluginPtr { return std::make_unique<plugins::sql_plugin::SqlPlugin>(...); },
constexpr std::array<Factory, REGISTRY.size()> FACTORIES = {
    /*  0 android_gradle    */ make<plugins::android_gradle_plugin::AndroidGradlePlugin>,
    /*  1 ansible           */ make<plugins::ansible_plugin::AnsiblePlugin>,
    /*  2 ansi_cleaner      */ make<plugins::ansi_cleaner_plugin::AnsiCleanerPlugin>,
    /*  3 artifact_summary  */ make<plugins::artifact_summary_plugin::ArtifactSummaryPlugin>,
    /*  4 bazel             */ make<plugins::bazel_plugin::BazelPlugin>,
    /*  5 cloud_log         */ make<plugins::cloud_log_plugin::CloudLogPlugin>,
    /*  6 cloudformation    */ make<plugins::cloudformation_plugin::CloudFormationPlugin>,
    /*  7 ci_log            */ make<plugins::ci_log_plugin::CiLogPlugin>,
    /*  8 db_log            */ make<plugins::db_log_plugin::DbLogPlugin>,
    /*  9 dotnet            */ make<plugins::dotnet_plugin::DotNetPlugin>,
    /* 10 gcc_log           */ make<plugins::gcc_log_plugin::GccLogPlugin>,
    /* 11 helm              */ make<plugins::helm_plugin::HelmPlugin>,
    /* 12 java_stack        */ make<plugins::java_stack_plugin::JavaStackPlugin>,
    /* 13 json              */ make<plugins::json_plugin::JsonPlugin>,
    /* 14 kubernetes_docker */ make<plugins::kubernetes_docker_plugin::KubernetesDockerPlugin>,
    /* 15 ndjson            */ make<plugins::ndjson_plugin::NdjsonPlugin>,
    /* 16 markdown          */ make<plugins::markdown_plugin::MarkdownPlugin>,
    /* 17 maven             */ make<plugins::maven_plugin::MavenPlugin>,
    /* 18 node_error        */ make<plugins::node_error_plugin::NodeErrorPlugin>,
    /* 19 nodejs            */ make<plugins::nodejs_plugin::NodeJsPlugin>,
    /* 20 noise_filter      */ make<plugins::noise_filter_plugin::NoiseFilterPlugin>,
    /* 21 generic_text      */ make<plugins::generic_text_plugin::GenericTextPlugin>,
    /* 22 php_ruby          */ make<plugins::php_ruby_plugin::PhpRubyPlugin>,
    /* 23 protobuf          */ make<plugins::protobuf_plugin::ProtobufPlugin>,
    /* 24 pulumi            */ make<plugins::pulumi_plugin::PulumiPlugin>,
    /* 25 pytest            */ make<plugins::pytest_plugin::PytestPlugin>,
    /* 26 python_traceback  */ make<plugins::python_traceback_plugin::PythonTracebackPlugin>,
    /* 27 rust_go           */ make<plugins::rust_go_plugin::RustGoPlugin>,
    /* 28 shell_session     */ make<plugins::shell_session_plugin::ShellSessionPlugin>,
    /* 29 smart_code        */ make<plugins::smart_code_plugin::SmartCodePlugin>,
    /* 30 smart_path        */ make<plugins::smart_path_plugin::SmartPathPlugin>,
    /* 31 spring_boot       */ make<plugins::spring_boot_plugin::SpringBootPlugin>,
    /* 32 sql               */ make<plugins::sql_plugin::SqlPlugin>,
    /* 33 static_rule       */ make<plugins::static_rule_plugin::SimpleRulePlugin>,
    /* 34 syslog            */ make<plugins::syslog_plugin::SyslogPlugin>,
    /* 35 terraform         */ make<plugins::terraform_plugin::TerraformPlugin>,
    /* 36 unity_unreal      */ make<plugins::unity_unreal_plugin::UnityUnrealPlugin>,
    /* 37 web_log           */ make<plugins::web_log_plugin::WebLogPlugin>,
    /* 38 xcode_log         */ make<plugins::xcode_log_plugin::XcodeLogPlugin>,
    /* 39 webpack_vite      */ make<plugins::webpack_vite_plugin::WebpackVitePlugin>,
    /* 40 xml_html          */ make<plugins::xml_html_plugin::XmlHtmlPlugin>,
    /* 41 vcs               */ make<plugins::vcs_plugin::VcsPlugin>,
    /* 42 git_diff          */ make<plugins::git_diff_plugin::GitDiffPlugin>,
    /* 43 template_driven   */ make<plugins::template_driven_plugin::TemplateDrivenPlugin>,
    /* 44 yaml              */ make<plugins::yaml_plugin::YamlPlugin>,
};

}  // namespace

PluginList get_plugins() {
  PluginList list;
  list.reserve(FACTORIES.size());
  for (Factory make_plugin : FACTORIES)
    if (make_plugin) list.push_back(make_plugin());
  return list;
}

}  // namespace mossglint::cli::app
