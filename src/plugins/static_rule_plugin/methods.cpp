/*
 * Turns a user-written rule set into regexes and applies them to text. read_toml parses the text
 * and walks the result with TomlReader, which stops at the first bad key and records where it was.
 * compile_sections turns each RuleSection into a CompiledSection, leaving out patterns that do not
 * compile. detect_text and compress_text use only the compiled form: compress_text runs each
 * section over every line, collects prefixed lines and named counters, and renders them through
 * the output template or a "$SR|" header. SimpleRulePlugin::load_config builds both forms before
 * storing either, so a failed load leaves the current rules in place.
 */
#include <algorithm>
#include <map>

#include <toml++/toml.h>

#include "core/utils/saturating.h"
#include "core/utils/text.h"
#include "plugins/kit/results.h"
#include "plugins/static_rule_plugin/types.h"

namespace mossglint::plugins::static_rule_plugin {
namespace {

using core::utils::Regex;

// Put in front of every message read_toml reports, whether it comes from the parser or from
// TomlReader.
constexpr std::string_view TOML_ERROR_PREFIX = "invalid static rule toml: ";

// Walks the parsed document; the first problem found is kept in `error` (without the prefix).
class TomlReader {
 public:
  std::string error;

  // At top level only `sections` and `output_template` are read; other keys are ignored. A missing
  // `sections` gives a config with no sections. Each entry's path, such as "sections[2]", is
  // passed down, so a nested error reads like "sections[2].aggregates[0].kind: ...".
  std::optional<StaticRuleConfig> config(const toml::table& root) {
    StaticRuleConfig out;
    if (const toml::node* n = root.get("sections")) {
      const toml::array* arr = n->as_array();
      if (!arr) return fail("sections: expected an array of tables");
      for (size_t i = 0; i < arr->size(); ++i) {
        std::string where = "sections[" + std::to_string(i) + "]";
        const toml::table* t = (*arr)[i].as_table();
        if (!t) return fail(where + ": expected a table");
        auto s = section(*t, where);
        if (!s) return std::nullopt;
        out.sections.push_back(std::move(*s));
      }
    }
    // `where` is the bare key here, so a non-string value reports "output_template: expected a
    // string".
    if (!optional_string(root, "output_template", "output_template", out.output_template)) return std::nullopt;
    return out;
  }

 private:
  // Returns nullopt_t so that a function returning any optional type can write `return fail(...)`.
  // Every caller returns right after calling it, so the first problem is the one kept.
  std::nullopt_t fail(std::string msg) {
    error = std::move(msg);
    return std::nullopt;
  }

  // A missing key and a value of the wrong type give different messages; `out` is written only on
  // success.
  bool required_string(const toml::table& t, std::string_view key, const std::string& where, std::string& out) {
    const toml::node* n = t.get(key);
    if (!n) {
      fail(where + ": missing required key `" + std::string(key) + "`");
      return false;
    }
    const auto* v = n->as_string();
    if (!v) {
      fail(where + "." + std::string(key) + ": expected a string");
      return false;
    }
    out = v->get();
    return true;
  }

  // An absent key counts as success and leaves `out` untouched. Callers pass a `where` that
  // already ends in the key name, because this message adds none.
  bool optional_string(const toml::table& t, std::string_view key, const std::string& where,
                       std::optional<std::string>& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    const auto* v = n->as_string();
    if (!v) {
      fail(where + ": expected a string");
      return false;
    }
    out = v->get();
    return true;
  }

  // Appends to `out` rather than replacing it. A non-string element stops the read and reports its
  // index, as in "sections[0].keep[3]: expected a string", and the elements before it stay in
  // `out`.
  bool string_list(const toml::table& t, std::string_view key, const std::string& where,
                   std::vector<std::string>& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    const toml::array* arr = n->as_array();
    if (!arr) {
      fail(where + "." + std::string(key) + ": expected an array of strings");
      return false;
    }
    for (size_t i = 0; i < arr->size(); ++i) {
      const auto* v = (*arr)[i].as_string();
      if (!v) {
        fail(where + "." + std::string(key) + "[" + std::to_string(i) + "]: expected a string");
        return false;
      }
      out.push_back(v->get());
    }
    return true;
  }

  // The `||` chain stops at the first failing key, so only that key's error is recorded. Keys are
  // checked in the order name, enter, exit, match, split_on, keep, drop, and then aggregates.
  std::optional<RuleSection> section(const toml::table& t, const std::string& where) {
    RuleSection s;
    if (!required_string(t, "name", where, s.name) || !required_string(t, "enter", where, s.enter) ||
        !optional_string(t, "exit", where + ".exit", s.exit) ||
        !optional_string(t, "match", where + ".match", s.match) ||
        !optional_string(t, "split_on", where + ".split_on", s.split_on) ||
        !string_list(t, "keep", where, s.keep) || !string_list(t, "drop", where, s.drop))
      return std::nullopt;
    if (const toml::node* n = t.get("aggregates")) {
      const toml::array* arr = n->as_array();
      if (!arr) return fail(where + ".aggregates: expected an array of tables");
      for (size_t i = 0; i < arr->size(); ++i) {
        std::string at = where + ".aggregates[" + std::to_string(i) + "]";
        const toml::table* a = (*arr)[i].as_table();
        if (!a) return fail(at + ": expected a table");
        auto agg = aggregate(*a, at);
        if (!agg) return std::nullopt;
        s.aggregates.push_back(std::move(*agg));
      }
    }
    return s;
  }

