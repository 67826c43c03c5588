#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/json_extractor/json_extractor.h"
#include "core/utils/ansi.h"
#include "core/utils/heap.h"
#include "core/utils/json_extract.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/string_room.h"
#include "core/utils/text.h"

namespace u = mossglint::core::utils;

TEST(Regex, FindAllCapturesAndNamedGroups) {
  static const u::Regex re(R"((?P<key>\w+)=(?P<val>\d+)?)");
  auto all = re.find_all("a=1 b= c=33");
  ASSERT_EQ(all.size(), 3u);
  auto caps = re.captures("x b= y");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->str("key"), "b");
  EXPECT_FALSE(caps->get("val").has_value());  // optional group that did not take part
  EXPECT_FALSE(caps->get("nope").has_value());
}

// Names are read from the compiled pattern once: each answers as PCRE2 does, a shared name answers none.
TEST(Regex, GroupNumbersByName) {
  static const u::Regex re(R"((?<a>x)(?<abc>y)(?<ab>z)?)");
  static const u::Regex shared(R"((?J)(?<n>a)|(?<n>b))");
  struct Case {
    const u::Regex& re;
    std::string_view name;
    int number;
  } cases[] = {{re, "a", 1}, {re, "abc", 2}, {re, "ab", 3}, {re, "", -1}, {re, "abcd", -1}, {re, "A", -1},
               {re, std::string_view("ab\0c", 4), 3}, {shared, "n", -1}};
  for (const Case& c : cases) EXPECT_EQ(c.re.group_number(c.name), c.number) << c.name;
  auto caps = re.captures("xy");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->str("abc"), "y");
  EXPECT_FALSE(caps->get("ab").has_value());
}

TEST(Regex, UnicodeClassesAndEndAnchor) {
  static const u::Regex word(R"(^\w+$)");
  EXPECT_TRUE(word.is_match("café"));
  EXPECT_FALSE(word.is_match("abc\n"));  // "$" matches only at the very end
  static const u::Regex space(R"(\s)");
  EXPECT_TRUE(space.is_match("a\u3000b"));
  static const u::Regex lines(R"(^x$)", u::Regex::MULTILINE);
  EXPECT_EQ(lines.find_all("x\ny\nx").size(), 2u);
}

TEST(Regex, EmptyMatchesAndReplace) {
  static const u::Regex star("a*");
  auto m = star.find_all("baaa");
  ASSERT_EQ(m.size(), 2u);  // (0,0) and (1,4); no empty match touching the previous one
  EXPECT_EQ(m[1].start, 1u);
  EXPECT_EQ(m[1].end, 4u);
  static const u::Regex digits(R"(\d+)");
  EXPECT_EQ(digits.replace_all_literal("a1b22c", "$P1"), "a$P1b$P1c");  // no template expansion
  EXPECT_EQ(digits.replace_all("a1b22", [](const u::Captures& c, std::string& out) {
    out += std::to_string(c.str(0).size());
  }), "a1b2");
}

TEST(Regex, CatastrophicPatternHitsLimitAsNoMatch) {
  static const u::Regex bad(R"((a+)+$)");
  std::string s(40, 'a');
  s += '!';
  EXPECT_FALSE(bad.is_match(s));
  EXPECT_EQ(u::Regex::try_new("(unclosed"), nullptr);
  EXPECT_THROW(u::Regex("(unclosed", u::Regex::NONE, "E_X_COMPILE"), std::runtime_error);
}

TEST(Regex, InvalidUtf8SubjectIsNoMatch) {
  static const u::Regex any(".");
  EXPECT_FALSE(any.is_match(std::string("\xff\xfe", 2)));
}

