/*
 * Cleans terminal output for the dispatcher. detect looks for an escape byte and then confirms it
 * with the shared escape pattern. compress hands the slice to clean_terminal_text and wraps the
 * returned text as the single result. load_config builds a plugin from a cloned
 * CompiledPluginConfig and takes over its name, priority and configuration.
 */
#include <cstring>

#include "core/utils/ansi.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/ansi_cleaner_plugin/types.h"

namespace mossglint::plugins::ansi_cleaner_plugin {
bool has_escape_sequence(std::string_view text) {
  // The byte search runs first, so text without an escape byte never reaches the regex.
  return text.find('\x1B') != std::string_view::npos && core::utils::ESCAPE_SEQUENCE_RE().is_match(text);
}

std::string clean_terminal_text(std::string_view text) {
  const std::string cleaned = strip_escape_sequences(text);
  std::string out;
  out.reserve(cleaned.size() + 1);
  core::utils::for_each_line_crlf(cleaned, [&](std::string_view line) {
    // A carriage return still inside a line marks an overdraw: for "10%\r55%\r100%" only "100%" is
    // kept.
    size_t cr = line.rfind('\r');
    if (cr == std::string_view::npos) {
      out.append(line);
      out.push_back('\n');
    } else {
      std::string_view last = core::utils::trim(line.substr(cr + 1));
      if (!last.empty()) {
        out.append(last);
        out.push_back('\n');
      }
    }
  });
  // This case is text made only of escapes: "\x1B[0m\n" is 5 bytes and out is "\n", so the note
  // counts 4 bytes.
  if (!core::utils::trim(text).empty() && core::utils::trim(out).empty()) {
    const size_t stripped = text.size() - out.size();
    out = "[stripped: " + std::to_string(stripped) + " ANSI bytes]\n";
  }
  // That note is 25 bytes, longer than the 5-byte input, so here the input itself comes back.
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::Detection;

AnsiCleanerPlugin::AnsiCleanerPlugin(core::plugin_config_loader::CompiledPluginConfig config)
    : name_(config.name), priority_(config.priority) {
  config_.emplace(std::move(config));
}

Detection AnsiCleanerPlugin::detect(const core::text_slicer::Slice& slice) const {
  return {has_escape_sequence(slice.text), DETECT_CONFIDENCE};
}

CompressResult AnsiCleanerPlugin::compress(const core::text_slicer::Slice& slice,
                                           core::dictionary_engine::DictionaryEngine& /*dictionary*/,
                                           core::dedup_engine::DedupEngine& /*dedup*/,
                                           std::pmr::memory_resource& arena) const {
  const std::string out = clean_terminal_text(slice.text);
  return core::plugin_dispatcher::single_text_result(slice, arena, out, name());
}

core::plugin_dispatcher::ConfigError AnsiCleanerPlugin::load_config(
    const core::plugin_dispatcher::ConfigRef& config) {
  const auto* compiled = config.get<core::plugin_config_loader::CompiledPluginConfig>();
  // A wrong type changes nothing, and the fields move in only once the fresh plugin is fully
  // built.
  if (compiled == nullptr) return "Failed";
  AnsiCleanerPlugin fresh(compiled->clone());
  config_ = std::move(fresh.config_);
  name_ = std::move(fresh.name_);
  priority_ = fresh.priority_;
  return std::nullopt;
}

}  // namespace mossglint::plugins::ansi_cleaner_plugin
