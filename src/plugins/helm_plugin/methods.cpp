/*
 * Condenses Helm release output into a few summary lines. compact_helm reads the text once: header
 * fields and error lines are joined by " | " into one line, and resource names go into a sorted
 * set written as one "RES: " line, both after what kit::push_anchor adds. When none of these is
 * found, one status line is chosen by searching the lowercased text. detect claims slices holding
 * a Helm cue word that do not read as printed text.
 */
#include <array>
#include <set>
#include <vector>

#include "core/utils/text.h"
#include "plugins/helm_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::helm_plugin {
namespace {

namespace u = core::utils;

constexpr std::array<std::string_view, 9> HEADER_PREFIXES = {
    "NAME:", "LAST DEPLOYED:", "NAMESPACE:", "STATUS:", "REVISION:", "TEST SUITE:", "Last Started:",
    "Last Completed:", "Phase:"};
constexpr std::array<std::string_view, 4> RESOURCE_PREFIXES = {"deployment/", "service/", "configmap/", "secret/"};

const core::text_slicer::DetectWords DETECT_WORDS(core::text_slicer::DetectWords::Case::Folded,
                                                   {"helm install", "helm upgrade", "last deployed:", "release \""});

template <size_t N>
bool starts_with_any(std::string_view t, const std::array<std::string_view, N>& prefixes) {
  for (std::string_view p : prefixes)
    if (t.starts_with(p)) return true;
  return false;
}

size_t count_of(std::string_view text, std::string_view needle) {
  size_t n = 0;
  // Counts non-overlapping matches because the search resumes past each hit, so "aa" in "aaaa"
  // counts 2.
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The text up to the first white space character.
std::string_view first_word(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    size_t len = 0;
    if (u::is_white_space(u::decode_utf8(t, i, &len))) return t.substr(0, i);
    // Stepping at least one byte keeps the loop moving even if the decoder reports no length;
    // "deployment/web   1/1" yields "deployment/web".
    i += std::max<size_t>(len, 1);
  }
  return t;
}

}  // namespace

std::string compact_helm(std::string_view text) {
  std::vector<std::string> lines;
  kit::push_anchor(lines, text);
  std::vector<std::string> kept;
  // The transparent comparator lets string_views be emplaced, and the set sorts and de-duplicates,
  // so two "deployment/web" lines and one "service/api" give "RES: deployment/web,service/api".
  std::set<std::string, std::less<>> resources;

  u::for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = u::trim(line);
    // Checks run in this order, so a line with a header prefix is kept once, as a header, even if
    // it also reads as an error.
    if (starts_with_any(t, HEADER_PREFIXES)) {
      kept.push_back(kit::compact_spaces(t));
    } else if (starts_with_any(t, RESOURCE_PREFIXES)) {
      resources.emplace(first_word(t));
    } else if (kit::is_error_line(t)) {
      kept.emplace_back(t);
    }
  });

  if (!kept.empty()) {
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i) joined += " | ";
      joined += kept[i];
    }
    lines.push_back(std::move(joined));
  }
  if (!resources.empty()) {
    std::string res = "RES: ";
    bool first = true;
    for (const std::string& r : resources) {
      if (!first) res += ',';
      res += r;
      first = false;
    }
    lines.push_back(std::move(res));
  }

  // Fewer than two lines means no header, error or resource line was found, only the anchor at
  // most.
  if (lines.size() < 2) {
    const std::string lower = u::to_ascii_lower(text);
    auto first_line_with = [&](std::string_view needle) {
      u::for_each_line_crlf(text, [&](std::string_view line) {
        // Returning false after the first push ends the walk, so at most one line is added; the
        // needle is matched in the text's original case.
        if (line.find(needle) == std::string_view::npos) return true;
        lines.push_back(kit::compact_spaces(line));
        return false;
      });
    };
    if (lower.find("rollback was a success") != std::string::npos) {
      lines.emplace_back("ROLLBACK: success");
    } else if (lower.find("update complete") != std::string::npos) {
      lines.push_back("REPO_UPDATE: repos=" + std::to_string(count_of(text, "Successfully got an update")));
    } else if (lower.find("saving ") != std::string::npos && lower.find("charts") != std::string::npos) {
      lines.push_back("DEPS: downloads=" + std::to_string(count_of(text, "Downloading ")));
    } else if (lower.find("uninstalled") != std::string::npos) {
      first_line_with("uninstalled");
    } else {
      first_line_with("Version:");
    }
  }
  return kit::fallback_if_anchor_only(std::move(lines), text);
}

core::plugin_dispatcher::Detection HelmPlugin::detect(const core::text_slicer::Slice& slice) const {
  return {slice.found(DETECT_WORDS) && !kit::reads_as_printed_text(slice),
          HELM_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult HelmPlugin::compress(const core::text_slicer::Slice& slice,
                                                             core::dictionary_engine::DictionaryEngine&,
                                                             core::dedup_engine::DedupEngine&,
                                                             std::pmr::memory_resource& arena) const {
  return kit::tool_summary_result(slice, arena, IDENTITY.name, compact_helm);
}

}  // namespace mossglint::plugins::helm_plugin
