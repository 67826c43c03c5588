// Compacts JavaScript tooling output (npm, pnpm and yarn installs, the TypeScript compiler, ESLint, webpack,
// Jest). A line loop walks the slice; where a line opens a run one of the section compactors knows
// (sections.h, one file per tool), the run becomes a few summary lines; every other line passes through.
// Every output line ends with "\n"; file paths then become dictionary path tokens. Not reversible.
#pragma once

#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::nodejs_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"nodejs", 90, {}};

// Two switches a configuration may set; nothing reads them yet.
struct NodeJsConfig {
  bool compact_sections = true;
  bool replace_paths = true;
};

// True when the slice looks like JavaScript tooling output.
bool is_nodejs_output(const core::text_slicer::Slice& slice);

// The line loop: each run a section compactor knows replaced by its summary, other lines as they were.
std::string apply_advanced_compression(std::string_view text);

// Plugin "nodejs", priority 90. Detection confidence is always 0.85. load_config accepts a NodeJsConfig,
// otherwise "Invalid config".
class NodeJsPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;
  const NodeJsConfig& config() const { return config_; }

 private:
  NodeJsConfig config_;
};

}  // namespace mossglint::plugins::nodejs_plugin
