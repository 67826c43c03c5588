// BSD-style syslog lines ("Dec 12 22:14:05 host proc[123]: message") become reversible marker lines
// "$SYS|time|host|proc|pid|message", host and process as "$M" tokens when long (given a dictionary manager).
// A line becomes a marker only when the marker gives it back byte for byte; other lines stay as written. A lone
// "\r" ends a line as "\n" does, on both sides. decompress rebuilds the marker lines only: every other byte, line
// ends included, stays as it was.
#pragma once

#include <array>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_manager/dictionary_manager.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::syslog_plugin {

inline constexpr std::array<std::string_view, 1> NEXT = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"syslog", 160, NEXT};

inline constexpr std::string_view MARKER = "$SYS|";

// Matched when at least half of the first five lines are syslog lines; the confidence is that share.
core::plugin_dispatcher::Detection detect_syslog(std::string_view text);
// Whether `line` is a syslog line; may_be_syslog_line is false only for lines that are not (read from three bytes).
bool is_syslog_line(std::string_view line);
bool may_be_syslog_line(std::string_view line);
// Every line as its marker or as written, each ending with a line feed (a lone "\r" kept as the end of the line
// before it); the text itself when that is not shorter. Without a manager host and process stay as written.
std::string compact_syslog(std::string_view text, core::dictionary_manager::DictionaryManager* manager);
// The syslog line of one marker line, or nothing when the line is not one this plugin writes.
std::optional<std::string> restore_syslog_line(std::string_view line,
                                               const core::dictionary_engine::Dictionary& dictionary);
std::string restore_syslog(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

class SyslogPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
};

}  // namespace mossglint::plugins::syslog_plugin
