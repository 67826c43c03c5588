// The compaction driver: build statistics, warning folding, excerpt dropping, summary and path dictionary.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_config_loader/types.h"
#include "core/utils/ansi.h"
#include "core/utils/regex.h"
#include "core/utils/saturating.h"
#include "core/utils/text.h"
#include "plugins/gcc_log_plugin/internal.h"
#include "plugins/gcc_log_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/tool_part.h"

namespace mossglint::plugins::gcc_log_plugin {
namespace {

namespace u = core::utils;
using u::Regex;

// gcc writes an excerpt behind its line-number gutter (" 24 | code", "    | ^~~"), indented: a "|" that opens a
// line with more behind it is another tool's table row ("| 10:00 | /api | 3 |"); a lone one is a gutter trimmed.
const Regex& GCC_CONTEXT_LINE_RE() {
  static const Regex re(R"(^\s*\d+\s+\|.*$|^\s+\|.*$|^\|\s*$)", Regex::NONE, "E_GCC_LOG_REGEX_COMPILE");
  return re;
}

constexpr size_t FOLD_AFTER = 3;  // lines of a repeated warning written before the rest fold

using core::utils::contains;
using core::utils::saturating_inc;

// A diagnostic line, coloured or not: source excerpts that follow it are the compiler's.
bool is_diagnostic_line(std::string_view line) {
  if (!level_markers(line).any()) return false;
  if (match_diagnostic(line)) return true;
  return line.find('\x1b') != std::string_view::npos && match_diagnostic(u::strip_ansi(line)).has_value();
}

}  // namespace

void BuildStats::classify(std::string_view line, uint64_t index) {
  if (contains(line, "undefined reference")) {
    saturating_inc(linker_error_count);
    return;
  }
  const LevelMarkers m = level_markers(line);
  if (m.error && !m.warning) {
    saturating_inc(error_count);
  } else if (contains(line, " Error ")) {
    saturating_inc(error_count);
  } else if (m.warning) {
    warning_groups[gcc_warning_signature(line).value_or("[unknown]")].push_back(index);
  } else if (m.note) {
    saturating_inc(note_count);
  }
}

bool BuildStats::should_fold_warning(uint64_t index, const std::string& signature) const {
  auto it = warning_groups.find(signature);
  if (it == warning_groups.end() || it->second.size() <= FOLD_AFTER) return false;
  const auto& indices = it->second;  // ascending: lines are classified in order
  auto at = std::lower_bound(indices.begin(), indices.end(), index);
  return at != indices.end() && *at == index && static_cast<size_t>(at - indices.begin()) >= FOLD_AFTER;
}

std::optional<std::string> BuildStats::generate_fold_summary(const std::string& signature) const {
  auto it = warning_groups.find(signature);
  if (it == warning_groups.end() || it->second.size() <= FOLD_AFTER) return std::nullopt;
  size_t n = it->second.size();
  return "[WARNING] Same warning " + signature + " repeated " + std::to_string(n) + " times (first " +
         std::to_string(FOLD_AFTER) + " shown, " + std::to_string(n - FOLD_AFTER) + " suppressed)";
}

bool BuildStats::has_issues() const { return error_count > 0 || !warning_groups.empty() || linker_error_count > 0; }

std::optional<std::string> BuildStats::generate_summary() const {
  if (!has_issues()) return std::nullopt;
  uint64_t errors = u::saturating_add(error_count, linker_error_count);
  uint64_t warnings = 0;
  for (const auto& [signature, indices] : warning_groups) warnings += indices.size();
  std::string out = "[SUMMARY] ";
  bool first = true;
  auto part = [&](uint64_t n, std::string_view what) {
    if (n == 0) return;
    if (!first) out.append(", ");
    first = false;
    out.append(std::to_string(n)).push_back(' ');
    out.append(what);
  };
  part(errors, "errors");
  part(warnings, "warnings");
  part(note_count, "notes");
  return out;
}

std::optional<std::string> gcc_warning_signature(std::string_view line) {
  constexpr std::string_view WARNING = "warning:";
  size_t at = line.find(WARNING);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view message = line.substr(at + WARNING.size());
  if (size_t next = message.find(WARNING); next != std::string_view::npos) message = message.substr(0, next);
  message = u::trim(message);
  if (size_t w = message.find("[-W"); w != std::string_view::npos) message = u::trim(message.substr(0, w));
  std::string_view flag = "[unknown]";
  if (size_t open = line.find("[-W"); open != std::string_view::npos) {
    if (size_t close = line.find(']', open); close != std::string_view::npos) flag = line.substr(open, close - open + 1);
  }
  std::string signature(flag);
  signature.push_back(' ');
  signature.append(message);
  return signature;
}

bool is_gcc_diagnostic_context_line(std::string_view line) {
  // Cheap gate: every excerpt or caret line holds a "|".
  return line.find('|') != std::string_view::npos && GCC_CONTEXT_LINE_RE().is_match(line);
}

std::string compact_gcc_log(std::string_view slice_text, const DictionaryEngine& engine,
                            core::timestamp_converter::TimestampConverter* timestamps, bool among_others) {
  // Behind "gcc x.c; git status" the build's lines end at its last own line: the summary stands there, and git's
  // lines after it as written; where the line runs several commands and the build's is not the first to print
  // ("./ci.sh; make", or a later piece of such a line's output), the lines before its first own line are another
  // command's, as written too.
  const kit::ToolPart part = kit::tool_part(slice_text, runs_build_tool, is_build_line, among_others);
  const std::array<std::string_view, 2> pieces = {part.command, part.output};
  BuildStats stats;
  uint64_t index = 0;
  for (std::string_view piece : pieces)
    u::for_each_line_crlf(piece, [&](std::string_view line) { stats.classify(line, index++); });

  std::unordered_set<std::string> folded;
  std::string out;
  out.reserve(slice_text.size());
  // Excerpt and caret lines go only under a diagnostic (or under an excerpt line that did).
  bool under_diagnostic = false;
  index = 0;
  const auto write = [&](std::string_view raw) {
    const uint64_t i = index++;
    core::timestamp_converter::ConvertedLine converted{raw, std::nullopt};
    if (timestamps != nullptr) converted = timestamps->convert_line(raw);
    std::string_view l = converted.text();
    if (level_markers(l).warning) {
      std::string signature = *gcc_warning_signature(l);
      if (stats.should_fold_warning(i, signature)) {
        if (folded.insert(signature).second) {
          out.append(*stats.generate_fold_summary(signature));
          out.push_back('\n');
        }
        under_diagnostic = is_diagnostic_line(l);
        return;
      }
    }
    if (under_diagnostic && is_gcc_diagnostic_context_line(l)) return;
    // A line of blanks stays as written: inside the build's part it may be another command's (a diff's blank context
    // line is " ").
    if (u::trim(l).empty()) {
      out.append(l).push_back('\n');
      under_diagnostic = false;
      return;
    }
    LineKind kind = write_line_standardized(out, l, engine);
    out.push_back('\n');
    under_diagnostic = kind == LineKind::Diagnostic ||
                       (l.find('\x1b') != std::string_view::npos && is_diagnostic_line(l));
  };
  u::for_each_line_crlf(part.command, write);
  out.append(part.before);
  if (!part.before.empty() && !part.before.ends_with('\n')) out.push_back('\n');
  u::for_each_line_crlf(part.output, write);
  if (auto summary = stats.generate_summary()) {
    out.append(*summary);
    out.push_back('\n');
  }
  if (!part.after.empty()) {
    out.append(part.after);
    if (!part.after.ends_with('\n')) out.push_back('\n');
  }
  return out;
}

std::string finalize_gcc_compaction(std::string_view input, std::string compacted, const DictionaryEngine& engine) {
  return kit::finalize_with_path_dictionary(input, std::move(compacted), engine, GCC_INLINE_PATH_OPTIONS);
}

// --- Plugin ---

namespace {

// A later piece of the output of a command line that runs several commands.
bool among_other_outputs(const core::text_slicer::Slice& slice) {
  return slice.continues_output && slice.output.kind.several;
}

}  // namespace

core::plugin_dispatcher::Detection GccLogPlugin::detect(const core::text_slicer::Slice& slice) const {
  core::plugin_dispatcher::Detection d = detect_gcc_log(slice);
  d.matched = d.matched && !kit::behind_print_command(slice);
  // Of several commands' output, a part another command's lines open is that command's: the build's lines after
  // them come back as written under its reader (a CI log, then a compiler's diagnostics).
  d.matched = d.matched && !kit::opened_by_others(slice, runs_build_tool, is_build_line);
  return d;
}

core::plugin_dispatcher::CompressResult GccLogPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  std::string out = finalize_gcc_compaction(
      slice.text, compact_gcc_log(slice.text, dictionary, nullptr, among_other_outputs(slice)), dictionary);
  return core::plugin_dispatcher::single_text_result(slice, arena, out, IDENTITY.name);
}

core::plugin_dispatcher::CompressResult GccLogPlugin::compress_with_context(
    core::plugin_dispatcher::CompressContext& ctx) const {
  std::string out = finalize_gcc_compaction(
      ctx.slice.text,
      compact_gcc_log(ctx.slice.text, ctx.dictionary, &ctx.timestamps, among_other_outputs(ctx.slice)),
      ctx.dictionary);
  return core::plugin_dispatcher::single_text_result(ctx.slice, ctx.arena, out, IDENTITY.name);
}

core::plugin_dispatcher::ConfigError GccLogPlugin::load_config(const core::plugin_dispatcher::ConfigRef& config) {
  if (config.get<core::plugin_config_loader::CompiledPluginConfig>() == nullptr)
    return std::string("Invalid config type");
  return std::nullopt;
}

}  // namespace mossglint::plugins::gcc_log_plugin
