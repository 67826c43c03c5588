// Compacts webpack and Vite build output in one pass over the lines: banner and timing lines go; runs of
// hot-update lines, module groups, transformed modules, built modules and asset listings (with their total size)
// each fold into one summary line; long hexadecimal content hashes become dictionary macro tokens; a count of
// the error and warning lines seen is appended. Not reversible; a result that would be longer is the slice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::webpack_vite_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"webpack_vite", 82, {}};

// Two switches a configuration may set; nothing reads them yet.
struct WebpackViteConfig {
  bool fold_runs = true;
  bool tokenize_hashes = true;
};

// The error and warning lines of one build.
class ErrorClassifier {
 public:
  // Kept when the line holds "ERROR in" or "Module parse failed".
  void classify_error(std::string_view line);
  // Kept when the line holds "warning:" or the warning sign.
  void classify_warning(std::string_view line);
  // "[BUILD_SUMMARY] N errors, M warnings" (either part only when non-zero); nothing when both lists are empty.
  std::optional<std::string> generate_summary() const;

 private:
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};

// Matched with 0.9 on a build banner or summary cue, 0.7 on "dist/" with a script, style or map name.
core::plugin_dispatcher::Detection detect_webpack_vite(const core::text_slicer::Slice& slice);
core::plugin_dispatcher::Detection detect_webpack_vite(std::string_view text);
// Banner and timing lines: webpack's version, time and build-date lines and short hash lines.
bool is_noise_line(std::string_view trimmed);
// The first size in the line ("143.42 kB", "1.2 MiB") in KiB; nothing without one.
std::optional<double> extract_size_kb(std::string_view line);
// Every content hash (20 or more lower-case hex digits as a word) as "[HASH]", then every "<digits>ms" and
// "<digits>.<digits>s" as "[TIME]".
std::string normalize_build_output(std::string_view text);
// The folded build (before the output-size rule).
std::string fold_build_output(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary);

// Plugin "webpack_vite", priority 82. load_config accepts a WebpackViteConfig, otherwise "Invalid config type".
class WebpackVitePlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, WebpackViteConfig> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string normalize(std::string_view text) const override;
};

}  // namespace mossglint::plugins::webpack_vite_plugin