TEST(Text, WhiteSpaceIsUnicode) {
  EXPECT_EQ(u::trim("\u00a0\t x \u3000\n"), "x");
  EXPECT_EQ(u::trim("\x1c"), "\x1c");  // an ASCII separator is not White_Space
  // Runs of blanks are skipped eight at a time: runs around that length, other white space past them.
  struct Case { std::string in, start, end; };
  const std::string b7(7, ' '), b8(8, ' '), b9(9, ' ');
  for (const Case& c : std::vector<Case>{
           {b8, "", ""},
           {b9 + "x" + b7, "x" + b7, b9 + "x"},
           {b8 + "\t\u00a0x y\u3000" + b8, "x y\u3000" + b8, b8 + "\t\u00a0x y"},
           {b7 + "\u2003" + b8 + b8 + "ab", "ab", b7 + "\u2003" + b8 + b8 + "ab"},
           {"ab" + b8 + "\n" + b9 + "\u00a0" + b7, "ab" + b8 + "\n" + b9 + "\u00a0" + b7, "ab"},
       }) {
    EXPECT_EQ(u::trim_start(c.in), c.start) << '[' << c.in << ']';
    EXPECT_EQ(u::trim_end(c.in), c.end) << '[' << c.in << ']';
  }
  auto w = u::split_white_space(" a\u2003b  c ");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], "b");
}

TEST(Text, LineSplitters) {
  struct Case { std::string in; size_t lines, keep_cr, split; };
  const Case cases[] = {
      {"", 0, 0, 1}, {"a", 1, 1, 1}, {"a\n", 1, 1, 2}, {"a\r\nb", 2, 2, 2}, {"a\n\nb\n", 3, 3, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u::lines(c.in).size(), c.lines) << c.in;
    EXPECT_EQ(u::lines_keep_cr(c.in).size(), c.keep_cr) << c.in;
    EXPECT_EQ(u::split_char(c.in, '\n').size(), c.split) << c.in;
  }
  EXPECT_EQ(u::lines("a\r\nb")[0], "a");
  EXPECT_EQ(u::lines_keep_cr("a\r\nb")[0], "a\r");
}

TEST(Text, Utf8Cuts) {
  std::string s = "aé€";  // 1 + 2 + 3 bytes
  EXPECT_EQ(u::truncate_utf8(s, 2), "a");
  EXPECT_EQ(u::truncate_utf8(s, 3), "aé");
  EXPECT_EQ(u::truncate_utf8(s, 5), "aé");
  EXPECT_EQ(u::char_count(s), 3u);
}

TEST(Text, StrictNumbers) {
  EXPECT_EQ(u::parse_u64("+42"), 42u);
  EXPECT_FALSE(u::parse_u64("-1"));
  EXPECT_FALSE(u::parse_u64("0x10"));
  EXPECT_FALSE(u::parse_u64(" 1"));
  EXPECT_FALSE(u::parse_u64("18446744073709551616"));
  EXPECT_EQ(u::parse_u32("4294967295"), 4294967295u);
  EXPECT_FALSE(u::parse_u32("4294967296"));
  EXPECT_EQ(u::parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(u::parse_f64("+1.5e2"), 150.0);
  EXPECT_EQ(u::parse_f64(".5"), 0.5);
  EXPECT_FALSE(u::parse_f64("1,5"));
  EXPECT_FALSE(u::parse_f64("0x1p3"));
  EXPECT_FALSE(u::parse_f64("e5"));
  // Out of range: the size of the number, not the sign of its exponent, decides between infinity and zero.
  struct Case {
    std::string text;
    double value;
  };
  const Case out_of_range[] = {
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0.0},
      {"1" + std::string(400, '0') + "e-1", INFINITY},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"0." + std::string(400, '0') + "1e800", INFINITY},
      {"1" + std::string(400, '0'), INFINITY},
      {"1e99999999999999999999999", INFINITY},
      {"1e-99999999999999999999999", 0.0},
  };
  for (const Case& c : out_of_range) EXPECT_EQ(u::parse_f64(c.text), c.value) << c.text.substr(0, 20);
}

TEST(Text, KeywordSet) {
  const u::KeywordSet ks({"error", "warn", "rror:"});
  EXPECT_TRUE(ks.contains_any("an error: x"));
  EXPECT_FALSE(ks.contains_any("all good"));
  EXPECT_EQ(ks.which("warning error:"), (std::vector<size_t>{0, 1, 2}));
  EXPECT_TRUE(u::contains_any("a/b", {"\\", "/"}));
}

