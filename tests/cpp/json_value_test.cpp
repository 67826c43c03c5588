/*
 * Tests the JSON reader and writer by parsing text and writing it back compactly. Parsing stops at
 * 127 levels of nesting. Numbers come back with the text they were written with. Object keys come
 * out sorted, and a repeated key keeps its last value. The tests also check that string escaping
 * matches the result writer, that values convert to doubles, and that for_each_member visits an
 * object's members in document order and stops when its callback returns false.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/json_value.h"
#include "core/utils/json_writer.h"

namespace json = mossglint::core::utils::json;

namespace {

// Opens then closes `depth` times: depth 2 with '[' and ']' gives "[[]]".
std::string nested(size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// Each level is one object, so depth 2 gives {"k":{"k":1}}.
std::string nested_objects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"k\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// Reads `text` and writes it back; "<refused>" when it does not read.
std::string round(std::string_view text) {
  auto v = json::parse(text);
  return v ? json::to_text(*v) : "<refused>";
}

TEST(JsonValue, LimitsAndCompactForm) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Rejected inputs include a byte-order mark, trailing text, a form feed as whitespace, trailing
  // commas and comments. An exponent that overflows a double is refused, while one that underflows
  // (1e-400) is kept as written. The number limit counts the whole token: "0." plus 4094 digits is
  // 4096 characters and reads, and one more digit does not.
  const Case cases[] = {
      {nested(127, '[', ']'), nested(127, '[', ']')},
      {nested(128, '[', ']'), "<refused>"},
      {nested_objects(127), nested_objects(127)},
      {nested_objects(128), "<refused>"},
      {"\xEF\xBB\xBF{\"a\":1}", "<refused>"},
      {" \t\r\n{ \"b\" : 1 , \"a\" : [ 2 , 3 ] }\r\n ", R"({"a":[2,3],"b":1})"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {"{\"a\":1} x", "<refused>"},
      {"{\"a\":1}{}", "<refused>"},
      {"", "<refused>"},
      {"\f{}", "<refused>"},
      {"[1,]", "<refused>"},
      {"{\"a\":1,}", "<refused>"},
      {"/* c */ 1", "<refused>"},
      {"1e400", "<refused>"},
      {"[-1e400]", "<refused>"},
      // Numbers come back as written.
      {"1e-400", "1e-400"},
      {"-42", "-42"},
      {"-0", "-0"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "18446744073709551616"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"3.10", "3.10"},
      {"1.50", "1.50"},
      {"1e2", "1e2"},
      {"1.0", "1.0"},
      {"1e20", "1e20"},
      {"1e-7", "1e-7"},
      {"0.00001", "0.00001"},
      {"-2.5E+3", "-2.5E+3"},
      {"[1.50,{\"v\":3.10,\"id\":123456789012345678901234567890}]",
       "[1.50,{\"id\":123456789012345678901234567890,\"v\":3.10}]"},
      {R"("\u00e9\/\t\u0001\"\\\ud83d\ude00")", "\"\xC3\xA9/\\t\\u0001\\\"\\\\\xF0\x9F\x98\x80\""},
      {R"("\ud800")", "<refused>"},
      {"\"\xFF\"", "<refused>"},
      {"\"a\nb\"", "<refused>"},
      {"[true,false,null]", "[true,false,null]"},
      // Numbers of at most 4096 characters; digits inside strings do not count.
      {"0." + std::string(4094, '1'), "0." + std::string(4094, '1')},
      {"0." + std::string(4095, '1'), "<refused>"},
      {"[1,\"\\\"" + std::string(5000, '1') + "\"]", "[1,\"\\\"" + std::string(5000, '1') + "\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(round(c.in), c.out) << c.in.substr(0, 40);
}

