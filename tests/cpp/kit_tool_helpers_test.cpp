#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/tool_helpers.h"

namespace itc = mossglint::plugins::kit;

TEST(InfraToolsCommon, PushAnchor) {
  std::vector<std::string> out;
  itc::push_anchor(out, "\n   \n  Plan: 3 to add  \nrest");
  itc::push_anchor(out, "");
  itc::push_anchor(out, "  \n\t\n");
  itc::push_anchor(out, "\r\n\u3000x\r\n");  // the line as written: what opens it stays
  EXPECT_EQ(out, (std::vector<std::string>{"  Plan: 3 to add", "\u3000x"}));
}

TEST(InfraToolsCommon, IsErrorLine) {
  for (const char* yes : {"Task FAILED", "ERROR: x", "kernel panic", "Rollback complete", "Fatal: y"})
    EXPECT_TRUE(itc::is_error_line(yes)) << yes;
  for (const char* no : {"all good", "", "err or"}) EXPECT_FALSE(itc::is_error_line(no)) << no;
}

TEST(InfraToolsCommon, CompactSpaces) {
  EXPECT_EQ(itc::compact_spaces("  a \t  b\tc  "), "a b\tc");
  EXPECT_EQ(itc::compact_spaces("x  y   z"), "x y z");
  EXPECT_EQ(itc::compact_spaces(""), "");
}

TEST(InfraToolsCommon, KeepErrorSignal) {
  EXPECT_EQ(itc::keep_error_signal("ok\n  Error: disk full  \r\nbye", "summary"), "summary\n  Error: disk full");
  EXPECT_EQ(itc::keep_error_signal("ok\n  Error: disk full  \nbye", "summary: 1 error"), "summary: 1 error");
  EXPECT_EQ(itc::keep_error_signal("all fine\ndone", "summary"), "summary");
  EXPECT_EQ(itc::keep_error_signal("step FAILED\nrollback", "summary"), "summary");  // not signal words here
  EXPECT_EQ(itc::keep_error_signal("a\nKernel PANIC now", "s"), "s\nKernel PANIC now");
}

TEST(InfraToolsCommon, FallbackIfAnchorOnly) {
  EXPECT_EQ(itc::fallback_if_anchor_only({"anchor"}, "input"), "input");
  EXPECT_EQ(itc::fallback_if_anchor_only({}, "input"), "input");
  EXPECT_EQ(itc::fallback_if_anchor_only({"anchor", "detail"}, "input"), "anchor\ndetail");
}

TEST(InfraToolsCommon, SummarizeToolOutput) {
  struct Case {
    std::string input;
    std::string summary;  // what the plugin's summarizer returns
    std::string out;
  } cases[] = {
      // Escapes go before the summarizer; the input's error line comes back beside a summary without one.
      {"\x1b[1mplan\x1b[0m\nlots of lines here\n\x1b[31mError: quota\x1b[0m\nmore lines\n", "plan",
       "plan\nError: quota"},
      {"plan\nmany more lines of output here\n", "plan: done", "plan: done"},
      // Longer than the input as given: the input comes back, escapes and all.
      {"\x1b[1mab\x1b[0m", "a much longer summary", "\x1b[1mab\x1b[0m"},
  };
  for (const Case& c : cases) {
    std::string seen;
    const std::string out = itc::summarize_tool_output(c.input, [&](std::string_view clean) {
      seen = clean;
      return c.summary;
    });
    EXPECT_EQ(seen.find('\x1b'), std::string::npos) << c.input;
    EXPECT_EQ(out, c.out) << c.input;
  }
}

TEST(InfraToolsCommon, DecompressWithDict) {
  mossglint::core::dictionary_engine::Dictionary dict;
  dict.macros["$M1"] = "hello world!";
  dict.paths["$P1"] = "$D1/src";
  dict.directories["$D1"] = "/home/build/project";
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"x $M1 y", "x hello world! y"},
      {"$M2", "$M2"},
      {"$P1/main.rs", "/home/build/project/src/main.rs"},
      {"$P1x $P1_y $P1\xC3\xA9 $P1.", "$P1x $P1_y $P1\xC3\xA9 /home/build/project/src."},  // longer tokens stay
      {"$12 $ND1 a$M1", "$12 $ND1 ahello world!"},
      {"no tokens", "no tokens"},
  };
  for (const auto& c : cases) EXPECT_EQ(itc::decompress_with_dict(c.text, dict), c.expected) << c.text;
}

