// Inputs that make naive text code quadratic, recursive or unbounded. Each must finish and come back; a result that
// would expand without bound is refused before it is built. How long each takes per megabyte beside a normal log is
// the bench's to show (bench/run_bench.py, its pathological table): a loaded machine moves any time a test reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/app/registry.h"
#include "core/compression_pipeline/entry.h"
#include "peak_memory.h"

namespace cp = mossglint::core::compression_pipeline;

namespace {

// One mebibyte, 1,048,576 bytes; the generators below aim for about this size.
constexpr size_t MB = 1 << 20;

// A fixed-seed linear congruential generator, so every run builds the same inputs. next() keeps
// the state's bits from 33 up, which gives a value below 2^31.
struct Lcg {
  uint64_t state = 42;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
};

// Appends whole lines until the size is reached, so the result overshoots by part of one line. The
// reserve adds 256 bytes for that overshoot.
std::string access_log(size_t bytes) {
  static const char* PATHS[] = {"/index.html", "/api/v1/users/42", "/static/app.js", "/img/logo.png", "/login"};
  static const char* AGENTS[] = {"Mozilla/5.0 (X11; Linux x86_64)", "curl/7.88.1", "Go-http-client/1.1"};
  Lcg rng;
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    out += "10.0." + std::to_string(rng.next() % 256) + "." + std::to_string(rng.next() % 256);
    out += " - - [12/Mar/2024:10:" + std::to_string(10 + rng.next() % 50) + ":" + std::to_string(10 + rng.next() % 50);
    out += " +0000] \"GET ";
    out += PATHS[rng.next() % 5];
    out += " HTTP/1.1\" " + std::to_string(rng.next() % 8 == 0 ? 404 : 200) + " " + std::to_string(rng.next() % 50000);
    out += " \"-\" \"";
    out += AGENTS[rng.next() % 3];
    out += "\"\n";
  }
  return out;
}

// Appends whole copies of unit, so the length is the first multiple of the unit's size at or past
// bytes. For example, "x\n" up to 200,000 bytes gives 100,000 lines.
std::string repeat_to(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// Exactly bytes random lowercase hex digits, with no line feed.
std::string hex_line(size_t bytes) {
  Lcg rng;
  std::string out(bytes, '0');
  for (char& c : out) c = "0123456789abcdef"[rng.next() % 16];
  return out;
}

// Each '$' is followed by zero to five digits, so runs such as "$$" and "$12345" both occur.
std::string dollars_and_digits(size_t bytes) {
  Lcg rng;
  std::string out;
  out.reserve(bytes + 16);
  while (out.size() < bytes) {
    out += '$';
    for (uint32_t n = rng.next() % 6; n > 0; --n) out += static_cast<char>('0' + rng.next() % 10);
  }
  return out;
}

// Opens an object at even depths and an array at odd ones, then closes them in reverse. Depth 3
// gives {"a":[{"a":1}]}.
std::string nested_json(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += i % 2 ? "[" : "{\"a\":";
  out += "1";
  for (size_t i = depth; i-- > 0;) out += i % 2 ? "]" : "}";
  return out;
}

// Wraps token and macro JSON in a whole compressed result whose other dictionaries are empty and
// whose metadata is fixed. Each case then differs only in what it expands.
std::string output_with(const std::string& tokens, const std::string& macros = "") {
  return R"({"tokens":[)" + tokens + R"(],"dictionary":{"paths":{},"packages":{},"macros":{)" + macros +
         R"(},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}},)" +
         R"("metadata":[0,0,0,0,0,0.0,0.0,0,0,null,null]})";
}

TEST(Pathological, CompressFinishesAndComesBack) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string no_lf = access_log(MB);
  // Turning every line feed into a space leaves one line of a megabyte or more.
  std::replace(no_lf.begin(), no_lf.end(), '\n', ' ');
  const Case cases[] = {
      {"1 MB line of hex digits", hex_line(MB)},
      {"1 MB of a/ repeated", repeat_to("a/", MB)},
      {"1 MB without a line feed", no_lf},
      {"1 MB of blank lines", std::string(MB, '\n')},
      {"100,000 one-character lines", repeat_to("x\n", 200000)},
      {"only $ and digits", dollars_and_digits(MB)},
      {"JSON nested 10,000 deep", nested_json(10000)},
      {"1 MB line of window titles without an end", repeat_to("\x1b]0;title ", MB)},
      {"1 MB line of prompts drawn again", "u@h:~$ env\n" + repeat_to("\r(( u@h:~/p (main$ e\bnv \r\xe2\x9e\x9c  p git:(x ", MB)},
      {"1 MB listing line of backspaces", "u@h:~$ env\nA=" + repeat_to("x\b", MB)},
      {"1 MB line of tool names", repeat_to("x protoc; pytest collected CREATE_COMPLETE gcc Test #1: [Pipeline] ", MB)},
  };
  for (const Case& c : cases) {
    // Each case must compress without failure, and its output must decompress again. The round
    // trip is not compared to the input.
    cp::CallResult r = cp::compress_entry(c.text, mossglint::cli::app::shared_plugins);
    ASSERT_EQ(r.failure, cp::CallFailure::None) << c.name << ": " << r.text.substr(0, 200);
    cp::CallResult back = cp::decompress_entry(r.text, mossglint::cli::app::shared_plugins);
    EXPECT_EQ(back.failure, cp::CallFailure::None) << c.name << ": " << back.text.substr(0, 200);
  }
}

