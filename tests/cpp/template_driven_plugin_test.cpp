#include <gtest/gtest.h>

#include <map>

#include "plugins/template_driven_plugin/types.h"

namespace tdp = mossglint::plugins::template_driven_plugin;
using mossglint::core::utils::Regex;

namespace {

// Stands in for the dictionary: values of 10 bytes and more become "$M<n>", the same value the same token.
struct FakeMacros {
  std::map<std::string, std::string, std::less<>> tokens;
  std::string operator()(std::string_view v) {
    if (v.size() < 10) return std::string(v);
    auto it = tokens.find(v);
    if (it != tokens.end()) return it->second;
    std::string t = "$M" + std::to_string(tokens.size() + 1);
    tokens.emplace(std::string(v), t);
    return t;
  }
};

tdp::TemplateConfig config_of(std::initializer_list<const char*> patterns) {
  tdp::TemplateConfig c;
  int n = 0;
  for (const char* p : patterns) c.rules.push_back({"rule" + std::to_string(n), p, std::nullopt, n++});
  return c;
}

}  // namespace

TEST(TemplateExpand, ReplacementTemplateReferences) {
  Regex re(R"((?<word>[a-z]+)-(\d+)(x)?)");
  auto caps = re.captures("abc-42");
  ASSERT_TRUE(caps);
  struct Case {
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"$1/$2", "abc/42"},
      {"${1}0", "abc0"},
      {"$10", ""},               // group 10 does not exist
      {"$word!", "abc!"},
      {"${word}s", "abcs"},
      {"$words", ""},            // longest run: the unknown group "words"
      {"$3|", "|"},              // group that did not take part
      {"$$1", "$1"},
      {"a$", "a$"},
      {"$-x", "$-x"},
      {"${}", "${}"},
      {"${word", "${word"},
      {"${wo rd}", "${wo rd}"},
      {"$0", "abc-42"},
      {"$99999999999999999999999", ""},
      {"$1a", ""},               // "1a" is a name, and no group has it
      {"é$2é", "é42é"},
  };
  for (const auto& c : cases) {
    std::string out;
    tdp::expand_replacement(c.replacement, *caps, out);
    EXPECT_EQ(out, c.expected) << c.replacement;
  }
}

TEST(TemplateCompile, RulesThatFailAreLeftOut) {
  auto rules = tdp::compile_rules(config_of({"(", "ok (\\w+)", "[z"}));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].rule.pattern, "ok (\\w+)");
  EXPECT_EQ(rules[0].rule.label, "rule1");
  EXPECT_EQ(rules[0].rule.number, 1);
}

TEST(TemplateCompress, FillsPlaceholdersFromCaptures) {
  struct Case {
    const char* label;
    std::vector<const char*> patterns;
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      // "<*>" in a pattern means any run of "<" then ">", so the slice needs ">" there.
      {"whole slice replaced", {"user (\\w+)<*> logged in"}, "a\nuser bob> logged in\nz\n", "user (\\w+)bob logged in"},
      {"left-over placeholders stay", {"(\\w+)=<*>;<*>"}, "k=>;>", "(\\w+)=k;<*>"},
      {"optional group uses no placeholder", {"(a)?(b)(c)<*>,<*>"}, "bc>,>", "(a)?(b)(c)b,c"},
      {"earlier rule decides", {"late(\\d)<*>", "(e)arly<*>"}, "early> late1>", "late(\\d)1"},
      {"no match", {"zzz"}, "abc", std::nullopt},
      {"no rules", {}, "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    tdp::TemplateConfig config;
    for (const char* p : c.patterns) config.rules.push_back({"", p, std::nullopt, 0});
    auto rules = tdp::compile_rules(config);
    FakeMacros macros;
    EXPECT_EQ(tdp::compress_text(rules, c.text, macros), c.expected) << c.label;
  }
}

TEST(TemplateCompress, LongCapturesBecomeMacrosEvenWithoutPlaceholder) {
  auto rules = tdp::compile_rules(config_of({"id=(\\S+) path=(\\S+)<*>"}));
  FakeMacros macros;
  EXPECT_EQ(tdp::compress_text(rules, "id=short path=/very/long/path/here>", macros), "id=(\\S+) path=(\\S+)short");
  ASSERT_EQ(macros.tokens.count("/very/long/path/here"), 1u);  // surplus group still registered
  // A long value becomes its token; the same value later gives the same token.
  EXPECT_EQ(tdp::compress_text(rules, "id=/very/long/path/here path=x>", macros), "id=(\\S+) path=(\\S+)$M1");
}

TEST(TemplateCompress, ValueContainingPlaceholderTakesTheNextValue) {
  auto rules = tdp::compile_rules(config_of({"(\\S+) (\\S+) <*>"}));
  FakeMacros macros;
  EXPECT_EQ(tdp::compress_text(rules, "<*> v >", macros), "(\\S+) (\\S+) v");
}

TEST(TemplateNormalize, EveryRuleReplacesEveryMatch) {
  auto rules = tdp::compile_rules(config_of({"(\\d+)", "9+"}));
  // First rule: each number by itself (the pattern text read as a template is "(" + $... no: "(\d+)" has no "$").
  EXPECT_EQ(tdp::normalize_text(rules, "a1 b22"), "a(\\d+) b(\\d+)");
  EXPECT_EQ(tdp::normalize_text({}, "unchanged"), "unchanged");
  auto refs = tdp::compile_rules(config_of({"(?<k>\\w+)=(\\w+)|$2:$k"}));
  EXPECT_EQ(tdp::normalize_text(refs, "a=1 b=2"), "(?<k>\\w+)=(\\w+)|1:a (?<k>\\w+)=(\\w+)|2:b");
}
