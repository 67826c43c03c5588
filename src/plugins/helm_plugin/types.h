// Helm release command output. Keeps its first line, one line with the release header fields and the error
// lines joined by " | " (blank runs compacted), and one "RES: " line listing the touched deployments, services,
// config maps and secrets once each; release notes and tables go. Output without any of these becomes one
// status line ("ROLLBACK: success", "REPO_UPDATE: repos=N", "DEPS: downloads=N", the uninstall line or the
// version line). Never longer than the slice. Lossy: decompress returns its text unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::helm_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"helm", 94, {}};

inline constexpr float HELM_CONFIDENCE = 0.9f;

// The summary lines joined by line feeds, or `text` when they would be the anchor alone.
std::string compact_helm(std::string_view text);

// Plugin "helm", priority 94; no configuration.
class HelmPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::helm_plugin
