/*
 * Classifies slice text by summing scores per SliceType. The sources are weighted rules, a
 * vocabulary of token patterns and the writing systems found in the text. The built-in rules and
 * vocabulary are built once, in function-local statics, and every configuration made from them
 * shares the compiled patterns. Two of the rules use hand-written linear scans that give the same
 * answer as their expressions. analyze adds the weights of every matching rule, fixed bonuses for
 * vocabulary and script, and a length bonus. It then keeps the best scored type if it reaches
 * min_confidence. detect_scripts counts code points per script and either reports the measured
 * ranking or falls back to a preset chosen by a language hint.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core/content_analyzer/types.h"
#include "core/observability/scope_probe.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::core::content_analyzer {
namespace {

using utils::Captures;
using utils::Regex;

// Readers carry no language hint; this value selects no preset language.
constexpr uint8_t NO_LANGUAGE_HINT = 20;
// Fixed bonuses that analyze adds to CodeBlock. LENGTH_BONUS is scaled by the text length,
// reaching its full 0.2 at 1000 bytes.
constexpr float VOCABULARY_BONUS = 0.5f;
constexpr float CJK_SHORT_BONUS = 0.8f;
constexpr float CJK_LONG_BONUS = 0.5f;
constexpr float MIXED_SCRIPT_BONUS = 0.3f;
constexpr float LENGTH_BONUS = 0.2f;

// Only used for built-in patterns: a pattern that fails to compile throws with the fault code as
// its message on the first default_rules call.
std::shared_ptr<const RulePattern> fixed_pattern(std::string_view pattern, const char* fault_code) {
  auto p = RulePattern::compile(pattern);
  if (!p) throw std::runtime_error(fault_code);
  return p;
}

// Node frame "(?m)^\s*at\s+.+\(.+:\d+:\d+\)" without its backtracking. `\s*` that runs over line feeds ends
// on a line of white space only, so the head can start at that line; the `.+` after `at\s+` then runs on the
// line where the white space after "at" ends, from the earliest place it may start there.
const Regex& NODE_HEAD_RE() {
  static const Regex re(R"((?m)^[^\S\n]*at\s)", Regex::NONE, "E_CONTENT_ANALYZER_REGEX_NODE_HEAD_COMPILE");
  return re;
}
const Regex& NON_SPACE_RE() {
  static const Regex re(R"(\S)", Regex::NONE, "E_CONTENT_ANALYZER_REGEX_NON_SPACE_COMPILE");
  return re;
}
const Regex& NODE_LOCATION_RE() {
  static const Regex re(R"(:\d+:\d+\))", Regex::NONE, "E_CONTENT_ANALYZER_REGEX_NODE_LOCATION_COMPILE");
  return re;
}

// Each head match is tried in turn; the callback returns false to stop the walk. from is the
// earliest start of the `.+` before "(", on the same line as the first non-space character r.
// Taking the first '(' is enough, because any later '(' only narrows where the location may be
// searched. The location search starts two bytes past '(' because `.+` inside the parentheses
// needs one character. Example: "  at foo (bar.js:1:2)" has its head end at 5 and '(' at 9, and
// ":1:2)" is found from 11.
bool scan_node_frame(std::string_view t) {
  bool found = false;
  NODE_HEAD_RE().for_each(t, [&](const Captures& head) {
    const size_t after = head.end();  // past "at" and one white-space character
    auto first_text = NON_SPACE_RE().find(t, after);
    if (!first_text) return false;  // nothing but white space follows: no later head can match either
    const size_t r = first_text->start;
    size_t from = after;
    // When line feeds lie between the head and r, the line holding r starts just past the last of
    // them.
    const void* lf = r > after ? memrchr(t.data() + after, '\n', r - after) : nullptr;
    if (lf) from = static_cast<size_t>(static_cast<const char*>(lf) - t.data()) + 1;
    size_t line_end = t.find('\n', r);
    // The line ends at r's line feed, so both the '(' and the location must lie on r's line.
    std::string_view line = t.substr(0, line_end == std::string_view::npos ? t.size() : line_end);
    size_t paren = line.find('(', from + 1);
    if (paren != std::string_view::npos && NODE_LOCATION_RE().find(line, paren + 2)) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// First "<" + ASCII letter (or "</" + letter when `closing`) at or after `from`.
size_t find_tag_start(std::string_view t, size_t from, bool closing) {
  const std::string_view lead = closing ? "</" : "<";
  while (true) {
    size_t i = t.find(lead, from);
    if (i == std::string_view::npos) return i;
    size_t k = i + lead.size();
    // A '<' not followed by an ASCII letter (as in "< " or "<1") is skipped and the search goes on
    // one byte later.
    if (k < t.size() && is_ascii_alpha(t[k])) return i;
    from = i + 1;
  }
}

// "(?s)<[A-Za-z][^>]*>.*</[A-Za-z][^>]*>|<\?xml" without its backtracking: the earliest opening tag ends
// first, so a match exists exactly when a closing tag follows that one.
bool scan_markup(std::string_view t) {
  // "<?xml" anywhere is the second alternative and matches on its own.
  if (t.find("<?xml") != std::string_view::npos) return true;
  size_t open = find_tag_start(t, 0, false);
  if (open == std::string_view::npos) return false;
  // open+1 is the tag's letter, so the closing '>' of `[^>]*>` is searched from open+2; for a
  // closing tag, "</" plus a letter puts it at close+3 or later.
  size_t open_end = t.find('>', open + 2);
  if (open_end == std::string_view::npos) return false;
  size_t close = find_tag_start(t, open_end + 1, true);
  return close != std::string_view::npos && t.find('>', close + 3) != std::string_view::npos;
}

// One built-in rule. fault_code is used only when `pattern` is compiled, that is, when `scan` is
// null.
struct FixedRule {
  const char* name;
  SliceType type;
  float weight;
  const char* pattern;
  RulePattern::ScanFn scan;  // linear stand-in for `pattern`, or null
  const char* fault_code;
};

// Rules 2 and 3 begin at the line holding "at" (`[^\S\n]*` instead of `\s*`): the same matches, without
// rescanning runs of blank lines from every line start.
constexpr std::array<FixedRule, 8> DEFAULT_RULES = {{
    {"stack_trace_python", SliceType::StackTrace, 0.95f, R"((?m)^Traceback \(most recent call last\):)", nullptr,
     "E_CONTENT_ANALYZER_REGEX_STACK_TRACE_PYTHON_COMPILE"},
    {"stack_trace_java", SliceType::StackTrace, 0.9f,
     R"((?m)^[^\S\n]*at\s+[A-Za-z0-9_$.]+\([A-Za-z0-9_$.]+:\d+\))", nullptr,
     "E_CONTENT_ANALYZER_REGEX_STACK_TRACE_JAVA_COMPILE"},
    {"stack_trace_node", SliceType::StackTrace, 0.85f, R"((?m)^\s*at\s+.+\(.+:\d+:\d+\))", &scan_node_frame,
     "E_CONTENT_ANALYZER_REGEX_STACK_TRACE_NODE_COMPILE"},
    {"json_object_or_array", SliceType::JsonBlock, 0.85f, R"((?s)^\s*(\{.*\}|\[.*\])\s*$)", nullptr,
     "E_CONTENT_ANALYZER_REGEX_JSON_OBJECT_OR_ARRAY_COMPILE"},
    {"xml_or_html_tag", SliceType::XmlBlock, 0.8f, R"((?s)<[A-Za-z][^>]*>.*</[A-Za-z][^>]*>|<\?xml)", &scan_markup,
     "E_CONTENT_ANALYZER_REGEX_XML_OR_HTML_TAG_COMPILE"},
    {"log_header_timestamp", SliceType::LogBlock, 0.75f,
     R"((?m)^\[?\d{4}[-/]\d{2}[-/]\d{2}[T\s]\d{2}:\d{2}:\d{2})", nullptr,
     "E_CONTENT_ANALYZER_REGEX_LOG_HEADER_TIMESTAMP_COMPILE"},
    {"code_keywords", SliceType::CodeBlock, 0.6f, R"(\b(fn|class|def|function|public|private|return|if|for|while)\b)",
     nullptr, "E_CONTENT_ANALYZER_REGEX_CODE_KEYWORDS_COMPILE"},
    {"sql_keywords", SliceType::SqlBlock, 0.7f, R"((?i)\b(select|insert|update|delete|from|where|join)\b)", nullptr,
     "E_CONTENT_ANALYZER_REGEX_SQL_KEYWORDS_COMPILE"},
}};

// Scan rules keep their expression only as text for pattern() and never compile it. Every other
// rule is compiled here, and a failure throws.
const std::vector<Rule>& default_rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> out;
    out.reserve(DEFAULT_RULES.size());
    for (const auto& r : DEFAULT_RULES) {
      auto pattern = r.scan ? RulePattern::from_scan(r.pattern, r.scan) : fixed_pattern(r.pattern, r.fault_code);
      out.push_back(Rule{r.name, std::move(pattern), r.weight, r.type});
    }
    return out;
  }();
  return rules;
}

struct VocabularyPattern {
  const char* name;
  const char* pattern;
};

// Expressions starting with ^ but lacking $ also match a prefix of the text. They only run in
// recognize after the whole text has been found as a term.
constexpr std::array<VocabularyPattern, 6> DEFAULT_VOCABULARY = {{
    {"windows_path", R"(^[A-Za-z]:\\[^\\]*)"},
    {"unix_path", R"(^/[^/]+/)"},
    {"java_package", R"(^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)+)"},
    {"maven_coord", R"(^[a-z][a-z0-9_]*:[a-z][a-z0-9_-]*:[0-9])"},
    {"macro_ref", R"(\$[A-Z_][A-Z0-9_]*)"},
    {"gradle_path", R"(^:[a-z][a-z0-9_-]*(:[a-z][a-z0-9_-]*)*)"},
}};

// Vocabulary::make and AnalyzerConfig copy this value; the copies share its compiled expressions
// through the shared pointers.
const Vocabulary& default_vocabulary() {
  static const Vocabulary vocabulary = [] {
    Vocabulary v;
    for (const auto& p : DEFAULT_VOCABULARY) v.add_pattern(p.name, p.pattern);
    return v;
  }();
  return vocabulary;
}

// --- scripts ---

struct CodeRange {
  char32_t lo, hi;
  ScriptKind kind;
};

// First matching row wins; unlisted code points are Latin.
constexpr CodeRange SCRIPT_RANGES[] = {
    {0x0000, 0x007F, ScriptKind::Latin},
    {0x00C0, 0x024F, ScriptKind::Latin},
    {0x4E00, 0x9FFF, ScriptKind::Han},
    {0x3400, 0x4DBF, ScriptKind::Han},
    {0x20000, 0x2EBEF, ScriptKind::Han},
    {0x3040, 0x309F, ScriptKind::Hiragana},
    {0x30A0, 0x30FF, ScriptKind::Katakana},
    {0x31F0, 0x31FF, ScriptKind::Katakana},
    {0xA960, 0xA97F, ScriptKind::HangulJamo},
    {0x1100, 0x11FF, ScriptKind::HangulJamo},
    {0x3130, 0x318F, ScriptKind::HangulJamo},
    {0xAC00, 0xD7AF, ScriptKind::Hangul},
    {0xF900, 0xFAFF, ScriptKind::CjkCompatibility},
    {0x2F800, 0x2FA1F, ScriptKind::CjkCompatibility},
    {0x2DE0, 0x2DFF, ScriptKind::Cyrillic},
    {0x0400, 0x04FF, ScriptKind::Cyrillic},
    {0x0500, 0x052F, ScriptKind::Cyrillic},
    {0xA640, 0xA69F, ScriptKind::Cyrillic},
    {0x0600, 0x06FF, ScriptKind::Arabic},
    {0x0750, 0x077F, ScriptKind::Arabic},
    {0x08A0, 0x08FF, ScriptKind::Arabic},
    {0xFB50, 0xFDFF, ScriptKind::Arabic},
    {0xFE70, 0xFEFF, ScriptKind::Arabic},
    {0x0590, 0x05FF, ScriptKind::Hebrew},
    {0xFB00, 0xFB4F, ScriptKind::Hebrew},
    {0x0370, 0x03FF, ScriptKind::Greek},
    {0x1F00, 0x1FFF, ScriptKind::Greek},
    {0x0900, 0x097F, ScriptKind::Devanagari},
    {0xA8E0, 0xA8FF, ScriptKind::Devanagari},
    {0x0E00, 0x0E7F, ScriptKind::Thai},
};

// One counter per ScriptKind value 0..14; detect_scripts indexes its counts by kind.
constexpr size_t SCRIPT_KIND_COUNT = 15;

// Hints 0..19 select a script list by range, for example 5 gives Han alone and 10 gives Hangul and
// HangulJamo. 20 and above give only None. Japanese appears only in these presets.
std::vector<ScriptKind> preset_for_hint(uint8_t hint) {
  using K = ScriptKind;
  if (hint <= 4) return {K::Latin, K::Han, K::Japanese, K::Hangul};
  if (hint <= 6) return {K::Han};
  if (hint == 7) return {K::Han, K::CjkCompatibility};
  if (hint == 8) return {K::Latin};
  if (hint == 9) return {K::Japanese, K::Katakana, K::Hiragana};
  if (hint <= 11) return {K::Hangul, K::HangulJamo};
  if (hint <= 14) return {K::Cyrillic};
  if (hint <= 16) return {K::Arabic};
  if (hint <= 18) return {K::Hebrew};
  if (hint == 19) return {K::Latin};
  return {K::None};
}

}  // namespace

std::string AnalyzerError::to_string() const {
  // Every kind other than Regex gives the fixed code without detail.
  if (kind == Kind::Regex) return "E_ANALYZER_REGEX:" + detail;
  return "E_ANALYZER_INVALID_CONFIG";
}

// --- RulePattern ---

RulePattern::~RulePattern() = default;

std::shared_ptr<const RulePattern> RulePattern::compile(std::string_view pattern) {
  auto re = Regex::try_new(pattern);
  if (!re) return nullptr;
  // The constructor is private, so the object is built with new; std::make_shared could not reach
  // the constructor.
  std::shared_ptr<RulePattern> p(new RulePattern());
  p->pattern_ = std::string(pattern);
  p->re_ = std::move(re);
  return p;
}

std::shared_ptr<const RulePattern> RulePattern::from_scan(std::string_view pattern, ScanFn scan) {
  std::shared_ptr<RulePattern> p(new RulePattern());
  p->pattern_ = std::string(pattern);
  p->scan_ = scan;
  return p;
}

bool RulePattern::is_match(std::string_view text) const {
  // A scan takes precedence over any compiled expression; a pattern with neither never matches.
  if (scan_) return scan_(text);
  return re_ && re_->is_match(text);
}

// --- Vocabulary ---

Vocabulary Vocabulary::make() { return default_vocabulary(); }

void Vocabulary::add_pattern(std::string_view name, std::string_view pattern) {
  auto re = Regex::try_new(pattern);
  if (!re) return;
  // Assignment replaces any expression already stored under the name.
  pattern_map[std::string(name)] = std::shared_ptr<const Regex>(std::move(re));
}

std::vector<const VocabularyEntry*> Vocabulary::recognize(std::string_view text) const {
  std::vector<const VocabularyEntry*> out;
  // Only a text that is itself a term can be recognised; look it up before running any pattern.
  auto it = entries.find(std::string(text));
  if (it == entries.end()) return out;
  // Each matching pattern adds another pointer to the same entry, so a term two patterns match
  // appears twice. The order follows the unordered map and is unspecified.
  for (const auto& [name, re] : pattern_map)
    if (re && re->is_match(text)) out.push_back(&it->second);
  return out;
}

// --- AnalyzerConfig / ContentAnalyzer ---

AnalyzerConfig::AnalyzerConfig() : rules(default_rules()), vocabulary(default_vocabulary()) {}

utils::json::Result<ContentAnalyzer, AnalyzerError> ContentAnalyzer::make(AnalyzerConfig config) {
  // The probe records the rule count and the flag before the configuration is checked, so failed
  // calls are recorded too.
  observability::ScopeProbe probe("content_analyzer", "new");
  probe.add_field("rule_count", static_cast<uint64_t>(config.rules.size()));
  probe.add_field("enable_rules", config.enable_rules);
  for (const auto& rule : config.rules)
    if (rule.weight < 0.0f) return utils::json::Result<ContentAnalyzer, AnalyzerError>::failure({});
  ContentAnalyzer analyzer;
  analyzer.config_ = std::move(config);
  return analyzer;
}

AnalysisResult ContentAnalyzer::analyze(const Slice& slice) const {
  const auto& cfg = config_;
  if (!cfg.enable_rules) return {"Rules disabled", 0.0f, cfg.default_type};
  const std::string_view t = slice.text;

  // Indexed by SliceType value. `scored` marks the types that got any contribution, so the length
  // bonus alone never puts a type in the running.
  std::array<float, text_slicer::SLICE_TYPE_NAMES.size()> scores{};
  std::array<bool, text_slicer::SLICE_TYPE_NAMES.size()> scored{};
  auto add = [&](SliceType type, float v) {
    auto i = static_cast<size_t>(type);
    scores[i] += v;
    scored[i] = true;
  };

  for (const auto& rule : cfg.rules)
    if (rule.pattern && rule.pattern->is_match(t)) add(rule.slice_type, rule.weight);

  if (cfg.enable_vocabulary && cfg.vocabulary && !cfg.vocabulary->recognize(t).empty())
    add(SliceType::CodeBlock, VOCABULARY_BONUS);

  // Script bonuses apply only when the slice has a source. With the no-language hint, the CJK
  // bonus needs one script above 70% of the code points, since the preset path makes None
  // dominant.
  if (cfg.enable_scripts && slice.source) {
    auto scripts = detect_scripts(NO_LANGUAGE_HINT, t);
    if (script_family(scripts.dominant) == ScriptFamily::Cjk)
      add(SliceType::CodeBlock, t.size() < 100 ? CJK_SHORT_BONUS : CJK_LONG_BONUS);
    if (scripts.mixed) add(SliceType::CodeBlock, MIXED_SCRIPT_BONUS);
  }

  float best = 0.0f;
  SliceType type = cfg.default_type;
  // Example: a 500-byte text matching sql_keywords (0.7) and code_keywords (0.6) gets a bonus of
  // 0.2 × 0.5 = 0.1. The scores are CodeBlock 0.7 and SqlBlock 0.8, so the result is SqlBlock with
  // confidence 0.8.
  const float bonus = LENGTH_BONUS * std::min(static_cast<float>(t.size()) / 1000.0f, 1.0f);
  for (size_t i = 0; i < scores.size(); ++i) {
    if (!scored[i]) continue;
    float s = scores[i] + bonus;
    // The comparison is strict: a tie keeps the lower type index, and a total of 0 or less never
    // replaces default_type.
    if (s > best) {
      best = s;
      type = static_cast<SliceType>(i);
    }
  }
  const float confidence = std::clamp(best, 0.0f, 1.0f);
  // The reason shows the unclamped sum, so two matching stack-trace rules read "Score: 1.85" with
  // confidence 1. A lone mixed-script bonus (about 0.3) falls below the default 0.5 and gives
  // default_type with confidence 0.
  if (confidence >= cfg.min_confidence) return {fmt::format("Score: {:.2f}", best), confidence, type};
  return {fmt::format("Below threshold: {:.2f}", confidence), 0.0f, cfg.default_type};
}

// --- Scripts ---

ScriptFamily script_family(ScriptKind kind) {
  switch (kind) {
    case ScriptKind::Latin: return ScriptFamily::Latin;
    case ScriptKind::Han:
    case ScriptKind::Japanese:
    case ScriptKind::Hangul:
    case ScriptKind::HangulJamo:
    case ScriptKind::Hiragana:
    case ScriptKind::Katakana:
    case ScriptKind::CjkCompatibility: return ScriptFamily::Cjk;
    case ScriptKind::Cyrillic: return ScriptFamily::Cyrillic;
    case ScriptKind::Arabic: return ScriptFamily::Arabic;
    case ScriptKind::Hebrew: return ScriptFamily::Hebrew;
    case ScriptKind::Greek: return ScriptFamily::Greek;
    case ScriptKind::Thai: return ScriptFamily::Thai;
    case ScriptKind::Devanagari: return ScriptFamily::Devanagari;
    case ScriptKind::None: return ScriptFamily::Other;
  }
  // Reached only by a value outside the named kinds.
  return ScriptFamily::Other;
}

ScriptKind classify_char(char32_t cp) {
  // ASCII skips the table; code points 0x80..0xBF and any other unlisted ones fall through to
  // Latin.
  if (cp < 0x80) return ScriptKind::Latin;
  for (const auto& r : SCRIPT_RANGES)
    if (cp >= r.lo && cp <= r.hi) return r.kind;
  return ScriptKind::Latin;
}

ScriptDetectionResult detect_scripts(uint8_t language_hint, std::string_view text) {
  std::array<uint64_t, SCRIPT_KIND_COUNT> counts{};
  uint64_t total = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    // ASCII bytes advance by one; any other lead byte is decoded, and decode_utf8 sets how many
    // bytes it took. Counts are per code point, not per byte.
    char32_t cp = static_cast<unsigned char>(text[i]) < 0x80 ? static_cast<char32_t>(text[i])
                                                              : utils::decode_utf8(text, i, &len);
    ++counts[static_cast<size_t>(classify_char(cp))];
    ++total;
    i += len;
  }
  // Kinds present, most frequent first; equal counts keep kind order.
  std::vector<ScriptKind> ranked;
  for (size_t k = 0; k < SCRIPT_KIND_COUNT; ++k)
    if (counts[k] > 0) ranked.push_back(static_cast<ScriptKind>(k));
  std::stable_sort(ranked.begin(), ranked.end(), [&](ScriptKind a, ScriptKind b) {
    return counts[static_cast<size_t>(a)] > counts[static_cast<size_t>(b)];
  });

  ScriptDetectionResult out;
  out.dominant = ranked.empty() ? ScriptKind::None : ranked.front();
  if (!ranked.empty()) out.secondary.assign(ranked.begin() + 1, ranked.end());
  const uint64_t dominant_count = ranked.empty() ? 0 : counts[static_cast<size_t>(out.dominant)];
  // total / 2 is integer division. Seven code points with a dominant count of 3 compare 3 < 3, so
  // they are not mixed.
  out.mixed = ranked.size() >= 2 && dominant_count < total / 2;
  const float ratio = total == 0 ? 0.0f : static_cast<float>(dominant_count) / static_cast<float>(total);

  // When one script holds over 70%, the measured ranking stands, with the families of all present
  // kinds in rank order and no repeats.
  if (ratio > 0.7f) {
    auto add_family = [&](ScriptKind k) {
      ScriptFamily f = script_family(k);
      if (std::find(out.families.begin(), out.families.end(), f) == out.families.end()) out.families.push_back(f);
    };
    add_family(out.dominant);
    for (ScriptKind k : out.secondary) add_family(k);
    out.confidence = ratio;
    return out;
  }

  // Otherwise the preset leads, followed by measured secondary kinds not already in it. The
  // measured dominant survives only if the preset holds it. Example: "abc" plus three Han
  // characters ranks Latin first (ratio 0.5). Hint 20 then gives dominant None, secondary [Han],
  // families [Other] and confidence 0.8. Empty text, with total 0, also takes this path.
  std::vector<ScriptKind> list = preset_for_hint(language_hint);
  for (ScriptKind k : out.secondary)
    if (std::find(list.begin(), list.end(), k) == list.end()) list.push_back(k);
  out.dominant = list.front();
  out.secondary.assign(list.begin() + 1, list.end());
  out.families = {script_family(out.dominant)};
  out.confidence = 0.8f;
  return out;
}

}  // namespace mossglint::core::content_analyzer