// The one-pass word marks against plain searches, on random texts over a small alphabet (so words overlap and
// occur in either case): a folded word in any case, an exact one byte for byte, one byte or several, a word given
// for two bits and two words for one bit.
TEST(Text, WordMarksAgreeWithPlainSearch) {
  std::mt19937 rng(11);
  const std::string alphabet = "abAB-: \xe9";
  auto random_text = [&](size_t min_len, size_t max_len) {
    std::string s(min_len + rng() % (max_len - min_len + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(0, 40);
    std::vector<std::string> texts;
    std::vector<u::WordMarks::Word> words;
    for (int i = 0; i < 6; ++i) texts.push_back(random_text(1, 4));
    texts.push_back(texts[0]);
    const uint32_t bits[] = {0, 1, 65, 65, 130, 3, 7};  // words 2 and 3 share a bit; word 6 is word 0 again
    for (size_t i = 0; i < texts.size(); ++i) words.push_back({texts[i], bits[i], (rng() & 1) != 0});
    const u::WordMarks marks(words);
    uint64_t found[3] = {};
    marks.mark(text, found);
    uint64_t want[3] = {};
    for (const auto& w : words) {
      const bool occurs = w.exact ? text.find(w.text) != std::string::npos : u::contains_ignore_ascii_case(text, w.text);
      if (occurs) want[w.bit >> 6] |= uint64_t{1} << (w.bit & 63);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(found[k], want[k]) << text;
  }
}

// Many byte classes (41, a row width no power of two): the same answers over texts that cross the walk's four-byte
// steps, with runs of bytes no word starts with between the words.
TEST(Text, WideWordMarksAgreeWithPlainSearch) {
  std::mt19937 rng(17);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789:-_.";
  std::vector<std::string> texts;
  for (size_t i = 0; i + 2 <= letters.size(); i += 2) texts.push_back(letters.substr(i, 2));
  for (const char* w : {"bcd", "abc", "dab", "z01", ":-_."}) texts.push_back(w);
  std::vector<u::WordMarks::Word> words;
  for (size_t i = 0; i < texts.size(); ++i) words.push_back({texts[i], static_cast<uint32_t>(i), i % 3 == 0});
  const u::WordMarks marks(words);
  const std::string alphabet = letters + "ABC    \n\xe9";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 90, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    uint64_t found[1] = {};
    marks.mark(text, found);
    uint64_t want = 0;
    for (const auto& w : words) {
      const bool occurs = w.exact ? text.find(w.text) != std::string::npos : u::contains_ignore_ascii_case(text, w.text);
      if (occurs) want |= uint64_t{1} << w.bit;
    }
    ASSERT_EQ(found[0], want) << text;
  }
}

// A word after a run of bytes no word starts with, the run of every length up to three skips of four bytes and the
// word at the text's end or not: the skip hands over at each byte of its step, and a word is told by where its node
// is numbered (a word that ends on a prefix of a longer one, one ending inside another).
TEST(Text, WordMarksAfterRunsAtTheRoot) {
  const std::vector<u::WordMarks::Word> words = {{"ab", 0, false}, {"abcd", 1, true}, {"bc", 2, false}, {"cda", 3, true}};
  const u::WordMarks marks(words);
  struct Case {
    const char* tail;
    uint64_t want;
  };
  const Case cases[] = {{"ab", 0b0001}, {"ABCD", 0b0101}, {"abcd", 0b0111}, {"abcda", 0b1111}, {"xbc", 0b0100}, {"a", 0}};
  for (const Case& c : cases)
    for (size_t run = 0; run <= 13; ++run)
      for (const char* after : {"", " 12", "1234567890"}) {
        const std::string text = std::string(run, ' ') + c.tail + after;
        uint64_t found[1] = {};
        marks.mark(text, found);
        EXPECT_EQ(found[0], c.want) << '"' << text << '"';
      }
}

// Reading only the lines that hold a needle finds what a walk of every line finds, each line cut the same way (a
// "\r" before a "\n" dropped, a last one kept; or every "\r" kept): the lines a predicate accepts, in order.
TEST(Text, LinesHoldingANeedleAgreeWithEveryLine) {
  std::mt19937 rng(13);
  const std::string alphabet = "ab\r\n";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 30, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    const std::string needles[] = {text.empty() ? "a" : std::string(1, "ab"[rng() % 2]), "ba", "abb"};
    const std::vector<std::string_view> views(std::begin(needles), std::end(needles));
    const size_t want_length = rng() % 5;
    auto holds = [&](std::string_view line) {
      for (std::string_view n : views)
        if (line.find(n) != std::string_view::npos) return true;
      return false;
    };
    for (const bool keep_cr : {false, true}) {
      std::vector<std::string_view> every, holding;
      auto walk = [&](std::string_view line) {
        if (holds(line)) every.push_back(line);
        return holds(line) && line.size() == want_length;
      };
      if (keep_cr)
        u::any_line_keep_cr(text, walk);
      else
        u::any_line_crlf(text, walk);
      u::any_line_holding_crlf(text, views, [&](std::string_view line) {
        holding.push_back(line);
        return line.size() == want_length;
      }, keep_cr);
      EXPECT_EQ(holding, every) << keep_cr << " " << text;
    }
  }
}

// The hex-word scanner against the two patterns it stands for, on random texts of hex runs around the lengths that
// count, next to word characters of other scripts, other characters and invalid UTF-8.
TEST(Text, HexWordScannerAgreesWithThePatterns) {
  // Odd and tiny lengths too: the probe tests the bytes min / 2 before it and min - min / 2 after it.
  const u::Regex ids(R"(\b[0-9a-f]{12,64}\b)"), runs(R"(\b[0-9a-fA-F]{32,}\b)"), odd(R"(\b[0-9a-fA-F]{5,9}\b)"),
      tiny(R"(\b[0-9a-f]{1,3}\b)");
  std::mt19937 rng(17);
  const std::vector<std::string> pieces = {"0123456789ab", "cdef", "CDEF", "0", "f", " ", "\n", "-", "_", "g", ".",
                                           "\xc3\xa9", "\xe2\x80\x94", "\xd9\xa3", "\xff", "\xc3"};
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (size_t i = rng() % 14; i > 0; --i) text += pieces[rng() % pieces.size()];
    if (rng() % 4 == 0) text.insert(rng() % (text.size() + 1), std::string(28 + rng() % 40, "0123456789abcdefAB"[rng() % 18]));
    EXPECT_EQ(u::holds_hex_word(text, 12, 64, false), ids.is_match(text)) << text;
    EXPECT_EQ(u::holds_hex_word(text, 32, text.size(), true), runs.is_match(text)) << text;
    EXPECT_EQ(u::holds_hex_word(text, 5, 9, true), odd.is_match(text)) << text;
    EXPECT_EQ(u::holds_hex_word(text, 1, 3, false), tiny.is_match(text)) << text;
  }
}

