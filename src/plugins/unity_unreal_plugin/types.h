// Shortens Unity and Unreal editor and build logs: a run of more than five asset-loading lines becomes one
// "[ENGINE_ASSETS: N objects loaded]" line, 32-digit upper-case hexadecimal identifiers become macro tokens
// and file paths path tokens of the call's dictionary. One-way: decompress returns its text unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::unity_unreal_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"unity_unreal", 88, {}};

struct UnityUnrealConfig {
  bool fold_asset_loading = true;  // nothing reads it
  bool tokenize_identifiers = true;  // nothing reads it
};

// 0.9 for an engine log category or build cue, else 0.8 for "Loading" with an asset extension, else none.
std::optional<float> engine_confidence(std::string_view text);
std::optional<float> engine_confidence(const core::text_slicer::Slice& slice);

// A line that loads an asset: "Loading Object", or "Loading " with ".uasset". An error line never counts, so
// a fold never hides a failure.
bool is_asset_loading_line(std::string_view line);

// Every line followed by "\n": asset-loading runs of more than five lines folded, identifiers and paths
// tokenised through `dictionary`.
std::string compact_engine_log(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary);

// Plugin "unity_unreal", priority 88. load_config accepts a UnityUnrealConfig, otherwise "Invalid config type".
class UnityUnrealPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, UnityUnrealConfig> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  // Identifiers as "[GUID]", then "0x" and 8 to 16 hexadecimal digits as "0x[ADDR]".
  std::string normalize(std::string_view text) const override;
};

}  // namespace mossglint::plugins::unity_unreal_plugin
