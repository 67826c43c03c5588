// A Spring Boot application's start-up log: dependency download lines keep their verb and the URL as a path
// token; INFO and DEBUG logger lines keep only the logger (as a package token) and the message; bean
// initialisation becomes "  Init bean <name>". Every other line is copied. Lossy: decompress returns its text
// unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::spring_boot_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"spring_boot", 115, {}};

struct SpringBootConfig {
  bool rewrite_downloads = true;
  bool condense_lifecycle = true;
  bool tokenize_loggers = true;
};

// The logger and message of an INFO or DEBUG line of the usual layout
// ("<time>  INFO <pid> --- [<thread>] <logger> : <message>").
struct LifecycleLine {
  std::string_view logger, message;
};
std::optional<LifecycleLine> match_lifecycle(std::string_view line);
// Whether a line of `text` (split as for_each_line_crlf) is a lifecycle line.
bool holds_lifecycle_line(std::string_view text);

float spring_boot_score(std::string_view text);
float spring_boot_score(const core::text_slicer::Slice& slice);
std::string compact_spring_boot(std::string_view text, const SpringBootConfig& config,
                                const core::dictionary_engine::DictionaryEngine& engine);
std::string normalize_spring_boot(std::string_view text);

class SpringBootPlugin final : public kit::ConfiguredPlugin<kit::CopyBackPlugin<IDENTITY>, SpringBootConfig> {
 public:
  using ConfiguredPlugin::ConfiguredPlugin;

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string normalize(std::string_view text) const override { return normalize_spring_boot(text); }
};

}  // namespace mossglint::plugins::spring_boot_plugin
