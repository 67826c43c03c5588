// Content analyzer: classifies one slice's text as a SliceType with a confidence in [0, 1] and a short reason.
// Candidate types are scored by weighted rules, a vocabulary of token patterns and the writing systems of the
// text; the best type is returned when its confidence reaches `min_confidence`, else `default_type`.
// Read-only after construction; `analyze` never fails and keeps no state. Configurations copy cheaply: copies
// share the compiled patterns (the default ones are compiled once per process). Every rule test runs in time
// linear in the text, so long slices cost no more than a few passes over them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text_slicer/types.h"
#include "core/utils/json_reader.h"

namespace mossglint::core::utils {
class Regex;
}

namespace mossglint::core::content_analyzer {

using text_slicer::Slice;
using text_slicer::SliceType;

// "E_ANALYZER_INVALID_CONFIG" or "E_ANALYZER_REGEX:<detail>".
struct AnalyzerError {
  enum class Kind : uint8_t { InvalidConfig, Regex };
  Kind kind = Kind::InvalidConfig;
  std::string detail;  // Regex only
  std::string to_string() const;
};

// A rule's test. Matches when the expression matches anywhere in the text. Fixed rules whose literal
// expression could backtrack on long text use an equivalent linear scan instead.
class RulePattern {
 public:
  using ScanFn = bool (*)(std::string_view);
  // Null when the expression does not compile.
  static std::shared_ptr<const RulePattern> compile(std::string_view pattern);
  static std::shared_ptr<const RulePattern> from_scan(std::string_view pattern, ScanFn scan);
  ~RulePattern();

  bool is_match(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  RulePattern() = default;
  std::string pattern_;
  std::unique_ptr<utils::Regex> re_;
  ScanFn scan_ = nullptr;
};

struct Rule {
  std::string name;
  std::shared_ptr<const RulePattern> pattern;
  float weight = 0.0f;
  SliceType slice_type = SliceType::Unknown;
};

// No operation of this system creates entries; the map stays empty.
struct VocabularyEntry {
  std::string term;
  std::string expansion;
};

class Vocabulary {
 public:
  // The six token patterns: windows_path, unix_path, java_package, maven_coord, macro_ref, gradle_path.
  static Vocabulary make();
  // Replaces the pattern stored under `name`; a pattern that does not compile is skipped silently.
  void add_pattern(std::string_view name, std::string_view pattern);
  // Entries whose term is the whole text, once per pattern that matches the text.
  std::vector<const VocabularyEntry*> recognize(std::string_view text) const;

  std::unordered_map<std::string, VocabularyEntry> entries;
  std::unordered_map<std::string, std::shared_ptr<const utils::Regex>> pattern_map;
};

// Default-constructed: the eight weighted rules and the default vocabulary (patterns compiled once per process).
struct AnalyzerConfig {
  AnalyzerConfig();

  std::vector<Rule> rules;
  std::optional<Vocabulary> vocabulary;
  float min_confidence = 0.5f;
  bool enable_rules = true;
  bool enable_vocabulary = true;
  bool enable_scripts = true;
  SliceType default_type = SliceType::Unknown;
};

struct AnalysisResult {
  std::string reason;
  float confidence = 0.0f;
  SliceType slice_type = SliceType::Unknown;
};

class ContentAnalyzer {
 public:
  // An analyzer with the default configuration.
  ContentAnalyzer() = default;
  // Fails with InvalidConfig when a rule's weight is below 0 (NaN passes).
  static utils::json::Result<ContentAnalyzer, AnalyzerError> make(AnalyzerConfig config);

  AnalysisResult analyze(const Slice& slice) const;
  const AnalyzerConfig& config() const { return config_; }

 private:
  AnalyzerConfig config_;
};

// --- Script detection ---

enum class ScriptKind : uint8_t {
  Latin = 0,
  Han = 1,
  Japanese = 2,  // only from language-hint presets
  Hangul = 3,
  Cyrillic = 4,
  Arabic = 5,
  Hebrew = 6,
  Greek = 7,
  Thai = 8,
  Devanagari = 9,
  HangulJamo = 10,
  Hiragana = 11,
  Katakana = 12,
  CjkCompatibility = 13,
  None = 14,
};

enum class ScriptFamily : uint8_t {
  Latin = 0,
  Cjk = 1,
  Cyrillic = 2,
  Arabic = 3,
  Hebrew = 4,
  Greek = 5,
  Thai = 6,
  Devanagari = 7,
  Other = 8,
};

ScriptFamily script_family(ScriptKind kind);
// The kind of one code point (every unlisted code point counts as Latin).
ScriptKind classify_char(char32_t cp);

struct ScriptDetectionResult {
  std::vector<ScriptKind> secondary;
  std::vector<ScriptFamily> families;
  float confidence = 0.0f;
  bool mixed = false;
  ScriptKind dominant = ScriptKind::None;
};

// The language hint selects the preset script list used when no script holds more than 70% of the
// characters (0..20; values above 20 act as 20, no preset language).
ScriptDetectionResult detect_scripts(uint8_t language_hint, std::string_view text);

}  // namespace mossglint::core::content_analyzer
