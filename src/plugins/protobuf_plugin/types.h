// protoc console output. Diagnostics ("<file>.proto:<line>:[<col>:] [warning|error:] <message>", or
// "<file>.proto: <message>" for a file without positions) become "error <file>[:<line>[:<col>]]: <message>" and
// "warning ..." lines after one "PROTOC: N errors, M warnings" count line that counts every one of them, the
// file's directory as a "$P" token; a diagnostic without a kind is one of protoc's errors. Other error lines are
// kept as they are, warnings only while at most 5 lines precede them (the rest are counted, not written). Output without diagnostics
// becomes "GENERATED: N files", "DESCRIPTOR: files=..." or the version line. The result is never longer than
// the slice; decompress restores the file token of its "error "/"warning " lines and nothing else.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "core/utils/regex.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::protobuf_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"protobuf", 96, {}};

inline constexpr float PROTOBUF_CONFIDENCE = 0.9f;
// Warnings are written only while the diagnostics list holds at most this many lines.
inline constexpr size_t MAX_LINES_BEFORE_WARNING = 5;

// Groups: 1 file, 2 line, 3 column (optional), 4 kind, 5 message.
const core::utils::Regex& PROTOC_DIAGNOSTIC_RE();
// A located line without a kind; groups: 1 file, 2 line, 3 column (optional), 4 message.
const core::utils::Regex& PROTOC_LOCATED_RE();
// A file named alone ("a.proto: File not found."); groups: 1 file, 2 message.
const core::utils::Regex& PROTOC_FILE_RE();

// True when the text reads as protoc output: "protoc" where the command or its plugins speak (at a
// line's start, after "$ " or "+ ", as "libprotoc", after "--<lang>_out: "), a diagnostic line of a .proto file,
// protoc's "warning: field", or a type message on a line naming a .proto file.
bool looks_like_protoc(const core::text_slicer::Slice& slice);

// The summary lines joined by line feeds, or `text` when they would be the anchor alone. `counted` (when given)
// receives the warning lines counted but not written.
std::string compact_protobuf(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                             std::vector<std::string_view>* counted = nullptr);

// The file tokens of the "error "/"warning " lines resolved.
std::string restore_diagnostic_files(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "protobuf", priority 96; no configuration.
class ProtobufPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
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
  bool decompress_expands_tokens_only() const override { return true; }
};

}  // namespace mossglint::plugins::protobuf_plugin
