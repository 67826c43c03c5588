// The plugin's output texts. The lossless families give the input back byte for byte. The generic line rewrite
// (not used on the default road, which keeps every family's text as written) writes the text under a
// "$VCS <tool>" header: blank runs collapsed to max_blank_lines,
// leading white space compacted (never in a Python file of a diff), paths replaced by "$P" tokens of the call's
// dictionary (not in diff body lines, not after "http:"/"https:"), a line a whitespace check quotes as written;
// the result is never longer than the input.
// The two finishing steps put an echoed command line back on top of a rewrite that lost it and give the output
// the input's final line break. Nothing here fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/dictionary_engine/engine.h"
#include "plugins/vcs_plugin/types.h"

namespace mossglint::plugins::vcs_plugin {

// Carried from line to line by one pass.
struct WsContext {
  bool indent_sensitive = false;  // the lines follow a diff header of a .py/.pyi file: keep their indentation
  bool in_diff = false;           // a diff header was seen (set once)
};

// `out`, with the raw text's echoed command line put in front when `out` does not already begin with it (or
// with the same command and other arguments).
std::string ensure_explicit_command_header(const VcsText& raw, std::string out);
// `out` ending in one "\n" when the raw text ends in "\n"; otherwise without trailing "\n"s and one "\r".
std::string align_trailing_newline_with_raw(std::string_view raw, std::string out);

void update_ws_context_from_line(std::string_view line, WsContext& ctx);
// A git path at the start of `text`: quoted ("..." with backslash escapes, bytes kept as Latin-1 characters)
// or up to the first white space; the path and the bytes read.
std::optional<std::pair<std::string, size_t>> parse_git_path_token(std::string_view text);
std::string compact_leading_ws_with_language_guard(std::string_view line, const WsContext& ctx);
// `line` with its status path, depot path or path-like words replaced by readable path tokens.
std::string rewrite_line_with_paths(const VcsPluginSettings& settings, std::string_view line,
                                    const core::dictionary_engine::DictionaryEngine& dictionary);

}  // namespace mossglint::plugins::vcs_plugin
