// Shortens file paths in any slice holding a '/' or '\' by running the path compressor over the whole slice:
// directory parts become "$P" dictionary tokens, file names stay readable. Usual last link of plugin chains.
// detect: matched when the text holds a separator; confidence 0.9 either way. compress: one Text token (the
// slice's own text when nothing changed, else the new text in the arena); never fails, no output-size rule.
// decompress: unchanged (dictionary tokens are resolved by the rehydration pipeline).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::smart_path_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"smart_path", 250, {}};
inline constexpr float DETECT_CONFIDENCE = 0.9f;

class SmartPathPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::smart_path_plugin