// The case-blind search against lowering both sides, on random texts over a small alphabet of letters in either
// case, digits and other bytes (with "@" and "`", which differ in bit 5 as a letter's cases do), for needles of one
// to six bytes opening with a letter, a digit or another byte; texts run past several sixteen-byte steps.
TEST(Text, CaseBlindSearchAgreesWithLowering) {
  std::mt19937 rng(23);
  const std::string alphabet = "pPrRiI0-\xc3\xa9 @`";
  for (int round = 0; round < 20000; ++round) {
    std::string text, needle;
    for (size_t i = rng() % 56; i > 0; --i) text += alphabet[rng() % alphabet.size()];
    for (size_t i = 1 + rng() % 6; i > 0; --i) needle += alphabet[rng() % alphabet.size()];
    EXPECT_EQ(u::contains_ignore_ascii_case(text, needle),
              u::to_ascii_lower(text).find(u::to_ascii_lower(needle)) != std::string::npos)
        << text << " / " << needle;
  }
  EXPECT_TRUE(u::contains_ignore_ascii_case("u@h:~$ PrintEnv X", "printenv"));
  EXPECT_FALSE(u::contains_ignore_ascii_case("printen", "printenv"));
  EXPECT_TRUE(u::contains_ignore_ascii_case("abc", ""));
}

