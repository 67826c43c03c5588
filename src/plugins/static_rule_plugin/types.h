// Rule-driven compaction: user-written sections, opened and closed by patterns, inside which
// lines are kept, dropped and counted. Carries no rules of its own: until load_config installs a
// StaticRuleConfig (or its TOML text) it never matches and hands every text back unchanged.
// Output: "[section] line" per kept line, preceded by a "$SR|name=value ..." summary when aggregates counted,
// or the configured output template. Lossy: decompress returns its text unchanged.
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

namespace mossglint::plugins::static_rule_plugin {

enum class AggregateKind : uint8_t { Count, Sum };

struct AggregateRule {
  std::string name;
  AggregateKind kind = AggregateKind::Count;
  std::optional<std::string> pattern;
};

struct RuleSection {
  std::string name;
  std::string enter;
  std::optional<std::string> exit;
  std::optional<std::string> match;
  std::optional<std::string> split_on;  // compiled, never consulted
  std::vector<std::string> keep;
  std::vector<std::string> drop;
  std::vector<AggregateRule> aggregates;
};

struct StaticRuleConfig {
  std::vector<RuleSection> sections;
  std::optional<std::string> output_template;
};

// A configured pattern; null when absent or when it did not compile.
using Pattern = std::shared_ptr<const core::utils::Regex>;

struct CompiledAggregate {
  std::string name;
  AggregateKind kind = AggregateKind::Count;
  Pattern pattern;
};

// One per RuleSection, always: patterns that fail to compile are simply absent (or left out of keep/drop).
struct CompiledSection {
  std::string name;
  Pattern enter;
  Pattern exit;
  Pattern match;
  Pattern split_on;
  std::vector<Pattern> keep;
  std::vector<Pattern> drop;
  std::vector<CompiledAggregate> aggregates;
};

// Reads a TOML document as a StaticRuleConfig. Unknown keys are ignored; a syntax error, a duplicate key, a
// missing `name`/`enter`/`kind`, a wrong value type or a kind other than "count"/"sum" gives nullopt and sets
// `error` to "invalid static rule toml: " and the reason. An empty text is a valid, empty configuration.
std::optional<StaticRuleConfig> read_toml(std::string_view text, std::string* error);

// Compiles every section in order; never fails (patterns that do not compile are dropped silently).
std::vector<CompiledSection> compile_sections(const StaticRuleConfig& config);

// Confidence of a match on the whole text: 0.75 for a section's `enter`, 0.45 for one of its `keep`
// patterns; the first section with a hit decides. nullopt: no match.
std::optional<float> detect_text(const std::vector<CompiledSection>& sections, std::string_view text);

// The compacted text, or nullopt when the rules produced no line and no counter (text handed back unchanged).
std::optional<std::string> compress_text(const std::vector<CompiledSection>& sections,
                                         const std::optional<std::string>& output_template, std::string_view text);

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"static_rule", 95, {}};

class SimpleRulePlugin final : public kit::CopyBackPlugin<IDENTITY> {
 public:
  // Matched when a section's enter (0.75) or keep (0.45) pattern matches anywhere in the slice.
  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  // One Text token; plugin name only when the rules produced output. Never declines a slice, and the output
  // may be longer than the slice.
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  // Accepts a StaticRuleConfig (copied) or a std::string of TOML; installs it whole, replacing the previous
  // rules. Errors: "invalid static rule toml: ..." and "Invalid config for static_rule plugin"; the plugin
  // then keeps its rules.
  core::plugin_dispatcher::ConfigError load_config(const core::plugin_dispatcher::ConfigRef& config) override;

  const StaticRuleConfig& config() const { return config_; }
  const std::vector<CompiledSection>& compiled_sections() const { return compiled_; }

 private:
  StaticRuleConfig config_;
  std::vector<CompiledSection> compiled_;  // one per section of config_, in order
};

}  // namespace mossglint::plugins::static_rule_plugin
