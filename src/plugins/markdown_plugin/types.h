// Recognises Markdown by its headings, web links, images and list items, and removes one-line HTML comments
// ("<!-- ... -->"); everything else stays. Lossy: decompress returns its text unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::markdown_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"markdown", 110, {}};

struct MarkdownConfig {
  bool reserved_first = true;   // carried for configuration files; read by nothing
  bool reserved_second = true;  // carried for configuration files; read by nothing
  bool strip_comments = true;
};

// Presence of a web link "[text](http(s)://url)" and of an image "![alt](http(s)://url)" on one line: what
// LINK_RE and IMG_RE would find, in one pass.
struct LinkScan {
  bool link = false;
  bool image = false;
};
LinkScan scan_links(std::string_view text);

// Heading 0.4, link 0.3, image 0.3, list item after a line feed 0.2; matched above 0.3, capped at 1.0.
core::plugin_dispatcher::Detection markdown_detection(std::string_view text);
core::plugin_dispatcher::Detection markdown_detection(const core::text_slicer::Slice& slice);

// The text without its "<!--...-->" comments (each within one line).
std::string strip_html_comments(std::string_view text);

// Link targets lose their query string: "[doc](page?x=1)" becomes "[doc](page?...)".
std::string normalize_markdown(std::string_view text);

// Plugin "markdown", priority 110. load_config accepts a MarkdownConfig, otherwise "Invalid config type".
class MarkdownPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, MarkdownConfig> {
 public:
  using ConfiguredPlugin::ConfiguredPlugin;

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string normalize(std::string_view text) const override { return normalize_markdown(text); }
};

}  // namespace mossglint::plugins::markdown_plugin
