/*
 * Tests a converter that rewrites a leading bracketed UTC timestamp into a millisecond offset from
 * a base, and replaces a leading "[Pipeline]" with "$PL". The converter keeps the first parsed
 * timestamp as its base until reset() is called, so each case table runs through one instance in
 * order. The tests also cover the free functions that parse, format and subtract RFC 3339 times.
 */
#include "core/timestamp_converter/timestamp_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tc = mossglint::core::timestamp_converter;

namespace {

// Worked example: the base is 08:00:00.250, so 08:00:01.500 gives 1250ms and 08:00:00.000 gives
// -250ms, written "T+-250ms". A ".2491" fraction is 0.9ms before the base and still prints 0ms. An
// explicit +02:00 offset, an impossible date, or a timestamp that is not at the start of the line
// leaves the line unchanged.
TEST(TimestampConverter, RelativeMarksShareOneBase) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // One converter for the whole table: the first timestamp is the base for all that follow.
  const std::vector<Case> cases = {
      {"[2024-05-01T08:00:00.250Z] Build started", "[T+0ms] Build started"},
      {"[2024-05-01T08:00:01.500Z] step 2", "[T+1250ms] step 2"},
      {"[2024-05-01T08:00:00.000Z] late", "[T+-250ms] late"},
      {"[2024-05-01T08:00:03Z] [Pipeline] stage Build", "[T+2750ms] $PL stage Build"},
      {"[2024-05-01T08:00:00.2505] zoneless counts as UTC", "[T+0ms] zoneless counts as UTC"},
      {"[2024-05-01T08:00:00.2491Z] sub-millisecond", "[T+0ms] sub-millisecond"},
      {"[Pipeline] Start of Pipeline", "$PL Start of Pipeline"},
      {"[Pipeline]", "$PL"},
      {"[Pipeline]\t  spaced", "$PL spaced"},
      {"[INFO] something happened here", "[INFO] something happened here"},
      {"[2024-05-01T08:00:00+02:00] x", "[2024-05-01T08:00:00+02:00] x"},
      {"[2024-13-01T08:00:00Z] bad month", "[2024-13-01T08:00:00Z] bad month"},
      {"[2024-02-30T08:00:00Z] bad day", "[2024-02-30T08:00:00Z] bad day"},
      {"x [2024-05-01T08:00:00Z]", "x [2024-05-01T08:00:00Z]"},
      {"", ""},
  };
  // Sharing one instance is required here, because later expected offsets depend on the base set
  // by the first row.
  tc::TimestampConverter conv;
  for (const Case& c : cases) {
    tc::ConvertedLine r = conv.convert_line(c.input);
    EXPECT_EQ(r.text(), c.expected) << c.input;
  }
  // The base stays the first timestamp seen, even after earlier timestamps such as the "late" row.
  ASSERT_TRUE(conv.base().has_value());
  EXPECT_EQ(tc::format_rfc3339(*conv.base()), "2024-05-01T08:00:00.250+00:00");
}

TEST(TimestampConverter, UnchangedLineIsTheSameView) {
  tc::TimestampConverter conv;
  std::string line = "no timestamp here at all, just words";
  tc::ConvertedLine r = conv.convert_line(line);
  EXPECT_FALSE(r.changed());
  // Comparing data pointers checks that an unchanged line points into the caller's buffer rather
  // than into a copy.
  EXPECT_EQ(r.text().data(), line.data());
  // A line without a timestamp must not set the base.
  EXPECT_FALSE(conv.base().has_value());
}

TEST(TimestampConverter, HeadLimits) {
  tc::TimestampConverter conv;
  // 22 bytes alone: mark without a trailing space.
  EXPECT_EQ(conv.convert_line("[2024-05-01T08:00:00Z]").text(), "[T+0ms]");
  // A new instance is used so that the offset checks below start with no base.
  tc::TimestampConverter fresh;
  // Under 20 bytes: "[2024-05-01T08:00Z]" is 19 bytes and never looked at.
  EXPECT_FALSE(fresh.convert_line("[2024-05-01T08:00Z]").changed());
  // "]" at index 30: "[" then 29 characters; not seen.
  std::string far = "[2024-05-01T08:00:00.12345678Z] tail";
  // The index is asserted so the boundary stays exact if the literal is edited; 29 is the last
  // accepted position for the closing bracket.
  ASSERT_EQ(far.find(']'), 30u);
  EXPECT_FALSE(fresh.convert_line(far).changed());
  // "]" at index 29 is seen.
  std::string near = "[2024-05-01T08:00:00.1234567Z] tail";
  ASSERT_EQ(near.find(']'), 29u);
  EXPECT_EQ(fresh.convert_line(near).text(), "[T+0ms] tail");
  // A "[Pipeline" with no closing bracket is not replaced.
  EXPECT_FALSE(fresh.convert_line("[Pipeline").changed());
}

