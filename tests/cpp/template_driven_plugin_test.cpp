/*
 * Tests the template-driven plugin at three levels: the free functions that expand replacement
 * references, compile rules and compress or normalize text, then the plugin class with its
 * detection, slice compression, config loading and registry entry. Compilation drops rules whose
 * pattern fails. compress_text fills the "<*>" placeholders of the first matching rule's pattern
 * with that match's captures, passed through a macro function. FakeMacros plays that function
 * here; the plugin tests use the real dictionary of test_engines::Engines instead.
 */
#include <gtest/gtest.h>

#include <map>

#include <memory_resource>

#include "cli/app/registry.h"
#include "core/plugin_config_loader/types.h"
#include "plugins/template_driven_plugin/types.h"
#include "test_engines.h"

namespace tdp = mossglint::plugins::template_driven_plugin;
using mossglint::core::utils::Regex;

namespace {

// Stands in for the dictionary: values of 10 bytes and more become "$M<n>", the same value the same token.
struct FakeMacros {
  // The transparent comparator std::less<> lets find take the string_view directly, without
  // building a std::string first.
  std::map<std::string, std::string, std::less<>> tokens;
  // Short values come back unchanged. A long value gets "$M" plus the map size plus one: the first
  // long value gives "$M1", a second distinct one "$M2", and a repeat gives its earlier token.
  std::string operator()(std::string_view v) {
    if (v.size() < 10) return std::string(v);
    auto it = tokens.find(v);
    if (it != tokens.end()) return it->second;
    std::string t = "$M" + std::to_string(tokens.size() + 1);
    tokens.emplace(std::string(v), t);
    return t;
  }
};

// Labels and numbers follow position: the patterns {"a", "b"} give "rule0"/0 and "rule1"/1.
tdp::TemplateConfig config_of(std::initializer_list<const char*> patterns) {
  tdp::TemplateConfig c;
  int n = 0;
  // A braced initializer list is evaluated left to right, so the label reads n before n++ and both
  // name the same position.
  for (const char* p : patterns) c.rules.push_back({"rule" + std::to_string(n), p, std::nullopt, n++});
  return c;
}

}  // namespace

// For "abc-42", group 1 (also named word) is "abc", group 2 is "42", and the optional group 3
// takes no part.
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
  // out is fresh for each case, so only that case's expansion is compared.
  for (const auto& c : cases) {
    std::string out;
    tdp::expand_replacement(c.replacement, *caps, out);
    EXPECT_EQ(out, c.expected) << c.replacement;
  }
}

// "(" and "[z" fail to compile. The survivor keeps its configured label and number 1 rather than
// being renumbered.
TEST(TemplateCompile, RulesThatFailAreLeftOut) {
  auto rules = tdp::compile_rules(config_of({"(", "ok (\\w+)", "[z"}));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].rule.pattern, "ok (\\w+)");
  EXPECT_EQ(rules[0].rule.label, "rule1");
  EXPECT_EQ(rules[0].rule.number, 1);
}

// The result is the rule's pattern text with its placeholders filled in capture order, and nullopt
// when no rule matches. In the first case, the lines "a" and "z" around the match are dropped.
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
    // Every rule has an empty label and number 0, so only list order can decide between them.
    for (const char* p : c.patterns) config.rules.push_back({"", p, std::nullopt, 0});
    auto rules = tdp::compile_rules(config);
    FakeMacros macros;
    EXPECT_EQ(tdp::compress_text(rules, c.text, macros), c.expected) << c.label;
  }
}

// Group 1 "short" fills the single placeholder. Group 2's 20-byte path has no placeholder but
// still passes through macros and becomes $M1, which then fills the placeholder when that path
// comes first.
TEST(TemplateCompress, LongCapturesBecomeMacrosEvenWithoutPlaceholder) {
  auto rules = tdp::compile_rules(config_of({"id=(\\S+) path=(\\S+)<*>"}));
  FakeMacros macros;
  EXPECT_EQ(tdp::compress_text(rules, "id=short path=/very/long/path/here>", macros), "id=(\\S+) path=(\\S+)short");
  ASSERT_EQ(macros.tokens.count("/very/long/path/here"), 1u);  // surplus group still registered
  // A long value becomes its token; the same value later gives the same token.
  EXPECT_EQ(tdp::compress_text(rules, "id=/very/long/path/here path=x>", macros), "id=(\\S+) path=(\\S+)$M1");
}

// Group 1 captures the text "<*>" itself. It is skipped, and the placeholder takes group 2, "v".
TEST(TemplateCompress, ValueContainingPlaceholderTakesTheNextValue) {
  auto rules = tdp::compile_rules(config_of({"(\\S+) (\\S+) <*>"}));
  FakeMacros macros;
  EXPECT_EQ(tdp::compress_text(rules, "<*> v >", macros), "(\\S+) (\\S+) v");
}

// Each match is replaced by the rule's pattern text read as a replacement template. After the
// first rule, no "9" is left for the second rule to match.
TEST(TemplateNormalize, EveryRuleReplacesEveryMatch) {
  auto rules = tdp::compile_rules(config_of({"(\\d+)", "9+"}));
  // First rule: each number by itself (the pattern text read as a template is "(" + $... no: "(\d+)" has no "$").
  EXPECT_EQ(tdp::normalize_text(rules, "a1 b22"), "a(\\d+) b(\\d+)");
  EXPECT_EQ(tdp::normalize_text({}, "unchanged"), "unchanged");
  // The "|$2:$k" branch of this pattern expands per match: "a=1" gives "1:a".
  auto refs = tdp::compile_rules(config_of({"(?<k>\\w+)=(\\w+)|$2:$k"}));
  EXPECT_EQ(tdp::normalize_text(refs, "a=1 b=2"), "(?<k>\\w+)=(\\w+)|1:a (?<k>\\w+)=(\\w+)|2:b");
}

