/*
 * Checks how ContentAnalyzer scores a slice's text against its rules, and how detect_scripts
 * splits text across writing systems. analyze_text wraps a string in an otherwise default Slice,
 * and the scoring test compares the reason string, confidence and slice type for each input. Other
 * tests cover config checking in make, pattern sharing between copies of the default config, and
 * the vocabulary. The rule patterns at positions 1, 2 and 4 are held to reference utils::Regex
 * expressions on random strings and on inputs of millions of bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/content_analyzer/types.h"
#include "core/utils/regex.h"

namespace mossglint::core::content_analyzer {
namespace {

using text_slicer::slice_type_name;

// Only the text is set; every other Slice field keeps its default.
AnalysisResult analyze_text(const ContentAnalyzer& a, std::string_view text) {
  Slice s;
  s.text = text;
  return a.analyze(s);
}

TEST(ContentAnalyzer, ScoresConfidencesAndReasons) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
    float confidence;
    SliceType type;
  };
  // 9 bytes of "return x;" plus 991 spaces make 1000 bytes; the same keyword in 10 bytes scores
  // 0.602 against 0.8 here, so the score grows with length.
  const std::string code_1000 = "return x;" + std::string(991, ' ');
  // The reason prints the raw score to two places even where the confidence is capped at 1.0, as
  // in the two-frame case with 1.76. A score of zero gives "Below threshold". SQL keywords match
  // in any case, but only as whole words, so "selection" scores nothing.
  const Case cases[] = {
      {"empty", "", "Below threshold: 0.00", 0.0f, SliceType::Unknown},
      {"python traceback", "Traceback (most recent call last):", "Score: 0.96", 0.9568f, SliceType::StackTrace},
      {"java and node frames", "at a.B.c(B.java:1)\nat f (x.js:1:2)", "Score: 1.76", 1.0f, SliceType::StackTrace},
      {"java frame only", "    at com.foo.Bar.baz(Bar.java:10)", "Score: 0.91", 0.907f, SliceType::StackTrace},
      {"keyword with full length bonus", code_1000, "Score: 0.80", 0.8f, SliceType::CodeBlock},
      {"keyword in 10 bytes", "return x;;", "Score: 0.60", 0.602f, SliceType::CodeBlock},
      {"sql upper case", "SELECT a", "Score: 0.70", 0.7016f, SliceType::SqlBlock},
      {"sql mixed case", "Select a", "Score: 0.70", 0.7016f, SliceType::SqlBlock},
      {"no word boundary", "selection", "Below threshold: 0.00", 0.0f, SliceType::Unknown},
      {"json object", "  {\"a\": 1}\n", "Score: 0.85", 0.8522f, SliceType::JsonBlock},
      {"markup pair", "<p>hi</p>", "Score: 0.80", 0.8018f, SliceType::XmlBlock},
      {"xml declaration", "<?xml version", "Score: 0.80", 0.8026f, SliceType::XmlBlock},
      {"log header", "[2024-01-02 03:04:05] up", "Score: 0.75", 0.7548f, SliceType::LogBlock},
  };
  const ContentAnalyzer analyzer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = analyze_text(analyzer, c.text);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_NEAR(r.confidence, c.confidence, 1e-5);
    // Types are compared by name so that a failure prints readable names.
    EXPECT_EQ(slice_type_name(r.slice_type), slice_type_name(c.type));
  }
}

TEST(ContentAnalyzer, RulesDisabledReturnsDefaultType) {
  AnalyzerConfig cfg;
  cfg.enable_rules = false;
  cfg.default_type = SliceType::Paragraph;
  // make checks the config and returns a result that exposes ok() and error().
  auto made = ContentAnalyzer::make(std::move(cfg));
  ASSERT_TRUE(made.ok());
  auto r = analyze_text(*made, "Traceback (most recent call last):");
  EXPECT_EQ(r.reason, "Rules disabled");
  // Even text that the rules would score yields confidence 0 and the configured default type.
  EXPECT_EQ(r.confidence, 0.0f);
  EXPECT_EQ(r.slice_type, SliceType::Paragraph);
}

TEST(ContentAnalyzer, NegativeWeightIsRefused) {
  AnalyzerConfig cfg;
  cfg.rules.push_back(Rule{"bad", RulePattern::compile("x"), -0.1f, SliceType::CodeBlock});
  auto made = ContentAnalyzer::make(std::move(cfg));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().to_string(), "E_ANALYZER_INVALID_CONFIG");
  // Also fixes the text form of a regex error: the kind's code, a colon, then the pattern.
  EXPECT_EQ((AnalyzerError{AnalyzerError::Kind::Regex, "x"}).to_string(), "E_ANALYZER_REGEX:x");
}

TEST(ContentAnalyzer, CopiedConfigSharesPatterns) {
  AnalyzerConfig a;
  // The copy has its own rule list, but the pattern pointers compare equal, so compiled patterns
  // are shared and not rebuilt.
  AnalyzerConfig b = a;
  ASSERT_EQ(a.rules.size(), 8u);
  for (size_t i = 0; i < a.rules.size(); ++i) EXPECT_EQ(a.rules[i].pattern.get(), b.rules[i].pattern.get());
  ASSERT_TRUE(a.vocabulary);
  EXPECT_EQ(a.vocabulary->pattern_map.size(), 6u);
  EXPECT_TRUE(a.vocabulary->recognize("/usr/lib/").empty());  // no entries, nothing recognised
}

TEST(ContentAnalyzer, VocabularySkipsBadPatternAndRecognizesWholeTerms) {
  Vocabulary v = Vocabulary::make();
  // An invalid pattern is left out of pattern_map instead of failing the vocabulary.
  v.add_pattern("broken", "(");
  EXPECT_EQ(v.pattern_map.count("broken"), 0u);
  v.entries.emplace("/usr/lib/", VocabularyEntry{"/usr/lib/", "libs"});
  // recognize matches whole text only: the entry's term alone is found once, while the term
  // followed by "x" finds nothing.
  EXPECT_EQ(v.recognize("/usr/lib/").size(), 1u);  // unix_path only
  EXPECT_TRUE(v.recognize("/usr/lib/x").empty());
}

// The linear stand-ins of the node-frame and markup rules must agree with the literal expressions.
TEST(ContentAnalyzer, LinearRulesAgreeWithLiteralExpressions) {
  const AnalyzerConfig cfg;
  // Rules are taken by position in the default list, so reordering that list changes what these
  // indices test.
  const auto& node = *cfg.rules[2].pattern;
  const auto& markup = *cfg.rules[4].pattern;
  const auto& java = *cfg.rules[1].pattern;
  const utils::Regex node_re(R"((?m)^\s*at\s+.+\(.+:\d+:\d+\))");
  const utils::Regex markup_re(R"((?s)<[A-Za-z][^>]*>.*</[A-Za-z][^>]*>|<\?xml)");
  const utils::Regex java_re(R"((?m)^\s*at\s+[A-Za-z0-9_$.]+\([A-Za-z0-9_$.]+:\d+\))");
  // Multi-byte pieces and "\r" check that the rules treat non-ASCII bytes and line ends the way
  // the reference expressions do.
  const std::string pieces[] = {"at", "at ", " ", "\t", "\n", "(", ")", ":", "1", "x", "a.B", ":1:2)", "(B:1)", "<a>",
                                "</b>", ">", "<?xml", "\xE3\x80\x80", "\r", "\xD9\xA3", "</", "<"};
  // A fixed seed gives the same 30000 strings on every run.
  std::mt19937 rng(11);
  int matched[3] = {0, 0, 0};
  for (int n = 0; n < 30000; ++n) {
    std::string t;
    // Lengths run from 0 to 9 pieces, so the empty string is among the inputs.
    int len = static_cast<int>(rng() % 10);
    for (int i = 0; i < len; ++i) t += pieces[rng() % std::size(pieces)];
    bool want_node = node_re.is_match(t), want_markup = markup_re.is_match(t), want_java = java_re.is_match(t);
    // ASSERT stops at the first disagreement; the brackets make leading and trailing white space
    // visible.
    ASSERT_EQ(node.is_match(t), want_node) << "node: [" << t << "]";
    ASSERT_EQ(markup.is_match(t), want_markup) << "markup: [" << t << "]";
    ASSERT_EQ(java.is_match(t), want_java) << "java: [" << t << "]";
    matched[0] += want_node;
    matched[1] += want_markup;
    matched[2] += want_java;
  }
  for (int m : matched) EXPECT_GT(m, 10);  // the sample reaches both answers of every rule
}

// Inputs that make the literal expressions backtrack: the stand-ins still answer, correctly and fast.
TEST(ContentAnalyzer, LongAdversarialSlicesStayLinear) {
  struct Case {
    const char* name;
    std::string text;
    size_t rule;
    bool matches;
  };
  // Inputs reach two million bytes. Each one is run through the chosen rule's pattern directly and
  // then through the whole analyzer.
  const size_t big = 2'000'000;
  const Case cases[] = {
      {"node: many parens then a frame", "at " + std::string(big, '(') + "x(a:1:2)", 2, true},
      {"node: many parens and colons", "at " + std::string(big / 2, '(') + std::string(big / 2, ':'), 2, false},
      {"node: white-space lines", std::string(big, ' ') + "\n" + std::string(big / 4, '\n') + "at f(a:1:2)", 2, true},
      {"java: white-space lines", std::string(big / 4, ' ') + std::string(big / 4, '\n') + "at a(B:1)", 1, true},
      {"markup: many open tags", std::string(big / 8, 'x') + [] {
         // 200000 copies of "<a>" follow 250000 "x" bytes, and one "</a>" closes the text.
         std::string s;
         for (int i = 0; i < 200000; ++i) s += "<a>";
         return s;
       }() + "</a>", 4, true},
      {"markup: open tags never closed", [] {
         // 400000 copies of "<a " with no ">" anywhere.
         std::string s;
         for (int i = 0; i < 400000; ++i) s += "<a ";
         return s;
       }(), 4, false},
  };
  const AnalyzerConfig cfg;
  const ContentAnalyzer analyzer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cfg.rules[c.rule].pattern->is_match(c.text), c.matches);
    // The result is not checked; the call only has to return.
    analyze_text(analyzer, c.text);
  }
}

TEST(DetectScripts, ExamplesFromMixedTexts) {
  using K = ScriptKind;
  using F = ScriptFamily;
  struct Case {
    const char* name;
    uint8_t hint;
    std::string text;
    K dominant;
    std::vector<K> secondary;
    std::vector<F> families;
    float confidence;
    bool mixed;
  };
  const Case cases[] = {
      {"latin with han, latin hint", 8, "abc\xE6\x97\xA5\xE6\x9C\xAC", K::Latin, {K::Han}, {F::Latin}, 0.8f, false},
      {"japanese text, japanese hint", 9,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
       K::Japanese, {K::Katakana, K::Hiragana, K::Han}, {F::Cjk}, 0.8f, false},
      {"cyrillic above 70%", 3, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80",
       K::Cyrillic, {K::Latin}, {F::Cyrillic, F::Latin}, 0.9f, false},
      {"empty, no hint", 20, "", K::None, {}, {F::Other}, 0.8f, false},
      {"mixed thirds", 8, "ab\xCE\xB1\xCE\xB2\xD7\x90\xD7\x91", K::Latin, {K::Hebrew, K::Greek}, {F::Latin}, 0.8f, true},
  };
  // secondary is compared in order, while families are sorted on both sides so that only the set
  // counts. Confidence is 0.9 only in the case above 70 percent and 0.8 in the rest. mixed holds
  // only in the last case, whose dominant script is still Latin.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = detect_scripts(c.hint, c.text);
    EXPECT_EQ(r.dominant, c.dominant);
    EXPECT_EQ(r.secondary, c.secondary);
    auto fams = r.families;
    auto want = c.families;
    std::sort(fams.begin(), fams.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fams, want);
    EXPECT_NEAR(r.confidence, c.confidence, 1e-6);
    EXPECT_EQ(r.mixed, c.mixed);
  }
}

}  // namespace
}  // namespace mossglint::core::content_analyzer
