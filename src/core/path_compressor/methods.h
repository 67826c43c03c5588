// Path shortening: every file-path-like word of a text (PathScanner) becomes the readable path token that the
// dictionary hands out ("$P4/main.rs"), line by line. Left alone: diff header lines ("--- a/x", "rename from ..."),
// the host-and-path part of "http:" and "https:" addresses, and words holding '@' or '='. Line ends are kept byte
// for byte; every character outside a replaced word is copied unchanged.
#pragma once

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "core/compression/types.h"
#include "core/dictionary_engine/engine.h"
#include "core/utils/regex.h"

namespace mossglint::core::path_compressor {

// The text with its paths replaced by readable path tokens minted through `engine`'s manager
// (to_readable_path_token). Result: a view of `text` itself when nothing changed (always so without a manager);
// else the new text copied into `arena` and viewed there, or owned when no arena is given.
compression::TokenText replace_paths_in_text_scoped(std::string_view text,
                                                    const dictionary_engine::DictionaryEngine& engine,
                                                    std::pmr::memory_resource* arena);

// True when `content` (one line without its line end), after leading white space, starts a diff header.
bool is_vcs_diff_header_line(std::string_view content);

// The text with each eligible path word replaced by `tokenize(word)`; none when no line changed.
std::optional<std::string> rewrite_paths(std::string_view text,
                                         utils::FnRef<std::string(std::string_view)> tokenize);

}  // namespace mossglint::core::path_compressor
