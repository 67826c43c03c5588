// pulumi up / preview output. Keeps its first line, the "Resources:" line with the counts under it, error lines
// and failed rows as they read, one "OPS: +A ~M -D" count line and one "<letter> <type name>" line per created,
// updated or deleted resource (the label as a "$P" token when long enough); rows may be drawn under tree glyphs
// or in the detailed form of --diff, whose changed properties of an update follow its line. Replacements,
// imports and reads keep their rows. Output without any of these becomes one status line (the "unchanged"
// line, "OUTPUTS: N", the version line or the plugin-install line). Never longer than the slice; decompress
// restores the label token of its operation lines and nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "core/utils/regex.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::pulumi_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"pulumi", 92, {}};

inline constexpr float PULUMI_CONFIDENCE = 0.9f;

// A counted table row as a pattern, "<sign> [tree glyphs] <type with ':'> <name>"; groups: 1 sign, 2 type, 3 name.
// The row reader of compact_pulumi reads the same rows, and the other forms, in one pass without it.
const core::utils::Regex& PULUMI_OP_RE();

struct PulumiRow {
  std::string_view sign, type, name, rest;  // a detailed row has no name on its line
  bool detailed = false;                    // "+ aws:s3/bucket:Bucket: (create)", as --diff prints rows
};
// A resource row: one or two of "+-~=<>", tree glyphs, the type and the name (or ": (op)"), the rest after.
std::optional<PulumiRow> parse_pulumi_row(std::string_view trimmed_line);

// The summary lines joined by line feeds, or `text` when they would be the anchor alone.
std::string compact_pulumi(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);

// The label tokens of "<A|M|D> $P..." lines resolved.
std::string restore_labels(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "pulumi", priority 92; no configuration.
class PulumiPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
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

}  // namespace mossglint::plugins::pulumi_plugin
