// The section compactors of the nodejs line loop, one file each: section_installers.cpp (pnpm, yarn, npm),
// section_typescript.cpp, section_eslint.cpp, section_webpack.cpp, section_jest.cpp. Each takes the lines from
// the current one to the end of the slice and gives the run's summary and its length, or nothing when it does
// not apply (the loop then tries the next compactor on the same line). A compactor that found nothing to count
// sets `barren` to the lines it walked: a run starting inside them is a part of this one and finds nothing
// either, so the loop does not walk them again (runs of "added 0 packages" or "asset x" lines stay linear).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/saturating.h"
#include "core/utils/text.h"

namespace mossglint::plugins::nodejs_plugin {

using Lines = std::span<const std::string_view>;

struct SectionResult {
  std::string text;  // every line ends with "\n"
  size_t lines = 0;  // input lines replaced, at least 1
};

std::optional<SectionResult> compress_pnpm_install(Lines lines, size_t& barren);
std::optional<SectionResult> compress_yarn_install(Lines lines, size_t& barren);
std::optional<SectionResult> compress_npm_install(Lines lines, size_t& barren);
std::optional<SectionResult> compress_tsc_output_v2(Lines lines, size_t& barren);
std::optional<SectionResult> compress_eslint_output(Lines lines, size_t& barren);
std::optional<SectionResult> compress_webpack_output(Lines lines, size_t& barren);
std::optional<SectionResult> compress_jest_output(Lines lines, size_t& barren);

// Shared by the sections; the tool counters stop at their limits instead of wrapping.
using core::utils::contains;
using core::utils::saturate_cast;
using core::utils::saturating_add;
using core::utils::saturating_inc;
// True when the first character of `t` is numeric (any Unicode number, not only 0-9).
bool starts_numeric(std::string_view t);
// The TypeScript and ESLint note for diagnostics not shown.
std::string hidden_note(uint64_t shown, uint64_t hidden);

}  // namespace mossglint::plugins::nodejs_plugin
