/*
 * Detects Node.js tool output and compacts it. apply_advanced_compression walks the lines once,
 * and at each line the opens_ tests pick which section compactors may start there. They are tried
 * in a fixed order (pnpm, yarn, npm, tsc, eslint, webpack, jest), and the first to return a
 * section replaces the lines it claims; a line no compactor takes is copied. A compactor that
 * finds nothing may report how far it read, so later starts inside that stretch skip it. compress
 * then turns the paths in the result into dictionary tokens.
 */
#include <array>
#include <string>
#include <vector>

#include "core/path_compressor/methods.h"
#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/nodejs_plugin/sections.h"
#include "plugins/nodejs_plugin/types.h"

namespace mossglint::plugins::nodejs_plugin {
namespace {

using core::utils::trim;
using core::utils::trim_start;

constexpr float CONFIDENCE = 0.85f;

using Compactor = std::optional<SectionResult> (*)(Lines, size_t&);

// A pnpm run may open with its "Packages: " line or with a deprecation warning; a line opening
// with "npm WARN" is left to the npm test.
bool opens_pnpm(std::string_view T) {
  return T.starts_with("Packages: ") || (!T.starts_with("npm WARN") && contains(T, "WARN") &&
                                         core::utils::contains_ignore_ascii_case(T, "deprecated"));
}

bool opens_yarn(std::string_view T) {
  return T.starts_with("yarn install") || T.starts_with("[1/4] Resolving packages") || T.starts_with("warning ");
}

bool opens_npm(std::string_view L) {
  return contains(L, "npm WARN deprecated") || (contains(L, "added ") && contains(L, " packages"));
}

bool opens_tsc(std::string_view L) { return contains(L, " - error TS") || contains(L, " - warning TS"); }

// A stylish report opens with an absolute .js path followed by a message line such as "  3:7
// error ..."; the bounds check keeps lines[i + 1] inside the text.
bool opens_eslint(Lines lines, size_t i) {
  std::string_view L = lines[i];
  if (!L.starts_with("/") || !contains(L, ".js") || i + 1 >= lines.size()) return false;
  return starts_numeric(trim(lines[i + 1]));
}

bool opens_webpack(std::string_view L) {
  return L.starts_with("asset ") || (contains(L, "webpack ") && contains(L, " compiled"));
}

bool opens_jest(std::string_view t) { return t.starts_with("PASS ") || t.starts_with("FAIL "); }

}  // namespace

namespace {

const core::text_slicer::DetectWords EXACT(core::text_slicer::DetectWords::Case::Exact,
                                           {"node_modules", "Error:", "at Module."});
const core::text_slicer::DetectWords WORDS(core::text_slicer::DetectWords::Case::Folded,
                                           {"pnpm ", "yarn ", "npm ", "jest", "eslint", "webpack", "typescript",
                                            "error ts", "vite", "vitest"});

}  // namespace

bool is_nodejs_output(const core::text_slicer::Slice& slice) { return slice.found(EXACT) || slice.found(WORDS); }

std::string apply_advanced_compression(std::string_view text) {
  const std::vector<std::string_view> all = core::utils::lines_crlf(text);
  const Lines lines(all);
  std::string out;
  out.reserve(text.size() + 1);
  std::array<size_t, 7> barren_until{};  // per compactor: starts before it are known to find nothing
  size_t i = 0;
  while (i < lines.size()) {
    std::string_view L = lines[i], T = trim_start(L), t = trim(L);
    // Order decides ties: a line that opens more than one section goes to the first compactor that
    // yields one.
    const std::array<std::pair<bool, Compactor>, 7> tries = {{
        {opens_pnpm(T), compress_pnpm_install},
        {opens_yarn(T), compress_yarn_install},
        {opens_npm(L), compress_npm_install},
        {opens_tsc(L), compress_tsc_output_v2},
        {opens_eslint(lines, i), compress_eslint_output},
        {opens_webpack(L), compress_webpack_output},
        {opens_jest(t), compress_jest_output},
    }};
    bool won = false;
    for (size_t c = 0; c < tries.size() && !won; ++c) {
      if (!tries[c].first || i < barren_until[c]) continue;
      size_t barren = 0;
      if (auto section = tries[c].second(lines.subspan(i), barren)) {
        out += section->text;
        // The section's lines are consumed whole; the next try starts after them.
        i += section->lines;
        won = true;
      } else {
        barren_until[c] = i + barren;
      }
    }
    // No section: the line is copied with a line feed, so every output line ends with one.
    if (!won) {
      out.append(L);
      out += '\n';
      ++i;
    }
  }
  return out;
}

core::plugin_dispatcher::Detection NodeJsPlugin::detect(const core::text_slicer::Slice& slice) const {
  // Confidence is the constant 0.85 whatever the number of cues; a slice behind a print command is
  // refused.
  return {is_nodejs_output(slice) && !kit::behind_print_command(slice), CONFIDENCE};
}

core::plugin_dispatcher::CompressResult NodeJsPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  std::string out = apply_advanced_compression(slice.text);
  // Paths in the compacted text, section summaries included, become dictionary tokens.
  core::compression::TokenText replaced = core::path_compressor::replace_paths_in_text_scoped(out, dictionary, nullptr);
  return core::plugin_dispatcher::single_text_result(slice, arena, replaced.str(), IDENTITY.name);
}

core::plugin_dispatcher::ConfigError NodeJsPlugin::load_config(const core::plugin_dispatcher::ConfigRef& config) {
  const NodeJsConfig* own = config.get<NodeJsConfig>();
  if (own == nullptr) return std::string("Invalid config");
  // The whole config is copied, replacing the earlier one.
  config_ = *own;
  return std::nullopt;
}

}  // namespace mossglint::plugins::nodejs_plugin
