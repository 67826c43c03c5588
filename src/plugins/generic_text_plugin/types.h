// Catch-all cleaner for plain text: claims every slice that is not blank, at 0.11 (just above the
// dispatcher's floor, so any specialised plugin goes first). Removes escape sequences, carriage-return
// overdraws (a redrawn line keeps its last frame as written), trailing spaces and repeated blank lines; of text
// behind a print command (kit::behind_print_command) only escape sequences. Lossy: decompress returns its input.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::generic_text_plugin {

using namespace core::plugin_dispatcher;

struct GenericTextConfig {
  bool collapse_blank_runs = true;
  bool trim_trailing_blanks = true;
  // Off: a tab costs the same byte as a space, and Makefile recipes, TSV columns and aligned files need it.
  bool tabs_to_spaces = false;
};

inline constexpr PluginIdentity IDENTITY{"generic_text", 160, {}};
inline constexpr float GENERIC_TEXT_CONFIDENCE = 0.11f;

inline constexpr std::string_view CONFIG_ERROR = "Invalid config type for GenericTextPlugin";

// load_config accepts a GenericTextConfig, otherwise "Invalid config type for GenericTextPlugin".
class GenericTextPlugin final
    : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, GenericTextConfig, CONFIG_ERROR> {
 public:
  Detection detect(const Slice& slice) const override;
  CompressResult compress(const Slice& slice, DictionaryEngine& dictionary, DedupEngine& dedup,
                          std::pmr::memory_resource& arena) const override;

  // The cleaning itself, on any text; `printed`: a file a user printed, which only loses its escape sequences.
  std::string clean(std::string_view text, bool printed = false) const;
};

}  // namespace mossglint::plugins::generic_text_plugin
