// The webpack section: a build summary (asset lines, module counts, the "compiled" line) becomes a module count
// with the build time and the first two assets.
#include <string>
#include <vector>

#include "core/utils/text.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/nodejs_plugin/sections.h"

namespace mossglint::plugins::nodejs_plugin {
namespace {

constexpr size_t ASSETS_KEPT = 2;

// " in 1.234s" for a time word of whole milliseconds ("1234", "1234ms"); nothing for any other word.
std::string build_time(std::string_view word) {
  while (word.ends_with("ms")) word.remove_suffix(2);
  auto ms = core::utils::parse_u64(word);
  if (!ms) return {};
  std::string frac = std::to_string(*ms % 1000);
  return " in " + std::to_string(*ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac + "s";
}

}  // namespace

std::optional<SectionResult> compress_webpack_output(Lines lines, size_t& barren) {
  uint64_t modules = 0;
  std::vector<std::string> assets;
  std::optional<std::string_view> time_word;
  std::optional<std::string_view> failed;  // a "compiled with N errors" line
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("asset ")) {
      if (assets.size() < ASSETS_KEPT) {
        auto words = core::utils::split_white_space(line.substr(6));
        if (words.size() >= 2) assets.push_back(std::string(words[0]) + " (" + std::string(words[1]) + ")");
      }
    } else if (contains(line, " modules")) {
      auto words = core::utils::split_white_space(line);
      if (!words.empty())
        if (auto n = core::utils::parse_u64(words[0])) modules = saturating_add(modules, *n);
    } else if (contains(line, "webpack ") && contains(line, " compiled")) {
      if (size_t in = line.find(" in "); in != std::string_view::npos) {
        std::string_view rest = line.substr(in + 4);
        auto words = core::utils::split_white_space(rest.substr(0, rest.find(" in ")));
        if (!words.empty()) time_word = words[0];
      }
      if (kit::is_error_line(line)) failed = line;
      ++i;
      break;
    } else if (!core::utils::trim(line).empty() && !line.starts_with("  ")) {
      break;
    }
  }
  if (modules == 0 && assets.empty()) {
    barren = i;
    return std::nullopt;
  }
  std::string out;
  if (modules > 0) {
    out += "[WEBPACK] Built " + std::to_string(modules) + " modules";
    if (time_word) out += build_time(*time_word);
    out += " (details suppressed)\n";
  }
  if (!assets.empty()) {
    out += "[WEBPACK] Main assets: ";
    for (size_t k = 0; k < assets.size(); ++k) {
      if (k > 0) out += ", ";
      out += assets[k];
    }
    out += '\n';
  }
  // The summary must not make a failed build look clean.
  if (failed) {
    out.append(*failed);
    out += '\n';
  }
  return SectionResult{std::move(out), i};
}

}  // namespace mossglint::plugins::nodejs_plugin
