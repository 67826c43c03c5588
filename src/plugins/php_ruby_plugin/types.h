// Claims PHP and Ruby error output and the HTML error pages of web frameworks. An HTML page loses its markup
// and keeps its text; any other claimed slice passes through unchanged, so the plugin mainly keeps these
// slices away from more general plugins. Lossy (markup is not restored): decompress returns its text unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::php_ruby_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"php_ruby", 85, {}};

struct PhpRubyConfig {
  bool html_stripping = true;
  bool enabled = true;  // nothing reads it
};

// 0.9 for PHP and Ruby error cues, else 0.95 for framework error pages, else none.
std::optional<float> php_ruby_confidence(const core::text_slicer::Slice& slice);

// `text` without any "<...>" tag (a tag may span lines); a "<" with no ">" after it stays.
std::string strip_html(std::string_view text);

// With `html_stripping`, a text holding "<html>" or "<div" loses its tags; every other text comes back as is.
std::string compact_php_ruby(std::string_view text, const PhpRubyConfig& config);

// Plugin "php_ruby", priority 85. load_config accepts a PhpRubyConfig, otherwise "Invalid config type".
class PhpRubyPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, PhpRubyConfig> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  // Tags stripped (with html_stripping), then each lone 32-digit lower-case hexadecimal identifier as "[ID]".
  std::string normalize(std::string_view text) const override;
};

}  // namespace mossglint::plugins::php_ruby_plugin
