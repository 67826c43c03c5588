// Helpers shared by tool plugins that rewrite a tool's output into a few summary lines: the anchor line, the
// error-line test, space compaction, keeping an error signal of the input, falling back to the input when the
// summary holds only its anchor, the whole strip / summarize / keep-signal / output-size body, dictionary-based
// decompression, and the path services: the inline "paths: " dictionary with its fallbacks and token expansion.
// Free functions without state; safe on any thread.
// Path tokens themselves come from the dictionary engine (core/dictionary_engine/engine.h):
// `engine.add_path_layered(path)` gives the readable token form ("$P3/main.c"), `engine.skeletonize_path(token)`
// the short display form of a whole-path token ("src/.../main.c").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/engine.h"
#include "core/path_compressor/methods.h"
#include "core/path_optimizer/methods.h"
#include "core/path_optimizer/token_boundary.h"
#include "core/path_optimizer/types.h"
#include "core/utils/ansi.h"
#include "core/utils/roi.h"
#include "plugins/kit/results.h"

namespace mossglint::plugins::kit {

// Pushes the first non-blank line of `text` as written (its indentation kept, trailing blanks gone); nothing when
// every line is blank.
void push_anchor(std::vector<std::string>& out, std::string_view text);

// True when the line contains "error", "fatal", "panic", "failed" or "rollback" (ASCII case ignored).
bool is_error_line(std::string_view line);

// The trimmed text with every run of two or more spaces or tabs replaced by one space.
std::string compact_spaces(std::string_view text);

// `compacted`, plus the input's first line holding "error", "fatal" or "panic" (as written, trailing blanks aside,
// after a "\n") when the input has such a word and the compacted text has none.
std::string keep_error_signal(std::string_view input, std::string compacted);

// Every "$" + capitals + digits token resolved through `dict` (fully expanded); unknown tokens stay as written.
// A match followed by a further token character ("$P1x", "$M2_a") is part of a longer token and stays too.
std::string decompress_with_dict(std::string_view text, const core::dictionary_engine::Dictionary& dict);
// The same, or nothing when no token resolves.
std::optional<std::string> expand_dict_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dict);
// decompress_with_dict appended to `out`, a large expansion written there straight from the entries.
void append_with_dict(std::string_view text, const core::dictionary_engine::Dictionary& dict, std::string& out);
// The same when a token resolves (true); otherwise `out` stays as it was (false).
bool append_if_dict_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dict, std::string& out);
// The restorer of decompress_with_dict, line by line.
std::unique_ptr<core::plugin_dispatcher::LineRestorer> dict_token_restorer(const core::dictionary_engine::Dictionary& dict);

// The lines joined by "\n" when there are two or more; otherwise (anchor alone, or nothing) a copy of the input.
std::string fallback_if_anchor_only(std::vector<std::string> lines, std::string_view input);

// The body of a summarising tool plugin: terminal control sequences stripped (strip_ansi), `summarize(clean)`
// (the plugin's own summary of the clean text), keep_error_signal against the clean text, then the output-size
// rule against `text` as given. A text without ESC is read in place (a copy of a large slice costs its size).
template <typename Summarize>
std::string summarize_tool_output(std::string_view text, Summarize&& summarize) {
  std::string stripped;
  std::string_view clean = text;
  if (clean.find('\x1b') != std::string_view::npos) {
    stripped = core::utils::strip_ansi(text);
    clean = stripped;
  }
  return core::utils::roi::prefer_non_expanding(text, keep_error_signal(clean, summarize(clean)));
}
// summarize_tool_output of the slice as its single-text result.
template <typename Summarize>
CompressResult tool_summary_result(const Slice& slice, std::pmr::memory_resource& arena, std::string_view name,
                                   Summarize&& summarize) {
  return single_text_result(slice, arena, summarize_tool_output(slice.text, summarize), name);
}

// tool_summary_result for a summary that also names the input lines it counts without writing them
// (CompressResult::counted_lines): `summarize(clean, counted)` pushes views of `clean`'s lines, trimmed. They
// are copied into the arena where `clean` is a stripped copy, and dropped when the slice comes back unchanged.
template <typename Summarize>
CompressResult counted_summary_result(const Slice& slice, std::pmr::memory_resource& arena, std::string_view name,
                                      Summarize&& summarize) {
  std::string stripped;
  std::string_view clean = slice.text;
  if (clean.find('\x1b') != std::string_view::npos) {
    stripped = core::utils::strip_ansi(slice.text);
    clean = stripped;
  }
  std::vector<std::string_view> counted;
  const std::string out =
      core::utils::roi::prefer_non_expanding(slice.text, keep_error_signal(clean, summarize(clean, counted)));
  CompressResult result = single_text_result(slice, arena, out, name);
  if (out != slice.text)
    for (std::string_view line : counted)
      result.counted_lines.push_back(stripped.empty() ? line : core::plugin_dispatcher::copy_to_arena(arena, line));
  return result;
}

// Path services, one implementation each in core, named here so tool plugins include one header.
using core::dictionary_engine::DictionaryEngine;
using core::dictionary_engine::to_readable_path_token;
using core::path_compressor::replace_paths_in_text_scoped;
using core::path_optimizer::append_optimized_inline_path_dictionary_with_options;
using core::path_optimizer::PathDictionaryOptions;
using core::path_optimizer::replace_path_token_boundary;

// True when `text` holds a "$P" followed by a digit.
bool has_path_token(std::string_view text);

// Every "$P<digits>" token of `text` that the engine's manager minted replaced by its full path, in one pass.
// A token counts only when a token boundary follows it ("$P1" never touches "$P12" or "$P1_x"); unknown tokens,
// and every token without a manager, stay as written.
std::string expand_path_tokens(std::string_view text, const DictionaryEngine& engine);

// The tokens of the inline "paths: " line that the path-dictionary optimiser numbered afresh ("$P1", "$P2", ...)
// replaced, in the whole text, by the call's own tokens for the same paths, so that resolving a token through
// the call's dictionary gives the same path as the line does. Texts without such a line come back unchanged;
// none when a listed path gets no token of its own (too short) or the line does not read.
std::optional<std::string> adopt_call_path_tokens(std::string_view text, const DictionaryEngine& engine);

// The last step of a plugin that wrote "$P" tokens: `compacted` with its inline "paths: " dictionary when that
// is no longer than `input` (the output-size rule), its tokens those of the call (adopt_call_path_tokens; with a
// "$P" token of the input's own in `compacted`, the paths are written in full instead; with a "paths: " line of
// its own, no dictionary is planned); else, when the input would come back and `compacted` holds
// path tokens, `compacted` with the paths written out in full if that is no longer; else a copy of `input`.
std::string finalize_with_path_dictionary(std::string_view input, std::string compacted,
                                          const DictionaryEngine& engine, const PathDictionaryOptions& options);

}  // namespace mossglint::plugins::kit
