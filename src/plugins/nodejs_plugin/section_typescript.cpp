// The TypeScript section: a run of compiler diagnostics (" - error TS" / " - warning TS", the --pretty layout)
// with their code frames becomes a count line and the first five diagnostics.
#include <string>
#include <vector>

#include "plugins/nodejs_plugin/sections.h"

namespace mossglint::plugins::nodejs_plugin {
namespace {

constexpr size_t SHOWN = 5;

bool is_diagnostic(std::string_view line) { return contains(line, " - error TS") || contains(line, " - warning TS"); }

// A row of a diagnostic's code frame or related information: indented, or led by a source line number.
// Anything else (a "Found" line, an installer's or test runner's next line) ends the frames.
bool is_frame_row(std::string_view line) {
  if (line.empty()) return true;
  char c = line.front();
  return c == ' ' || c == '\t' || (c >= '0' && c <= '9');
}

}  // namespace

std::string hidden_note(uint64_t shown, uint64_t hidden) {
  return "(first " + std::to_string(shown) + " errors shown, " + std::to_string(hidden) + " suppressed)\n";
}

std::optional<SectionResult> compress_tsc_output_v2(Lines lines, size_t&) {
  uint64_t errors = 0, warnings = 0;
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i];
    if (is_diagnostic(line)) {
      if (contains(line, " - error TS"))
        saturating_inc(errors);
      else
        saturating_inc(warnings);
      if (kept.size() < SHOWN) kept.push_back(line);
      ++i;
      while (i < lines.size() && !is_diagnostic(lines[i]) && !lines[i].starts_with("Found ") &&
             !lines[i].starts_with("error Command") && is_frame_row(lines[i]))
        ++i;
      continue;
    }
    if (line.starts_with("Found ") && contains(line, " errors")) ++i;
    break;
  }
  if (errors == 0 && warnings == 0) return std::nullopt;
  size_t run_bytes = 0;
  for (size_t k = 0; k < i; ++k) run_bytes += lines[k].size() + 1;
  std::string out = "[TSC] " + std::to_string(errors) + " errors, " + std::to_string(warnings) + " warnings\n";
  uint64_t total = errors + warnings < errors ? errors : errors + warnings;
  if (total > kept.size()) out += hidden_note(kept.size(), total - kept.size());
  for (std::string_view line : kept) {
    out.append(line);
    out += '\n';
  }
  if (out.size() >= run_bytes) return std::nullopt;
  return SectionResult{std::move(out), i};
}

}  // namespace mossglint::plugins::nodejs_plugin