// The scanner agrees with the regex walk it replaced, on texts dense in "$", capitals, digits (also
// non-ASCII decimal digits) and token characters.
TEST(InfraToolsCommon, DecompressWithDictAgreesWithPattern) {
  namespace u = mossglint::core::utils;
  mossglint::core::dictionary_engine::Dictionary dict;
  dict.macros["$M1"] = "one";
  dict.macros["$M12"] = "twelve";
  dict.paths["$P3"] = "/p";
  dict.directories["$D1"] = "/d";
  static const u::Regex token_re(R"((\$[A-Z]*\d+))", u::Regex::NONE, "E_TEST_TOKEN");
  auto by_pattern = [&](std::string_view text) {
    return token_re.replace_all(text, [&](const u::Captures& m, std::string& out) {
      std::string_view token = m.str(0);
      size_t end = m.end(0), len = 0;
      if (end < text.size() && mossglint::core::dictionary_engine::is_token_char(u::decode_utf8(text, end, &len))) {
        out.append(token);
        return;
      }
      auto found = dict.resolve(token);
      out.append(found ? std::string_view(*found) : token);
    });
  };
  const std::vector<std::string> pieces = {"$", "M", "P", "D", "1", "2", "3", " ", "x", "_", "/", "\n",
                                           "\xD9\xA3" /* Arabic-Indic three */, "\xC3\xA9", "$$", "\xFF"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 12); n >= 0; --n) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(itc::decompress_with_dict(text, dict), by_pattern(text)) << text;
  }
}

namespace {

using mossglint::core::dictionary_engine::DictionaryEngine;

// Lines "E <dir>/f<i>.c:1:1 error boom" for i in [0, n).
std::string path_lines(std::string_view dir, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "E " + std::string(dir) + "/f" + std::to_string(i) + ".c:1:1 error boom\n";
  return out;
}

// The directory token the engine gives `dir` (minting it).
std::string dir_token(const DictionaryEngine& engine, const std::string& dir) {
  std::string t = engine.add_path_layered(dir + "/x.c");
  return t.substr(0, t.find('/'));
}

}  // namespace

TEST(InfraToolsCommon, ExpandPathTokens) {
  DictionaryEngine engine;
  const std::string dir = "/home/user/project/src";
  const std::string t = dir_token(engine, dir);
  ASSERT_TRUE(t.starts_with("$P")) << t;
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {t + "/a.c and " + t, dir + "/a.c and " + dir},
      {t + "_x " + t + "-y " + t + "9 " + t + "Q", t + "_x " + t + "-y " + t + "9 " + t + "Q"},  // longer tokens
      {"$P999999 $P $Px " + t + ".", "$P999999 $P $Px " + dir + "."},                           // unknown stay
      {"no tokens", "no tokens"},
  };
  for (const auto& c : cases) EXPECT_EQ(itc::expand_path_tokens(c.text, engine), c.expected) << c.text;
  EXPECT_EQ(itc::expand_path_tokens(t + "/a.c", DictionaryEngine(nullptr)), t + "/a.c");
  EXPECT_TRUE(itc::has_path_token("x $P3/y"));
  EXPECT_FALSE(itc::has_path_token("$PK3 $P $Px"));
}

