/*
 * Shortens Unity and Unreal logs line by line. detect scores a slice through engine_confidence and
 * refuses it when kit::behind_print_command holds. compress runs compact_engine_log over the whole
 * slice and returns the result as one text. normalize masks identifiers and addresses.
 * compact_engine_log folds long runs of asset-loading lines, then sends each kept line through
 * macro tokenising of 32-digit identifiers and path tokenising, both via the caller's dictionary.
 */
#include "core/path_compressor/methods.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/unity_unreal_plugin/types.h"

namespace mossglint::plugins::unity_unreal_plugin {
namespace {

using core::utils::contains_any;
using core::utils::Regex;

// A run folds only from six lines up; a run of five stays line by line.
constexpr size_t FOLD_ABOVE = 5;
// A line shorter than one identifier cannot hold a match, so the regex is skipped.
constexpr size_t HASH_DIGITS = 32;

const Regex& engine_hash_re() {
  static const Regex re(R"(\b[A-F0-9]{32}\b)");
  return re;
}
const Regex& address_re() {
  // Greedy and unbounded on the right: "0x" followed by 20 digits masks the first 16 and leaves 4.
  static const Regex re("0x[0-9a-fA-F]{8,16}");
  return re;
}

using core::utils::contains;

}  // namespace

namespace {

const core::text_slicer::DetectWords ENGINE_CUES(core::text_slicer::DetectWords::Case::Exact,
                                                 {"LogUObject", "LogHAL", "LogLinker", "FAndroidApp", "Unloading ",
                                                  "Building AssetBundle", "Shader compilation"});
const core::text_slicer::DetectWords LOADING(core::text_slicer::DetectWords::Case::Exact, {"Loading"});
const core::text_slicer::DetectWords ASSETS(core::text_slicer::DetectWords::Case::Exact, {".uasset", ".prefab", ".mat"});

}  // namespace

std::optional<float> engine_confidence(const core::text_slicer::Slice& slice) {
  if (slice.found(ENGINE_CUES)) return 0.9f;
  if (slice.found(LOADING) && slice.found(ASSETS)) return 0.8f;
  return std::nullopt;
}

std::optional<float> engine_confidence(std::string_view text) {
  return engine_confidence(core::text_slicer::Slice::viewing(text));
}

bool is_asset_loading_line(std::string_view line) {
  if (!contains(line, "Loading Object") && !(contains(line, "Loading ") && contains(line, ".uasset"))) return false;
  return !kit::is_error_line(line);
}

std::string compact_engine_log(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary) {
  const std::vector<std::string_view> lines = core::utils::lines_crlf(text);
  std::string out;
  out.reserve(text.size() + 1);
  // For three loading lines, run becomes 3 at the first and counts down to 0 as each is emitted,
  // so the inner scan runs once per run instead of once per line. Seven lines give run 7, one fold
  // line and a jump past the run.
  size_t run = 0;  // asset-loading lines from i on, while inside a short run already counted
  for (size_t i = 0; i < lines.size(); ++i) {
    if (run == 0 && is_asset_loading_line(lines[i])) {
      size_t end = i + 1;
      while (end < lines.size() && is_asset_loading_line(lines[end])) ++end;
      run = end - i;
      if (run > FOLD_ABOVE) {
        out += "[ENGINE_ASSETS: " + std::to_string(run) + " objects loaded]\n";
        i = end - 1;
        run = 0;
        continue;
      }
    }
    if (run > 0) --run;
    std::string_view line = lines[i];
    std::string hashed;
    // Without a dictionary manager, identifiers stay as written.
    if (line.size() >= HASH_DIGITS && dictionary.manager) {
      hashed = engine_hash_re().replace_all(line, [&](const core::utils::Captures& c, std::string& to) {
        to += dictionary.add_macro(c.str(0));
      });
      line = hashed;
    }
    out.append(core::path_compressor::replace_paths_in_text_scoped(line, dictionary, nullptr).str());
    // The last line gains a "\n" too; the reserve leaves room for it.
    out.push_back('\n');
  }
  return out;
}

core::plugin_dispatcher::Detection UnityUnrealPlugin::detect(const core::text_slicer::Slice& slice) const {
  auto score = engine_confidence(slice);
  return {score.has_value() && !kit::behind_print_command(slice), score.value_or(0.0f)};
}

core::plugin_dispatcher::CompressResult UnityUnrealPlugin::compress(
    const core::text_slicer::Slice& slice, core::dictionary_engine::DictionaryEngine& dictionary,
    core::dedup_engine::DedupEngine&, std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_engine_log(slice.text, dictionary),
                                                     IDENTITY.name);
}

std::string UnityUnrealPlugin::normalize(std::string_view text) const {
  return address_re().replace_all_literal(engine_hash_re().replace_all_literal(text, "[GUID]"), "0x[ADDR]");
}

}  // namespace mossglint::plugins::unity_unreal_plugin
