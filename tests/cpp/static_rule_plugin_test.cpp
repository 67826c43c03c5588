/*
 * Exercises the static rule plugin from its TOML text to its output. `read_toml` turns text into a
 * `StaticRuleConfig`, and `compile_sections` turns that into compiled sections. `detect_text` and
 * `compress_text` then read only those compiled sections and the optional output template. The
 * later tests drive the same path through `SimpleRulePlugin`, whose `load_config` replaces or
 * keeps the rules it holds. The `load` and `run` helpers give the free-function tests a single way
 * to parse, compile and compress.
 */
#include <gtest/gtest.h>

#include <memory_resource>

#include "cli/app/registry.h"
#include "core/plugin_config_loader/types.h"
#include "plugins/static_rule_plugin/types.h"
#include "test_engines.h"

namespace srp = mossglint::plugins::static_rule_plugin;

namespace {

// Holds the parsed config next to the sections compiled from it, so a test can check both what was
// read and what compiled.
struct Loaded {
  srp::StaticRuleConfig config;
  std::vector<srp::CompiledSection> sections;
};

// A parse failure is recorded as a test failure, but the helper goes on with an empty default
// config so the remaining assertions still run and report. Sections are compiled only after the
// config is stored in the result.
Loaded load(std::string_view toml) {
  std::string error;
  auto config = srp::read_toml(toml, &error);
  EXPECT_TRUE(config) << error;
  Loaded l{config.value_or(srp::StaticRuleConfig{}), {}};
  l.sections = srp::compile_sections(l.config);
  return l;
}

// The template is passed as the config holds it, so an absent `output_template` means plain joined
// output.
std::optional<std::string> run(const Loaded& l, std::string_view text) {
  return srp::compress_text(l.sections, l.config.output_template, text);
}

}  // namespace

// Aggregates can be written either as `[[sections.aggregates]]` tables or as an inline array.
// Unknown keys, including the misspelt "exti", are skipped rather than rejected.
TEST(StaticRuleToml, ReadsTablesInlineTablesAndIgnoresUnknownKeys) {
  auto l = load(R"toml(
output_template = "{body}"
[[sections]]
name = "s"
enter = "^BEGIN$"
exti = "^END$"
keep = ["a", "b"]
drop = ["c"]
unknown = 3
[[sections.aggregates]]
name = "n"
kind = "count"
[[sections.aggregates]]
name = "total"
kind = "sum"
pattern = "(\\d+)"
[[sections]]
name = "t"
enter = "x"
aggregates = [{ name = "m", kind = "count", pattern = "y" }]
)toml");
  ASSERT_EQ(l.config.sections.size(), 2u);
  const auto& s = l.config.sections[0];
  EXPECT_EQ(s.name, "s");
  EXPECT_FALSE(s.exit);  // the misspelt key is ignored
  EXPECT_EQ(s.keep, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(s.aggregates.size(), 2u);
  EXPECT_EQ(s.aggregates[1].kind, srp::AggregateKind::Sum);
  EXPECT_EQ(s.aggregates[1].pattern, "(\\d+)");
  ASSERT_EQ(l.config.sections[1].aggregates.size(), 1u);
  EXPECT_EQ(l.config.sections[1].aggregates[0].pattern, "y");
  EXPECT_EQ(l.config.output_template, "{body}");
  EXPECT_EQ(l.sections.size(), 2u);
}

// An empty text is a valid configuration: it has no sections and no template.
TEST(StaticRuleToml, EmptyTextIsAnEmptyConfiguration) {
  std::string error;
  auto c = srp::read_toml("", &error);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->sections.empty());
  EXPECT_FALSE(c->output_template);
}

