// CloudFormation stack events as the AWS command line prints them. Keeps its first line, one
// "EVENTS: STATUS=N ..." line (statuses upper-cased, in byte order), the first 80 event lines with their blanks
// compacted and the first 8 error lines (failed and rollback events among them) not already written; table
// borders and repeats of the first line go. A slice is taken only with a stack status word of CloudFormation's
// ("CREATE_FAILED", "UPDATE_ROLLBACK_COMPLETE") or an "aws cloudformation" command at its top, never for the
// name alone. Never longer than the slice. Lossy: decompress returns its text unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "core/utils/regex.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::cloudformation_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"cloudformation", 93, {}};

inline constexpr float CLOUDFORMATION_CONFIDENCE = 0.9f;
inline constexpr size_t MAX_EVENT_LINES = 80;
inline constexpr size_t MAX_ERROR_LINES = 8;

// `(?i)([A-Z0-9]+_[A-Z0-9_]+)\s+([A-Za-z0-9-]+)?\s*(.*)$` in backtracking form, for tests.
const core::utils::Regex& CLOUDFORMATION_EVENT_RE();

// The status word (group 1) of the pattern's first match in a line, found in one forward pass: the first word
// of letters, digits and '_' that has a letter or digit before an inner '_' and is followed by white space.
std::optional<std::string_view> find_event_status(std::string_view line);

// The summary lines joined by line feeds, or `text` when they would be the anchor alone.
std::string compact_cloudformation(std::string_view text);

// Plugin "cloudformation", priority 93; no configuration.
class CloudFormationPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::cloudformation_plugin
