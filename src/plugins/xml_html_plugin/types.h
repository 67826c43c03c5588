// Recognises XML or HTML by its tags (the first event of the XML reader over the first 1000 bytes) and removes
// the white space between adjacent tags (">\n  <" becomes "><"); text content keeps its blanks. Hands its
// result to "smart_path". Lossy: decompress returns its text unchanged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/types.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::xml_html_plugin {

inline constexpr std::array<std::string_view, 1> NEXT_PLUGINS = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"xml_html", 140, NEXT_PLUGINS};

// Matched at 0.8 when the first 1000 bytes hold two "<", two ">" and a "</", and the XML reader reads a first
// event from them (an end tag before any start, or a tag left open within them, is not one).
core::plugin_dispatcher::Detection markup_detection(std::string_view text);

// Every ">", white space run, "<" becomes "><".
std::string strip_inter_tag_space(std::string_view text);

// Plugin "xml_html", priority 140, followed by "smart_path". load_config accepts a CompiledPluginConfig, which it
// keeps and whose name and priority it takes; any other type gives "Invalid config type".
class XmlHtmlPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  std::string_view name() const override { return name_; }
  uint8_t priority() const override { return priority_; }
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;

  const std::optional<core::plugin_config_loader::CompiledPluginConfig>& config() const { return config_; }

 private:
  std::optional<core::plugin_config_loader::CompiledPluginConfig> config_;
  std::string name_{IDENTITY.name};
  uint8_t priority_ = IDENTITY.priority;
};

}  // namespace mossglint::plugins::xml_html_plugin
