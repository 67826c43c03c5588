/*
 * Condenses Bazel console output for the "bazel" plugin. compress first checks that the slice
 * names Bazel and returns any other block whole; it then hands the text to compact_bazel.
 * compact_bazel takes the first mode that matches: version output becomes one VER line, query
 * output one TARGETS list, and anything else keeps Bazel's summary and per-target lines plus other
 * error lines. When that leaves at most one entry, a fixed SYNC, CLEAN or TARGETS line or the
 * first build label is added, and kit::fallback_if_anchor_only settles the final text.
 */
#include <optional>
#include <vector>

#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/bazel_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/tool_helpers.h"

namespace mossglint::plugins::bazel_plugin {
namespace {

namespace u = core::utils;

// Matched case-folded, so "Bazel Build" counts too; detect and compress's gate both use this set.
const core::text_slicer::DetectWords DETECT_WORDS(core::text_slicer::DetectWords::Case::Folded,
                                                   {"bazel build", "bazel test", "info: analyzed", "build completed"});

// substr clamps at the string's end, so a prefix longer than s simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The rest of the first line whose trimmed text starts with `prefix`.
std::optional<std::string_view> first_value(const std::vector<std::string_view>& lines, std::string_view prefix) {
  for (std::string_view line : lines) {
    const std::string_view t = u::trim(line);
    // Matches on the trimmed line and returns what follows the prefix, e.g. "  Build label: 7.1.0"
    // gives "7.1.0".
    if (starts_with(t, prefix)) return t.substr(prefix.size());
  }
  return std::nullopt;
}

// Bazel's own summary lines and per-target results.
bool is_bazel_line(std::string_view t) {
  // The prefixes are lowercase, so they are matched against a lowered copy; the PASSED/FAILED test
  // below reads the original t because it looks for those exact uppercase words.
  const std::string l = u::to_ascii_lower(t);
  for (std::string_view prefix : {"info: analyzed", "info: found", "info: elapsed time", "info: build completed",
                                  "info: build did not complete", "build label:", "build target:"})
    if (starts_with(l, prefix)) return true;
  // Matches anywhere in the line, not only at its start.
  if (l.find("processes:") != std::string::npos || l.find("undefined:") != std::string::npos) return true;
  // A per-target result: a label beginning "//" with PASSED or FAILED as a word inside the line or
  // at its end.
  if (starts_with(t, "//") && (t.find(" PASSED ") != std::string_view::npos ||
                               t.find(" FAILED ") != std::string_view::npos || ends_with(t, " PASSED") ||
                               ends_with(t, " FAILED")))
    return true;
  return false;
}

}  // namespace

std::string compact_bazel(std::string_view text) {
  const std::vector<std::string_view> lines = u::lines_crlf(text);
  const std::string lowered = u::to_ascii_lower(text);
  std::vector<std::string> out;
  kit::push_anchor(out, text);

  // Both "bazel version" and a "Build label: " line are needed; without the label the text falls
  // through to the later modes.
  if (lowered.find("bazel version") != std::string::npos) {
    if (auto label = first_value(lines, "Build label: ")) {
      if (auto target = first_value(lines, "Build target: "))
        out.push_back("VER " + std::string(*label) + " target=" + std::string(*target));
      else
        out.push_back("VER " + std::string(*label));
      return kit::fallback_if_anchor_only(std::move(out), text);
    }
  }
  const bool query = lowered.find("bazel query") != std::string::npos;
  if (query) {
    std::string targets;
    size_t count = 0;
    for (std::string_view line : lines) {
      const std::string_view t = u::trim(line);
      // Only labels opening a trimmed line count: lines "//a:x" and "//b:y" give "TARGETS[2]:
      // //a:x, //b:y".
      if (t.size() < 2 || !starts_with(t, "//")) continue;
      // The post-increment puts a separator before every target except the first.
      if (count++ > 0) targets += ", ";
      targets.append(t);
    }
    if (count > 0) {
      out.push_back("TARGETS[" + std::to_string(count) + "]: " + targets);
      return kit::fallback_if_anchor_only(std::move(out), text);
    }
  }

  // Bazel's own lines with their spaces collapsed; any other error line (a compiler's, a script's) as written.
  for (std::string_view line : lines) {
    const std::string_view t = u::trim(line);
    if (is_bazel_line(t))
      out.push_back(kit::compact_spaces(t));
    else if (kit::is_error_line(t))
      out.emplace_back(u::trim_end(line));
  }

  // Fewer than two entries means nothing was kept beyond at most one line, so a fixed line for the
  // command is added.
  if (out.size() < 2) {
    if (query) {
      size_t count = 0;
      for (std::string_view line : lines) count += starts_with(line, "//") ? 1 : 0;
      out.push_back("TARGETS: " + std::to_string(count));
    } else if (lowered.find("bazel sync") != std::string::npos) {
      out.push_back("SYNC: repositories up-to-date");
    } else if (lowered.find("bazel clean") != std::string::npos) {
      out.push_back("CLEAN: output base removed");
    } else {
      for (std::string_view line : lines)
        if (starts_with(line, "Build label:")) {
          out.emplace_back(line);
          break;
        }
    }
  }
  return kit::fallback_if_anchor_only(std::move(out), text);
}

core::plugin_dispatcher::Detection BazelPlugin::detect(const core::text_slicer::Slice& slice) const {
  // Detection needs a detect word and a slice that does not read as printed text; the confidence
  // is fixed.
  return {slice.found(DETECT_WORDS) && !kit::reads_as_printed_text(slice),
          BAZEL_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult BazelPlugin::compress(const core::text_slicer::Slice& slice,
                                                              core::dictionary_engine::DictionaryEngine&,
                                                              core::dedup_engine::DedupEngine&,
                                                              std::pmr::memory_resource& arena) const {
  // Compress may be called without detect (directly, as the tests do): a block that never names Bazel (a make
  // run, a script's own output) is not ours to filter and comes back whole.
  const std::string_view lower = slice.lower();
  // Either a detect word or the bare word "bazel" lets the slice be summarized.
  if (!DETECT_WORDS.in(lower) && lower.find("bazel") == std::string_view::npos)
    return kit::single_text_result(slice, arena, slice.text, IDENTITY.name);
  return kit::tool_summary_result(slice, arena, IDENTITY.name, compact_bazel);
}

}  // namespace mossglint::plugins::bazel_plugin
