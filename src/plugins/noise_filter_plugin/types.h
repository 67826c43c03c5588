// Cleans bulk build and install output: leaked binary becomes one "[BINARY_DATA: Size=NB, MD5=xxxxxxxx]" line,
// carriage-return progress redraws keep their last state, hexadecimal runs of 32 to 128 digits that the output
// holds twice or more become path tokens (a run seen once stays as written: its token would only lengthen the
// text; longer runs holding a hex letter become a "[HEX_DUMP: N chars]" note, decimal digits alone and a run
// between quotes stay), and runs of more than five lines that begin with a noise word ("Copying", "Installing",
// ...) fold into their first line. Text behind a print command is not claimed unless binary, nor are the runs
// and noise lines of bare text that reads as a file, a listing or search hits (kit/printed_text.h). Terminal
// colour sequences are text, not binary. Lossy: decompress returns its text unchanged; only the hex
// tokens come back, through the dictionary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"
#include "core/utils/regex.h"

namespace mossglint::plugins::noise_filter_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"noise_filter", 200, {}};

struct NoiseFilterConfig {
  bool strip_carriage_returns = true;
  bool fold_noise_runs = true;
  bool replace_hex_runs = true;
};

// What makes a text noisy, with the confidence of a match: leaked binary, carriage-return redraws (a carriage
// return is a redraw cue, except in a text holding a stack trace: there it ends a line, and the trace plugins
// keep it), lines opening with a noise word, a long hex run.
struct NoiseCue {
  enum class Kind : uint8_t { Binary, Redraws, Progress, HexRun };
  Kind kind;
  float confidence;
};
std::optional<NoiseCue> noise_cue(const core::text_slicer::Slice& slice);
// The cue's confidence, or none when the text is not noisy.
std::optional<float> noise_confidence(std::string_view text);
// True when the first 1024 bytes hold a NUL, or control bytes that text does not carry make a tenth of them.
bool looks_binary(std::string_view text);
// "[BINARY_DATA: Size={}B, MD5={}]" with the first 8 hex digits of the text's MD5; no line feed.
std::string binary_summary(std::string_view text);
// The filtered text, every line ended by a line feed. `tokenize_hex` turns a run of 32 to 128 hex digits into
// its dictionary token (or returns it unchanged); it is asked only for runs the filtered text holds twice or more.
std::string filter_noise(std::string_view text, const NoiseFilterConfig& config,
                         core::utils::FnRef<std::string(std::string_view)> tokenize_hex);
// Bracketed percentages ("[ 42% ]", "[100%]") become "[...%]".
std::string normalize_progress(std::string_view text);

// Never declines a slice and applies no output-size rule (a text without a
// final line feed gains one). load_config accepts a NoiseFilterConfig, otherwise "Invalid config type".
class NoiseFilterPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, NoiseFilterConfig> {
 public:
  using ConfiguredPlugin::ConfiguredPlugin;

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string normalize(std::string_view text) const override { return normalize_progress(text); }
};

}  // namespace mossglint::plugins::noise_filter_plugin
