#include <gtest/gtest.h>

#include <string>

#include "core/dictionary_engine/engine.h"
#include "core/utils/json_value.h"
#include "plugins/json_plugin/types.h"
#include "plugins/kit/tool_helpers.h"

#include "test_engines.h"

namespace jp = mossglint::plugins::json_plugin;
namespace de = mossglint::core::dictionary_engine;
namespace json = mossglint::core::utils::json;
using test_engines::slice_of;

namespace {

using Compressed = test_engines::Outcome;

// Compresses through the plugin with a fresh engine and returns its text and the call's dictionary.
Compressed compress(std::string_view text, jp::JsonConfig config = {}) {
  return test_engines::compress_outcome(jp::JsonPlugin(config), text, "json");
}

std::string restore(const Compressed& run) { return jp::JsonPlugin().decompress(run.out, run.dictionary); }

std::string text_of_length(size_t n, char c = 'x') { return std::string(n, c); }

TEST(JsonPluginDetect, Scores) {
  struct Case {
    std::string_view text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {"  [1, 2, 3]  ", true, 1.0f},
      {"{\"a\":1}", true, 1.0f},
      {"\n{ broken }\n", true, 1.0f},
      // Text compress would give back unchanged is not claimed.
      {"log: {\"a\":1} done", false, 0.0f},
      {"x = {\"k\": \"v\"", false, 0.0f},
      {"[ \"name\" : x", false, 0.0f},
      // A prompt opens with a bracket too, and a listing may end in one.
      {"[ops@db1 ~]$ apt list --installed\nbear/oldstable,now 3.1.1-1 amd64 [installed]", false, 0.0f},
      {"[nobody@db1 ~]$ ls\n[x]", false, 0.0f},
      {"[null, true]", true, 1.0f},
      {"[\n  {\"a\": 1}\n]", true, 1.0f},
      {"[]", true, 1.0f},
      {"just some plain words", false, 0.0f},
      {"{ never closed", false, 0.0f},
      {"", false, 0.0f},
      {" \t\n", false, 0.0f},
  };
  jp::JsonPlugin plugin;
  for (const Case& c : cases) {
    auto d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (c.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

TEST(JsonPluginCompress, MarkerLineAndTokens) {
  const std::string s100 = text_of_length(100);
  const std::string s101 = text_of_length(101);
  const std::string long_path = "/" + text_of_length(110, 'd') + "/file.log";
  const std::string dollar = "$" + text_of_length(120);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"{\n    \"b\": 1,\n    \"a\": 2\n}\n", "$JSON|{\"a\":2,\"b\":1}\n"},
      // A name the document holds twice becomes a token; one seen once stays in clear (its token and entry
      // would only lengthen the result).
      {R"([{"description_text": "x", "id": 7}, {"description_text": 1}])",
       "$JSON|[{\"$M1\":\"x\",\"id\":7},{\"$M1\":1}]\n"},
      {"{\n  \"description_text\": \"x\",\n  \"id\": 7\n}\n", "$JSON|{\"description_text\":\"x\",\"id\":7}\n"},
      {R"({"description_text": "x", "id": 7})", R"({"description_text": "x", "id": 7})"},
      {R"({"b": 1, "a": 2, "b": 3, "c": [ ] })", "$JSON|{\"a\":2,\"b\":3,\"c\":[]}\n"},
      // Tokens sort by their own text: "$M10" before "$M9", both before letters.
      {R"([{"zzzzzzzzzz": 1, "aaaaaaaaaa": 2, "short": 3}, {"zzzzzzzzzz": 4, "bbbbbbbbbb": 5}])",
       "$JSON|[{\"$M1\":1,\"aaaaaaaaaa\":2,\"short\":3},{\"$M1\":4,\"bbbbbbbbbb\":5}]\n"},
      {"{\n    \"k\": \"" + s100 + "\"\n}\n", "$JSON|{\"k\":\"" + s100 + "\"}\n"},
      {"{\"k\": \"" + s101 + "\", \"z\": 1}", "$JSON|{\"k\":\"$P1\",\"z\":1}\n"},
      {"{\"k\": \"" + long_path + "\"}", "$JSON|{\"k\":\"$P1/file.log\"}\n"},
      {"{\n    \"k\": \"" + dollar + "\"\n}\n", "$JSON|{\"k\":\"" + dollar + "\"}\n"},
      // Numbers keep the text they were written with.
      {"{\n  \"version\": 3.10,\n  \"n\": [ 1.50, 1e2, -2.5E+3, -0, 12345678901234567890123, -42,\n"
       "    18446744073709551615 ]\n}\n",
       "$JSON|{\"n\":[1.50,1e2,-2.5E+3,-0,12345678901234567890123,-42,18446744073709551615],\"version\":3.10}\n"},
      // Never longer than the slice: scalars and short compact documents stay as they are.
      {"42", "42"},
      {"[1, 2, 3]", "[1, 2, 3]"},
      {"{\"a\":1}", "{\"a\":1}"},
      {"{\"a\": 1,}", "{\"a\": 1,}"},
      // An object amid blank text (here no-break spaces, which JSON does not allow) is read alone.
      {"\xC2\xA0{ \"a\" : 1 }\xC2\xA0\n", "$JSON|{\"a\":1}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(compress(c.in).out, c.out) << c.in.substr(0, 60);
}

TEST(JsonPluginCompress, SizeAndDepth) {
  std::string big = "[";
  for (int i = 0; i < 500; ++i) big += (i ? ", " : "") + std::to_string(i);
  big += "]";
  auto v = json::parse(compress(big).out.substr(6));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->array()->size(), 500u);

  auto nest = [](int depth) { return std::string(depth, '[') + "\n        1\n" + std::string(depth, ']'); };
  EXPECT_EQ(compress(nest(40)).out, "$JSON|" + std::string(40, '[') + "1" + std::string(40, ']') + "\n");
  EXPECT_EQ(compress(nest(127)).out.substr(0, 6), "$JSON|");
  EXPECT_EQ(compress(nest(128)).out, nest(128));
  const std::string deep_inside = "{\"a\": " + nest(127) + "}";
  EXPECT_EQ(compress(deep_inside).out, deep_inside);
}

TEST(JsonPluginCompress, NoManagerOrKeysOffLeavesTextsInClear) {
  jp::JsonPlugin plugin;
  de::DictionaryEngine engine(nullptr);
  const std::string in = "{\n    \"description_text\": \"" + text_of_length(150) + "\"\n}\n";
  EXPECT_EQ(test_engines::compress_text(plugin, engine, in, "json"),
            "$JSON|{\"description_text\":\"" + text_of_length(150) + "\"}\n");

  jp::JsonConfig keys_off;
  keys_off.tokenize_keys = false;
  EXPECT_EQ(compress("{\n  \"description_text\": \"x\",\n  \"id\": 7\n}\n", keys_off).out,
            "$JSON|{\"description_text\":\"x\",\"id\":7}\n");
}

// Text around an embedded object is kept: it may be the only trace of an error.
TEST(JsonPluginCompress, EmbeddedObjectAmidOtherLinesLeavesTheSlice) {
  for (std::string_view in : {"ERROR payment failed\n{\"code\":500, \"reason\": \"card declined by issuer\"}\nFATAL giving up",
                              "prefix {\"a\": [1,2], \"padding\": \"....................\"} suffix"}) {
    EXPECT_EQ(compress(in).out, in);
  }
}

// Long strings and names that JSON writes escaped never become tokens, so raw expansion stays valid JSON.
TEST(JsonPluginRoundTrip, EscapedTextsStayInClearAndRestoreValidJson) {
  const std::string quoted = "said \\\"" + text_of_length(120) + "\\\" then\\nleft";
  const std::string name_with_quote = "long \\\"member\\\" name";
  // Both names twice: the plain one becomes a token, the escaped one stays in clear.
  const std::string in = "[{\n  \"" + name_with_quote + "\": \"" + quoted + "\",\n  \"plain_long_name\": \"" +
                         text_of_length(130, 'p') + "\",\n  \"path\": \"/srv/" + text_of_length(100, 'q') +
                         "/app.log\"\n}, {\"plain_long_name\": 1, \"" + name_with_quote + "\": 2}]\n";
  const Compressed run = compress(in);
  ASSERT_EQ(run.out.substr(0, 6), "$JSON|");
  EXPECT_NE(run.out.find(quoted), std::string::npos);
  EXPECT_NE(run.out.find(name_with_quote), std::string::npos);
  EXPECT_EQ(run.out.find("plain_long_name"), std::string::npos);

  const auto original = json::parse(in);
  ASSERT_TRUE(original);
  const std::string compact = json::to_text(*original) + "\n";
  for (const std::string& restored :
       {restore(run), mossglint::plugins::kit::decompress_with_dict(run.out.substr(6), run.dictionary)}) {
    auto back = json::parse(restored);
    ASSERT_TRUE(back) << restored;
    EXPECT_EQ(*back, *original);
    EXPECT_EQ(json::to_text(*back) + "\n", compact);
  }
}

TEST(JsonPluginRoundTrip, DollarsWrittenEscapedStayEscaped) {
  // Decoded, "\u0024M1" would read as the macro token of the repeated name, "\u0024PL " as a pipeline tag.
  const std::string in = "{\"description_text\": \"\\u0024M1\", \"tag\": \"\\u0024PL step\", \"\\u0024ref_long_name\": 1,"
                         " \"nested\": {\"description_text\": \"" + text_of_length(120) + "$x\"}}";
  const Compressed run = compress(in);
  EXPECT_EQ(run.out, "$JSON|{\"$M1\":\"\\u0024M1\",\"\\u0024ref_long_name\":1,\"nested\":{\"$M1\":\"" +
                         text_of_length(120) + "\\u0024x\"},\"tag\":\"\\u0024PL step\"}\n");
  auto back = json::parse(restore(run));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *json::parse(in));
  // A document that writes its "$" as itself keeps it so (nothing a rewrite decodes).
  EXPECT_EQ(compress("{\n    \"a\":   \"$HOME\",\n    \"b\":   1\n}").out, "$JSON|{\"a\":\"$HOME\",\"b\":1}\n");
}

TEST(JsonPluginDecompress, RestoresMarkerLinesWhereverTheyStart) {
  const Compressed run = compress(R"([{"description_text": "x", "id": 7}, {"description_text": 1}])");
  ASSERT_EQ(run.out, "$JSON|[{\"$M1\":\"x\",\"id\":7},{\"$M1\":1}]\n");
  jp::JsonPlugin plugin;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {run.out, "[{\"description_text\":\"x\",\"id\":7},{\"description_text\":1}]\n"},
      {"build ok\r\n$JSON|{\"$M1\":1}\r\n$JSON|[\"$M1\"]", "build ok\r\n{\"description_text\":1}\r\n[\"description_text\"]"},
      {"note: $JSON|{\"$M1\":1}\n", "note: $JSON|{\"$M1\":1}\n"},
      {"$M1 stays outside marker lines\n$JSON|{\"$M9\":1}\n", "$M1 stays outside marker lines\n{\"$M9\":1}\n"},
      {"$JSON|", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.in, run.dictionary), c.out) << c.in;
  EXPECT_FALSE(plugin.decompress_needed("{\"$M1\":1}\n$P2"));
  EXPECT_TRUE(plugin.decompress_needed("x\n$JSON|{}"));
}

TEST(JsonPlugin, LoadConfig) {
  jp::JsonPlugin plugin;
  jp::JsonConfig own{5, 10, 3, false};
  EXPECT_FALSE(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(own)));
  EXPECT_EQ(plugin.config().max_string_len, 10u);
  EXPECT_FALSE(plugin.config().tokenize_keys);
  EXPECT_EQ(plugin.load_config(mossglint::core::plugin_dispatcher::ConfigRef(42)),
            std::optional<std::string>("Invalid config"));
  EXPECT_EQ(plugin.config().max_string_len, 10u);
}

}  // namespace
