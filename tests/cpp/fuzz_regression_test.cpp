// Inputs the fuzz targets found, each with the outcome it must have (they used to crash or hang).
#include <gtest/gtest.h>

#include <string>

#include "core/plugin_config_loader/loader.h"
#include "core/utils/json_reader.h"

namespace json = mossglint::core::utils::json;

namespace {

TEST(FuzzRegression, NumbersWithExtremeExponents) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    float value;  // when ok
  };
  const Case cases[] = {
      {"exponent at the long limit", "5555555E0009223372036854775807", false, 0},
      {"exponent beyond any long", "5e99999999999999999999999", false, 0},
      {"negative exponent at the long limit", "1e-9223372036854775807", true, 0.0f},
      {"negative exponent beyond any long", "1e-99999999999999999999999", true, 0.0f},
      {"many digits, far negative exponent", std::string(300, '7') + "e-99999999999999999999999", true, 0.0f},
  };
  for (const Case& c : cases) {
    json::Reader reader(c.text);
    float v = -1.0f;
    bool ok = reader.read_f32(v) && reader.finish();
    EXPECT_EQ(ok, c.ok) << c.name << ": " << reader.error_message();
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.name;
    } else {
      EXPECT_NE(reader.error_message().find("number out of range"), std::string::npos) << c.name;
    }
  }
  // Found through a capability file: the number sits where a string is expected.
  EXPECT_FALSE(mossglint::core::plugin_config_loader::parse_run_route_capability(
      "5555555E000000000000000000000000000009223372036854775807run_pahnt"));
}

}  // namespace
