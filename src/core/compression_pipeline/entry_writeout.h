// Entries that save nothing. An entry costs its token and its text in the result and saves the text's length less
// the token's at every use: one used once never pays, one used twice only when its text is more than three times
// its token. Such an entry whose every use stands on a plain text line (a line decompress changes only by expanding
// tokens) is written out there and dropped, so a small result is not made larger by its own legend.
#pragma once

#include <cstdint>
#include <vector>

#include "core/compression/types.h"
#include "core/dictionary_engine/dictionary.h"
#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::compression_pipeline {

// Returns the bytes the tokens grew by; `d` loses the entries written out.
uint64_t write_out_unpaid_entries(std::vector<compression::Token>& tokens, dictionary_engine::Dictionary& d,
                                  const plugin_dispatcher::PluginList& plugins);

}  // namespace mossglint::core::compression_pipeline
