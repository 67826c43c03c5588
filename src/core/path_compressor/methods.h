// Path shortening: every file-path-like word of a text (PathScanner) becomes the readable path token that the
// dictionary hands out ("$P4/main.rs"), line by line. Left alone: diff header lines ("--- a/x", "rename from ..."),
// the host-and-path part of "http:" and "https:" addresses, and words holding '@' or '='. Line ends are kept byte
// for byte; every character outside a replaced word is copied unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/utils/regex.h"

namespace mossglint::core::path_compressor {

// True when `content` (one line without its line end), after leading white space, starts a diff header.
bool is_vcs_diff_header_line(std::string_view content);

// The text with each eligible path word replaced by `tokenize(word)`; none when no line changed.
std::optional<std::string> rewrite_paths(std::string_view text,
                                         utils::FnRef<std::string(std::string_view)> tokenize);

}  // namespace mossglint::core::path_compressor
