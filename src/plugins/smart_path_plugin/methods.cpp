/*
 * Detects slices holding a path separator and compresses them by handing the whole text to the
 * path compressor, with results allocated in the arena.
 */
#include "core/path_compressor/methods.h"
#include "core/utils/text.h"
#include "plugins/smart_path_plugin/types.h"

namespace mossglint::plugins::smart_path_plugin {

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::Detection;

Detection SmartPathPlugin::detect(const core::text_slicer::Slice& slice) const {
  // Any '/' or '\' anywhere matches, including slashes in URLs or fractions.
  return {core::utils::find_any_of(slice.text, "/\\") != std::string_view::npos, DETECT_CONFIDENCE};
}

CompressResult SmartPathPlugin::compress(const core::text_slicer::Slice& slice,
                                         core::dictionary_engine::DictionaryEngine& dictionary,
                                         core::dedup_engine::DedupEngine& /*dedup*/,
                                         std::pmr::memory_resource& arena) const {
  CompressResult result;
  // Always exactly one Text token, whatever the compressor changed.
  result.tokens.push_back(core::compression::Token::Text{
      core::path_compressor::replace_paths_in_text_scoped(slice.text, dictionary, &arena)});
  result.plugin_name = name();
  return result;
}

}  // namespace mossglint::plugins::smart_path_plugin
