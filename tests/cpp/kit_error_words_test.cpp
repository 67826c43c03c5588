/*
 * Tests kit::carries_error_signal, which reports whether a line holds one of the words error,
 * failed, failure, fatal, exception, panic or traceback in any letter case; a fixed table pins the
 * edge cases, and a seeded random run checks every answer against the same case-insensitive regex.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/utils/regex.h"
#include "plugins/kit/error_words.h"

namespace kit = mossglint::plugins::kit;

TEST(KitErrorWords, WordsInAnyCaseAnywhere) {
  struct Case {
    std::string_view line;
    bool signal;
  };
  // The words match inside longer text ("panicky", "xxfaileD", "errors=0"), but a word cut short
  // ("Faile", "tracebac"), spread over spaces, or with a non-ASCII byte in place of a letter
  // ("f\xC1iled") does not.
  const Case cases[] = {
      {"ERROR:  duplicate key", true},   {"retry after failed import", true}, {"BUILD FAILURE", true},
      {"Fatal: not a git repo", true},   {"NullPointerException", true},      {"runtime.gopanic(0x0?)", true},
      {"Traceback (most recent", true},  {"errors=0", true},                  {"--- FAIL: TestX", false},
      {"fail", false},                   {"erro", false},                     {"panicky", true},
      {"traceback"  /* at the end */, true}, {"", false},                     {"Faile", false},
      {"f\xC1iled", false},              {"@RROR", false},                    {"tracebac", false},
      {"xxfaileD", true},                {"E R R O R", false},                {"exceptio", false},
      {"pani", false},                   {"fata", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::carries_error_signal(c.line), c.signal) << c.line;
}

// The same answer as the case-insensitive pattern on random lines.
TEST(KitErrorWords, AgreesWithPattern) {
  static const mossglint::core::utils::Regex SIGNAL("(?i)error|failed|failure|fatal|exception|panic|traceback");
  const std::string_view parts[] = {"err", "or", "ERR", "OR", "fa", "FA", "il", "IL", "ed", "ure", "tal", "ex", "cep",
                                    "tion", "pa", "nic", "PANIC", "trace", "back", " ", "\xC3\xA9", "@", "`", "e", "f"};
  std::mt19937 rng(45);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    // Each line joins zero to nine pieces, so words form across piece borders ("err" + "or", "FA"
    // + "il" + "ed") in mixed case; '@' and '`' sit just before 'A' and 'a' in ASCII, which tests
    // the case folding at its bounds.
    for (int i = static_cast<int>(rng() % 10); i > 0; --i) line += parts[rng() % std::size(parts)];
    ASSERT_EQ(kit::carries_error_signal(line), SIGNAL.is_match(line)) << line;
  }
}
