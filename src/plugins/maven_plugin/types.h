// Maven console output: runs of dependency downloads, javac warning and error blocks, the surefire test block
// and javadoc generation runs each become one or two bracket-tagged lines; other lines are copied; one
// "[MAVEN] BUILD" status line built from the whole input closes the output. A failing build keeps its first
// error line when every error word would vanish. Lossy: decompress returns its text unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::maven_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"maven", 210, {}};

inline constexpr size_t MIN_COMPRESS_BYTES = 200;

struct MavenConfig {
  bool fold_javadoc = true;
  bool fold_downloads = true;
  bool reserved = true;  // accepted for configuration compatibility; nothing reads it
};

// A javac diagnostic as Maven prints it: "[ERROR] <file>:[<line>,<col>] <message>".
struct JavacDiagnostic {
  std::string_view file, line, col, message;
};
// `tag` is "[ERROR]" or "[WARNING]".
std::optional<JavacDiagnostic> match_javac(std::string_view line, std::string_view tag);

// One surefire count line: "[INFO|WARNING|ERROR] Tests run: N, Failures: N, Errors: N, Skipped: N".
struct TestCounts {
  uint64_t run = 0, failures = 0, errors = 0, skipped = 0;
};
std::optional<TestCounts> match_test_result(std::string_view line);

// True when some line holds a timestamped "Generating ... .html..." javadoc line.
bool has_javadoc_line(std::string_view text);

float maven_score(std::string_view text);
float maven_score(const core::text_slicer::Slice& slice);
// The folded log with its status line (no output-size rule, no error signal).
std::string compact_maven(std::string_view text, const MavenConfig& config,
                          const core::dictionary_engine::DictionaryEngine& engine);
// The status line ("[MAVEN] BUILD ...\n"), or "" when the input reports no build status.
std::string build_summary(std::string_view text);

class MavenPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, MavenConfig> {
 public:
  using ConfiguredPlugin::ConfiguredPlugin;

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::maven_plugin
