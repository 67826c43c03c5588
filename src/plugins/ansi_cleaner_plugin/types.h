// Removes terminal escape sequences and carriage-return overdraws from terminal output. A text made of nothing
// but escape sequences becomes one "[stripped: N ANSI bytes]" note. The result is never longer than the input.
// Its confidence is always 0.1, which the dispatcher never keeps: it runs only when called directly. Lossy:
// decompress returns its text unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/types.h"
#include "core/utils/ansi.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::ansi_cleaner_plugin {

inline constexpr float DETECT_CONFIDENCE = 0.1f;
inline constexpr std::array<std::string_view, 1> NEXT_PLUGINS = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"ansi_cleaner", 255, NEXT_PLUGINS};

// True when the text holds at least one escape sequence.
bool has_escape_sequence(std::string_view text);
// The text with every escape sequence removed and nothing else changed.
using core::utils::strip_escape_sequences;
// Escape sequences removed, each line reduced to what follows its last carriage return (blank results dropped),
// every line ended by a line feed; the input itself when that would not be shorter.
std::string clean_terminal_text(std::string_view text);

// Identity from IDENTITY unless configured: a CompiledPluginConfig given to
// load_config (or the constructor) is kept and confers its name and priority; other types give "Failed".
class AnsiCleanerPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  AnsiCleanerPlugin() = default;
  explicit AnsiCleanerPlugin(core::plugin_config_loader::CompiledPluginConfig config);

  std::string_view name() const override { return name_; }
  uint8_t priority() const override { return priority_; }
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string normalize(std::string_view text) const override { return strip_escape_sequences(text); }
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;

  const std::optional<core::plugin_config_loader::CompiledPluginConfig>& config() const { return config_; }

 private:
  std::optional<core::plugin_config_loader::CompiledPluginConfig> config_;
  std::string name_{IDENTITY.name};
  uint8_t priority_ = IDENTITY.priority;
};

}  // namespace mossglint::plugins::ansi_cleaner_plugin