// Each text must be refused as a whole, with an error that begins with the fixed prefix and
// carries some detail after it.
TEST(StaticRuleToml, InvalidTextsAreRejectedWhole) {
  struct Case {
    const char* label;
    const char* toml;
  } cases[] = {
      {"missing enter", "[[sections]]\nname = \"s\"\n"},
      {"missing section name", "[[sections]]\nenter = \"x\"\n"},
      {"capitalised kind", "[[sections]]\nname=\"s\"\nenter=\"x\"\n[[sections.aggregates]]\nname=\"n\"\nkind=\"Count\"\n"},
      {"unknown kind", "[[sections]]\nname=\"s\"\nenter=\"x\"\naggregates=[{name=\"n\", kind=\"avg\"}]\n"},
      {"aggregate without kind", "[[sections]]\nname=\"s\"\nenter=\"x\"\naggregates=[{name=\"n\"}]\n"},
      {"duplicate key", "[[sections]]\nname=\"s\"\nname=\"t\"\nenter=\"x\"\n"},
      {"wrong type", "[[sections]]\nname=\"s\"\nenter=1\n"},
      {"keep not strings", "[[sections]]\nname=\"s\"\nenter=\"x\"\nkeep=[1]\n"},
      {"split_on wrong type", "[[sections]]\nname=\"s\"\nenter=\"x\"\nsplit_on=true\n"},
      {"template wrong type", "output_template = 3\n"},
      {"sections not an array", "sections = \"x\"\n"},
      {"syntax error", "[[sections]\nname = \"s\"\n"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(srp::read_toml(c.toml, &error)) << c.label;
    // `rfind` started at position 0 can only match there, so a result of 0 means the error starts
    // with the prefix.
    EXPECT_EQ(error.rfind("invalid static rule toml: ", 0), 0u) << c.label << ": " << error;
    EXPECT_GT(error.size(), std::string_view("invalid static rule toml: ").size()) << c.label;
  }
}

// A pattern that fails to compile leaves its optional empty, or drops out of the keep and drop
// lists, while the section and its name stay. Here only "ok" survives in keep, since "(" and "*"
// fail.
TEST(StaticRuleCompile, PatternsThatFailAreAbsentButSectionsStay) {
  auto l = load(R"toml(
[[sections]]
name = "broken"
enter = "("
exit = "["
keep = ["(", "ok", "*"]
drop = ["[z"]
aggregates = [{ name = "n", kind = "count", pattern = "(" }]
)toml");
  ASSERT_EQ(l.sections.size(), 1u);
  const auto& s = l.sections[0];
  EXPECT_EQ(s.name, "broken");
  EXPECT_FALSE(s.enter);
  EXPECT_FALSE(s.exit);
  ASSERT_EQ(s.keep.size(), 1u);
  EXPECT_EQ(s.keep[0]->pattern(), "ok");
  EXPECT_TRUE(s.drop.empty());
  ASSERT_EQ(s.aggregates.size(), 1u);
  EXPECT_FALSE(s.aggregates[0].pattern);
  // Without enter the section never opens, so nothing is written or counted.
  EXPECT_FALSE(run(l, "ok\nok\n"));
}

// The cases show an enter match scoring 0.75 and a keep match scoring 0.45. Sections are tried in
// order and the first hit decides, so "needle and other" scores 0.45 from section a, not 0.75 from
// b's enter.
TEST(StaticRuleDetect, EnterThenKeepFirstSectionWins) {
  auto l = load(R"toml(
[[sections]]
name = "a"
enter = "^BEGIN"
keep = ["needle"]
[[sections]]
name = "b"
enter = "other"
)toml");
  struct Case {
    const char* text;
    std::optional<float> expected;
  } cases[] = {
      {"BEGIN\nx", 0.75f},
      {"x\nBEGIN", std::nullopt},          // anchored without multi-line: only at the very start
      {"needle and other", 0.45f},         // the earlier section's keep hit wins over a later enter hit
      {"other", 0.75f},
      {"nothing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(srp::detect_text(l.sections, c.text), c.expected) << c.text;
  // With no sections there is never a result.
  EXPECT_FALSE(srp::detect_text({}, "anything"));
}

// Kept lines come out as "[name] line", joined by line feeds with no trailing one. Aggregates add
// one "$SR|name=value" line, sorted bytewise by name and placed first. Counting covers every line
// inside an open section, even dropped ones. In "sum signs and rejects", 12 and -5 add up to 7,
// while "1.5", " +7", an empty value and an overflowing number are each skipped.
TEST(StaticRuleCompress, SectionsFiltersAndSummaries) {
  struct Case {
    const char* label;
    const char* toml;
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"open and close", "[[sections]]\nname=\"s\"\nenter=\"^BEGIN$\"\nexit=\"^END$\"\n", "a\nBEGIN\nx\nEND\ny\n",
       "[s] x"},
      {"reopens; crlf breaks", "[[sections]]\nname=\"s\"\nenter=\"^B$\"\nexit=\"^E$\"\n", "B\r\n1\r\nE\r\nB\r\n2\r\n",
       "[s] 1\n[s] 2"},
      {"no exit stays open; enter is ordinary inside", "[[sections]]\nname=\"s\"\nenter=\"B\"\n", "B\nB\nz",
       "[s] B\n[s] z"},
      {"exit beats keep", "[[sections]]\nname=\"s\"\nenter=\"^B$\"\nexit=\"END\"\nkeep=[\"END\", \"k\"]\n",
       "B\nk1\nq\nEND k\nk2\n", "[s] k1"},
      {"match filter", "[[sections]]\nname=\"s\"\nenter=\"^B$\"\nmatch=\"^m\"\n", "B\nm1\nx\nm2", "[s] m1\n[s] m2"},
      {"two passes", "[[sections]]\nname=\"a\"\nenter=\"^B$\"\n[[sections]]\nname=\"b\"\nenter=\"^B$\"\n",
       "B\nx\ny", "[a] x\n[a] y\n[b] x\n[b] y"},
      {"count with everything dropped",
       "[[sections]]\nname=\"s\"\nenter=\"^B$\"\ndrop=[\".\"]\naggregates=[{name=\"n\",kind=\"count\"}]\n",
       "B\n1\n2\n3\n", "$SR|n=3"},
      {"summary sorted bytewise",
       "[[sections]]\nname=\"s\"\nenter=\"^B$\"\naggregates=[{name=\"a\",kind=\"sum\",pattern=\"^a (\\\\d+)\"},"
       "{name=\"a_x\",kind=\"count\",pattern=\"^x\"}]\n",
       "B\na 10\nx", "$SR|a=10 a_x=1\n[s] a 10\n[s] x"},
      {"sum signs and rejects",
       "[[sections]]\nname=\"s\"\nenter=\"^B$\"\ndrop=[\"\"]\naggregates=[{name=\"t\",kind=\"sum\","
       "pattern=\"v=(.*)$\"}]\n",
       "B\nv=12\nv=-5\nv=1.5\nv= +7\nv=\nv=99999999999999999999\n", "$SR|t=7"},
      {"plus sign adds",
       "[[sections]]\nname=\"s\"\nenter=\"^B$\"\ndrop=[\"\"]\naggregates=[{name=\"t\",kind=\"sum\",pattern=\"v=(.*)$\"}]\n",
       "B\nv=+7\n", "$SR|t=7"},
      {"sum that never adds creates no counter",
       "[[sections]]\nname=\"s\"\nenter=\"^B$\"\ndrop=[\"\"]\naggregates=[{name=\"t\",kind=\"sum\",pattern=\"v=(.*)$\"},"
       "{name=\"u\",kind=\"sum\"}]\n",
       "B\nv=x\n", std::nullopt},
      {"negative total", "[[sections]]\nname=\"s\"\nenter=\"^B$\"\naggregates=[{name=\"t\",kind=\"sum\",pattern=\"(-?\\\\d+)\"}]\n",
       "B\n-3", "$SR|t=-3\n[s] -3"},
      {"template", "output_template=\"{n} lines: {body} {missing}\"\n[[sections]]\nname=\"s\"\nenter=\"^B$\"\n"
       "aggregates=[{name=\"n\",kind=\"count\"}]\n",
       "B\nx\ny", "2 lines: [s] x\n[s] y {missing}"},
      {"template without body drops lines; body placeholders replaced too",
       "output_template=\"only {n}\"\n[[sections]]\nname=\"s\"\nenter=\"^B$\"\naggregates=[{name=\"n\",kind=\"count\"}]\n",
       "B\nx", "only 1"},
      {"template sees counters in the body",
       "output_template=\"<{body}>\"\n[[sections]]\nname=\"s\"\nenter=\"^B$\"\naggregates=[{name=\"n\",kind=\"count\"}]\n",
       "B\n{n}", "<[s] 1>"},
      {"template with nothing produced", "output_template=\"T\"\n[[sections]]\nname=\"s\"\nenter=\"^B$\"\n", "a\nb",
       std::nullopt},
      {"no sections", "", "B\nx", std::nullopt},
      {"empty text", "[[sections]]\nname=\"s\"\nenter=\"\"\n", "", std::nullopt},
  };
  // Each case loads its own configuration, so no state carries from one case to the next.
  for (const auto& c : cases) {
    auto l = load(c.toml);
    EXPECT_EQ(run(l, c.text), c.expected) << c.label;
  }
}

// Sums clamp at the 64-bit limits. The maximum plus 1 stays at the maximum, and the minimum minus
// 1 stays at the minimum.
TEST(StaticRuleCompress, CountersSaturateInsteadOfWrapping) {
  auto l = load(
      "[[sections]]\nname=\"s\"\nenter=\"^B$\"\ndrop=[\"\"]\naggregates=[{name=\"t\",kind=\"sum\",pattern=\"(.*)\"}]\n");
  EXPECT_EQ(run(l, "B\n9223372036854775807\n1\n"), "$SR|t=9223372036854775807");
  EXPECT_EQ(run(l, "B\n-9223372036854775808\n-1\n"), "$SR|t=-9223372036854775808");
}

// Forty a's followed by "!" make these nested quantifiers backtrack heavily. The test expects
// detection and compression to give up and report no result instead of hanging.
TEST(StaticRuleCompress, CatastrophicPatternGivesUpInsteadOfHanging) {
  auto l = load(R"toml(
[[sections]]
name = "s"
enter = "^(a+)+$"
keep = ["^(a|aa)+$"]
)toml");
  std::string text(40, 'a');
  text += "!\n";
  EXPECT_FALSE(srp::detect_text(l.sections, text));
  EXPECT_FALSE(run(l, text));
}

namespace {

using mossglint::core::plugin_dispatcher::ConfigRef;

// A fresh `Engines` is built for each call, so no engine state is shared between compressions.
test_engines::TextRun compress_slice(const srp::SimpleRulePlugin& plugin, std::string_view text) {
  test_engines::Engines e;
  return test_engines::compress_slice(plugin, e, text);
}

// Detection sees the text as one slice, not line by line.
mossglint::core::plugin_dispatcher::Detection detect(const srp::SimpleRulePlugin& plugin, std::string_view text) {
  return plugin.detect(test_engines::slice_of(text));
}

// A single section that opens at a line that is exactly BEGIN and closes at a line that is exactly
// END; several tests below start from it.
constexpr const char* BEGIN_END = "[[sections]]\nname = \"s\"\nenter = \"^BEGIN$\"\nexit = \"^END$\"\n";

}  // namespace

// A default-constructed plugin has no rules. Text passes through unchanged with no plugin name,
// and `decompress` and `normalize` return their input.
TEST(SimpleRulePlugin, InertUntilConfigured) {
  srp::SimpleRulePlugin plugin;
  EXPECT_FALSE(detect(plugin, "BEGIN\nx\nEND").matched);
  auto r = compress_slice(plugin, "BEGIN\nx\nEND");
  EXPECT_EQ(r.text, "BEGIN\nx\nEND");
  EXPECT_FALSE(r.plugin_name);
  EXPECT_EQ(plugin.decompress("$SR|n=3", {}), "$SR|n=3");
  EXPECT_EQ(plugin.normalize("a b"), "a b");
}

TEST(SimpleRulePlugin, TomlTextConfiguresAndEmptyTomlResets) {
  srp::SimpleRulePlugin plugin;
  // `load_config` returns an error message only when it refuses the config, so an empty result
  // means it was accepted.
  ASSERT_FALSE(plugin.load_config(ConfigRef(std::string(BEGIN_END))));
  // Detection searches the whole slice, where "^BEGIN$" only fits a slice that is that one line.
  EXPECT_FALSE(detect(plugin, "BEGIN\nx").matched);
  auto d = detect(plugin, "BEGIN");
  EXPECT_TRUE(d.matched);
  EXPECT_EQ(d.confidence, 0.75f);
  auto r = compress_slice(plugin, "a\nBEGIN\nx\nEND\ny\n");
  EXPECT_EQ(r.text, "[s] x");
  EXPECT_EQ(r.plugin_name, "static_rule");

  // Nothing produced: the slice comes back as it was, without a plugin name.
  r = compress_slice(plugin, "a\nb");
  EXPECT_EQ(r.text, "a\nb");
  EXPECT_FALSE(r.plugin_name);

  // An empty TOML text parses to no sections, which resets the plugin to inert.
  ASSERT_FALSE(plugin.load_config(ConfigRef(std::string())));
  EXPECT_TRUE(plugin.compiled_sections().empty());
  EXPECT_FALSE(detect(plugin, "BEGIN").matched);
  EXPECT_EQ(compress_slice(plugin, "BEGIN\nx").text, "BEGIN\nx");
}

// A refused config leaves the earlier rules fully in force.
TEST(SimpleRulePlugin, RefusedConfigurationsKeepThePreviousRules) {
  srp::SimpleRulePlugin plugin;
  ASSERT_FALSE(plugin.load_config(ConfigRef(std::string(BEGIN_END))));

  auto err = plugin.load_config(ConfigRef(std::string("[[sections]]\nname = \"t\"\n")));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("invalid static rule toml: ", 0), 0u) << *err;

  std::string_view view = BEGIN_END;
  mossglint::core::plugin_config_loader::CompiledPluginConfig compiled;
  const char* c_string = BEGIN_END;
  // Only an owned `std::string` or a `StaticRuleConfig` is accepted. A view, a C string, a
  // compiled plugin config and an int all get the same fixed message.
  for (auto e : {plugin.load_config(ConfigRef(view)), plugin.load_config(ConfigRef(compiled)),
                 plugin.load_config(ConfigRef(c_string)), plugin.load_config(ConfigRef(42))}) {
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "Invalid config for static_rule plugin");
  }
  ASSERT_EQ(plugin.compiled_sections().size(), 1u);
  EXPECT_EQ(plugin.compiled_sections()[0].name, "s");
  EXPECT_EQ(compress_slice(plugin, "BEGIN\nx").text, "[s] x");
}