  // `kind` is read as a required string before it is mapped, so a missing kind reports the missing
  // key rather than the allowed values. The comparison is case-sensitive, so "Count" is rejected.
  std::optional<AggregateRule> aggregate(const toml::table& t, const std::string& where) {
    AggregateRule a;
    std::string kind;
    if (!required_string(t, "name", where, a.name) || !required_string(t, "kind", where, kind) ||
        !optional_string(t, "pattern", where + ".pattern", a.pattern))
      return std::nullopt;
    if (kind == "count") {
      a.kind = AggregateKind::Count;
    } else if (kind == "sum") {
      a.kind = AggregateKind::Sum;
    } else {
      return fail(where + ".kind: expected \"count\" or \"sum\", found \"" + kind + "\"");
    }
    return a;
  }
};

// An absent pattern and one that Regex::try_new rejects both become a null Pattern, which
// matches() treats as matching nothing.
Pattern compile(const std::optional<std::string>& pattern) {
  if (!pattern) return nullptr;
  return Pattern(Regex::try_new(*pattern));
}

// Patterns that do not compile are left out, so the result can be shorter than the input but holds
// no null entry; any_matches dereferences each entry without a check.
std::vector<Pattern> compile_list(const std::vector<std::string>& patterns) {
  std::vector<Pattern> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns)
    if (Pattern re = Pattern(Regex::try_new(p))) out.push_back(std::move(re));
  return out;
}

// A null pattern never matches. A section whose enter did not compile is therefore never entered,
// and a section without exit stays open to the end of the text.
bool matches(const Pattern& re, std::string_view s) { return re && re->is_match(s); }

bool any_matches(const std::vector<Pattern>& res, std::string_view s) {
  for (const auto& re : res)
    if (re->is_match(s)) return true;
  return false;
}

// Lines end at "\n"; only a "\r" directly before a "\n" belongs to the break; a final "\n" opens no line.
std::vector<std::string_view> split_lines(std::string_view text) { return core::utils::lines_crlf(text); }

// Scanning resumes after each inserted value and never rescans it, so replacing "{body}" with text
// that contains "{body}" cannot loop. Hits are taken leftmost first: "aa" in "aaa" is replaced
// once and the last "a" is kept. An empty `from` leaves `s` unchanged.
void replace_every(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty() || s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

}  // namespace

// toml::parse reports syntax errors by exception here, and the error's start position is appended
// as "(line L, column C)". `error` may be null, in which case only the nullopt tells the caller
// that reading failed.
std::optional<StaticRuleConfig> read_toml(std::string_view text, std::string* error) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    if (error) {
      const auto& at = e.source().begin;
      *error = std::string(TOML_ERROR_PREFIX) + std::string(e.description()) + " (line " + std::to_string(at.line) +
               ", column " + std::to_string(at.column) + ")";
    }
    return std::nullopt;
  }
  TomlReader reader;
  auto config = reader.config(root);
  if (!config && error) *error = std::string(TOML_ERROR_PREFIX) + reader.error;
  return config;
}

// Gives one entry per section, in the same order. `enter` is compiled the same way as the optional
// patterns, so an `enter` that does not compile becomes null rather than an error.
std::vector<CompiledSection> compile_sections(const StaticRuleConfig& config) {
  std::vector<CompiledSection> out;
  out.reserve(config.sections.size());
  for (const RuleSection& s : config.sections) {
    CompiledSection c;
    c.name = s.name;
    c.enter = Pattern(Regex::try_new(s.enter));
    c.exit = compile(s.exit);
    c.match = compile(s.match);
    c.split_on = compile(s.split_on);
    c.keep = compile_list(s.keep);
    c.drop = compile_list(s.drop);
    for (const AggregateRule& a : s.aggregates) c.aggregates.push_back({a.name, a.kind, compile(a.pattern)});
    out.push_back(std::move(c));
  }
  return out;
}

// Sections are tried in order and the first one with any hit decides, so an earlier section's keep
// match (0.45) wins over a later section's enter match (0.75). Patterns are run on the whole text,
// not line by line.
std::optional<float> detect_text(const std::vector<CompiledSection>& sections, std::string_view text) {
  for (const CompiledSection& s : sections) {
    if (matches(s.enter, text)) return 0.75f;
    if (any_matches(s.keep, text)) return 0.45f;
  }
  return std::nullopt;
}