// The pair set only rules needles out: on random texts over a small alphabet (so needles often occur, in
// either case), the gated searches give the plain searches' answers, and a needle that occurs is never ruled out.
TEST(Text, PairSetGatesAgreeWithPlainSearch) {
  std::mt19937 rng(7);
  const std::string alphabet = "abAB-: /\xe9";
  auto random_text = [&](size_t max_len) {
    std::string s(rng() % (max_len + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  EXPECT_TRUE(u::PairSet().may_contain("anything"));
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(40);
    const u::PairSet pairs(text);
    const std::vector<std::string> words = {random_text(4), random_text(3), random_text(2), random_text(1)};
    const std::vector<std::string_view> views(words.begin(), words.end());
    for (const std::string& w : words) {
      if (text.find(w) != std::string::npos || u::contains_ignore_ascii_case(text, w)) {
        EXPECT_TRUE(pairs.may_contain(w)) << text << " / " << w;
      }
    }
    const u::KeywordSet set(views);
    EXPECT_EQ(set.contains_any(text, pairs), set.contains_any(text)) << text;
    EXPECT_EQ(set.which(text, pairs), set.which(text)) << text;
    EXPECT_EQ(u::contains_any(text, views, pairs), u::contains_any(text, views)) << text;
    // The set of a whole text serves every part of it.
    const std::string_view part = std::string_view(text).substr(text.size() / 3);
    EXPECT_EQ(set.contains_any(part, pairs), set.contains_any(part)) << text;
  }
}

TEST(Text, ByteRunsAgreeWithCounting) {
  std::mt19937 rng(11);
  auto is_x = [](unsigned char c) { return c == 'x'; };
  for (int round = 0; round < 5000; ++round) {
    std::string s(rng() % 60, 'y');
    for (char& c : s) c = rng() % 4 == 0 ? 'y' : 'x';
    const size_t n = 1 + rng() % 8;
    size_t run = 0, longest = 0;
    for (char c : s) longest = std::max(longest, run = c == 'x' ? run + 1 : 0);
    EXPECT_EQ(u::has_byte_run(s, n, is_x), longest >= n) << s << " n=" << n;
  }
}

TEST(Text, FindAnyOfAgreesWithTheStandardOne) {
  std::mt19937 rng(13);
  const std::string alphabet = "ab/\\+@:\x80\xff\0";
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 70, 'a');
    for (char& c : s) c = rng() % 5 == 0 ? alphabet[rng() % alphabet.size()] : 'a';
    std::string set;
    for (size_t k = rng() % 6; k > 0; --k) set += alphabet[rng() % alphabet.size()];
    const size_t pos = rng() % (s.size() + 3);
    EXPECT_EQ(u::find_any_of(s, set, pos), std::string_view(s).find_first_of(set, pos)) << s << " / " << set;
  }
}

