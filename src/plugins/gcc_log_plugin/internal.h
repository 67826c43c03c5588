// Pieces of the standardiser the driver shares (not part of the plugin's contract).
#pragma once

#include <string>
#include <string_view>

#include "core/utils/text.h"
#include "plugins/gcc_log_plugin/types.h"

namespace mossglint::plugins::gcc_log_plugin {

// "error:", "warning:", "note:", "fatal error:".
const core::utils::KeywordSet& AC_MARKERS();

enum class LineKind { Diagnostic, Other };

// Appends the standard form of `line`; tells whether it was a compiler diagnostic.
LineKind write_line_standardized(std::string& out, std::string_view line, const DictionaryEngine& engine);
// Appends replace_paths_in_text of `text`.
void append_paths_replaced(std::string& out, std::string_view text, const DictionaryEngine& engine);

}  // namespace mossglint::plugins::gcc_log_plugin