TEST(Pathological, DecompressRefusesOrFinishesHugeExpansions) {
  std::string nested_repeats = R"({"Text":"x"})";
  // 62 levels, each repeating twice, give 2^62 copies of "x".
  for (int i = 0; i < 62; ++i) nested_repeats = R"({"Repeat":{"token":)" + nested_repeats + R"(,"count":2}})";
  std::string doubling;  // $M1 -> 16 x $M2 -> ... : 16^9 bytes
  for (int i = 1; i < 10; ++i) {
    doubling += "\"$M" + std::to_string(i) + "\":\"";
    for (int k = 0; k < 16; ++k) doubling += "$M" + std::to_string(i + 1);
    doubling += "\",";
  }
  doubling += R"("$M10":"x")";

  struct Case {
    const char* name;
    std::string json;
    cp::CallFailure expected;
  };
  // A count of 2^64-1 is refused for "ab" but accepted when the repeated token is empty, including
  // a repeat whose own count is zero. 1,024 bytes times 1,048,577 is 1,073,742,848 bytes, 1,024
  // over 2^30. The macro ring fails as a malformed result, and the deep JSON fails to deserialize.
  const Case cases[] = {
      {"count 2^64-1 of text", output_with(R"({"Repeat":{"token":{"Text":"ab"},"count":18446744073709551615}})"),
       cp::CallFailure::Decompression},
      {"count 2^64-1 of empty text", output_with(R"({"Repeat":{"token":{"Text":""},"count":18446744073709551615}})"),
       cp::CallFailure::None},
      {"count 2^64-1 of an empty repeat",
       output_with(R"({"Repeat":{"token":{"Repeat":{"token":{"Text":"a"},"count":0}},"count":18446744073709551615}})"),
       cp::CallFailure::None},
      {"62 nested repeats of 2", output_with(nested_repeats), cp::CallFailure::Decompression},
      {"just over the size cap", output_with(R"({"Repeat":{"token":{"Text":")" + std::string(1024, 'x') +
                                             R"("},"count":1048577}})"),
       cp::CallFailure::Decompression},
      {"self-multiplying macros", output_with(R"({"DictRef":"$M1"})", doubling), cp::CallFailure::Decompression},
      {"macros in a ring", output_with(R"({"Text":"$JSON|[\"$M1\"]\n"})", R"("$M1":"$M2$M2","$M2":"$M1$M1")"),
       cp::CallFailure::MalformedResult},
      {"JSON nested 10,000 deep", nested_json(10000), cp::CallFailure::Deserialize},
  };
  for (const Case& c : cases) {
    // Built inside the loop so that each case is measured alone, from its own reset of the
    // high-water mark.
    const peak_memory::Added peak;
    cp::CallResult r = cp::decompress_entry(c.json, mossglint::cli::app::shared_plugins);
    EXPECT_EQ(r.failure, c.expected) << c.name << ": " << r.text.substr(0, 200);
    // Refused (or found empty) from the entries' lengths, before anything is built.
    if (const auto added = peak.added()) EXPECT_LT(*added, peak_memory::kSmallCallBytes) << c.name;
  }
}

}  // namespace
