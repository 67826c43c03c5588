// Reads the framework-detection rule files: every "*.json" file in the "frameworks" and then the "languages"
// folder of the rule directory, sorted by priority (highest first, read order kept among equals). Files are
// read only when they are regular files of at most 1 MiB; an unreadable or invalid file is skipped with a
// warning, while a folder that cannot be listed fails the whole load. Nothing here throws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text_slicer/types.h"

namespace mossglint::core::text_slicer {

using DetectionRuleFile = DetectionRule;

// One rule file as written. Strict: required keys, known spellings, priority 0 to 255, no key twice.
struct FrameworkConfigFile {
  std::string name;
  std::optional<std::string> description;
  uint8_t priority = 0;
  SliceType slice_type = SliceType::Unknown;
  std::vector<DetectionRuleFile> rules;
};

// The file, or the reader's error text.
std::variant<FrameworkConfigFile, std::string> parse_framework_config_file(std::string_view json_text);
FrameworkDetectionConfig to_detection_config(FrameworkConfigFile file);

struct LoadOutcome {
  std::vector<FrameworkDetectionConfig> configs;
  std::string error;  // set when the load failed; `configs` is then empty
  bool ok() const { return error.empty(); }
};

class ConfigLoader {
 public:
  // "./config/frameworks" when "./config" exists, else "config/frameworks" beside the running executable
  // when that "config" exists, else "../../config/frameworks" from the executable's folder.
  ConfigLoader();
  explicit ConfigLoader(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}

  const std::filesystem::path& config_dir() const { return config_dir_; }
  LoadOutcome load_all_configs() const;
  LoadOutcome load_configs_from_dir(const std::filesystem::path& dir) const;

 private:
  std::filesystem::path config_dir_;
};

// Tests only: ConfigLoader() then uses "<root>/frameworks". Set it before the first tag-mode slice.
void set_config_root_override(std::optional<std::filesystem::path> root);

// Log records of the loader. The module installs no sink; without one nothing is formatted or emitted.
enum class LogLevel { Info, Warning };
using LogSink = void (*)(LogLevel level, const std::string& message);
void set_log_sink(LogSink sink);
void log_framework_summary_loaded(size_t count);
void log_framework_summary_failed(const std::string& error);

// A path as a quoted, escaped string: "\"/etc/x\"".
std::string quoted_path(const std::filesystem::path& p);

}  // namespace mossglint::core::text_slicer
