// Bazel console output: `bazel version` becomes one "VER" line and `bazel query` one "TARGETS" line; builds and
// tests keep the first line, Bazel's own summary lines (analysis, elapsed time, process counts, completion), build
// label and target lines and per-target PASSED/FAILED lines, each with its spaces collapsed, and other error lines
// as written; progress and action lines are dropped. Lossy: decompress returns its text unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::bazel_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"bazel", 95, {}};

inline constexpr float BAZEL_CONFIDENCE = 0.9f;

// The kept lines joined by line feeds, or the input when only its first line would be kept.
std::string compact_bazel(std::string_view text);

// Plugin "bazel", priority 95; no configuration.
class BazelPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::bazel_plugin
