#include <gtest/gtest.h>

#include <string>

#include "core/text_slicer/types.h"

namespace ts = mossglint::core::text_slicer;

namespace {

TEST(SliceType, SpellingsRoundTripAndRejectOthers) {
  for (size_t i = 0; i < ts::SLICE_TYPE_NAMES.size(); ++i) {
    auto t = static_cast<ts::SliceType>(i);
    EXPECT_EQ(ts::parse_slice_type(ts::slice_type_name(t)), t);
  }
  EXPECT_EQ(ts::slice_type_name(ts::SliceType::ERBTemplate), "ERBTemplate");
  EXPECT_EQ(static_cast<int>(ts::SliceType::Unknown), 23);
  EXPECT_FALSE(ts::parse_slice_type("paragraph").has_value());
  EXPECT_FALSE(ts::parse_slice_type("").has_value());
}

TEST(Slice, OwnedTextSurvivesCopyAndMove) {
  ts::Slice a;
  a.set_owned_text("short");  // fits in the small-string buffer: the view must not point at a moved-from copy
  ts::Slice b = a;
  ts::Slice c = std::move(a);
  EXPECT_EQ(b.text, "short");
  EXPECT_EQ(c.text, "short");
  EXPECT_TRUE(c.owns_text());
}

}  // namespace
