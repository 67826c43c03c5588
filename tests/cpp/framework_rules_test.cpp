/*
 * Tests the text slicer's framework-detection rules at three levels: single patterns, rule kinds
 * combined in one config, and rule files read strictly and loaded from folders. The folder loads
 * log through a sink that a test installs just for one load and removes before its assertions. The
 * sink writes into one shared record list that each such test clears first. A static initialiser
 * points the config root at the fixtures before any test runs, so the process-wide list checked in
 * the last test comes from them. Scratch folders under the test temp directory hold the on-disk
 * cases and are deleted when they go out of scope.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text_slicer/config_loader.h"
#include "core/text_slicer/methods.h"

namespace ts = mossglint::core::text_slicer;
namespace fs = std::filesystem;

namespace {

// Every tag-mode slicer in this test binary reads its rule files from the fixtures.
const bool FIXTURE_ROOT_SET = [] {
  // Runs during static initialisation, before any test body, so every later load that uses the
  // default root sees the fixtures; the bool only gives the call an initialiser, and the last test
  // asserts on it.
  ts::set_config_root_override(fs::path(MOSSGLINT_TEST_FIXTURES));
  return true;
}();

// Root handed to ConfigLoader by the fixture tests; load_all_configs reads sub-folders named
// "frameworks" and "languages" under it, as the scratch tests show by writing under those names.
const fs::path RULES_DIR = fs::path(MOSSGLINT_TEST_FIXTURES) / "frameworks";

// The end delimiter is left empty unless given; in the shown cases only PairedDelimiters patterns
// pass one.
ts::FeaturePattern pat(ts::FeaturePatternType t, std::string p, std::optional<std::string> end = std::nullopt) {
  return ts::FeaturePattern{t, std::move(p), std::move(end)};
}

// Names in the order the loader returned them, so a single comparison checks both which configs
// loaded and their sort order.
std::vector<std::string> names(const std::vector<ts::FrameworkDetectionConfig>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.name);
  return out;
}

// A function-local static gives capture and the tests one shared store; nothing empties it between
// tests, so each test clears it before installing the sink.
std::vector<std::pair<ts::LogLevel, std::string>>& captured() {
  static std::vector<std::pair<ts::LogLevel, std::string>> records;
  return records;
}
void capture(ts::LogLevel level, const std::string& message) { captured().emplace_back(level, message); }

// The folder name joins the process id and a steady-clock tick count, so separate runs or
// processes get distinct folders; the destructor passes an error_code so a failed cleanup never
// throws.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    path = fs::path(::testing::TempDir()) /
           ("mossglint_rules_" + std::to_string(::getpid()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void write(const fs::path& rel, const std::string& text) const {
    fs::create_directories((path / rel).parent_path());
    // The ofstream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any loader reads it.
    std::ofstream(path / rel) << text;
  }
};

// Smallest accepted rule file, named "Ok": the accepted parsing case, and the one loadable file in
// the scratch folders.
const char* VALID_RULE_FILE = R"({"name": "Ok", "priority": 1, "slice_type": "LogBlock",
  "rules": [{"type": "any", "patterns": [{"pattern_type": "contains", "pattern": "ok"}]}]})";

// PrefixChar needs a letter right after the prefix; a non-ASCII letter counts, while a space or
// the end of text does not. PairedDelimiters needs both delimiters in any order, or only the start
// one when no end is given. StartsWith and EndsWith ignore surrounding blanks, Contains is
// case-sensitive, and a Regex pattern never matches.
TEST(FrameworkRules, MatchPattern) {
  using T = ts::FeaturePatternType;
  struct Case {
    const char* name;
    ts::FeaturePattern pattern;
    const char* text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"prefix_char letter follows", pat(T::PrefixChar, "v-"), "v-if=x", true},
      {"prefix_char space follows", pat(T::PrefixChar, "v-"), "v- x", false},
      {"prefix_char nothing follows", pat(T::PrefixChar, "v-"), "av-", false},
      {"prefix_char empty second piece", pat(T::PrefixChar, "v-"), "v-v-x", false},
      {"prefix_char non-ASCII letter", pat(T::PrefixChar, "@"), "x@\xC3\xA9t\xC3\xA9", true},
      {"paired both", pat(T::PairedDelimiters, "{%", "%}"), "{% if x %}", true},
      {"paired end missing", pat(T::PairedDelimiters, "{%", "%}"), "{% if x", false},
      {"paired any order", pat(T::PairedDelimiters, "{%", "%}"), "%} {%", true},
      {"paired without end delimiter", pat(T::PairedDelimiters, "{%"), "{% if x", true},
      {"starts_with skips leading space", pat(T::StartsWith, "<%"), " \t<% x", true},
      {"starts_with not inside", pat(T::StartsWith, "<%"), "a <%", false},
      {"ends_with skips trailing space", pat(T::EndsWith, "%>"), "x %>\t ", true},
      {"contains anywhere", pat(T::Contains, "{{"), "a {{b", true},
      {"contains is case-sensitive", pat(T::Contains, "Vue"), "vue", false},
      {"regex never matches", pat(T::Regex, ".*"), "anything", false},
  };
  // The text comes first and the pattern second.
  for (const Case& c : cases) EXPECT_EQ(ts::match_pattern(c.text, c.pattern), c.expected) << c.name;
}

// The config's rules must all hold. An empty config fails, an empty Any rule fails, and empty All
// and Combo rules hold. The Combo case below needs its required pattern plus one of its optional
// ones.
TEST(FrameworkRules, RuleKinds) {
  using T = ts::FeaturePatternType;
  using K = ts::DetectionRule::Kind;
  auto config = [](std::vector<ts::DetectionRule> rules) {
    ts::FrameworkDetectionConfig c;
    c.rules = std::move(rules);
    return c;
  };
  EXPECT_FALSE(ts::detect_framework_syntax("x", config({})));
  EXPECT_FALSE(ts::detect_framework_syntax("x", config({{K::Any, {}, {}, {}}})));
  EXPECT_TRUE(ts::detect_framework_syntax("x", config({{K::All, {}, {}, {}}})));
  EXPECT_TRUE(ts::detect_framework_syntax("x", config({{K::Combo, {}, {}, {}}})));

  // Fields by position: kind, patterns, required, optional; "{{#if x}}" has "{{" and "#if",
  // "{{name}}" has neither optional.
  ts::DetectionRule combo{K::Combo, {}, {pat(T::Contains, "{{")}, {pat(T::Contains, "#if"), pat(T::Contains, "#each")}};
  EXPECT_TRUE(ts::detect_framework_syntax("{{#if x}}", config({combo})));
  EXPECT_FALSE(ts::detect_framework_syntax("{{name}}", config({combo})));
  // Every rule must hold.
  ts::DetectionRule has_a{K::Any, {pat(T::Contains, "a")}, {}, {}};
  ts::DetectionRule has_b{K::Any, {pat(T::Contains, "b")}, {}, {}};
  EXPECT_TRUE(ts::detect_framework_syntax("ab", config({has_a, has_b})));
  EXPECT_FALSE(ts::detect_framework_syntax("a", config({has_a, has_b})));
  // A required regex pattern makes "all" fail; "any" still holds through its other patterns.
  EXPECT_FALSE(ts::detect_framework_syntax("x", config({{K::All, {pat(T::Regex, "x")}, {}, {}}})));
  EXPECT_TRUE(ts::detect_framework_syntax("x", config({{K::Any, {pat(T::Regex, "x"), pat(T::Contains, "x")}, {}, {}}})));
}

// Configs come out by descending priority (200, 100, 50), and the two of priority 10 keep folder
// order. Two fixture files must be skipped, each with a warning that quotes its path. Every
// non-warning record counts toward the five expected.
TEST(FrameworkRules, FixtureDirectoryLoadsInPriorityOrderAndSkipsBadFiles) {
  captured().clear();
  ts::set_log_sink(&capture);
  ts::LoadOutcome out = ts::ConfigLoader(RULES_DIR).load_all_configs();
  // The sink is removed before the assertions, so later loads in other tests do not write into the
  // shared records.
  ts::set_log_sink(nullptr);
  ASSERT_TRUE(out.ok()) << out.error;
  // 200, 100, 50, then the two of priority 10 in folder order (frameworks before languages).
  EXPECT_EQ(names(out.configs), (std::vector<std::string>{"Vue", "RegexOnly", "Handlebars", "Jinja", "ERB"}));
  EXPECT_EQ(out.configs[0].slice_type, ts::SliceType::VueComponent);
  EXPECT_EQ(out.configs[0].priority, 200);
  // Index 2 is Handlebars at priority 50, whose single Combo rule lists two optional patterns.
  ASSERT_EQ(out.configs[2].rules.size(), 1u);
  EXPECT_EQ(out.configs[2].rules[0].kind, ts::DetectionRule::Kind::Combo);
  EXPECT_EQ(out.configs[2].rules[0].optional.size(), 2u);

  size_t warnings = 0, infos = 0;
  for (const auto& [level, msg] : captured()) {
    if (level == ts::LogLevel::Warning) {
      ++warnings;
      EXPECT_TRUE(msg.find("broken.json\"") != std::string::npos ||
                  msg.find("unknown_slice_type.json\"") != std::string::npos)
          << msg;
      EXPECT_NE(msg.find("E_FRAMEWORK_CONFIG_PARSE_JSON:\""), std::string::npos) << msg;
    } else {
      ++infos;
    }
  }
  EXPECT_EQ(warnings, 2u);
  EXPECT_EQ(infos, 5u);
}

TEST(FrameworkRules, StrictFileReading) {
  struct Case {
    const char* name;
    const char* json;
    const char* error_part;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"valid", VALID_RULE_FILE, nullptr},
      {"missing name", R"({"priority": 1, "slice_type": "Line", "rules": []})", "missing field `name`"},
      {"missing rules", R"({"name": "a", "priority": 1, "slice_type": "Line"})", "missing field `rules`"},
      {"duplicate key", R"({"name": "a", "name": "b", "priority": 1, "slice_type": "Line", "rules": []})",
       "duplicate field `name`"},
      {"priority too large", R"({"name": "a", "priority": 256, "slice_type": "Line", "rules": []})", "expected u8"},
      {"priority negative", R"({"name": "a", "priority": -1, "slice_type": "Line", "rules": []})", "expected u8"},
      {"priority float", R"({"name": "a", "priority": 1.0, "slice_type": "Line", "rules": []})", "expected u8"},
      {"lower-case slice type", R"({"name": "a", "priority": 1, "slice_type": "line", "rules": []})",
       "unknown variant `line`"},
      {"unknown rule type", R"({"name": "a", "priority": 1, "slice_type": "Line", "rules": [{"type": "some"}]})",
       "unknown variant `some`"},
      {"unknown pattern type",
       R"({"name": "a", "priority": 1, "slice_type": "Line",
           "rules": [{"type": "any", "patterns": [{"pattern_type": "glob", "pattern": "x"}]}]})",
       "unknown variant `glob`"},
      {"combo without optional",
       R"({"name": "a", "priority": 1, "slice_type": "Line", "rules": [{"type": "combo", "required": []}]})",
       "missing field `optional`"},
      {"description of wrong type", R"({"name": "a", "description": 3, "priority": 1, "slice_type": "Line",
           "rules": []})", "invalid type"},
      {"byte-order mark", "\xEF\xBB\xBF{\"name\": \"a\", \"priority\": 1, \"slice_type\": \"Line\", \"rules\": []}",
       "line 1 column 1"},
      {"top level array", "[]", "invalid type"},
      {"too deep", nullptr, "recursion limit"},
  };
  for (const Case& c : cases) {
    // The nullptr case builds 200 nested "[" and 200 "]" under an extra key "x", so the recursion
    // limit applies inside a key the schema does not name.
    std::string text = c.json ? c.json
                              : R"({"name": "a", "priority": 1, "slice_type": "Line", "rules": [], "x": )" +
                                    std::string(200, '[') + std::string(200, ']') + "}";
    auto r = ts::parse_framework_config_file(text);
    if (c.error_part == nullptr) {
      EXPECT_TRUE(std::holds_alternative<ts::FrameworkConfigFile>(r)) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.name;
      EXPECT_NE(std::get<std::string>(r).find(c.error_part), std::string::npos)
          << c.name << ": " << std::get<std::string>(r);
    }
  }
}

// Six entries must each give a read failure while the load still succeeds: a FIFO, a symlink to
// /dev, a symlink to /dev/zero, a folder named .json, a file padded with 1,048,576 spaces, and a
// Latin-1 file. The test returning at all shows the FIFO is not left waiting for a writer.
TEST(FrameworkRules, UnsafeOrOddEntriesAreSkippedAtOnce) {
  ScratchDir dir;
  dir.write("frameworks/ok.json", VALID_RULE_FILE);
  ASSERT_EQ(::mkfifo((dir.path / "frameworks/fifo.json").c_str(), 0600), 0);
  fs::create_directory_symlink("/dev", dir.path / "frameworks/dev.json");
  fs::create_symlink("/dev/zero", dir.path / "frameworks/zero.json");
  fs::create_directory(dir.path / "frameworks/folder.json");
  dir.write("frameworks/big.json", std::string(1u << 20, ' ') + VALID_RULE_FILE);
  // A lone 0xE9 byte is not valid UTF-8, so this counts as a read failure rather than a parse
  // error.
  dir.write("frameworks/latin1.json", "{\"name\": \"caf\xE9\", \"priority\": 1, \"slice_type\": \"Line\", \"rules\": []}");

  captured().clear();
  ts::set_log_sink(&capture);
  ts::LoadOutcome out = ts::ConfigLoader(dir.path).load_all_configs();
  ts::set_log_sink(nullptr);

  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(names(out.configs), std::vector<std::string>{"Ok"});
  size_t read_failures = 0;
  for (const auto& [level, msg] : captured())
    if (msg.find("E_FRAMEWORK_CONFIG_READ_FILE:") != std::string::npos) ++read_failures;
  EXPECT_EQ(read_failures, 6u);
}

// Three cases: a missing folder named explicitly is an error, a sub-folder that exists but cannot
// be listed fails the whole load and drops configs already read, and a root with no sub-folders at
// all loads nothing without error.
TEST(FrameworkRules, FolderFailuresFailTheWholeLoad) {
  ts::LoadOutcome missing = ts::ConfigLoader(RULES_DIR).load_configs_from_dir(RULES_DIR / "no_such_folder");
  EXPECT_FALSE(missing.ok());
  // rfind with position 0 is a starts-with test: the error must begin with the code and an opening
  // quote.
  EXPECT_EQ(missing.error.rfind("E_FRAMEWORK_CONFIG_READ_DIR:\"", 0), 0u) << missing.error;

  // "languages" exists but cannot be listed (it is a file): configs already read from "frameworks" are dropped.
  ScratchDir dir;
  dir.write("frameworks/ok.json", VALID_RULE_FILE);
  dir.write("languages", "not a folder");
  ts::LoadOutcome out = ts::ConfigLoader(dir.path).load_all_configs();
  EXPECT_FALSE(out.ok());
  EXPECT_TRUE(out.configs.empty());

  // Missing sub-folders are no error.
  ScratchDir empty;
  ts::LoadOutcome none = ts::ConfigLoader(empty.path / "absent").load_all_configs();
  EXPECT_TRUE(none.ok());
  EXPECT_TRUE(none.configs.empty());
}

// Paths come wrapped in double quotes; a quote, a backslash and a newline are escaped, and a byte
// that is not UTF-8 becomes lower-case \xff.
TEST(FrameworkRules, QuotedPaths) {
  EXPECT_EQ(ts::quoted_path("/etc/x.json"), "\"/etc/x.json\"");
  EXPECT_EQ(ts::quoted_path("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
  EXPECT_EQ(ts::quoted_path("bad\xFF"), "\"bad\\xff\"");
}

// Two calls must return the same object, and it must hold the same five fixture configs as the
// direct load above.
TEST(FrameworkRules, ProcessWideListComesFromTheConfiguredRoot) {
  ASSERT_TRUE(FIXTURE_ROOT_SET);
  const auto& configs = ts::get_framework_configs();
  EXPECT_EQ(names(configs), (std::vector<std::string>{"Vue", "RegexOnly", "Handlebars", "Jinja", "ERB"}));
  EXPECT_EQ(&configs, &ts::get_framework_configs());
}

}  // namespace
