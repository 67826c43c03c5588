// Cloud log output: log-tail commands of the cloud clients, JSON entries, CSV exports and pipe-drawn tables of
// log queries, and the text lines of common cloud runtimes (records.h has the readers and writers).
// - detect: four hints (command, quoted structured keys, table or CSV time columns, share of parsed lines among
//   the first 12), matched from 0.35f.
// - compress: a CSV export with multi-line traceback cells becomes meta and record lines; two or more records
//   that are all HTTP access lines become one summary line per request kind (other lines with an error signal
//   follow them); otherwise the command lines, one "$CL|META|" line, one "$CL|REC|" line per distinct record
//   (errors marked "!") and the lines no reader understood. Never longer than the slice.
// - unwrap: a text that opens as a cloud export by its own structure (a cloud command, a CSV or table header naming
//   a provider's column, a JSON entry with a provider's keys) and holds records gives its lines back in order, each
//   record as its message (error levels kept in front), up to another tool's table or CSV; ordinary logs, tables
//   and CSVs are left alone.
// Lossy: decompress returns its text unchanged.
#pragma once

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::cloud_log_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"cloud_log", 41, {}};

class CloudLogPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::optional<std::string> unwrap(std::string_view text) const override;
};

}  // namespace mossglint::plugins::cloud_log_plugin
