/*
 * Tests how the interface language is chosen from the environment and how messages are looked up.
 * detect_ui_lang reads the variables in LOCALE_VARS, and the fixture clears and later restores
 * them around each test. t1, t2 and t3 fill "{}" placeholders in a catalog message with one, two
 * or three arguments. t_for_lang returns a message's catalog text for a given language.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "utils/i18n/i18n.h"

using namespace mossglint::utils::i18n;

namespace {

// The five variables detect_ui_lang consults. AI_CONTROL_PLANE_LOCALE is shown below to win over
// LANG. The array's size must equal that of saved_, since both are indexed together.
constexpr std::array<const char*, 5> LOCALE_VARS = {"AI_CONTROL_PLANE_LOCALE", "LANGUAGE", "LC_ALL",
                                                    "LC_MESSAGES", "LANG"};

// Clears the language variables for one test and restores them afterwards.
class I18nTest : public ::testing::Test {
 protected:
  // Records each value, or nullopt when it is unset, before unsetting it, so every test starts
  // with none of the variables set.
  void SetUp() override {
    for (size_t i = 0; i < LOCALE_VARS.size(); ++i) {
      const char* v = std::getenv(LOCALE_VARS[i]);
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(LOCALE_VARS[i]);
    }
  }
  // Puts back every saved value with overwrite and unsets those that were unset before, so a
  // variable a test sets does not reach later tests.
  void TearDown() override {
    for (size_t i = 0; i < LOCALE_VARS.size(); ++i) {
      if (saved_[i])
        ::setenv(LOCALE_VARS[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(LOCALE_VARS[i]);
    }
  }
  // Entry i holds the value LOCALE_VARS[i] had before the test.
  std::array<std::optional<std::string>, 5> saved_;
};

// Keys every language's catalog must hold, with the same number of placeholders as English.
constexpr std::array<const char*, 9> LOOKED_UP_KEYS = {
    "vcs_invalid_layer_config",          "vcs_no_valid_layer_config",
    "vcs_invalid_env_config",            "vcs_unknown_tool_whitelist",
    "vcs_unknown_tool_signatures",       "core_framework_config_loaded",
    "core_framework_config_load_failed", "core_framework_config_summary_loaded",
    "core_framework_config_summary_failed"};

// Counts non-overlapping "{}" pairs: the next search starts two bytes past a match, so "{}{}"
// counts 2 and "{{}" counts 1.
size_t count_placeholders(std::string_view s) {
  size_t n = 0;
  for (size_t at = s.find("{}"); at != std::string_view::npos; at = s.find("{}", at + 2)) ++n;
  return n;
}

}  // namespace

TEST_F(I18nTest, LanguageFromEnvironment) {
  struct Case {
    const char* var;
    const char* value;
    UiLang want;
  };
  // A zh tag with Hant, TW, HK or MO gives ZhTw, and other zh tags give Zh. C, POSIX and
  // unsupported languages such as pt_BR give En. In a colon list, the first entry decides, and
  // tags are read without regard to case ("KO").
  const Case cases[] = {
      {"LANGUAGE", "zh_TW", UiLang::ZhTw},      {"LANGUAGE", "zh-Hant-TW", UiLang::ZhTw},
      {"LANGUAGE", "zh_HK", UiLang::ZhTw},      {"LANGUAGE", "zh_MO", UiLang::ZhTw},
      {"LANGUAGE", "zh_CN", UiLang::Zh},        {"LANGUAGE", "zh-Hans", UiLang::Zh},
      {"LANGUAGE", "zh-h", UiLang::Zh},         {"LANGUAGE", "zh-hant", UiLang::ZhTw},
      {"LANG", "C", UiLang::En},                {"LANG", "POSIX", UiLang::En},
      {"LANG", "pt_BR", UiLang::En},            {"LANGUAGE", "fr_CA:en", UiLang::Fr},
      {"LANGUAGE", "en:de", UiLang::En},        {"LC_ALL", "ja_JP.UTF-8", UiLang::Ja},
      {"LC_MESSAGES", "KO", UiLang::Ko},        {"LANG", "ru_RU", UiLang::Ru},
      {"LANG", "ar_EG", UiLang::Ar},            {"LANG", "es", UiLang::Es},
  };
  for (const Case& c : cases) {
    ::setenv(c.var, c.value, 1);
    EXPECT_EQ(detect_ui_lang(), c.want) << c.var << "=" << c.value;
    ::unsetenv(c.var);
  }
}

// With both variables set, the value in AI_CONTROL_PLANE_LOCALE decides, giving De rather than
// LANG's French. An empty value stops the search at that variable. A value that is not UTF-8 lets
// LANG decide instead.
TEST_F(I18nTest, FirstSetVariableDecides) {
  ::setenv("AI_CONTROL_PLANE_LOCALE", "de_DE.UTF-8", 1);
  ::setenv("LANG", "fr_FR", 1);
  EXPECT_EQ(detect_ui_lang(), UiLang::De);
  // Set but empty: the system's preference decides, not LANG (the test process runs in the "C" locale).
  ::setenv("AI_CONTROL_PLANE_LOCALE", "", 1);
  EXPECT_EQ(detect_ui_lang(), UiLang::En);
  // A value that is not UTF-8 is passed over.
  ::setenv("AI_CONTROL_PLANE_LOCALE", "\xff\xfe", 1);
  EXPECT_EQ(detect_ui_lang(), UiLang::Fr);
}

// With LANG set to English, arguments of several kinds (strings, paths, integers) fill the
// message's placeholders in order.
TEST_F(I18nTest, PlaceholderFilling) {
  ::setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(t3("vcs_invalid_layer_config", "repo", std::filesystem::path("config/vcs_plugin.json"),
               std::string("bad")),
            "[mossglint:vcs] invalid repo config config/vcs_plugin.json: bad");
  EXPECT_EQ(t1("core_framework_config_summary_loaded", uint64_t{12}), "Loaded 12 framework configs");
  // Unknown keys come back themselves, first "{}" filled; without "{}" the argument is dropped.
  EXPECT_EQ(t2("no_such_key {} and {}", "a", std::string("b")), "no_such_key a and b");
  EXPECT_EQ(t1("no_such_key", "a"), "no_such_key");
  // An inserted "{}" is the next argument's target; the message's own second "{}" stays.
  EXPECT_EQ(t2("core_framework_config_loaded", "{}", std::string("x")), "Loaded config: x ({})");
  // Stray braces are text, not format errors.
  EXPECT_EQ(t1("a {0} b {", "x"), "a {0} b {");
  // Paths that are not UTF-8 are shown with U+FFFD.
  EXPECT_EQ(t2("core_framework_config_load_failed", std::filesystem::path("a\xff.json"), std::string("e")),
            "Failed to load config file a\xEF\xBF\xBD.json: e");
}

TEST_F(I18nTest, TranslatedAndFallsBackToEnglish) {
  ::setenv("LANG", "de_DE", 1);
  // Known keys come back in the catalog of the language LANG names, with the argument filled in.
  EXPECT_EQ(t1("vcs_invalid_env_config", "x"), "[mossglint:vcs] ungültige MOSSGLINT_VCS_CONFIG: x");
  ::setenv("LANG", "zh_TW", 1);
  EXPECT_EQ(t1("core_framework_config_summary_loaded", 3u), "已載入 3 個框架設定");
}

// Casts 0 through 9 to UiLang and checks every looked-up key in each. Each must be present, match
// English's placeholder count and keep the "[mossglint:vcs] " prefix on vcs_ keys.
TEST_F(I18nTest, EveryCatalogHoldsTheLookedUpKeys) {
  for (int l = 0; l < 10; ++l) {
    auto lang = static_cast<UiLang>(l);
    for (const char* key : LOOKED_UP_KEYS) {
      auto text = t_for_lang(lang, key);
      ASSERT_TRUE(text) << l << " " << key;
      EXPECT_EQ(count_placeholders(*text), count_placeholders(*t_for_lang(UiLang::En, key))) << l << " " << key;
      if (std::string_view(key).starts_with("vcs_")) {
        EXPECT_TRUE(text->starts_with("[mossglint:vcs] ")) << l;
      }
    }
  }
  // An out-of-range language value returns the English text.
  EXPECT_EQ(t_for_lang(static_cast<UiLang>(42), "vcs_invalid_env_config"),
            t_for_lang(UiLang::En, "vcs_invalid_env_config"));
}
