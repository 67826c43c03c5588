// Gradle and Android build output: long runs of one package's resource-removal warnings fold into one line; a
// build of five tasks or more becomes its leading context, one "[GRADLE] " counts line, the failed tasks and
// the lines carrying a result, a diagnostic, an error or a CI signal, each once; long environment-variable
// blocks fold into one line keeping the key variables. Lossy: decompress returns its text unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::android_gradle_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"android_gradle", 80, {}};

inline constexpr float GRADLE_CONFIDENCE = 0.8f;
inline constexpr size_t MIN_TASK_LINES = 5;        // fewer task lines: no summary
inline constexpr size_t MIN_RESOURCE_RUN = 6;      // shorter warning runs stay
inline constexpr size_t MIN_ENV_RUN = 9;           // shorter variable blocks stay

// Two switches carried for configuration compatibility; no stage reads them.
struct AndroidGradleConfig {
  bool first = true;
  bool second = true;
};

// Every output line of these stages ends with a line feed.
std::string optimize_resource_warnings(std::string_view text);
std::string optimize_jenkins_env(std::string_view text);
// The build summary (no final line feed), or the text itself when it has too few tasks or would not shrink.
std::string optimize_generic_gradle(std::string_view text);
std::string compact_gradle(std::string_view text);

inline constexpr std::string_view CONFIG_ERROR = "Invalid config";

// load_config accepts an AndroidGradleConfig, otherwise "Invalid config".
class AndroidGradlePlugin final
    : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, AndroidGradleConfig, CONFIG_ERROR> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::android_gradle_plugin