TEST(Text, SkipAsciiStopsAtTheFirstOtherByte) {
  struct Case {
    std::string text;
    size_t from, expected;
  } cases[] = {
      {"", 0, 0},
      {"abcdefgh", 0, 8},
      {"abcdefg\xC3\xA9", 0, 7},
      {"abcdefgh\x80", 0, 8},
      {"\x80" "abcdefghijklmnop", 0, 0},
      {"\x80" "abcdefghijklmnop", 1, 17},
      {"abcdefghijklmnop\xFF" "q", 3, 16},
      {"abc", 5, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(u::skip_ascii(c.text, c.from), c.expected) << c.text;
  // Every length around the wide steps, a byte of 0x80 or more at any place or none, from any start.
  std::mt19937 rng(20261216);
  for (int n = 0; n < 3000; ++n) {
    std::string s(rng() % 100, 'a');
    if (!s.empty() && rng() % 4 != 0) s[rng() % s.size()] = static_cast<char>(0x80 + rng() % 128);
    const size_t from = rng() % (s.size() + 2);
    size_t expected = from;
    while (expected < s.size() && static_cast<unsigned char>(s[expected]) < 0x80) ++expected;
    ASSERT_EQ(u::skip_ascii(s, from), expected) << s.size() << " from " << from;
  }
}

TEST(OutputSizeRule, Table) {
  struct Case { const char* input; const char* candidate; bool takes_candidate; };
  const Case cases[] = {
      {"abc", "abc", true}, {"ab\n", "ab\n\n", false}, {"x\r\n", "yy", false},
      {"abc", "", true}, {"", "", true}, {"", "a", false}, {"ab", "é", true},
  };
  for (const auto& c : cases) {
    std::string got = u::roi::prefer_non_expanding(c.input, c.candidate);
    EXPECT_EQ(got, c.takes_candidate ? c.candidate : c.input) << c.input << " / " << c.candidate;
  }
}

// Each line-end rule on the same inputs: the lines joined by "|", and line+end pieces rebuilding the input.
TEST(Text, LineEndRules) {
  struct Case { std::string in, lines, crlf, keep_cr; };
  const Case cases[] = {
      {"", "", "", ""},
      {"a", "a", "a", "a"},
      {"a\r", "a", "a\r", "a\r"},
      {"\r", "", "\r", "\r"},
      {"a\r\nb\r", "a|b", "a|b\r", "a\r|b\r"},
      {"a\r\r\n\n", "a\r|", "a\r|", "a\r\r|"},
      {"x\ry\n", "x\ry", "x\ry", "x\ry"},
  };
  auto join = [](const std::vector<std::string_view>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out.append(i ? "|" : "").append(v[i]);
    return out;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(u::lines(c.in)), c.lines) << c.in;
    EXPECT_EQ(join(u::lines_crlf(c.in)), c.crlf) << c.in;
    EXPECT_EQ(join(u::lines_keep_cr(c.in)), c.keep_cr) << c.in;
    std::string rebuilt;
    std::vector<std::string_view> stripped;
    u::for_each_line_with_end(c.in, [&](std::string_view line, std::string_view end) {
      rebuilt.append(line).append(end);
      stripped.push_back(line);
    });
    EXPECT_EQ(rebuilt, c.in);
    EXPECT_EQ(join(stripped), c.lines) << c.in;
  }
  // Returning false stops the walk.
  std::vector<std::string_view> seen;
  u::for_each_line_crlf("a\nstop\nc\n", [&](std::string_view l) {
    seen.push_back(l);
    return l != "stop";
  });
  EXPECT_EQ(seen.size(), 2u);
}

TEST(StripAnsi, EscapeSequencesGoOthersStay) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"\x1b[1;31mERROR\x1b[0m: x", "ERROR: x"},
      {"a\x1b" "7b\x1b" "Dc", "a\x1b" "7bc"},  // ESC + one byte of "@".."Z" goes; ESC "7" stays
      {"\x1b" "Mup\x1b_x", "upx"},
      {"\x1b", "\x1b"},                    // a bare ESC is no sequence
      {"\x1b[12", "\x1b[12"},              // no final byte
      {"plain\r\b", "plain\r\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(u::strip_escape_sequences(c.in), c.out) << c.in;
}

TEST(StripAnsi, OnlyCsiSequencesGo) {
  EXPECT_EQ(u::strip_ansi("\x1b[1;31mERROR\x1b[0m: x"), "ERROR: x");
  EXPECT_EQ(u::strip_ansi("\x1b]0;title\x07"), "\x1b]0;title\x07");
  EXPECT_EQ(u::strip_ansi("plain\r\b"), "plain\r\b");
}

TEST(JsonExtract, FirstBalancedObject) {
  auto r = u::json::extract_json_object(R"(data {"a":"}","b":{"c":1}} tail)");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->object, R"({"a":"}","b":{"c":1}})");
  EXPECT_EQ(r->start, 5u);
  EXPECT_EQ(r->end, 26u);
  struct Case { const char* in; const char* want; };
  const Case cases[] = {
      {R"({"a":"x\"}"})", R"({"a":"x\"}"})"}, {R"({"a":"x\\"})", R"({"a":"x\\"})"},
      {R"({ {"a":1})", nullptr}, {R"("k{" {"a":1})", nullptr}, {"no braces", nullptr},
  };
  for (const auto& c : cases) {
    auto got = mossglint::core::json_extractor::extract_json_object(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
  auto e = u::json::extract_json_object("é{}");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->start, 2u);
  EXPECT_EQ(e->end, 4u);
}

// The length is set through the standard library's internals: the old bytes stay, the string ends where asked
// (its terminator included), and every size, growing past the capacity or not, shrinking, is a valid string.
TEST(StringRoom, ResizeForOverwriteKeepsOldBytesAndSetsLength) {
  struct Case {
    std::string start;
    size_t reserve, n;
  } cases[] = {
      {"abc", 0, 3}, {"abc", 0, 40}, {"abc", 1 << 20, 1 << 20}, {std::string(100, 'x'), 0, 10}, {"", 64, 64},
      {"short", 0, 15},  // within the string's own small buffer
  };
  for (const auto& c : cases) {
    std::string s = c.start;
    s.reserve(c.reserve);
    u::resize_for_overwrite(s, c.n);
    ASSERT_EQ(s.size(), c.n) << c.start << " " << c.n;
    ASSERT_GE(s.capacity(), c.n);
    EXPECT_EQ(s.c_str()[c.n], '\0');
    const size_t kept = std::min(c.start.size(), c.n);
    EXPECT_EQ(s.substr(0, kept), c.start.substr(0, kept));
    std::fill(s.begin() + static_cast<std::ptrdiff_t>(kept), s.end(), 'y');  // the caller writes the rest
    s += "z";
    EXPECT_EQ(s.size(), c.n + 1);
    EXPECT_EQ(s.back(), 'z');
  }
}

