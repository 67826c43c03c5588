// Template-driven compaction: a slice that matches a configured rule is replaced as a
// whole by that rule's template, each "<*>" filled in turn with a captured group (long values become "$M"
// tokens). A rule's template is its pattern text. Carries no rules of its own: until load_config installs a
// TemplateConfig it never matches and hands every text back unchanged. Lossy: decompress returns its text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.h"
#include "plugins/kit/plugin_base.h"
#include "core/utils/regex.h"

namespace mossglint::plugins::template_driven_plugin {

struct TemplateRule {
  std::string label;             // carried, never read
  std::string pattern;           // the regular expression, and the template
  std::optional<std::string> note;  // carried, never read
  int32_t number = 0;            // carried, never read
};

struct TemplateConfig {
  std::vector<TemplateRule> rules;
};

// A rule whose pattern compiled, with its own copy of the rule.
struct CompiledRule {
  std::shared_ptr<const core::utils::Regex> regex;
  TemplateRule rule;
};

// The rules whose pattern compiles, in order; the others are left out silently.
std::vector<CompiledRule> compile_rules(const TemplateConfig& config);

// The "<*>" filling: `tmpl` with its first "<*>" replaced by add_macro(group) for each group from 1 on that took
// part in the match, in group order; a group with no "<*>" left still goes through add_macro.
std::string fill_template(std::string_view tmpl, const core::utils::Captures& caps,
                          core::utils::FnRef<std::string(std::string_view)> add_macro);

// Appends `replacement` to `out` with group references expanded: "$name", "$12", "${name}", "${12}" insert
// the group (nothing when it did not take part or does not exist; a name is the longest run of
// [A-Za-z0-9_], all digits meaning a group number); "$$" inserts "$"; any other "$" is copied.
void expand_replacement(std::string_view replacement, const core::utils::Captures& caps, std::string& out);

// Every rule applied in order, each replacing all its matches by its expanded template.
std::string normalize_text(const std::vector<CompiledRule>& rules, std::string_view text);

// The first rule (in order) whose pattern matches anywhere decides; its leftmost match fills its template.
// nullopt when no rule matches (text handed back unchanged).
std::optional<std::string> compress_text(const std::vector<CompiledRule>& rules, std::string_view text,
                                         core::utils::FnRef<std::string(std::string_view)> add_macro);

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"template_driven", 100, {}};

class TemplateDrivenPlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  explicit TemplateDrivenPlugin(TemplateConfig config = {});

  // Matched (0.9) when any compiled rule's pattern matches anywhere in the slice.
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  // One Text token: the first matching rule's filled template (plugin name set), else the slice unchanged.
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string normalize(std::string_view text) const override;
  // Accepts only a TemplateConfig (copied; rules recompiled). Anything else: "Invalid config type".
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;

  const TemplateConfig& config() const { return config_; }
  const std::vector<CompiledRule>& compiled_rules() const { return compiled_; }

 private:
  TemplateConfig config_;
  std::vector<CompiledRule> compiled_;
};

}  // namespace mossglint::plugins::template_driven_plugin
