// Rewrites a slice that is one YAML document as "$YAML|", a line feed and the document written back in block
// style after a walk that cuts it down: values deeper than `max_depth` become "...depth limit...", sequences
// keep `max_array_len` elements and a note of how many were dropped, strings over `max_string_len` bytes become
// path tokens and mapping keys of 10 bytes or more written at least twice macro tokens of the call's dictionary
// (a key written once stays in clear: its token would only lengthen the result); a token stands where the string
// stood, inside its quotes if it has them, so expanding it in place gives the same document. Everything else is
// written as it was (writer.h, document.h): scalars with their text and quoting, block collections in their
// columns, anchors, tags, directives and comments (whole-line and trailing, beside the nodes they stand among;
// a comment among the nodes a cut drops goes with them); plain scalars are resolved (null, booleans, integers,
// floats) only to decide tokens. A slice is often a piece of a larger document cut at a blank line: written so,
// it stays in place.
// Refused (slice left to other plugins): what read_document refuses (document.h), a root that is not a mapping
// or sequence, a repeated mapping key (its lines would be lost), text that only reads as YAML (a list of prose
// lines, code's declarations "name : Type;" with keys apart from their colons, grep -n hits read as keys), a
// plain or quoted scalar folded from several lines (its line breaks would be lost), a slice over
// MAX_DETECT_BYTES. A value or mapping written on its own line below its key or "-" keeps that line.
// decompress expands the tokens of every "$YAML|" block (the header line up to the next empty line or header,
// lines ended by LF, CRLF or a lone CR) and drops the header with its line end.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::yaml_plugin {

inline constexpr std::array<std::string_view, 1> NEXT_PLUGINS = {"smart_path"};
inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"yaml", 145, NEXT_PLUGINS};
inline constexpr std::string_view MARK = "$YAML|";
inline constexpr std::string_view HEADER = "$YAML|\n";
inline constexpr size_t MAX_DETECT_BYTES = size_t{1} << 20;

struct YamlConfig {
  size_t max_array_len = 50;
  size_t max_string_len = 100;
  size_t max_depth = 20;
  bool tokenize_keys = true;
};

// 0.85 when 4 of the first 20 lines look like YAML and the whole slice reads as one acceptable document.
core::plugin_dispatcher::Detection yaml_detection(std::string_view text);

// The output text: header and rewritten document, or the slice itself (unreadable, refused, or not shorter).
std::string compact_yaml(std::string_view text, core::dictionary_engine::DictionaryEngine& engine,
                         const YamlConfig& config);

// Every header block loses its header and gets its $M and $P tokens expanded; other bytes stay.
std::string restore_yaml_blocks(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// The document read and written straight back; the text unchanged when it does not read or write.
std::string normalize_yaml(std::string_view text);

// Plugin "yaml", priority 145, followed by "smart_path". load_config accepts a YamlConfig, otherwise
// "Invalid config type".
class YamlPlugin final : public kit::ConfiguredPlugin<kit::IdentifiedPlugin<IDENTITY>, YamlConfig> {
 public:
  using ConfiguredPlugin::ConfiguredPlugin;

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
  std::string normalize(std::string_view text) const override { return normalize_yaml(text); }
};

}  // namespace mossglint::plugins::yaml_plugin