TEST(TimestampConverter, ExtractAndReset) {
  tc::TimestampConverter conv;
  // With no leading marks, prefixes is empty and rest is the whole input.
  tc::PrefixSplit none = conv.extract_prefixes_and_rest("plain");
  EXPECT_FALSE(none.prefixes.has_value());
  EXPECT_EQ(none.rest, "plain");
  // Runs of blanks between and after the marks are dropped, and the rewritten marks are joined by
  // a single space.
  tc::PrefixSplit both = conv.extract_prefixes_and_rest("[2024-05-01T08:00:00Z]  [Pipeline] x y");
  ASSERT_TRUE(both.prefixes.has_value());
  EXPECT_EQ(*both.prefixes, "[T+0ms] $PL");
  EXPECT_EQ(both.rest, "x y");
  conv.reset();
  EXPECT_FALSE(conv.base().has_value());
  // After reset() the next timestamp becomes the new base, an hour later here, so it prints 0ms
  // again.
  EXPECT_EQ(conv.convert_line("[2024-05-01T09:00:00Z] again").text(), "[T+0ms] again");
}

TEST(TimestampConverter, Rfc3339ParseAndFormat) {
  struct Case {
    const char* input;
    const char* formatted;  // nullptr: rejected
  };
  // Fractions of more than nine digits are cut to nanoseconds, while shorter fractions are printed
  // with three, six or nine digits. The parser accepts only a trailing "Z", needs two-digit fields
  // and a literal "T", and rejects 24:00 and Feb 29 in a non-leap year.
  const std::vector<Case> cases = {
      {"2024-05-01T08:00:00Z", "2024-05-01T08:00:00+00:00"},
      {"2024-05-01T08:00:00.5Z", "2024-05-01T08:00:00.500+00:00"},
      {"2024-05-01T08:00:00.000001Z", "2024-05-01T08:00:00.000001+00:00"},
      {"2024-05-01T08:00:00.123456789Z", "2024-05-01T08:00:00.123456789+00:00"},
      {"2024-05-01T08:00:00.1234567891Z", "2024-05-01T08:00:00.123456789+00:00"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59+00:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00+00:00"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-05-01T24:00:00Z", nullptr},
      {"2024-05-01T08:00:00.Z", nullptr},
      {"2024-05-01 08:00:00Z", nullptr},
      {"2024-5-01T08:00:00Z", nullptr},
      {"2024-05-01T08:00:00ZZ", nullptr},
      {"2024-05-01T08:00:00+00:00", nullptr},
  };
  for (const Case& c : cases) {
    auto t = tc::parse_rfc3339_utc(c.input);
    if (c.formatted == nullptr) {
      EXPECT_FALSE(t.has_value()) << c.input;
    } else {
      ASSERT_TRUE(t.has_value()) << c.input;
      EXPECT_EQ(tc::format_rfc3339(*t), c.formatted) << c.input;
    }
  }
}

TEST(TimestampConverter, MillisAcrossCenturiesDoNotOverflow) {
  // Dereferencing without a check relies on both literals being valid, and the two rows check
  // them.
  auto a = *tc::parse_rfc3339_utc("0001-01-01T00:00:00.999Z");
  auto b = *tc::parse_rfc3339_utc("9999-12-31T23:59:59.001Z");
  // The span of about 3.16e14 ms is far beyond 32-bit range, and swapping the arguments only flips
  // the sign.
  EXPECT_EQ(tc::millis_between(a, b), 315537897598002);
  EXPECT_EQ(tc::millis_between(b, a), -315537897598002);
}

}  // namespace
