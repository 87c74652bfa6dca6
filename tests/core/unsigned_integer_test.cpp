#include "core/unsigned_integer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kelbrin {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

TEST(ParseUnsigned, AcceptedStrings) {
  struct Case {
    std::string text;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"18446744073709551615", u64_max},
      {"0x+ff", 255},
      {"+7", 7},
      {"007", 7},
      {"0xffffffffffffffff", u64_max},
      {"0XFFFFFFFFFFFFFFFF", u64_max},
      {"0X0", 0},
      {"0x0000000000000000000001", 1},
      {"000000000000000000000018446744073709551615", u64_max},
      {"0xAbC", 0xabc},
      {"+0", 0},
      {"0x7ff6a1b2c3d4", 0x7ff6a1b2c3d4},
  };
  for (const auto& c : cases) {
    auto r = parse_unsigned(json::Value(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.value) << c.text;
  }
}

TEST(ParseUnsigned, RefusedStrings) {
  const std::string cases[] = {
      "18446744073709551616", "0x10000000000000000", "99999999999999999999", "-0", " 5", "5 ",
      "0x", "+", "0x+", "", "++5", "+-5", "1_000", "0x-1", "0x 1", "1e3", "5.0", "0b101", "x10",
      "0xg", "+0x10", "0x++1", "١", "0x１",
  };
  for (const auto& text : cases) {
    auto r = parse_unsigned(json::Value(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, "INTEGER_INVALID");
    EXPECT_EQ(r.error().message, "invalid unsigned integer: " + text);
    EXPECT_TRUE(r.error().details.is_null());
  }
}

TEST(ParseUnsigned, JsonKinds) {
  EXPECT_EQ(parse_unsigned(json::Value(0)), 0u);
  EXPECT_EQ(parse_unsigned(json::Value(u64_max)), u64_max);
  const json::Value refused[] = {
      json::Value(),          json::Value(true),          json::Value(-1),
      json::Value(5.0),       json::Value(0.0),           json::Value::array(),
      json::Value::object(),  json::Value(std::numeric_limits<std::int64_t>::min()),
  };
  for (const auto& v : refused) {
    auto r = parse_unsigned(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), new_error("INTEGER_INVALID", "expected unsigned integer or exact string"));
  }
}

}  // namespace
}  // namespace kelbrin
