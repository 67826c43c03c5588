// Helpers shared by tool plugins that rewrite a tool's output into a few summary lines: the anchor line, the
// error-line test, space compaction, keeping an error signal of the input, falling back to the input when the
// summary holds only its anchor, and dictionary-based decompression. Free functions without state; safe on any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/dictionary.h"

namespace mossglint::plugins::kit {

// Pushes the first non-blank line of `text`, trimmed; nothing when every line is blank.
void push_anchor(std::vector<std::string>& out, std::string_view text);

// True when the line contains "error", "fatal", "panic", "failed" or "rollback" (ASCII case ignored).
bool is_error_line(std::string_view line);

// The trimmed text with every run of two or more spaces or tabs replaced by one space.
std::string compact_spaces(std::string_view text);

// `compacted`, plus the input's first line holding "error", "fatal" or "panic" (trimmed, after a "\n") when the
// input has such a word and the compacted text has none.
std::string keep_error_signal(std::string_view input, std::string compacted);

// Every "$" + capitals + digits token resolved through `dict` (fully expanded); unknown tokens stay as written.
// A match followed by a further token character ("$P1x", "$M2_a") is part of a longer token and stays too.
std::string decompress_with_dict(std::string_view text, const core::dictionary_engine::Dictionary& dict);

// The lines joined by "\n" when there are two or more; otherwise (anchor alone, or nothing) a copy of the input.
std::string fallback_if_anchor_only(std::vector<std::string> lines, std::string_view input);

}  // namespace mossglint::plugins::kit