// A buffer given back front to back, as the result-string builder does: only whole pages inside each range
// go (zeros after), the bytes around them stay, and each call's return says where the next may start.
TEST(Heap, DiscardPagesFrontToBack) {
  for (const bool huge : {false, true}) {
    const size_t part = huge ? size_t{2} << 20 : 4096;
    std::string buf(5 * part + 123, 'x');
    const uintptr_t base = reinterpret_cast<uintptr_t>(buf.data());
    const size_t first_whole = ((base + part - 1) & ~(part - 1)) - base;
    uint64_t released = 0;
    for (size_t consumed : {part / 2, 2 * part + 7, 2 * part + 9, 4 * part + 1, buf.size()}) {
      const uint64_t gone = u::discard_pages(buf.data() + released, consumed - released, huge);
      if (gone != 0) {
        EXPECT_EQ((base + released + gone) % part, 0u);
        EXPECT_LE(released + gone, consumed);
      }
      released += gone;
    }
    SCOPED_TRACE(huge);
    EXPECT_EQ(released, ((base + buf.size()) & ~(part - 1)) - base);  // every whole page
    for (size_t i = 0; i < buf.size(); i += 97) {
      const bool inside = i >= first_whole && i < released;
      ASSERT_EQ(buf[i], inside ? '\0' : 'x') << i;
    }
  }
}

#if defined(__linux__) && defined(__GLIBC__)
// The resident count follows pages written, and free heap memory behind a live block (which no trim at the
// heap's top reaches) goes back to the system only when asked.
TEST(Heap, ResidentBytesAndFreeHeapGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed blocks in quarantine, outside the C library's heaps";
#endif
  constexpr size_t MIB = size_t{1} << 20, BLOCK = 64 << 10, BLOCKS = 256;  // 16 MiB in heap-sized blocks
  void* mapped = ::mmap(nullptr, 16 * MIB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const uint64_t start = u::resident_bytes();
  ASSERT_GT(start, 0u);
  std::memset(mapped, 'x', 16 * MIB);
  EXPECT_GE(u::resident_bytes(), start + 15 * MIB);
  ::munmap(mapped, 16 * MIB);

  std::vector<char*> blocks;
  for (size_t i = 0; i <= BLOCKS; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(BLOCK)));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 'x', BLOCK);
  }
  for (size_t i = 0; i < BLOCKS; ++i) std::free(blocks[i]);  // the last one stays, above the freed ones
  const uint64_t freed = u::resident_bytes();
  u::release_free_heap();
  const uint64_t released = u::resident_bytes();
  EXPECT_LE(released + 12 * MIB, freed) << freed / MIB << " MiB before, " << released / MIB << " after";
  std::free(blocks.back());
}
#endif

// Sixteen bytes a step with byte-wide counters summed before they wrap: lengths around the steps and long runs
// of the byte itself must count as the plain loop does.
TEST(Text, CountByteAgreesWithAPlainCount) {
  std::mt19937 rng(7);
  for (const size_t n : {0, 1, 15, 16, 17, 255 * 16 - 1, 255 * 16, 255 * 16 + 1, 20000}) {
    for (const int density : {0, 3, 100}) {
      std::string s(n, 'a');
      for (char& c : s)
        if (static_cast<int>(rng() % 100) < density) c = '\n';
      EXPECT_EQ(u::count_byte(s, '\n'), static_cast<size_t>(std::count(s.begin(), s.end(), '\n'))) << n << " " << density;
    }
  }
}

