// cargo/rustc builds, cargo test runs, verbose go test runs and Go panics: "Compiling" runs and test runs fold
// into tagged count lines that keep every failing test's name and why it failed (a cargo test's panic message
// and a failed run's "test result:" line; what a failed go test printed, between its "=== RUN" and "--- FAIL:"
// lines); rustc "-->" locations and Go stack frames get
// their paths as dictionary tokens (restored by decompress); a slice repeating one rustc error code becomes one
// "[ERROR_STATS]" line that still names every distinct error.
#pragma once

#include <array>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::rust_go_plugin {

inline constexpr std::array<std::string_view, 1> NEXT = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"rust_go", 185, NEXT};

inline constexpr size_t DETECT_LINES = 15;
inline constexpr float MATCH_RATIO = 0.3f;

// rustc's "  --> file:line:col".
struct Location {
  std::string_view prefix, file, line, col;
};
std::optional<Location> match_location(std::string_view line);
// Go's "\tfile:line" or "\tfile:line +0x1d".
struct Frame {
  std::string_view file, line, offset;  // offset empty when absent
};
std::optional<Frame> match_frame(std::string_view line);
bool is_goroutine_header(std::string_view line);

float rust_go_ratio(std::string_view text);
// First pass: "Compiling" runs, cargo test runs and go test runs folded.
std::string fold_runs(std::string_view text);
// Second pass: location and frame paths as readable path tokens (unchanged without a dictionary manager).
std::string tokenize_locations(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);
// "[ERROR_STATS] ...\n" when some rustc error code occurs on two lines or more; else nothing.
std::optional<std::string> error_code_stats(std::string_view text);
std::string compact_rust_go(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);
std::string restore_locations(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

class RustGoPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
};

}  // namespace mossglint::plugins::rust_go_plugin
