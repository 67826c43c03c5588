// Restoring the path tokens that tool plugins write at the start of one field of their own summary lines
// ("error $P1/user.proto:6: ...", "A $P3"). decompress runs over the whole rebuilt text, so only the lines a
// plugin recognises as its own are touched, and in them only the token that opens the field.
// - resolve_field_tokens(text, dictionary, field_start): for each line (line ends kept as they are),
//   field_start(line) gives the offset of the field, or npos for a line that is not the plugin's; a whole
//   "$P<digits>" token there (a token boundary after it) that the dictionary resolves is replaced by its value.
//   A "$P1" of the input's own never resolves: the call's manager never mints a token the input holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/dictionary_engine/dictionary.h"
#include "core/utils/regex.h"

namespace mossglint::plugins::kit {

// One line (its end excluded) with the token at `at` resolved as above, or nothing when there is none.
std::optional<std::string> resolve_field_token(std::string_view line,
                                               const core::dictionary_engine::Dictionary& dictionary, size_t at);
std::string resolve_field_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dictionary,
                                 core::utils::FnRef<size_t(std::string_view)> field_start);

}  // namespace mossglint::plugins::kit