TEST(InfraToolsCommon, FinalizeWithPathDictionary) {
  const itc::PathDictionaryOptions opts{2, 2, 0, 0, 1, 1, true, true};
  const std::string dir = "/home/user/some/long/project/src";

  // Many lines under one directory: the inline dictionary pays and the text shrinks.
  {
    DictionaryEngine engine;
    std::string input = path_lines(dir, 20);
    std::string compacted = path_lines(dir_token(engine, dir), 20);
    std::string out = itc::finalize_with_path_dictionary(input, compacted, engine, opts);
    EXPECT_NE(out.find("\npaths: $P1=" + dir + "\n"), std::string::npos) << out;
    EXPECT_LT(out.size(), input.size());
    EXPECT_EQ(out.find(dir), out.find("paths: ") + 11);  // the directory is written once
  }
  // Two paths under a short directory: the dictionary line costs more bytes than it saves, the paths written
  // in full fit.
  {
    DictionaryEngine engine;
    const std::string shortdir = "/home/ab/project";
    std::string expanded = path_lines(shortdir, 2);
    std::string input = expanded + " ";
    std::string compacted = path_lines(dir_token(engine, shortdir), 2);
    ASSERT_GT(itc::append_optimized_inline_path_dictionary_with_options(compacted, engine, opts).size(), input.size());
    EXPECT_EQ(itc::finalize_with_path_dictionary(input, compacted, engine, opts), expanded);
  }
  // A compacted text longer than its input (an added summary line) with unknown tokens: the input comes back.
  {
    std::string input = "x " + dir + "/a.c\n";
    std::string compacted = "x $P1/a.c\n[SUMMARY] 1 errors and a long tail of words\n";
    EXPECT_EQ(itc::finalize_with_path_dictionary(input, compacted, DictionaryEngine(nullptr), opts), input);
  }
  // No tokens, shorter: the compacted text as it is.
  EXPECT_EQ(itc::finalize_with_path_dictionary("aaaa bbbb\n", "ab\n", DictionaryEngine(nullptr), opts), "ab\n");
}

TEST(InfraToolsCommon, AdoptCallPathTokens) {
  DictionaryEngine engine;
  engine.add_path_layered("/srv/other/place/x.c");  // the call's numbering no longer starts where the line's does
  const std::string a = engine.manager->get_or_add_path("/home/dev/aaa");
  const std::string b = engine.manager->get_or_add_path("/home/dev/aaa/sub");
  auto adopted = itc::adopt_call_path_tokens("x $P1/f.c\ny $P2/g.c $P21\npaths: $P1=/home/dev/aaa; $P2=$P1/sub\n", engine);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(*adopted, "x " + a + "/f.c\ny " + b + "/g.c $P21\npaths: " + a + "=/home/dev/aaa; " + b + "=" + a + "/sub\n");

  EXPECT_EQ(itc::adopt_call_path_tokens("no line\n", engine), "no line\n");
  EXPECT_FALSE(itc::adopt_call_path_tokens("x $P1/f\npaths: $P1=/a\n", engine));          // too short for a token
  EXPECT_FALSE(itc::adopt_call_path_tokens("x $P1/f\npaths: $P1\n", engine));              // unreadable line
  EXPECT_FALSE(itc::adopt_call_path_tokens("x $P1/f\npaths: $P1=/home/dev/aaa\n", DictionaryEngine(nullptr)));
}

TEST(InfraToolsCommon, FinalizeKeepsTheInputsOwnTokenText) {
  const itc::PathDictionaryOptions opts{2, 2, 0, 0, 1, 1, true, true};
  DictionaryEngine engine;
  const std::string dir = "/home/user/some/long/project/src";
  std::string input = "$P1 is mine\n" + path_lines(dir, 20);
  engine.manager->set_reserved_tokens(input);
  std::string compacted = "$P1 is mine\n" + path_lines(dir_token(engine, dir), 20);
  std::string out = itc::finalize_with_path_dictionary(input, compacted, engine, opts);
  EXPECT_EQ(out.find("paths: "), std::string::npos) << out;  // fresh numbers could meet "$P1"
  EXPECT_TRUE(out.starts_with("$P1 is mine\nE " + dir + "/f0.c")) << out;

  // A "paths: " line of the input's own is not taken for a dictionary.
  std::string own = "paths: a=b\n" + path_lines(dir_token(engine, dir), 20);
  EXPECT_EQ(itc::finalize_with_path_dictionary(input + input, own, engine, opts), own);
}