namespace {

using mossglint::core::plugin_dispatcher::ConfigRef;

using test_engines::compress_slice;

// Wraps the text in a slice the way the engines pass it to detect.
mossglint::core::plugin_dispatcher::Detection detect(const tdp::TemplateDrivenPlugin& plugin, std::string_view text) {
  return plugin.detect(test_engines::slice_of(text));
}

}  // namespace

// With no rules, detection never matches, compression returns the text with no plugin name, and
// normalize and decompress echo their input.
TEST(TemplateDrivenPlugin, InertUntilConfigured) {
  tdp::TemplateDrivenPlugin plugin;
  test_engines::Engines e;
  EXPECT_FALSE(detect(plugin, "anything").matched);
  auto r = compress_slice(plugin, e, "anything");
  EXPECT_EQ(r.text, "anything");
  EXPECT_FALSE(r.plugin_name);
  EXPECT_EQ(plugin.normalize("anything"), "anything");
  EXPECT_EQ(plugin.decompress("x <*> $M1", {}), "x <*> $M1");
}

TEST(TemplateDrivenPlugin, ConfiguredRulesReplaceTheSlice) {
  tdp::TemplateDrivenPlugin plugin(config_of({"(", "GET (\\S+)<*> (\\d+)<*>"}));
  ASSERT_EQ(plugin.config().rules.size(), 2u);
  ASSERT_EQ(plugin.compiled_rules().size(), 1u);  // the broken rule stays configured, uncompiled
  test_engines::Engines e;

  // A match gives confidence 0.9. The compressed slice keeps only the filled pattern, dropping the
  // lines "x" and "y".
  auto d = detect(plugin, "x\nGET /a> 200>\ny");
  EXPECT_TRUE(d.matched);
  EXPECT_EQ(d.confidence, 0.9f);
  auto r = compress_slice(plugin, e, "x\nGET /a> 200>\ny");
  EXPECT_EQ(r.text, "GET (\\S+)/a (\\d+)200");
  EXPECT_EQ(r.plugin_name, "template_driven");

  r = compress_slice(plugin, e, "nothing here");
  EXPECT_EQ(r.text, "nothing here");
  EXPECT_FALSE(r.plugin_name);
}

// Group 2 backtracks to leave the trailing ">" for "<*>", so the 31-byte path goes into the
// engines' dictionary as the snapshot's only macro.
TEST(TemplateDrivenPlugin, SurplusLongGroupStillRegistersItsMacro) {
  tdp::TemplateDrivenPlugin plugin(config_of({"(\\S+) (\\S+)<*>"}));
  test_engines::Engines e;
  const std::string long_value = "/srv/releases/2024/build-output>";
  EXPECT_EQ(compress_slice(plugin, e, "short " + long_value).text, "(\\S+) (\\S+)short");
  auto dict = e.dictionary.manager->snapshot();
  ASSERT_EQ(dict.macros.size(), 1u);
  EXPECT_EQ(dict.macros.begin()->second, "/srv/releases/2024/build-output");
  // The same long value in another slice of the call fills a placeholder with the same token.
  EXPECT_EQ(compress_slice(plugin, e, "/srv/releases/2024/build-output x>").text,
            "(\\S+) (\\S+)" + dict.macros.begin()->first);
}

// Each wrong config kind returns "Invalid config type" and leaves the compiled rules as they were.
// A TemplateConfig is accepted with an empty result, and an empty one leaves no rules to match.
TEST(TemplateDrivenPlugin, OnlyATemplateConfigIsAccepted) {
  tdp::TemplateDrivenPlugin plugin(config_of({"a(b)<*>"}));
  mossglint::core::plugin_config_loader::CompiledPluginConfig compiled;
  for (auto e : {plugin.load_config(ConfigRef(std::string("rules = []"))),
                 plugin.load_config(ConfigRef(std::string_view("x"))), plugin.load_config(ConfigRef(compiled))}) {
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "Invalid config type");
  }
  EXPECT_EQ(plugin.compiled_rules().size(), 1u);

  auto next = config_of({"(x)(y)?<*>"});
  ASSERT_FALSE(plugin.load_config(ConfigRef(next)));
  next.rules.clear();  // the plugin keeps its own copy
  ASSERT_EQ(plugin.compiled_rules().size(), 1u);
  // Only "x>" matches, since the optional "(y)?" may be absent. "ab>" lacks the leading "x" and
  // stays.
  EXPECT_EQ(plugin.normalize("x>-ab>"), "(x)(y)?<*>-ab>");
  ASSERT_FALSE(plugin.load_config(ConfigRef(tdp::TemplateConfig{})));
  EXPECT_FALSE(detect(plugin, "x>").matched);
}

// The loop returns at the first plugin named "template_driven". Reaching FAIL means the registry
// has none.
TEST(TemplateDrivenPlugin, RegistryBuildsItEmpty) {
  for (const auto& p : mossglint::cli::app::get_plugins()) {
    if (p->name() != "template_driven") continue;
    const auto* plugin = dynamic_cast<const tdp::TemplateDrivenPlugin*>(p.get());
    ASSERT_TRUE(plugin);
    EXPECT_TRUE(plugin->config().rules.empty());
    EXPECT_FALSE(detect(*plugin, "anything").matched);
    return;
  }
  FAIL() << "template_driven is not in the registry";
}
