/*
 * Recognises markup and removes the white space between adjacent tags. markup_detection first runs
 * cheap byte checks on at most 1000 bytes, then asks the XML reader for a single event. detect
 * turns away slices that hold no document of their own. compress replaces the slice's text with
 * the stripped text and leaves the dictionary and dedup engines unused. load_config keeps a clone
 * of the config and takes its name and priority in place of the identity's defaults.
 */
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "core/utils/xml_reader.h"
#include "plugins/xml_html_plugin/types.h"
#include "plugins/kit/printed_text.h"

namespace mossglint::plugins::xml_html_plugin {
namespace {

constexpr size_t PROBE_BYTES = 1000;
constexpr float CONFIDENCE = 0.8f;

const core::utils::Regex& INTER_TAG_SPACE_RE() {
  static const core::utils::Regex re(R"(>\s+<)");
  return re;
}

}  // namespace

core::plugin_dispatcher::Detection markup_detection(std::string_view text) {
  // The probe is cut at or before byte 1000, on a character boundary.
  const std::string_view probe = text.substr(0, core::utils::floor_char_boundary(text, PROBE_BYTES));
  // Searches stop at the second hit: most slices are no markup and fail here after a few bytes.
  const auto two_of = [probe](char c) {
    const size_t first = probe.find(c);
    return first != std::string_view::npos && probe.find(c, first + 1) != std::string_view::npos;
  };
  // For example, "1 < 2 and 3 > 1" fails here, since it has no "</".
  if (probe.find("</") == std::string_view::npos || !two_of('<') || !two_of('>')) return {};
  core::utils::xml::Reader reader(probe);
  core::utils::xml::Event event;
  // Only one event is read, so content after the first event in the probe is not checked.
  if (!reader.next(event)) return {};
  return {true, CONFIDENCE};
}

std::string strip_inter_tag_space(std::string_view text) {
  // Without ">" no ">\s+<" run can match, so the regex pass is skipped.
  if (text.find('>') == std::string_view::npos) return std::string(text);
  return INTER_TAG_SPACE_RE().replace_all_literal(text, "><");
}

core::plugin_dispatcher::Detection XmlHtmlPlugin::detect(const core::text_slicer::Slice& slice) const {
  // A printed file keeps its comments and layout; a piece of a command's output is no document of its own.
  if (kit::holds_no_document(slice)) return {false, 0.0f};
  return markup_detection(slice.text);
}

core::plugin_dispatcher::CompressResult XmlHtmlPlugin::compress(const core::text_slicer::Slice& slice,
                                                                core::dictionary_engine::DictionaryEngine&,
                                                                core::dedup_engine::DedupEngine&,
                                                                std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, strip_inter_tag_space(slice.text), name());
}

core::plugin_dispatcher::ConfigError XmlHtmlPlugin::load_config(const core::plugin_dispatcher::ConfigRef& config) {
  const auto* compiled = config.get<core::plugin_config_loader::CompiledPluginConfig>();
  if (compiled == nullptr) return std::string("Invalid config type");
  // emplace replaces any config loaded before.
  config_.emplace(compiled->clone());
  name_ = config_->name;
  priority_ = config_->priority;
  return std::nullopt;
}

}  // namespace mossglint::plugins::xml_html_plugin
