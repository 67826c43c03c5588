// Compacts C and C++ build logs: compiler diagnostics (file:line:col: level: message), make, Ninja and CMake
// progress, CTest results and linker errors. Each line becomes a short tagged form ($GCC, $NINJA, $CMAKE,
// $CTEST, $LD, $MAKE, $SKIP; CTest's only on its own "Test #N:"/"Start N:" lines) with file paths turned into
// dictionary path tokens, except CTest's failure lines (a failed test, "The following tests FAILED:" and its
// entries, "Errors while running CTest"), which stay as written (a failed test's dot leader dropped); a warning
// seen four or more times is folded after its third line; source-excerpt and caret lines under a diagnostic are
// dropped; a "[SUMMARY] " line counts errors, warnings and notes; an inline "paths: " dictionary closes the text
// when it pays. Never longer than the slice. Lossy: decompress returns its text unchanged.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::gcc_log_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"gcc_log", 150, {}};

using core::dictionary_engine::DictionaryEngine;

// Options of the closing inline path dictionary (the default, with one nested-prefix reference cost less).
inline constexpr kit::PathDictionaryOptions GCC_INLINE_PATH_OPTIONS{2, 2, 0, 0, 1, 1, true, true};

// --- Recognition ---

// The summed cue score of a text (not capped); the slice is a build log when it is above 0.3. A cue word counts
// only in a line of the build's own shape: "gcc"/"g++" in a compiler command, a diagnostic, an include line or
// gcc -H's tree; "error:" and the other levels in a diagnostic or a tool's own message ("collect2: error: ...");
// "Test #" in CTest's "Test #N:" line.
// A slice's cue words come from its one keyword pass (Slice::found).
float gcc_log_score(std::string_view text);
core::plugin_dispatcher::Detection detect_gcc_log(std::string_view text);
core::plugin_dispatcher::Detection detect_gcc_log(const core::text_slicer::Slice& slice);

// The parts of a "file:line:col: level: message" diagnostic, viewing the text matched.
struct Diagnostic {
  std::string_view file, line, col, level, message;
};
// The first diagnostic of `text`, starting at its beginning or after a "]" and blanks, and running to the
// end of `text` on one line.
std::optional<Diagnostic> match_diagnostic(std::string_view text);

// "[step] message" with step "n/m" (the whole text is one progress line).
struct NinjaProgress {
  std::string_view step, message;
};
std::optional<NinjaProgress> match_ninja_progress(std::string_view text);

// "file:(offset): undefined reference to `symbol'" at the start of `text`; the last "file:(" that fits wins.
struct LinkerSourceRef {
  std::string_view file, offset, symbol;
};
std::optional<LinkerSourceRef> match_linker_source_ref(std::string_view text);

// --- Line standardiser ---

// The standard form of one build-log line (no line end). Path tokens are minted through `engine`.
std::string compress_line_standardized(std::string_view line, const DictionaryEngine& engine);
// The text with every path after a blank, tab, "(", quote, "-I" or "-L" replaced by its (skeletonised) path
// token; the text itself when no path matched.
std::string replace_paths_in_text(std::string_view text, const DictionaryEngine& engine);

// --- Driver ---

// Counts of one slice. Warning lines are grouped by signature, with their line indices in line order.
struct BuildStats {
  std::unordered_map<std::string, std::vector<uint64_t>> warning_groups;
  uint64_t error_count = 0;
  uint64_t note_count = 0;
  uint64_t linker_error_count = 0;

  void classify(std::string_view line, uint64_t index);
  // True for the fourth and later lines of a signature seen four or more times.
  bool should_fold_warning(uint64_t index, const std::string& signature) const;
  // "[WARNING] Same warning ... repeated N times (first 3 shown, N-3 suppressed)" for a signature seen 4+ times.
  std::optional<std::string> generate_fold_summary(const std::string& signature) const;
  // "[SUMMARY] E errors, W warnings, N notes" (zero parts left out); none without errors or warnings.
  std::optional<std::string> generate_summary() const;
  bool has_issues() const;
};

// "<flag> <message>" of a warning line ("[-Wshadow] shadowed declaration"; "[unknown]" without a flag).
std::optional<std::string> gcc_warning_signature(std::string_view line);
// A source excerpt ("   12 |   int x;") or caret ("      |   ^~~") line.
bool is_gcc_diagnostic_context_line(std::string_view line);

// The compacted slice. With `timestamps`, each line first goes through its converter. `among_others`: the slice
// continues the output of a command line that runs several commands (kit::tool_part).
std::string compact_gcc_log(std::string_view text, const DictionaryEngine& engine,
                            core::timestamp_converter::TimestampConverter* timestamps, bool among_others = false);
// The compacted text with its inline path dictionary, or with the paths in full, or the slice text, whichever
// is first no longer than the slice text.
std::string finalize_gcc_compaction(std::string_view input, std::string compacted, const DictionaryEngine& engine);

// Plugin "gcc_log", priority 150. Never declines a slice. load_config accepts a CompiledPluginConfig (and
// keeps nothing of it), otherwise "Invalid config type".
class GccLogPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  core::plugin_dispatcher::CompressResult compress_with_context(
      core::plugin_dispatcher::CompressContext& ctx) const override;
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;
};

}  // namespace mossglint::plugins::gcc_log_plugin