// Strings come out exactly as the result writer writes them.
TEST(JsonValue, StringsEscapeLikeTheResultWriter) {
  // The fixed seed makes the 300 strings the same on every run.
  std::mt19937 rng(7);
  const std::string alphabet = std::string("ab\"\\/\x01\x1F\n\t\r\x7F ") + "\xC3\xA9";
  for (int i = 0; i < 300; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) {
      // The last two bytes of the alphabet are the UTF-8 bytes of é. Drawing from size-1 positions
      // makes index size-2 the only way to reach it, and then both bytes are appended, so é is
      // never split into an invalid sequence.
      size_t j = rng() % (alphabet.size() - 1);
      if (j == alphabet.size() - 2) {
        s += alphabet.substr(j);
      } else {
        s.push_back(alphabet[j]);
      }
    }
    std::string expected;
    json::write_string(expected, s);
    EXPECT_EQ(json::to_text(json::Value{s}), expected);
    EXPECT_EQ(round(expected), expected);
    // A string needs escaping exactly when write_string added more than its two quotes.
    EXPECT_EQ(json::needs_escape(s), expected.size() != s.size() + 2);
  }
}

TEST(JsonValue, NumbersAsDoublesAndObjectLookups) {
  const auto v = json::parse(R"({"z":3.10,"a":-0,"m":[1e-400,-7,18446744073709551615],"a":2.5E+1,"b":{}})");
  ASSERT_TRUE(v && v->object());
  const json::Object& o = *v->object();
  ASSERT_EQ(o.size(), 4u);  // the repeated "a" keeps its last value
  EXPECT_EQ(o.begin()->first, "a");
  // 25.0 comes from the later "a":2.5E+1, not from -0.
  EXPECT_EQ(o.find("a")->second.as_double(), 25.0);
  EXPECT_EQ(o.find("z")->second.as_double(), 3.1);
  EXPECT_EQ(o.find("q"), o.end());
  const json::Array& m = *o.find("m")->second.array();
  // 1e-400 underflows to 0.0 as a double, while its text is still kept.
  EXPECT_EQ(m[0].as_double(), 0.0);
  EXPECT_EQ(m[1].as_double(), -7.0);
  EXPECT_EQ(m[2].as_double(), 18446744073709551615.0);
  // as_double does not read numbers out of string values.
  EXPECT_EQ(json::Value{std::string("1")}.as_double(), std::nullopt);
  // A repeated "b" in the initializer keeps its last value (3), just as in parsing, and the
  // written keys are sorted.
  json::Object built({{"b", json::Value{uint64_t{1}}}, {"a", json::Value{uint64_t{2}}}, {"b", json::Value{uint64_t{3}}}});
  built.insert_or_assign("c", json::Value{});
  EXPECT_EQ(json::to_text(json::Value{std::move(built)}), R"({"a":2,"b":3,"c":null})");
}

TEST(JsonValue, MembersInDocumentOrderWithRepeats) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto collect = [&](std::string&& name, json::Value&& v) {
    seen.emplace_back(std::move(name), json::to_text(v));
    return true;
  };
  ASSERT_TRUE(json::for_each_member(R"( {"b":1,"a":{"x":[1,{}]},"b":null,"c":"s"} )", collect));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"b", "1"}, {"a", R"({"x":[1,{}]})"}, {"b", "null"}, {"c", "\"s\""}};
  EXPECT_EQ(seen, want);

  // Non-objects, unterminated objects, numbers that overflow and a leading byte-order mark all
  // make the walk report failure.
  for (std::string_view bad : {"[1]", "1", "{\"a\":1", "{\"a\":1e999}", "\xEF\xBB\xBF{}"}) {
    EXPECT_FALSE(json::for_each_member(bad, collect)) << bad;
  }
  // The enclosing object adds a level, so 127 brackets make 128 levels and fail, while 126 make
  // 127 and pass.
  EXPECT_FALSE(json::for_each_member("{\"a\":" + nested(127, '[', ']') + "}", collect));
  EXPECT_TRUE(json::for_each_member("{\"a\":" + nested(126, '[', ']') + "}", collect));

  int calls = 0;
  // A callback that returns false stops the walk after the first member, and the call then reports
  // false.
  EXPECT_FALSE(json::for_each_member(R"({"a":1,"b":2})", [&](std::string&&, json::Value&&) { return ++calls > 1; }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
