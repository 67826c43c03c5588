/*
 * Applies a list of regex rules to text in two ways. compile_rules keeps only the rules whose
 * pattern compiles. compress_text fills the "<*>" slots of a template from the first rule that
 * matches, passing each captured value through add_macro. normalize_text rewrites the text through
 * every rule in turn, expanding "$name", "${name}" and "$$" references. The plugin stores its
 * config and compiled rules together, compiling first on each load.
 */
#include "core/dictionary_engine/engine.h"
#include "plugins/kit/results.h"
#include "plugins/template_driven_plugin/types.h"

namespace mossglint::plugins::template_driven_plugin {
namespace {

using core::utils::Captures;
using core::utils::Regex;

constexpr std::string_view PLACEHOLDER = "<*>";

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Text of the group a reference names; empty when it does not exist or did not take part.
std::string_view group_text(const Captures& caps, std::string_view ref) {
  // An all-digit reference is a group number; anything else is looked up as a group name.
  if (!all_digits(ref)) return caps.str(ref);
  size_t n = 0;
  for (char c : ref) {
    n = n * 10 + static_cast<size_t>(c - '0');
    // The check runs after each digit. With groups 0 to 2, "05" reaches 5 and gives empty text,
    // while a leading zero is allowed, so "01" is group 1.
    if (n >= caps.size()) return {};  // also stops runs of digits too long to be a group number
  }
  return caps.str(n);
}

}  // namespace

// Rules whose pattern does not compile are skipped without an error, so positions in the result
// need not line up with config.rules.
std::vector<CompiledRule> compile_rules(const TemplateConfig& config) {
  std::vector<CompiledRule> out;
  for (const TemplateRule& rule : config.rules)
    if (auto re = Regex::try_new(rule.pattern)) out.push_back({std::move(re), rule});
  return out;
}

// Each group's value goes through add_macro and then replaces the first "<*>" still in the string.
// Groups that did not take part are skipped and use no slot. Groups beyond the last slot are still
// passed to add_macro, and slots beyond the last group stay "<*>".
std::string fill_template(std::string_view tmpl, const Captures& caps,
                          core::utils::FnRef<std::string(std::string_view)> add_macro) {
  std::string out(tmpl);
  for (size_t g = 1; g < caps.size(); ++g) {
    auto text = caps.get(g);
    if (!text) continue;
    std::string value = add_macro(*text);
    size_t at = out.find(PLACEHOLDER);
    if (at != std::string::npos) out.replace(at, PLACEHOLDER.size(), value);
  }
  return out;
}

// With group 1 = "42", "id=$1$$" becomes "id=42$". "${x" with no closing brace is copied as
// written, and a "$" at the end is copied too.
void expand_replacement(std::string_view replacement, const Captures& caps, std::string& out) {
  size_t i = 0;
  const size_t n = replacement.size();
  while (i < n) {
    size_t dollar = replacement.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(replacement.substr(i));
      return;
    }
    out.append(replacement.substr(i, dollar - i));
    size_t p = dollar + 1;
    if (p < n && replacement[p] == '$') {
      out.push_back('$');
      i = p + 1;
      continue;
    }
    bool braced = p < n && replacement[p] == '{';
    size_t name_start = braced ? p + 1 : p;
    size_t name_end = name_start;
    while (name_end < n && is_name_char(replacement[name_end])) ++name_end;
    bool ok = name_end > name_start && (!braced || (name_end < n && replacement[name_end] == '}'));
    if (!ok) {
      // Scanning resumes just after the "$", so whatever follows it is copied on the next pass.
      out.push_back('$');  // starts no reference: copied as it stands
      i = p;
      continue;
    }
    out.append(group_text(caps, replacement.substr(name_start, name_end - name_start)));
    i = braced ? name_end + 1 : name_end;
  }
}

// Rules run in order, each on the previous rule's output, so a later rule sees the earlier
// replacements.
std::string normalize_text(const std::vector<CompiledRule>& rules, std::string_view text) {
  std::string current(text);
  for (const CompiledRule& r : rules) {
    const std::string& tmpl = r.rule.pattern;
    current = r.regex->replace_all(current, [&](const Captures& caps, std::string& out) {
      expand_replacement(tmpl, caps, out);
    });
  }
  return current;
}

// Only the first rule whose regex matches anywhere in the text is used; nullopt when none matches.
std::optional<std::string> compress_text(const std::vector<CompiledRule>& rules, std::string_view text,
                                         core::utils::FnRef<std::string(std::string_view)> add_macro) {
  for (const CompiledRule& r : rules) {
    auto caps = r.regex->captures(text);
    if (caps) return fill_template(r.rule.pattern, *caps, add_macro);
  }
  return std::nullopt;
}

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::ConfigError;
using core::plugin_dispatcher::ConfigRef;
using core::plugin_dispatcher::Detection;

TemplateDrivenPlugin::TemplateDrivenPlugin(TemplateConfig config)
    : config_(std::move(config)), compiled_(compile_rules(config_)) {}

Detection TemplateDrivenPlugin::detect(const core::text_slicer::Slice& slice) const {
  // Any compiled rule that matches anywhere in the slice gives the same confidence, 0.9.
  for (const CompiledRule& r : compiled_)
    if (r.regex->is_match(slice.text)) return {true, 0.9f};
  return {false, 0.0f};
}

CompressResult TemplateDrivenPlugin::compress(const core::text_slicer::Slice& slice,
                                              core::dictionary_engine::DictionaryEngine& dictionary,
                                              core::dedup_engine::DedupEngine& /*dedup*/,
                                              std::pmr::memory_resource& arena) const {
  // Each captured value is registered through the dictionary's add_macro, and the value it returns
  // is what fills the slot.
  auto out = compress_text(compiled_, slice.text, [&](std::string_view v) { return dictionary.add_macro(v); });
  return kit::result_or_pass_through(slice, arena, out, name());
}

std::string TemplateDrivenPlugin::normalize(std::string_view text) const { return normalize_text(compiled_, text); }

// Only a TemplateConfig is accepted. Rules are compiled before config_ is replaced, and a rejected
// type leaves both unchanged.
ConfigError TemplateDrivenPlugin::load_config(const ConfigRef& config) {
  const auto* next = config.get<TemplateConfig>();
  if (!next) return std::string("Invalid config type");
  std::vector<CompiledRule> compiled = compile_rules(*next);
  config_ = *next;
  compiled_ = std::move(compiled);
  return std::nullopt;
}

}  // namespace mossglint::plugins::template_driven_plugin
