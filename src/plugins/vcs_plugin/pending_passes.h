// Placeholders for passes that are being written elsewhere: each returns its text unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"

namespace mossglint::plugins::vcs_plugin {

inline std::string preserve_diff_scope_metadata(std::string_view, std::string compacted) { return compacted; }
inline std::string preserve_p4_diff_revision_scope(std::string_view, std::string compacted) { return compacted; }
inline std::string append_inline_path_dictionary(std::string text, const core::dictionary_engine::DictionaryEngine&) {
  return text;
}

}  // namespace mossglint::plugins::vcs_plugin
