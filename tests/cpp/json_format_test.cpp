/*
 * Tests the JSON form of compression results and dictionaries, and the low-level reader and writer
 * beneath them. Results written by write_output are read back by read_output, both plainly and
 * with a text buffer. The helpers demand that both readings give the same tokens and, on failure,
 * the same message. Every error ends with a line and column, so many cases build the expected
 * column from the length of a known prefix. Later tests pin float text, scalar and record reading,
 * a randomized check of string decoding against a byte-at-a-time reader, and the reading of a very
 * large result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/compression/json.h"
#include "core/compression/types.h"
#include "core/dictionary_engine/dictionary.h"
#include "core/utils/json_reader.h"
#include "core/utils/json_writer.h"
#include "core/utils/text.h"
#include "one_processor.h"

namespace c = mossglint::core::compression;
namespace d = mossglint::core::dictionary_engine;
namespace j = mossglint::core::utils::json;

namespace {

// These are the eight dictionary maps, empty, in the order the writer emits them. Whole-string
// comparisons depend on that order.
const std::string EMPTY_DICT =
    R"({"paths":{},"packages":{},"macros":{},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}})";
// Every counter is zero and both optional members are null. The member order here is also the
// order of the array form read in WholeOutputAndMetadataAsArrays.
const std::string EMPTY_META =
    R"({"original_size":0,"compressed_size":0,"original_tokens":0,"compressed_tokens":0,"token_savings":0,)"
    R"("compression_ratio":0.0,"token_ratio":0.0,"slice_count":0,"processing_time_ms":0,"order_info":null,)"
    R"("base_timestamp":null})";

// Wraps a token-list body in a complete result with an empty dictionary and zeroed metadata.
std::string output_with_tokens(const std::string& tokens) {
  return R"({"tokens":[)" + tokens + R"(],"dictionary":)" + EMPTY_DICT + R"(,"metadata":)" + EMPTY_META + "}";
}

std::string output_with_meta(const std::string& meta) {
  return R"({"tokens":[],"dictionary":)" + EMPTY_DICT + R"(,"metadata":)" + meta + "}";
}

// Builds the suffix every reader error carries. Columns count bytes from 1 on the line, and the
// empty text reports column 0.
std::string at(size_t column) { return " at line 1 column " + std::to_string(column); }

// Returns "<ok>" on success, so a case expecting an error fails with a readable mismatch rather
// than a crash.
std::string read_error(const std::string& json) {
  auto r = c::read_output(json);
  // Read for a rebuild (texts viewed, macros by id), the same text fails the same way.
  std::string texts;
  auto viewed = c::read_output(json, texts);
  // Both readings must agree on success, and on failure they must give an identical message.
  EXPECT_EQ(viewed.ok(), r.ok());
  if (!r.ok() && !viewed.ok()) {
    EXPECT_EQ(viewed.error(), r.error());
  }
  return r.ok() ? std::string("<ok>") : r.error();
}

// Read both ways: the token list, which the rebuild's reading must give too.
std::vector<c::Token> tokens_both_ways(const std::string& json) {
  auto r = c::read_output(json);
  EXPECT_TRUE(r.ok()) << r.error();
  // Returning an empty list makes the caller's size assertion fail instead of dereferencing a
  // failed result.
  if (!r.ok()) return {};
  std::string texts;
  auto viewed = c::read_output(json, texts);
  EXPECT_TRUE(viewed.ok());
  if (viewed.ok()) {
    EXPECT_EQ(viewed->tokens, r->tokens) << json;
  }
  return r->tokens;
}

// Each level wraps the previous token, so depth 2 gives Repeat(Repeat(Text "x", 2), 2). Each level
// adds two JSON objects: the variant object and its record.
c::Token nested_repeats(int depth) {
  c::Token t = c::Token::text("x");
  for (int i = 0; i < depth; ++i) t = c::Token::repeat(std::move(t), 2);
  return t;
}

}  // namespace

// A default output writes an empty token list with the empty dictionary and zeroed metadata.
// Reading that back leaves both optional members absent.
TEST(ResultJson, EmptyOutputWritesEveryMemberInOrder) {
  c::CompressionOutput out;
  EXPECT_EQ(c::write_output(out), output_with_tokens(""));
  auto back = c::read_output(output_with_tokens(""));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->tokens.empty());
  EXPECT_FALSE(back->metadata.order_info.has_value());
  EXPECT_FALSE(back->metadata.base_timestamp.has_value());
}

TEST(ResultJson, TokenForms) {
  struct Case {
    c::Token token;
    std::string json;
  } cases[] = {
      {c::Token::text("a\n\t\"\x01\\/é"), R"({"Text":"a\n\t\"\u0001\\/é"})"},
      {c::Token::text("\b\f\r\x1f"), R"({"Text":"\b\f\r\u001f"})"},
      {c::Token::dict_ref_view("$P3"), R"({"DictRef":"$P3"})"},
      {c::Token::repeat(c::Token::text("ab"), 3), R"({"Repeat":{"token":{"Text":"ab"},"count":3}})"},
      {c::Token::repeat(c::Token::repeat(c::Token::dict_ref("$M1"), 0), 2),
       R"({"Repeat":{"token":{"Repeat":{"token":{"DictRef":"$M1"},"count":0}},"count":2}})"},
      {c::Token::marker(c::MarkerKind::LogLine, "l"), R"({"Marker":{"kind":"LogLine","value":"l"}})"},
      {c::Token::diff("$M1", "@1+x"), R"({"Diff":{"base":"$M1","patch":"@1+x"}})"},
  };
  // Each token is written alone in a list, compared as exact text, then read both ways and
  // compared to the original.
  for (const auto& tc : cases) {
    c::CompressionOutput out;
    out.tokens.push_back(tc.token);
    std::string json = c::write_output(out);
    EXPECT_EQ(json, output_with_tokens(tc.json));
    const std::vector<c::Token> back = tokens_both_ways(json);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], tc.token) << tc.json;
  }
}

// Thousands of texts, escaped and plain, read for a rebuild: each stays intact while the later ones are read.
TEST(ResultJson, ManyTextsReadForARebuild) {
  // With 3000 tokens, each reading must keep earlier texts valid while later ones are appended.
  c::CompressionOutput out;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    // The three kinds cycle: escaped text, a dictionary reference, and a repeat of up to 39 x's
    // plus the index.
    if (i % 3 == 0) out.tokens.push_back(c::Token::text("line " + n + "\n\t\"q\"\n"));
    else if (i % 3 == 1) out.tokens.push_back(c::Token::dict_ref("$M" + n));
    else out.tokens.push_back(c::Token::repeat(c::Token::text(std::string(static_cast<size_t>(i % 40), 'x') + n), 2));
  }
  EXPECT_EQ(tokens_both_ways(c::write_output(out)), out.tokens);
}

// The reader accepts forms the writer never produces. These are a variant given as an object,
// reordered members, unknown members at any depth, a record as an array, surrounding white space,
// and a surrogate-pair escape decoded to four UTF-8 bytes.
TEST(ResultJson, AcceptedVariations) {
  struct Case {
    const char* name;
    std::string json;
    c::Token expected;
  } cases[] = {
      {"marker kind as object", output_with_tokens(R"({"Marker":{"kind":{"CodeBlock":null},"value":"x"}})"),
       c::Token::marker(c::MarkerKind::CodeBlock, "x")},
      {"members reordered, unknown skipped",
       output_with_tokens(R"({"Marker":{"value":"x","extra":[1,{"a":null}],"kind":"JsonBlock"}})"),
       c::Token::marker(c::MarkerKind::JsonBlock, "x")},
      {"record as array", output_with_tokens(R"({"Repeat":[{"Text":"a"},4]})"),
       c::Token::repeat(c::Token::text("a"), 4)},
      {"white space and escapes", " \n" + output_with_tokens(R"( { "Text" : "\u00e9\ud83d\ude00\/" } )") + "\r\n",
       c::Token::text("é\xF0\x9F\x98\x80/")},
  };
  for (const auto& tc : cases) {
    const std::vector<c::Token> back = tokens_both_ways(tc.json);
    ASSERT_EQ(back.size(), 1u) << tc.name;
    EXPECT_EQ(back[0], tc.expected) << tc.name;
  }
}

TEST(ResultJson, WholeOutputAndMetadataAsArrays) {
  // Positions follow EMPTY_META's member order. The fifth value, 5, is token_savings; 0.5 and 1
  // are the two ratios; 6 is slice_count; 7 is processing_time_ms; and [8] is an order_info record
  // in array form.
  std::string meta = R"([1,2,3,4,5,0.5,1,6,7,[8],"2024-01-01T00:00:00+00:00"])";
  std::string json = R"([[{"Text":"a"}],)" + EMPTY_DICT + "," + meta + "]";
  auto back = c::read_output(json);
  ASSERT_TRUE(back.ok()) << back.error();
  const auto& m = back->metadata;
  EXPECT_EQ(m.original_size, 1u);
  EXPECT_EQ(m.token_savings, 5u);
  EXPECT_EQ(m.compression_ratio, 0.5f);
  EXPECT_EQ(m.token_ratio, 1.0f);
  EXPECT_EQ(m.slice_count, 6u);
  EXPECT_TRUE(m.processing_time_ms == 7);
  ASSERT_TRUE(m.order_info.has_value());
  EXPECT_EQ(m.order_info->context_groups, 8u);
  EXPECT_EQ(m.base_timestamp, "2024-01-01T00:00:00+00:00");
}

TEST(ResultJson, MetadataRoundTrip) {
  c::CompressionOutput out;
  out.metadata.original_size = 10;
  out.metadata.compression_ratio = 0.1f;
  out.metadata.token_ratio = 1e-7f;
  // The value is 2^64 + 5, which is 18446744073709551616 + 5 = 18446744073709551621, the digits
  // expected below.
  out.metadata.processing_time_ms = (static_cast<c::u128>(1) << 64) + 5;  // above u64
  out.metadata.order_info = c::OrderInfo{3};
  out.metadata.base_timestamp = "2024-05-01T10:00:00+00:00";
  std::string json = c::write_output(out);
  // Floats are written in their shortest form that reads back exactly, so 1e-7f is written as
  // "1e-7".
  EXPECT_NE(json.find(R"("compression_ratio":0.1,"token_ratio":1e-7,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("processing_time_ms":18446744073709551621,"order_info":{"context_groups":3},)"
                      R"("base_timestamp":"2024-05-01T10:00:00+00:00"})"),
            std::string::npos)
      << json;
  auto back = c::read_output(json);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), out);

  // Absent and null optional members both read as absent.
  std::string missing = EMPTY_META;
  // Erasing from ",\"order_info\"" to the end drops both optional members and the closing brace,
  // which the next line restores.
  missing.erase(missing.find(R"(,"order_info")"));
  missing += "}";
  auto m = c::read_output(output_with_meta(missing));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_FALSE(m->metadata.order_info.has_value());
  EXPECT_FALSE(m->metadata.base_timestamp.has_value());
}

// Infinity and NaN ratios are written as null. The reader then refuses null for an f32.
TEST(ResultJson, NonFiniteRatioWritesNullThatReadsBackRefused) {
  c::CompressionOutput out;
  out.metadata.compression_ratio = std::numeric_limits<float>::infinity();
  out.metadata.token_ratio = std::nanf("");
  std::string json = c::write_output(out);
  std::string needle = R"("compression_ratio":null)";
  size_t p = json.find(needle);
  ASSERT_NE(p, std::string::npos) << json;
  EXPECT_NE(json.find(R"("token_ratio":null)"), std::string::npos);
  // p is the 0-based index of the needle, so p + needle.size() is the 1-based column of the last
  // "l" in "null".
  EXPECT_EQ(read_error(json), "invalid type: null, expected f32" + at(p + needle.size()));
}

TEST(ResultJson, ReaderErrors) {
  const std::string tokens_prefix = R"({"tokens":[)";
  // Removes a member from its opening quote through the comma after it. This works only for
  // members that are not last.
  auto cut_meta = [](const std::string& member) {
    std::string m = EMPTY_META;
    size_t p = m.find("\"" + member + "\"");
    size_t e = m.find(',', p);
    m.erase(p, e - p + 1);
    return m;
  };
  // The missing field is reported at the metadata's closing brace, one column before the outer
  // brace.
  std::string no_slice = output_with_meta(cut_meta("slice_count"));
  std::string no_meta = R"({"tokens":[],"dictionary":)" + EMPTY_DICT + "}";
  std::string short_meta = output_with_meta("[1,2]");
  // A fourth array element after the metadata is reported as trailing characters.
  std::string long_output = R"([[],)" + EMPTY_DICT + "," + EMPTY_META + ",5]";
  // Cutting before ",\"aliases\"" and closing the object leaves seven maps.
  std::string no_aliases_dict = EMPTY_DICT.substr(0, EMPTY_DICT.find(R"(,"aliases")")) + "}";
  std::string no_aliases = R"({"tokens":[],"dictionary":)" + no_aliases_dict;
  // Column example: tokens_prefix is 11 bytes, so "+ 7" in the lower-case variant case lands on
  // column 18. That is the closing quote of the key "text", where the variant name is known.
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"empty object", "{}", "missing field `tokens`" + at(2)},
      {"empty text", "", "EOF while parsing a value" + at(0)},
      {"not json", "hello", "expected value" + at(1)},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value" + at(1)},
      {"unclosed object", "{", "EOF while parsing an object" + at(1)},
      {"trailing comma", R"({"tokens":[],})", "trailing comma" + at(14)},
      {"missing metadata", no_meta, "missing field `metadata`" + at(no_meta.size())},
      {"missing slice_count", no_slice, "missing field `slice_count`" + at(no_slice.size() - 1)},
      {"duplicate field", R"({"tokens":[],"tokens":[]})", "duplicate field `tokens`" + at(21)},
      {"trailing characters", output_with_tokens("") + " x",
       "trailing characters" + at(output_with_tokens("").size() + 2)},
      {"lower-case variant", output_with_tokens(R"({"text":"a"})"),
       "unknown variant `text`, expected one of `Text`, `DictRef`, `Repeat`, `Marker`, `Diff`" +
           at(tokens_prefix.size() + 7)},
      {"bare variant name", output_with_tokens(R"("Text")"),
       "invalid type: unit variant, expected newtype variant" + at(tokens_prefix.size() + 7)},
      {"bare struct variant", output_with_tokens(R"("Repeat")"),
       "invalid type: unit variant, expected struct variant" + at(tokens_prefix.size() + 9)},
      {"second member", output_with_tokens(R"({"Text":"a","DictRef":"b"})"),
       "expected value" + at(tokens_prefix.size() + 11)},
      {"empty token object", output_with_tokens("{}"), "expected value" + at(tokens_prefix.size() + 2)},
      {"unknown marker kind", output_with_tokens(R"({"Marker":{"kind":"Log","value":"x"}})"),
       "unknown variant `Log`, expected one of `StackFrame`, `LogLine`, `HtmlBlock`, `CodeBlock`, `JsonBlock`" +
           at(tokens_prefix.size() + 23)},
      {"text not a string", output_with_tokens(R"({"Text":5})"),
       "invalid type: integer `5`, expected a string" + at(tokens_prefix.size() + 9)},
      {"tokens not an array", R"({"tokens":{}})", "invalid type: map, expected a sequence" + at(10)},
      {"negative count", output_with_tokens(R"({"Repeat":{"token":{"Text":""},"count":-1}})"),
       "invalid value: integer `-1`, expected u64" + at(tokens_prefix.size() + 41)},
      {"minus zero count", output_with_tokens(R"({"Repeat":{"token":{"Text":""},"count":-0}})"),
       "invalid type: floating point `-0.0`, expected u64" + at(tokens_prefix.size() + 41)},
      {"fractional count", output_with_tokens(R"({"Repeat":{"token":{"Text":""},"count":1.0}})"),
       "invalid type: floating point `1.0`, expected u64" + at(tokens_prefix.size() + 42)},
      {"exponent count", output_with_tokens(R"({"Repeat":{"token":{"Text":""},"count":1e3}})"),
       "invalid type: floating point `1000.0`, expected u64" + at(tokens_prefix.size() + 42)},
      {"count too large", output_with_tokens(R"({"Repeat":{"token":{"Text":""},"count":18446744073709551616}})"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64" + at(tokens_prefix.size() + 59)},
      {"missing count", output_with_tokens(R"({"Repeat":{"token":{"Text":""}}})"),
       "missing field `count`" + at(tokens_prefix.size() + 31)},
      {"short record array", output_with_tokens(R"({"Diff":["$M1"]})"),
       "invalid length 1, expected struct variant Token::Diff with 2 elements" + at(tokens_prefix.size() + 15)},
      {"short metadata array", short_meta,
       "invalid length 2, expected struct CompressionMetadata with 11 elements" + at(short_meta.size() - 1)},
      {"long output array", long_output, "trailing characters" + at(long_output.size() - 1)},
      {"dictionary without aliases", no_aliases, "missing field `aliases`" + at(no_aliases.size())},
      {"dictionary value not a string", R"({"tokens":[],"dictionary":{"paths":{"$P1":1}}})",
       "invalid type: integer `1`, expected a string" + at(43)},
      {"bad escape", output_with_tokens(R"({"Text":"\x"})"), "invalid escape" + at(tokens_prefix.size() + 11)},
      {"raw control character", output_with_tokens("{\"Text\":\"\x01\"}"),
       "control character (\\u0000-\\u001F) found while parsing a string" + at(tokens_prefix.size() + 10)},
      {"leading zero", output_with_tokens(R"({"Repeat":{"token":{"Text":""},"count":01}})"),
       "invalid number" + at(tokens_prefix.size() + 41)},
  };
  // Each case goes through read_error, so the plain reading and the reading with a text buffer
  // must produce the very same message.
  for (const auto& tc : cases) EXPECT_EQ(read_error(tc.json), tc.error) << tc.name << ": " << tc.json;
}

TEST(ResultJson, PositionCountsLines) {
  // Columns restart after each line feed. In "  \"x\": trux" the x of "trux" is column 11, the
  // first byte that cannot continue "true".
  EXPECT_EQ(read_error("{\n  \"tokens\": [],\n  \"x\": trux\n}"), "expected ident at line 3 column 11");
}

TEST(ResultJson, DepthLimitAllowsSixtyTwoNestedRepeats) {
  c::CompressionOutput out;
  out.tokens.push_back(nested_repeats(62));
  auto back = c::read_output(c::write_output(out));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->tokens[0], out.tokens[0]);

  // With 62 repeats the deepest container is the Text object, the 127th open one. A 63rd repeat
  // places its record at depth 128, and the reader refuses that.
  out.tokens[0] = nested_repeats(63);
  std::string json = c::write_output(out);
  std::string err = read_error(json);
  // The 128th open container is the innermost Repeat's record.
  size_t innermost = json.find(R"({"token":{"Text":"x"})");
  // innermost is a 0-based index, so adding 1 gives the column of that record's opening brace.
  EXPECT_EQ(err, "recursion limit exceeded" + at(innermost + 1));
}

// Text switches to an exponent at set magnitudes: 3e12 stays plain while 1e13 does not, and 1.5e-6
// stays plain while 1.5e-7 does not. Every written value must read back to the same float.
TEST(JsonWriter, FloatLayouts) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},      {-0.0f, "-0.0"},     {0.5f, "0.5"},          {1.0f, "1.0"},
      {0.1f, "0.1"},      {100.0f, "100.0"},   {1.2345f, "1.2345"},    {3.0e12f, "3000000000000.0"},
      {1e13f, "1e13"},    {1.5e13f, "1.5e13"}, {1e-5f, "0.00001"},     {1.5e-6f, "0.0000015"}, {1.5e-7f, "1.5e-7"},
      {123456.7f, "123456.7"}, {3.4028235e38f, "3.4028235e38"}, {-2.5f, "-2.5"}, {1e-45f, "1e-45"},
  };
  for (const auto& tc : cases) {
    std::string out;
    j::write_f32(out, tc.value);
    EXPECT_EQ(out, tc.text);
    float back = 0;
    j::Reader r(out);
    ASSERT_TRUE(r.read_f32(back) && r.finish()) << r.error_message();
    EXPECT_EQ(back, tc.value) << out;
  }
  // NaN has no JSON number, so it is written as null.
  std::string nan;
  j::write_f32(nan, std::nanf(""));
  EXPECT_EQ(nan, "null");
  // The f64 switch points differ: 1234567890123456 stays plain while 1e16 does not, and 1e-5 stays
  // plain while 1e-6 does not.
  EXPECT_EQ(j::format_f64(1e20), "1e20");
  EXPECT_EQ(j::format_f64(1e16), "1e16");
  EXPECT_EQ(j::format_f64(1234567890123456.0), "1234567890123456.0");
  EXPECT_EQ(j::format_f64(0.0001), "0.0001");
  EXPECT_EQ(j::format_f64(0.00001), "0.00001");
  EXPECT_EQ(j::format_f64(0.000001), "1e-6");
}

// 4294967295 is the largest u32 and reads. One more, or a negative, is refused as an invalid
// value, and a fraction or a string as an invalid type. The column is the scalar's last byte.
TEST(JsonReader, ScalarsForConfigurationFiles) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"4294967295", nullptr},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
      {"\"7\"", "invalid type: string \"7\", expected u32 at line 1 column 3"},
  };
  for (const auto& tc : cases) {
    j::Reader r(tc.json);
    uint32_t v = 0;
    bool ok = r.read_u32(v) && r.finish();
    if (tc.error == nullptr) {
      EXPECT_TRUE(ok) << tc.json << ": " << r.error_message();
    } else {
      EXPECT_FALSE(ok) << tc.json;
      EXPECT_EQ(r.error_message(), tc.error);
    }
  }
  j::Reader b(" true ");
  bool flag = false;
  EXPECT_TRUE(b.read_bool(flag) && b.finish() && flag);
  // null is refused for a boolean, with the column on null's last byte.
  j::Reader n("null");
  EXPECT_FALSE(n.read_bool(flag));
  EXPECT_EQ(n.error_message(), "invalid type: null, expected a boolean at line 1 column 4");
}

TEST(JsonReader, RecordWithDefaultsInArrayForm) {
  static constexpr std::string_view FIELDS[] = {"name", "priority", "enabled"};
  // The cases show the behaviour: only name is required, a one-element array reads, an empty one
  // is refused, and at most three elements are taken.
  j::RecordShape shape{"struct Cap", FIELDS, 0b001, 1};
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"(["a"])", nullptr},
      {R"(["a",5,false])", nullptr},
      {R"([])", "invalid length 0, expected struct Cap with 3 elements at line 1 column 2"},
      {R"(["a",5,false,1])", "trailing characters at line 1 column 14"},
      {R"({"priority":5})", "missing field `name` at line 1 column 14"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","comment":{"x":[1,2,{"y":"z"}]}})", nullptr},
  };
  for (const auto& tc : cases) {
    j::Reader r(tc.json);
    std::string name;
    uint32_t priority = 10;
    bool enabled = true;
    // The callback receives a field's index in FIELDS order, for object members and array
    // positions alike, and reads into the matching variable.
    bool ok = r.read_record(shape, [&](size_t i) {
      if (i == 0) return r.read_string(name);
      if (i == 1) return r.read_u32(priority);
      return r.read_bool(enabled);
    }) && r.finish();
    if (tc.error == nullptr) {
      EXPECT_TRUE(ok) << tc.json << ": " << r.error_message();
      // Every accepted case supplies name "a", so a reading that skipped the callback would fail
      // here.
      EXPECT_EQ(name, "a");
    } else {
      EXPECT_FALSE(ok) << tc.json;
      EXPECT_EQ(r.error_message(), tc.error) << tc.json;
    }
  }
}

TEST(DictionaryJson, WritesInFixedOrderAndReadsBack) {
  d::Dictionary dict;
  dict.paths = {{"$P10", "b"}, {"$P2", "a"}, {"$P1", "$D1/c"}};
  dict.packages = {{"$PK3", "computeChecksum"}};
  dict.directories = {{"$D1", "/home/build"}};
  dict.aliases = {{"zeta", "z"}, {"alpha", "a"}};
  dict.custom = {{"k", {{"x", "y"}}}};
  std::string json = d::to_json(dict);
  // Keys are ordered by their number, not their bytes: $P1, $P2, $P10 rather than $P1, $P10, $P2.
  // Alias keys are ordered alphabetically.
  EXPECT_EQ(json,
            R"({"paths":{"$P1":"$D1/c","$P2":"a","$P10":"b"},"packages":{"$PK3":"computeChecksum"},"macros":{},)"
            R"("files":{},"directories":{"$D1":"/home/build"},"flags":{},"custom":{"k":{"x":"y"}},)"
            R"("aliases":{"alpha":"a","zeta":"z"}})");
  auto back = d::from_json(json);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back.value(), dict);

  // Extra members are skipped; a repeated key inside a map keeps its last value; array form of eight maps.
  auto extra = d::from_json(R"({"notes":[1],"paths":{"$P1":"a","$P1":"b"},"packages":{},"macros":{},"files":{},)"
                            R"("directories":{},"flags":{},"custom":{},"aliases":{}})");
  ASSERT_TRUE(extra.ok()) << extra.error().to_string();
  EXPECT_EQ(extra->paths.at("$P1"), "b");
  // In array form the maps take the member order above, so the third is macros.
  auto arr = d::from_json(R"([{},{},{"$M1":"m"},{},{},{},{},{}])");
  ASSERT_TRUE(arr.ok()) << arr.error().to_string();
  EXPECT_EQ(arr->macros.at("$M1"), "m");

  auto seven = d::from_json(R"([{},{},{},{},{},{},{}])");
  ASSERT_FALSE(seven.ok());
  // Errors from from_json carry the E_DICT_SERIALIZATION prefix. Column 22 is the closing bracket,
  // since seven "{}" plus six commas and the opening bracket fill 21 bytes.
  EXPECT_EQ(seven.error().to_string(),
            "E_DICT_SERIALIZATION:invalid length 7, expected struct Dictionary with 8 elements at line 1 column 22");
}

namespace {

// The string reader scans many bytes a step; a byte-at-a-time reading of the same text must agree on the value,
// and on the fault and its column, wherever quotes, escapes and control characters fall.
struct PlainReading {
  // Holds the decoded bytes when reading succeeds.
  std::string value;
  std::string error;  // empty: read
  // This is the 1-based column the reader should report. After i++ consumes a byte, i equals that
  // byte's column.
  size_t column = 0;
};

PlainReading read_plainly(std::string_view json) {
  PlainReading r;
  // json[0] is taken to be the opening quote. Every generated input starts with one.
  size_t i = 1;  // after the opening quote
  auto fail = [&](const char* message, size_t at) {
    r.error = message;
    r.column = at;
    return r;
  };
  auto hex4 = [&](size_t at) {
    unsigned v = 0;
    // Reads four hex digits starting at index at. Callers check first that four bytes remain.
    for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, json[at + k]), nullptr, 16));
    return v;
  };
  while (true) {
    // Running out of text is reported at the last byte's column, json.size().
    if (i >= json.size()) return fail("EOF while parsing a string", json.size());
    const unsigned char c = static_cast<unsigned char>(json[i++]);
    if (c == '"') return r;
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", i);
    if (c != '\\') {
      r.value += static_cast<char>(c);
      continue;
    }
    if (i >= json.size()) return fail("EOF while parsing a string", json.size());
    const char e = json[i++];
    const std::string_view plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
    if (plain.find(e) != std::string_view::npos) {
      r.value += meant[plain.find(e)];
      continue;
    }
    if (e != 'u') return fail("invalid escape", i);
    if (json.size() - i < 4) return fail("EOF while parsing a string", json.size());
    unsigned n = hex4(i);
    i += 4;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape", i);
    if (n >= 0xD800 && n <= 0xDBFF) {  // the generator writes only whole pairs after a high half
      const unsigned low = hex4(i + 2);
      i += 6;
      n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
    }
    mossglint::core::utils::append_utf8(r.value, static_cast<char32_t>(n));
  }
}

// The fixed seed makes all 20000 strings the same on every run. Pieces mix raw controls, a raw DEL
// (0x7f, not a control), bad and cut escapes, and stray quotes.
TEST(JsonReader, StringsAgreeWithAPlainReading) {
  const char* pieces[] = {"a",      "plain text of some length ", "\\n",    "\\\"", "\\\\",   "\\u00e9", "\\ud83d\\ude00",
                          "\xc3\xa9", "\xf0\x9f\x98\x80",           "\\/",    "\x01", "\x1f",   "\t",      "\\x",
                          "\\",     "\"",                         "\\\\\"", "\x7f", "\\u0041"};
  std::mt19937 rng(7);
  size_t errors = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string json = "\"";
    // rng() % 12 gives between 0 and 11 pieces per string.
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) json += pieces[rng() % std::size(pieces)];
    // One string in four gets no closing quote, which exercises running out of text.
    if (rng() % 4) json += '"';
    const PlainReading want = read_plainly(json);
    j::Reader r(json);
    std::string got;
    const bool ok = r.read_string(got);
    if (want.error.empty()) {
      EXPECT_TRUE(ok) << json << ": " << r.error_message();
      EXPECT_EQ(got, want.value) << json;
    } else {
      ++errors;
      EXPECT_FALSE(ok) << json;
      EXPECT_EQ(r.error_message(), want.error + " at line 1 column " + std::to_string(want.column)) << json;
    }
  }
  // More than 5000 of the 20000 strings must fail, so the fault paths are tested as heavily as the
  // values.
  EXPECT_GT(errors, 5000u);
}

}  // namespace

#include <optional>

// A large result's dictionary is read on a helper thread while its tokens are read: the output and every error
// are those of one reader, however the text places or repeats the key it is found by.
TEST(ResultJson, LargeResultReadsItsDictionaryAlongsideItsTokens) {
  // 300000 short texts push the JSON past 4 MiB, the size asserted below.
  c::CompressionOutput out;
  for (int i = 0; i < 300000; ++i) out.tokens.push_back(c::Token::text("line " + std::to_string(i) + "\n"));
  // The quotes in this text are escaped in the JSON. That means only the real key matches the raw
  // text searched for at dict.
  out.tokens.push_back(c::Token::text(R"(],"dictionary":{"paths":{"$P1":"not this"}})"));
  out.tokens.push_back(c::Token::dict_ref("$M7"));
  // The 5000 macros give the dictionary enough size that reading it alongside the tokens matters.
  // The count is checked again at the end.
  for (int i = 1; i <= 5000; ++i) out.dictionary.macros["$M" + std::to_string(i)] = "macro " + std::to_string(i);
  out.dictionary.paths["$P1"] = "/src/a.c";
  const std::string json = c::write_output(out);
  ASSERT_GT(json.size(), size_t{4} << 20);
  // rfind finds the real key at the end of the token list.
  const size_t dict = json.rfind(R"(],"dictionary":)");
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"as written", json},
      {"bad dictionary value", std::string(json).replace(json.find(R"("macro 17")", dict), 10, "17")},
      {"bad token", std::string(json).replace(json.find(R"({"Text":"line 7\n"})"), 9, R"({"Txt":)")},
      {"dictionary key twice", json.substr(0, json.size() - 1) + R"(,"x":[1],"dictionary":{}})"},
      {"white space before the dictionary", std::string(json).insert(dict + 15, " ")},
      {"key again inside the metadata",
       std::string(json).insert(json.rfind(R"("metadata":{)") + 12, R"("x":[1],"dictionary":)" + EMPTY_DICT + ",")},
  };
  // One reading runs while pin is alive and the other after it ends. Outputs and errors must match
  // whether or not pin is in force.
  for (const Case& k : cases) {
    std::string texts_one, texts_both;
    std::optional<j::Result<c::CompressionOutput>> one;
    {
      OneProcessor pin;
      one.emplace(c::read_output(k.json, texts_one));
    }
    auto both = c::read_output(k.json, texts_both);
    ASSERT_EQ(both.ok(), one->ok()) << k.name;
    if (!both.ok()) {
      EXPECT_EQ(both.error(), one->error()) << k.name;
      continue;
    }
    // Comparing written text covers tokens and metadata in one step, and the dictionary is also
    // compared directly.
    EXPECT_EQ(c::write_output(*both), c::write_output(**one)) << k.name;
    EXPECT_TRUE(both->dictionary == (*one)->dictionary) << k.name;
    // All 5000 macros must reach macros_by_id in every case that reads.
    EXPECT_EQ(both->dictionary.macros_by_id.size(), 5000u) << k.name;
  }
}
