// The compact road of compress (switch on): the family's back end (compact_dispatch.h) rewrites the output, then
// the family's own passes run in a fixed order (size mentions, the line pass, diff scopes, path tokens, the
// inline path dictionary), the result is kept only when it is no longer than the input, the echoed command line
// is put back on top, dates take the short form and the final line break follows the input's. The family is
// the one the default road chose; the mode names the road ("ai-compact", "ai-compact-diff", ...).
#pragma once

#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "plugins/vcs_plugin/routing.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {

struct CompactOutput {
  std::string text;
  std::string_view mode;
};

CompactOutput compact_route(const VcsText& in, const FamilyChoice& choice, const VcsPluginSettings& settings,
                            const core::dictionary_engine::DictionaryEngine& dictionary);

// `candidate` unless it is longer than `raw` once both lose their trailing "\n"s and then their trailing "\r"s;
// then a copy of `raw`.
std::string prefer_non_expanding(std::string_view raw, std::string candidate);

}  // namespace mossglint::plugins::vcs_plugin
