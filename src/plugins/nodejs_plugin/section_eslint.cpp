// The ESLint section: the file-grouped ("stylish") report becomes a problem count, the two most frequent error
// rules and the report's first five lines, with a note counting the problems not shown.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/text.h"
#include "plugins/nodejs_plugin/sections.h"

namespace mossglint::plugins::nodejs_plugin {
namespace {

// Kept lines shown in the output.
constexpr size_t SHOWN = 5;
// File heading lines are kept while fewer than this many problems have been counted.
constexpr int64_t KEPT_FILES_BELOW = 5;
// Message lines are kept while the count, the current message included, is at most this.
constexpr int64_t KEPT_MESSAGES_UP_TO = 10;

struct Kept {
  std::string_view line;
  bool problem;  // a counted error or warning message
};

}  // namespace

// Only the first UTF-8 character is tested, so "12:5" and "3 problems" both pass.
bool starts_numeric(std::string_view t) {
  if (t.empty()) return false;
  size_t len = 0;
  return core::utils::is_number(core::utils::decode_utf8(t, 0, &len));
}

std::optional<SectionResult> compress_eslint_output(Lines lines, size_t& barren) {
  int32_t errors = 0, warnings = 0;
  std::map<std::string_view, uint64_t> rules;
  std::vector<Kept> kept;
  auto problems = [&] { return static_cast<int64_t>(errors) + warnings; };
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view t = core::utils::trim(line);
    if (line.starts_with("/") && contains(line, ".js")) {
      if (problems() < KEPT_FILES_BELOW) kept.push_back({line, false});
    } else if (starts_numeric(t)) {
      bool counted = false;
      // Stylish puts two blanks around the severity; the last word of an error line is its rule,
      // such as no-unused-vars.
      if (contains(line, "  error  ")) {
        saturating_inc(errors);
        auto words = core::utils::split_white_space(line);
        saturating_inc(rules[words.back()]);
        counted = true;
      } else if (contains(line, "  warning  ")) {
        saturating_inc(warnings);
        counted = true;
      }
      // A numeric line that is neither error nor warning is kept but not counted.
      if (problems() <= KEPT_MESSAGES_UP_TO) kept.push_back({line, counted});
    } else if (!t.empty()) {
      // The closing "✖ N problems" line belongs to the section and is consumed; any other
      // non-blank line ends the section without being consumed.
      if (line.starts_with("\u2716") && contains(line, " problems")) ++i;
      break;
    }
  }
  // With no error or warning, barren tells the caller that these i lines hold no report.
  if (problems() <= 0) {
    barren = i;
    return std::nullopt;
  }

  std::string out = "[ESLINT] " + std::to_string(problems()) + " problems (" + std::to_string(errors) + " errors, " +
                    std::to_string(warnings) + " warnings)\n";
  if (!rules.empty()) {
    std::vector<std::pair<std::string_view, uint64_t>> ranked(rules.begin(), rules.end());
    // Ties keep the map's ascending name order: {no-undef 3, quotes 1, semi 3} lists no-undef (3),
    // semi (3).
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out += "[ESLINT] Top errors: ";
    for (size_t k = 0; k < ranked.size() && k < 2; ++k) {
      if (k > 0) out += ", ";
      out.append(ranked[k].first);
      out += " (" + std::to_string(ranked[k].second) + ")";
    }
    out += '\n';
  }
  size_t shown_lines = std::min(kept.size(), SHOWN);
  // shown counts the problems among the first five kept lines; a file line and four messages of a
  // 12-problem report give a note of 4 shown and 8 hidden.
  uint64_t shown = std::count_if(kept.begin(), kept.begin() + shown_lines, [](const Kept& k) { return k.problem; });
  uint64_t total = static_cast<uint64_t>(problems());
  if (total > shown) out += hidden_note(shown, total - shown);
  for (size_t k = 0; k < shown_lines; ++k) {
    out.append(kept[k].line);
    out += '\n';
  }
  // i counts the blank lines and the closing line taken into the section.
  return SectionResult{std::move(out), i};
}

}  // namespace mossglint::plugins::nodejs_plugin