TEST(Text, SharedStringHelpers) {
  EXPECT_TRUE(u::contains("a::b", "::"));
  EXPECT_FALSE(u::contains("a:b", "::"));
  EXPECT_TRUE(u::contains("x/y", '/'));
  EXPECT_EQ(u::join(std::vector<std::string>{"a", "", "c"}, ", "), "a, , c");
  EXPECT_EQ(u::join(std::vector<std::string_view>{"one"}, "\n"), "one");
  EXPECT_EQ(u::join(std::vector<std::string>{}, "\n"), "");
  // Every run of Unicode white space is one blank, the ends trimmed.
  EXPECT_EQ(u::collapse_white_space("  a \t b\u2003\u2003c \r\n d  "), "a b c d");
  EXPECT_EQ(u::collapse_white_space(" \u3000 "), "");
  struct Case {
    const char* text;
    const char* first;
  } cases[] = {
      {"\n  \r\n\t x y \r\nz", "\t x y "},  // as written: the caller trims as it needs
      {" \u3000\nend\r", "end\r"},           // a final "\r" stays, as lines_crlf keeps it
      {" \n\t", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(u::first_non_empty_line(c.text), c.first) << c.text;
}

TEST(Text, IdentifierCharacters) {
  struct Case {
    char32_t c;
    bool start, next, lower;
  } cases[] = {
      {U'a', true, true, true},       {U'Q', true, true, false},       {U'_', true, true, false},
      {U'7', false, true, false},     {U'.', false, false, false},     {U'-', false, false, false},
      {0x0431, true, true, true},     // Cyrillic small be
      {0x041E, true, true, false},    // Cyrillic capital O
      {0x8BB0, true, true, false},    // a CJK ideograph: a letter without case
      {0x30FC, true, true, false},    // katakana prolonged sound mark (Lm)
      {0x2167, true, true, false},    // Roman numeral eight (Nl)
      {0x0941, false, true, false},   // Devanagari vowel sign u (Mn)
      {0x0663, false, true, false},   // Arabic-Indic three (Nd)
      {0x203F, false, true, false},   // undertie (Pc)
      {0x00B2, false, false, false},  // superscript two (No)
      {0x2014, false, false, false},  // em dash
      {0xDCE9, false, false, false},  // a lone surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u::is_identifier_start(c.c), c.start) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::is_identifier_continue(c.c), c.next) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::is_lower_case_letter(c.c), c.lower) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(Text, UnicodeClasses) {
  struct Case {
    char32_t c;
    bool letter, alphabetic, digit, number, space;
  } cases[] = {
      {U'a', true, true, false, false, false},   {U'Z', true, true, false, false, false},
      {U'7', false, false, true, true, false},   {U'_', false, false, false, false, false},
      {U' ', false, false, false, false, true},  {U'\t', false, false, false, false, true},
      {0xE9, true, true, false, false, false},   // é
      {0x0663, false, false, true, true, false}, // Arabic-Indic three
      {0x2167, false, true, false, true, false}, // Roman numeral eight (Nl)
      {0x00B2, false, false, false, true, false},// superscript two (No)
      {0x3000, false, false, false, false, true},{0x180E, false, false, false, false, true},
      {0x0085, false, false, false, false, true},{0xFFFD, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u::is_letter(c.c), c.letter) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::is_alphabetic(c.c), c.alphabetic) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::is_decimal_digit(c.c), c.digit) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::is_number(c.c), c.number) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::is_regex_space(c.c), c.space) << std::hex << static_cast<uint32_t>(c.c);
  }
  // The classes read as the regex wrapper's "\d" and "\s" do.
  const u::Regex digit(R"(\A\d\z)"), space(R"(\A\s\z)");
  for (char32_t c = 0; c < 0x3100; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    u::append_utf8(s, c);
    EXPECT_EQ(u::is_decimal_digit(c), digit.is_match(s)) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(u::is_regex_space(c), space.is_match(s)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Text, UnicodeLowerCase) {
  EXPECT_EQ(u::to_unicode_lower("ÀB\u0130\u03a3x"), "àbi\u0307\u03c3x");
  EXPECT_EQ(u::to_unicode_lower_simple("ÀB\u0130\u03a3x"), "àbi\u03c3x");
  EXPECT_EQ(u::to_unicode_lower("A\xFFz"), "a\uFFFDz");  // a malformed byte becomes U+FFFD
  EXPECT_EQ(u::to_unicode_lower_simple("A\xFFz"), "a\uFFFDz");
}
