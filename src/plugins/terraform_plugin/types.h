// terraform plan/apply output. Keeps its first line, one "PLAN: +A ~C -D" line, one "<letter> <address>" line
// per resource the plan will or must change (A create, D destroy, M update, R replace, * other; the address as
// a "$P" token when long enough) and every error line in input order, and counts the "(known after apply)"
// lines as "computed: N attrs". Output without any of these becomes one status line ("ST:[CLEAN]",
// "IMPORT: successful", "WS: <workspace>" or the version banner). Never longer than the slice; decompress
// restores the address token of its resource lines and nothing else.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "core/utils/regex.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::terraform_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"terraform", 90, {}};

inline constexpr float TERRAFORM_CONFIDENCE = 0.9f;

// "# <address> will be|must be <action>"; group 1 the address, group 2 the action.
const core::utils::Regex& TERRAFORM_RESOURCE_RE();
// "Plan: N to add, N to change, N to destroy"; groups 1 to 3 the counts.
const core::utils::Regex& TERRAFORM_PLAN_RE();

// True when the text reads as terraform output (the plan cue only in its "plan: N to add" form), in any case.
bool looks_like_terraform(const core::text_slicer::Slice& slice);

// "A", "D", "M", "R" or "*" for an action text.
std::string_view action_letter(std::string_view action);

// The summary lines joined by line feeds, or `text` when they would be the anchor alone.
std::string compact_terraform(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);

// The address tokens of "<letter> $P..." lines resolved.
std::string restore_addresses(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "terraform", priority 90; no configuration.
class TerraformPlugin final : public kit::IdentifiedPlugin<IDENTITY> {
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

}  // namespace mossglint::plugins::terraform_plugin