std::optional<std::string> compress_text(const std::vector<CompiledSection>& sections,
                                         const std::optional<std::string>& output_template, std::string_view text) {
  // With no sections the text is handed back unchanged, even if a template is set.
  if (sections.empty()) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string> written;
  // Keyed by aggregate name and shared by all sections, so two aggregates with the same name add
  // into one counter. The map keeps names sorted.
  std::map<std::string, int64_t, std::less<>> counters;

  // Each section makes its own full pass over the lines. Output is therefore grouped by section
  // rather than by line order, and one line can appear once for each section that keeps it.
  for (const CompiledSection& s : sections) {
    bool inside = false;
    for (std::string_view line : lines) {
      // The line that opens a section is never written or counted; only the lines after it are.
      if (!inside) {
        inside = matches(s.enter, line);
        continue;
      }
      // Exit is checked before match, aggregates and keep, so the exit line is neither counted nor
      // written. A later enter match opens the section again.
      if (matches(s.exit, line)) {
        inside = false;
        continue;
      }
      // Lines that fail `match` are skipped before aggregation, so they add to no counter.
      if (s.match && !s.match->is_match(line)) continue;
      // Aggregates see the line before drop and keep apply, so a dropped line still counts. Sum
      // reads capture group 1: the pattern "took (\d+)ms" on the line "took 42ms" adds 42. A group
      // that does not parse as an integer adds nothing.
      for (const CompiledAggregate& a : s.aggregates) {
        if (a.kind == AggregateKind::Count) {
          // The counter entry is created only on a hit, so an aggregate that never matches is left
          // out of the output rather than shown as 0.
          if (!a.pattern || a.pattern->is_match(line)) core::utils::saturating_inc(counters[a.name]);
          continue;
        }
        if (!a.pattern) continue;
        auto caps = a.pattern->captures(line);
        if (!caps || caps->size() < 2) continue;
        auto group = caps->get(1);
        if (!group) continue;
        if (auto v = core::utils::parse_i64(*group)) {
          int64_t& sum = counters[a.name];  // counters saturate instead of wrapping
          sum = core::utils::saturating_add(sum, *v);
        }
      }
      // Drop wins over keep, and an empty keep list writes every line still left. For example,
      // section "db" writes the line "slow query" as "[db] slow query".
      if (any_matches(s.drop, line)) continue;
      if (!s.keep.empty() && !any_matches(s.keep, line)) continue;
      std::string out;
      out.reserve(s.name.size() + line.size() + 3);
      out.append("[").append(s.name).append("] ").append(line);
      written.push_back(std::move(out));
    }
  }

  // When no line was written and no counter was touched, nullopt makes the caller pass the text
  // through.
  if (written.empty() && counters.empty()) return std::nullopt;

  std::string body;
  for (size_t i = 0; i < written.size(); ++i) {
    if (i) body.push_back('\n');
    body.append(written[i]);
  }

  // With a template, "{body}" is replaced first and then each "{name}" by its counter's value.
  // Placeholders for counters that were never touched stay as literal text.
  if (output_template) {
    std::string out = *output_template;
    replace_every(out, "{body}", body);
    for (const auto& [name, value] : counters) replace_every(out, "{" + name + "}", std::to_string(value));
    return out;
  }
  // Without a template or counters, the output is the joined lines with no trailing newline.
  if (counters.empty()) return body;

  std::vector<std::string> pairs;
  pairs.reserve(counters.size());
  for (const auto& [name, value] : counters) pairs.push_back(name + "=" + std::to_string(value));
  // The pairs are sorted as formatted "name=value" text: counters errors=3 and bytes=120 give
  // "$SR|bytes=120 errors=3".
  std::sort(pairs.begin(), pairs.end());
  std::string out = "$SR|";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(pairs[i]);
  }
  if (!body.empty()) out.append("\n").append(body);
  return out;
}

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::ConfigError;
using core::plugin_dispatcher::ConfigRef;
using core::plugin_dispatcher::Detection;

Detection SimpleRulePlugin::detect(const core::text_slicer::Slice& slice) const {
  // Uses only the compiled patterns; while no rules are loaded, compiled_ is empty and nothing is
  // detected.
  if (auto confidence = detect_text(compiled_, slice.text)) return {true, *confidence};
  return {false, 0.0f};
}

CompressResult SimpleRulePlugin::compress(const core::text_slicer::Slice& slice,
                                          core::dictionary_engine::DictionaryEngine& /*dictionary*/,
                                          core::dedup_engine::DedupEngine& /*dedup*/,
                                          std::pmr::memory_resource& arena) const {
  // A nullopt from compress_text makes the slice pass through as written.
  return kit::result_or_pass_through(slice, arena, compress_text(compiled_, config_.output_template, slice.text),
                                    name());
}

// A structured config is checked for before a string; any other type is rejected and the current
// rules are kept.
ConfigError SimpleRulePlugin::load_config(const ConfigRef& config) {
  std::optional<StaticRuleConfig> next;
  if (const auto* structured = config.get<StaticRuleConfig>()) {
    next = *structured;
  } else if (const auto* text = config.get<std::string>()) {
    std::string error;
    next = read_toml(*text, &error);
    if (!next) return error;
  } else {
    return std::string("Invalid config for static_rule plugin");
  }
  // Compile before replacing anything, so the rules change as a whole.
  std::vector<CompiledSection> compiled = compile_sections(*next);
  config_ = std::move(*next);
  compiled_ = std::move(compiled);
  return std::nullopt;
}

}  // namespace mossglint::plugins::static_rule_plugin
