// Whole calls: compress, then decompress of its JSON, on text that lossless plugins take.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/app/registry.h"
#include "core/compression_pipeline/entry.h"

namespace cp = mossglint::core::compression_pipeline;

namespace {

std::string round_trip(std::string_view text) {
  cp::CallResult c = cp::compress_entry(text, mossglint::cli::app::shared_plugins);
  EXPECT_EQ(c.failure, cp::CallFailure::None) << c.text;
  cp::CallResult d = cp::decompress_entry(c.text, mossglint::cli::app::shared_plugins);
  EXPECT_EQ(d.failure, cp::CallFailure::None) << d.text;
  return d.text;
}

struct Lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
};

// One character of each kind that can follow a token: letters and numbers the path, hex and identifier
// scanners take, and letter-like marks and symbols that only the token reader takes.
const std::vector<std::string>& followers() {
  static const std::vector<std::string> all = {
      "\u093F",      // Devanagari vowel sign I (Mc, alphabetic)
      "\u0947",      // Devanagari vowel sign E (Mn, alphabetic)
      "\u0E31",      // Thai mai han-akat (Mn, alphabetic)
      "\u0345",      // combining ypogegrammeni (Mn, alphabetic)
      "\u24B6",      // circled A (So, alphabetic)
      "\u24D0",      // circled a (So, alphabetic)
      "\u2160",      // Roman numeral one (Nl)
      "\u00B2",      // superscript two (No)
      "\u0663",      // Arabic-Indic three (Nd)
      "\u02B0",      // modifier small h (Lm)
      "\u4E16",      // CJK (Lo)
      "\u00E9",      // e acute (Ll)
      "\u0301",      // combining acute (Mn, not alphabetic)
      "\u203F",      // undertie (Pc)
      "\u200D",      // zero width joiner (Cf)
      "\u00A0",      // no-break space (Zs)
      "\U0001F600",  // emoji (So)
      "_", "x", "7", ".", "-", "/", "$",
  };
  return all;
}

}  // namespace

// Every token a plugin writes must end where the reader ends it, whatever character comes next.
TEST(RoundTrip, TokensBeforeEveryKindOfCharacter) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"path", "x /abcdefghijk", " y\n"},
      {"path before slash", "x /abcdefghijk/", " y\n"},
      {"nested path", "see /home/build/project/src/components", " here\n"},
      {"relative path", "open src/components/widgets", "\n"},
      {"hex run", "digest 0123456789abcdef0123456789abcdef", " end\n"},
      {"long identifier", "const configuration_value", " = 1;\n"},
      {"space run", "const value =    ", ";\n"},
  };
  for (const Case& c : cases) {
    for (const std::string& f : followers()) {
      const std::string text = std::string(c.before) + f + c.after;
      EXPECT_EQ(round_trip(text), text) << c.name << " followed by " << f;
    }
  }
}

TEST(RoundTrip, RandomLinesOfPathsHexAndNames) {
  const char* const pieces[] = {"/usr/local/lib/", "src/app/", "0123456789abcdef0123456789abcdef", "const ",
                                "configuration_value", "    ",  "abcdefghijk",  " ",
                                "=",                    ";\n",    "import ",      "x"};
  Lcg rng{7};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = 4 + static_cast<int>(rng.next() % 20);
    for (int i = 0; i < n; ++i) {
      if (rng.next() % 3 == 0)
        text += followers()[rng.next() % followers().size()];
      else
        text += pieces[rng.next() % (sizeof(pieces) / sizeof(pieces[0]))];
    }
    text += ";\n";  // trailing white space is not kept by every plugin
    EXPECT_EQ(round_trip(text), text) << text;
  }
}

namespace {

std::string dictionary_of(const std::string& json) {
  const size_t at = json.find("\"dictionary\":");
  return json.substr(at, json.find("\"metadata\":") - at);
}

}  // namespace

// A transcript's secrets are masked whichever plugin takes the paragraph, on both roads; the output is the one
// the already-masked text gives, so everything else (paths tokenised, ranking) is as before.
TEST(RoundTrip, TranscriptSecretsAreMaskedWhicheverPluginWins) {
  const std::string secret_token = "sk-live-4f9a8b7c6d5e4f3a2b1c";
  const std::string transcript = "dev@box:~/proj$ env\nHOME=/home/dev/projects/payments-service\nPATH=/usr/bin:/bin\n"
                                 "EDITOR=vim\nAPI_TOKEN=" + secret_token + "\nDB_PASSWORD=hunter2\n"
                                 "dev@box:~/proj$ ls /home/dev/projects/payments-service/src/handlers\nmain.py\n";
  const std::string diff = "dev@box:~/proj$ git diff\ndiff --git a/src/app/main.py b/src/app/main.py\n"
                           "--- a/src/app/main.py\n+++ b/src/app/main.py\n@@ -1 +1 @@\n-x = 1\n+x = 2\n";
  std::string filler;
  for (int i = 0; filler.size() < (2u << 20); ++i)
    filler += "INFO request " + std::to_string(i) + " served from /srv/app/handler" + std::to_string(i % 13) + "\n";
  std::string repeated;
  while (repeated.size() < (2u << 20)) repeated += transcript + "\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"transcript", transcript},
      {"with a diff", transcript + diff},
      {"inside 2 MiB", filler + "\n" + transcript + "\n" + filler},
      {"repeated over 2 MiB", repeated},
  };
  auto masked = [&](std::string s) {
    for (size_t at; (at = s.find(secret_token)) != std::string::npos;) s.replace(at, secret_token.size(), "sk-l[REDACTED]");
    for (size_t at; (at = s.find("DB_PASSWORD=hunter2")) != std::string::npos;) s.replace(at, 19, "DB_PASSWORD=[REDACTED]");
    return s;
  };
  for (const Case& c : cases) {
    const cp::CallResult out = cp::compress_entry(c.text, mossglint::cli::app::shared_plugins);
    ASSERT_EQ(out.failure, cp::CallFailure::None) << c.name;
    EXPECT_EQ(out.text.find(secret_token), std::string::npos) << c.name;
    EXPECT_EQ(out.text.find("hunter2"), std::string::npos) << c.name;
    const std::string back = cp::decompress_entry(out.text, mossglint::cli::app::shared_plugins).text;
    EXPECT_NE(back.find("DB_PASSWORD=[REDACTED]"), std::string::npos) << c.name;
    EXPECT_NE(back.find("EDITOR=vim"), std::string::npos) << c.name;
    EXPECT_EQ(dictionary_of(out.text), dictionary_of(cp::compress_entry(masked(c.text), mossglint::cli::app::shared_plugins).text)) << c.name;
  }
}
