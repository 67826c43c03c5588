/*
 * Tests the smart code plugin's text helpers and its plugin contract. compact_code shortens long
 * names to tokens taken from a callback and turns long leading blank runs into "$S|n" markers, and
 * restore_code reverses both. FakePackages stands in for the dictionary, so compact and restore
 * share one name-to-token map; text must be restored with the same FakePackages it was compacted
 * with, or its tokens stay as they are. Seeded random texts hold restore_code to a two-regex
 * reference walk over the same text and budget. The last two tests run the plugin through
 * test_engines, whose dictionary snapshot feeds decompress.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "core/dictionary_engine/token.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/smart_code_plugin/types.h"

namespace sc = mossglint::plugins::smart_code_plugin;

namespace {

// Stands in for the dictionary: one "$PK" token per distinct name, and back.
struct FakePackages {
  // by_name maps each name to its token and by_token maps back; add writes both only when a name
  // is first seen, which keeps them in step.
  std::map<std::string, std::string> by_name, by_token;
  std::string add(std::string_view name) {
    // emplace leaves an existing entry alone, so a repeated name keeps its first token, and fresh
    // says which case happened.
    auto [it, fresh] = by_name.emplace(std::string(name), "");
    if (fresh) {
      // The number is the map size after the insert, so the first name gets "$PK1" and the second
      // "$PK2"; nothing is ever removed, so numbers never repeat.
      it->second = "$PK" + std::to_string(by_name.size());
      by_token[it->second] = it->first;
    }
    return it->second;
  }
  std::string resolve(std::string_view token) const {
    auto it = by_token.find(std::string(token));
    // An unknown token comes back as itself, which is what lets the tests check that restore
    // leaves an unregistered "$PK9" in place.
    return it == by_token.end() ? std::string(token) : it->second;
  }
};

std::string compact(FakePackages& p, std::string_view text) {
  // The callback runs for each name compact_code decides to replace, and each call may grow p's
  // maps.
  return sc::compact_code(text, [&](std::string_view n) { return p.add(n); });
}

std::string restore(const FakePackages& p, std::string_view text) {
  return sc::restore_code(text, [&](std::string_view t) { return p.resolve(t); });
}

}  // namespace

TEST(SmartCodeText, ExampleRoundTrip) {
  FakePackages p;
  const std::string in = "        return computeChecksum(buffer);\n";
  const std::string out = compact(p, in);
  // The eight leading spaces become "$S|8", and computeChecksum, the first name added, becomes
  // "$PK1"; return and buffer stay as written.
  EXPECT_EQ(out, "$S|8return $PK1(buffer);\n");
  EXPECT_EQ(restore(p, out), in);
}

TEST(SmartCodeText, KeepList) {
  EXPECT_EQ(sc::KEEP_NAMES.size(), 92u);
  // A set built from the list has 92 members only when every entry is distinct.
  EXPECT_EQ(std::set<std::string_view>(sc::KEEP_NAMES.begin(), sc::KEEP_NAMES.end()).size(), 92u);
  for (std::string_view n : sc::KEEP_NAMES) EXPECT_TRUE(sc::keeps_identifier(n)) << n;
  struct Case {
    const char* id;
    bool kept;
  };
  // Each flag is what keeps_identifier must return: listed-looking error classes, keywords and
  // username are kept, while serializer, Tracebacks and ErrorHandler are replaced.
  const Case cases[] = {
      {"IllegalStateException", true}, {"MyCustomError", true}, {"ValidationFault", true},
      {"interface", true},             {"implements", true},    {"protected", true},
      {"username", true},              {"StopIteration", true}, {"Throwable", true},
      {"serializer", false},           {"Tracebacks", false},   {"ErrorHandler", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sc::keeps_identifier(c.id), c.kept) << c.id;
}

TEST(SmartCodeText, Compaction) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // serializer becomes $PK1 while username stays, tabs and a blank run before a digit are never
  // marked, and a CRLF ending comes out as LF.
  const Case cases[] = {
      {"kept names stay", "throw new IllegalStateException(message);\n",
       "throw new IllegalStateException(message);\n"},
      {"long name tokenised", "x = serializer.username;\n", "x = $PK1.username;\n"},
      {"single space and tabs stay", "\t\ta b\t\tc\n", "\t\ta b\t\tc\n"},
      {"run before a digit stays spaces", "        1,\n", "        1,\n"},
      // A marker only where it is shorter than the blanks it stands for, and only for indentation: a line's
      // inner blanks are its own layout.
      {"four blanks are no longer than their marker", "    x = 1;\n", "    x = 1;\n"},
      {"five blanks are", "     x = 1;\n", "$S|5x = 1;\n"},
      {"blanks inside a line stay", "--   warnings on this line.\n", "--   warnings on this line.\n"},
      {"blanks after a comment star stay", " *   nested: true,\n", " *   nested: true,\n"},
      {"alignment after indentation stays", "        int  x   = 1;   // one\n", "$S|8int  x   = 1;   // one\n"},
      {"nothing to compact, no final line feed", "a b", "a b"},
      {"crlf to lf", "        value = 1;\r\n", "$S|8value = 1;\n"},
  };
  for (const auto& c : cases) {
    // A fresh FakePackages per case makes the first replaced name in every case $PK1.
    FakePackages p;
    EXPECT_EQ(compact(p, c.in), c.out) << c.name;
  }
}

TEST(SmartCodeText, RoundTripOfARealisticBlock) {
  FakePackages p;
  const std::string in =
      "import { computeChecksum } from './checksum';\n"
      "function validatePayload(payload) {\n"
      "    const normalized = normalizePayload(payload);\n"
      "    if (!normalized) throw new ValidationError('bad');\n"
      "    return computeChecksum(normalized)   + 10;\n"
      "}\n";
  const std::string out = compact(p, in);
  // The block must shrink, keep ValidationError as written, and still restore byte for byte,
  // including the three blanks inside the return line.
  EXPECT_LT(out.size(), in.size());
  EXPECT_NE(out.find("ValidationError"), std::string::npos);
  EXPECT_EQ(restore(p, out), in);
}

TEST(SmartCodeText, RestoreTouchesOnlyMarkerSpans) {
  FakePackages p;
  // Registering computeChecksum makes it $PK1, while $PK9 has no entry and so tests the
  // unknown-token path.
  p.add("computeChecksum");
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Only marker spans are rewritten: a CRLF elsewhere, a prefix with no digits after it, and
  // counts that fail to parse or exceed the restore bound all come back unchanged.
  const Case cases[] = {
      {"no markers, no final line feed", "a  b\r\nc", "a  b\r\nc"},
      {"crlf kept around a marker", "$S|2x\r\ny", "  x\r\ny"},
      {"unknown token stays", "$PK9 and $PK1()", "$PK9 and computeChecksum()"},
      {"lone prefix", "$S| and $PK", "$S| and $PK"},
      {"count beyond 64 bits stays", "$S|99999999999999999999x", "$S|99999999999999999999x"},
      {"count beyond the bound stays", "$S|999999999999x", "$S|999999999999x"},
  };
  for (const auto& c : cases) EXPECT_EQ(restore(p, c.in), c.out) << c.name;
}

// Counts and ids are ASCII digits on both sides: a digit of another script after a space run or a name is
// text of its own, never part of the marker.
TEST(SmartCodeText, MarkersBeforeDigitsAndLettersOfOtherScripts) {
  // Each follower is placed right after a blank run and right after a long name, and the round
  // trip must return the input, so no follower may merge into a count or id.
  const char* const followers[] = {
      "\u0663",      // Arabic-Indic three (Nd)
      "\u0969",      // Devanagari three (Nd)
      "\uFF13",      // fullwidth three (Nd)
      "\u00B2",      // superscript two (No)
      "\u2160",      // Roman numeral one (Nl)
      "\u093F",      // Devanagari vowel sign I (Mc, alphabetic)
      "\u24B6",      // circled A (So, alphabetic)
      "\u0301",      // combining acute (Mn)
      "7",
  };
  for (const char* f : followers) {
    for (std::string in : {std::string("const configuration_value =    ") + f + ";\n",
                           std::string("    return configuration_value") + f + ";\n"}) {
      FakePackages p;
      const std::string out = compact(p, in);
      EXPECT_EQ(restore(p, out), in) << in << " -> " << out;
    }
  }
  FakePackages p;
  p.add("computeChecksum");
  // Only the last $PK1, the one followed by a dot, resolves; followed by the vowel sign or the
  // Arabic-Indic digit, it stays as written.
  EXPECT_EQ(restore(p, "$PK1\u093F $PK1\u0663 $PK1."), "$PK1\u093F $PK1\u0663 computeChecksum.");
  // The count ends at the last ASCII digit, so "2" restores two spaces and the non-ASCII digit
  // follows as text.
  EXPECT_EQ(restore(p, "$S|2\u0663"), "  \u0663");
}

TEST(SmartCodeText, RestoredSpacesAreBoundedAcrossMarkers) {
  auto same = [](std::string_view t) { return std::string(t); };
  // The third argument caps total restored spaces across the text: 4 and 4 leave 1 of 9, the next
  // 4 does not fit and stays a marker, and the final 1 still fits, so each marker is checked on
  // its own.
  EXPECT_EQ(sc::restore_code("$S|4a$S|4b$S|4c$S|1d", same, 9), "    a    b$S|4c d");
  EXPECT_GE(sc::MAX_RESTORED_SPACES, uint64_t{1} << 24);  // far above any real indentation
}

// The marker scanner agrees with the regex walk it replaced, on texts dense in marker pieces.
TEST(SmartCodeText, RestoreAgreesWithPattern) {
  namespace u = mossglint::core::utils;
  // Reference patterns: ids and counts are ASCII digit runs of any length.
  static const u::Regex package_re(R"((\$PK[0-9]+))", u::Regex::NONE, "E_TEST");
  static const u::Regex space_re(R"(\$S\|([0-9]+))", u::Regex::NONE, "E_TEST");
  FakePackages p;
  p.add("alpha");
  p.add("beta");
  auto by_pattern = [&](std::string_view text, uint64_t budget) {
    std::string resolved = package_re.replace_all(text, [&](const u::Captures& c, std::string& o) {
      // A token is resolved only when stays_separate accepts what follows its match in the
      // original text; otherwise it is copied unchanged.
      if (mossglint::core::dictionary_engine::stays_separate(c.str(1), text, c.end()))
        o += p.resolve(c.str(1));
      else
        o.append(c.str(1));
    });
    // The space pass runs over the output of the token pass, not the original text.
    return space_re.replace_all(resolved, [&](const u::Captures& c, std::string& o) {
      auto count = u::parse_u64(c.str(1));
      // A count that fails to parse, as the 20-digit piece does, or that exceeds what is left of
      // the budget is copied whole and costs nothing.
      if (!count || *count > budget) {
        o.append(c.str(0));
        return;
      }
      budget -= *count;
      o.append(static_cast<size_t>(*count), ' ');
    });
  };
  // The pieces are marker fragments, digits, a letter, blanks, a multi-byte sequence, an invalid
  // byte and an overlong number, so random joins form partial, adjacent and oversized markers.
  const std::vector<std::string> pieces = {"$", "PK", "P", "K", "S", "|", "$S|", "$PK", "1", "2", "0", "9",
                                           "a", " ", "\n", "\xD9\xA3", "\xFF", "99999999999999999999"};
  // The fixed seed makes every run check the same 20000 texts, with budgets from 0 to 39.
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 10); n >= 0; --n) text += pieces[rng() % pieces.size()];
    uint64_t budget = rng() % 40;
    ASSERT_EQ(sc::restore_code(text, [&](std::string_view t) { return p.resolve(t); }, budget),
              by_pattern(text, budget))
        << text;
  }
}

TEST(SmartCodeText, CodeKeywords) {
  EXPECT_TRUE(sc::has_code_keyword("const x = 1"));
  EXPECT_TRUE(sc::has_code_keyword("public class A {}"));
  EXPECT_FALSE(sc::has_code_keyword("hello world"));
  // "constant" starts with const but does not match, so keywords must be whole words.
  EXPECT_FALSE(sc::has_code_keyword("constant"));
  using mossglint::core::text_slicer::SliceType;
  EXPECT_TRUE(sc::looks_like_code(SliceType::Line, "const x = 1"));
  EXPECT_FALSE(sc::looks_like_code(SliceType::Line, "hello world"));
  // For some slice types the type decides alone: a Svelte component counts as code even for prose
  // and an HTML block does not, while a Line slice depends on the keyword check.
  EXPECT_TRUE(sc::looks_like_code(SliceType::SvelteComponent, "hello world"));
  EXPECT_FALSE(sc::looks_like_code(SliceType::HtmlBlock, "hello world"));
}


#include "test_engines.h"

namespace {

using test_engines::slice_of;

}  // namespace

TEST(SmartCodePlugin, ContractValues) {
  using mossglint::core::plugin_dispatcher::ConfigRef;
  sc::SmartCodePlugin plugin;
  auto d = plugin.detect(slice_of("const x = 1"));
  EXPECT_TRUE(d.matched);
  // Confidence is 0.8 whether or not the slice matches, and a CodeBlock slice matches with no
  // keywords at all.
  EXPECT_EQ(d.confidence, 0.8f);
  d = plugin.detect(slice_of("hello world"));
  EXPECT_FALSE(d.matched);
  EXPECT_EQ(d.confidence, 0.8f);
  EXPECT_TRUE(plugin.detect(slice_of("hello world", mossglint::core::text_slicer::SliceType::CodeBlock)).matched);

  const int wrong = 1;
  // A config of the wrong type is rejected with that message and leaves the level at its default
  // of 15.
  EXPECT_EQ(plugin.load_config(ConfigRef(wrong)), std::optional<std::string>("Invalid config type"));
  EXPECT_EQ(plugin.config().level, 15u);
  // A SmartCodeSettings loads with no error and replaces the level.
  EXPECT_EQ(plugin.load_config(ConfigRef(sc::SmartCodeSettings{7, {false, true, true, true}})), std::nullopt);
  EXPECT_EQ(plugin.config().level, 7u);
}

TEST(SmartCodePlugin, ExampleThroughTheCallDictionary) {
  sc::SmartCodePlugin plugin;
  test_engines::Engines e;
  const std::string in = "        return computeChecksum(buffer);\n";
  // The engines give the same output as the fake dictionary did, with the token now coming from
  // the shared dictionary, and decompress reads it back from the snapshot.
  auto r = e.compress(plugin, in);
  ASSERT_EQ(r.tokens.size(), 1u);
  const std::string out(r.tokens[0].as_text()->str());
  EXPECT_EQ(out, "$S|8return $PK1(buffer);\n");
  EXPECT_EQ(r.plugin_name, std::optional<std::string_view>("smart_code"));
  const auto dict = e.dictionary.manager->snapshot();
  EXPECT_EQ(plugin.decompress(out, dict), in);
  // Other plugins' text passes through untouched.
  EXPECT_EQ(plugin.decompress("plain\r\nline  two", dict), "plain\r\nline  two");
}
