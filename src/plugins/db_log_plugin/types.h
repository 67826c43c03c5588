// Database server logs (PostgreSQL, MySQL, MongoDB, Redis): each recognised line becomes one short marker line
// without its timestamp, error and warning levels tagged with a leading "!":
//   "PG|pid=..|SLOW|1002.5ms|select ..." (statement durations, SLOW from 100 ms), "!PG|pid=..|ERROR|msg",
//   "MY|tid=..|level|msg", "MONGO|ctx=..|..." and "REDIS|role=..|INF|msg".
// Lines no pattern knows, and lines with an error signal, stay as written; a JSON line is MongoDB's only when it
// carries MongoDB's own members. Lossy: decompress gives the text back unchanged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::db_log_plugin {

inline constexpr std::array<std::string_view, 1> NEXT = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"db_log", 165, NEXT};

// The marker line of one raw line, or nothing when no database pattern matches it.
std::optional<std::string> compact_db_line(std::string_view line);
// Matched when at least 30% of the first ten lines give a marker line; the confidence is that share.
// `mongo_keys`: false only when `text` holds neither "\"ctx\"" nor "\\u" (no MongoDB line then).
core::plugin_dispatcher::Detection detect_db_log(std::string_view text, bool mongo_keys = true);
// Every line as its marker line or as written, each ending with a line feed; the text itself when that is
// not shorter.
std::string compact_db_log(std::string_view text);

class DbLogPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
};

}  // namespace mossglint::plugins::db_log_plugin