// The structured config replaces the TOML rules entirely, so "BEGIN" no longer opens anything. In
// the compressed text, "go" opens section w and the count sees "warn 1" and "info" (n=2), but keep
// lets only "warn 1" through.
TEST(SimpleRulePlugin, StructuredConfigIsCopiedAndReplacesWhole) {
  srp::SimpleRulePlugin plugin;
  ASSERT_FALSE(plugin.load_config(ConfigRef(std::string(BEGIN_END))));
  srp::StaticRuleConfig config;
  srp::RuleSection section;
  section.name = "w";
  section.enter = "^go$";
  section.keep = {"warn"};
  section.aggregates = {{"n", srp::AggregateKind::Count, std::nullopt}};
  config.sections.push_back(section);
  ASSERT_FALSE(plugin.load_config(ConfigRef(config)));
  // Clearing the caller's value after loading must not affect the plugin, which shows that it
  // keeps its own copy.
  config.sections.clear();  // the caller's value is its own

  ASSERT_EQ(plugin.config().sections.size(), 1u);
  auto d = detect(plugin, "x warn");
  EXPECT_TRUE(d.matched);
  EXPECT_EQ(d.confidence, 0.45f);
  EXPECT_EQ(compress_slice(plugin, "BEGIN\ngo\nwarn 1\ninfo\n").text, "$SR|n=2\n[w] warn 1");
}

// The registry's static_rule entry must be a `SimpleRulePlugin` with no rules. The loop returns
// once the entry is found, so reaching `FAIL` means the entry is missing.
TEST(SimpleRulePlugin, RegistryBuildsItEmpty) {
  for (const auto& p : mossglint::cli::app::get_plugins()) {
    if (p->name() != "static_rule") continue;
    const auto* plugin = dynamic_cast<const srp::SimpleRulePlugin*>(p.get());
    ASSERT_TRUE(plugin);
    EXPECT_TRUE(plugin->config().sections.empty());
    EXPECT_TRUE(plugin->compiled_sections().empty());
    EXPECT_FALSE(detect(*plugin, "BEGIN").matched);
    return;
  }
  FAIL() << "static_rule is not in the registry";
}
