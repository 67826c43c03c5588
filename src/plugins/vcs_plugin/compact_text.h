// The compact road's line pass: drops colour codes, separator rules, object-transfer progress and repeated
// remote lines; compacts white space (inner runs too when asked); rewrites acknowledgement lines; collapses
// blank runs; replaces paths. Equal lines in a row all stay (each is a line the tool printed). Diff hunk bodies,
// and the lines a whitespace check quotes, are kept verbatim. With the tool known, an annotate line keeps the
// file's text as written (only the annotation's blanks are compacted), and a status line with a blank column
// writes its columns as the records do (" M  a.c" -> ".M a.c"). Dates keep their zone. With `keep_progress`
// (a terminal drew the text: its redrawn lines are down to their last frames) the progress lines stay: they are
// what the terminal showed. The result has no trailing line break.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "plugins/vcs_plugin/ack_rules.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {

// One line in, its acknowledgement form out (the line itself when no rule applies). Tests put their own in;
// null leaves every line as it is.
using AckLineRewriter = std::string (*)(std::string_view line);

std::string compact_vcs_text_with_paths(const VcsPluginSettings& settings, std::string_view text,
                                        const core::dictionary_engine::DictionaryEngine& dictionary,
                                        bool normalize_inner_spacing,
                                        AckLineRewriter ack = &compact_common_vcs_ack_line,
                                        std::optional<VcsTool> tool = std::nullopt,
                                        bool keep_progress = false);

}  // namespace mossglint::plugins::vcs_plugin
