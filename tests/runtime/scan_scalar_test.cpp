// Scan types: value encoding and typed ordering.
#include "runtime/scan/scan_scalar.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "json/reader.h"
#include "memory_test_support.h"

namespace kelbrin::runtime::scan {
namespace {

using runtime::testing::parse;

struct EncodeCase {
  const char* type;
  const char* value;  // JSON text
  const char* hex;    // expected bytes, or nullptr for an error
  const char* code = nullptr;
  const char* message = nullptr;
};

TEST(ScanScalar, EncodesValuesAsMemoryBytes) {
  const EncodeCase cases[] = {
      {"i8", R"("-0x10")", "f0"},
      {"i8", "128", nullptr, "VALUE_RANGE", "value exceeds scalar width"},
      {"i8", "-128", "80"},
      {"u8", "-1", nullptr, "VALUE_RANGE", "value exceeds scalar width"},
      {"u8", "255", "ff"},
      {"u16", R"("+0x1234")", nullptr, "VALUE_INVALID", "invalid integer"},
      {"u16", R"("0x+1234")", "3412"},
      {"i16", R"("-0x-5")", "0500"},
      {"u64", "18446744073709551615", "ffffffffffffffff"},
      {"i64", R"("-9223372036854775808")", "0000000000000080"},
      {"i64", R"("9223372036854775808")", nullptr, "VALUE_RANGE", "value exceeds scalar width"},
      {"u32", "1.0", nullptr, "VALUE_INVALID", "invalid integer"},
      {"u32", R"("0X10")", nullptr, "VALUE_INVALID", "invalid integer"},
      {"u32", R"("0x1F")", "1f000000"},
      {"u32", R"("1234567890123456789012345678901234567890")", nullptr, "VALUE_INVALID",
       "invalid integer"},
      {"u32", "true", nullptr, "VALUE_INVALID", "invalid integer"},
      {"u32", R"(" 5")", nullptr, "VALUE_INVALID", "invalid integer"},
      {"u32", "4294967296", nullptr, "VALUE_RANGE", "value exceeds scalar width"},
      {"i32", "-1", "ffffffff"},
      {"pointer", R"("0x1000")", "0010000000000000"},
      {"pointer", "-1", nullptr, "VALUE_RANGE", "value exceeds scalar width"},
      {"u128", "5", nullptr, "VALUE_INVALID", "u128 requires exact string"},
      {"u128", R"("-1")", nullptr, "VALUE_RANGE", "invalid u128"},
      {"u128", R"("0x0102")", "02010000000000000000000000000000"},
      {"u128", R"("+340282366920938463463374607431768211455")", "ffffffffffffffffffffffffffffffff"},
      {"u128", R"("340282366920938463463374607431768211456")", nullptr, "VALUE_RANGE",
       "invalid u128"},
      {"guid", R"("00112233445566778899AABBCCDDEEFF")", "00112233445566778899aabbccddeeff"},
      {"guid", R"("001122334455667788990011223344")", nullptr, "VALUE_RANGE",
       "GUID requires exactly sixteen bytes"},
      {"guid", "5", nullptr, "HEX_INVALID", "expected hexadecimal bytes"},
      {"f32", R"("0.1")", "cdcccc3d"},
      {"f32", R"("nan")", "0000c07f"},
      {"f32", R"("-Infinity")", "000080ff"},
      {"f32", "true", nullptr, "VALUE_INVALID", "expected float"},
      {"f32", R"("1e")", nullptr, "VALUE_INVALID", "expected float"},
      {"f32", R"("0x10")", nullptr, "VALUE_INVALID", "expected float"},
      {"f64", "1", "000000000000f03f"},
      {"f64", R"("-2.5e0")", "00000000000004c0"},
      {"f64", R"(".5")", "000000000000e03f"},
      {"utf8", "1", nullptr, "TYPE_INVALID", "numeric scan requires scalar"},
      {"U32", "1", nullptr, "TYPE_INVALID", "numeric scan requires scalar"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    Result<std::string> got = parse_scan_value(parse(c.value), c.type);
    if (c.hex != nullptr) {
      ASSERT_TRUE(got) << got.error().code << " " << got.error().message;
      EXPECT_EQ(hex_encode(*got), c.hex);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_TRUE(got.error().details.is_null());
    }
  }
}

struct CompareCase {
  const char* type;
  const char* left;
  const char* right;
  int expected;  // -1, 0, 1; 2 for an error
  const char* code = nullptr;
  const char* message = nullptr;
};

TEST(ScanScalar, OrdersValuesOfAType) {
  const CompareCase cases[] = {
      {"i32", "ffffffff", "01000000", -1},
      {"u32", "ffffffff", "01000000", 1},
      {"u64", "ffffffffffffffff", "0000000000000000", 1},
      {"i64", "ffffffffffffffff", "0000000000000000", -1},
      {"i8", "80", "7f", -1},
      {"u128", "00000000000000000000000000000001", "ffffffffffffffffffffffffffffff00", 1},
      {"f64", "0000000000000000", "0000000000000080", 0},  // +0.0 and -0.0
      {"f32", "0000803f", "00000040", -1},
      {"f32", "0000807f", "00000000", 2, "VALUE_INVALID", "nonfinite float"},
      {"f32", "00000000", "0000c07f", 2, "VALUE_INVALID", "nonfinite float"},
      {"pointer", "0010000000000000", "0020000000000000", -1},
      {"pointer", "0000000000000080", "0100000000000000", 1},
      {"guid", "01000000000000000000000000000000", "00000000000000000000000000000001", -1},
      {"u32", "0100", "01000000", 2, "TYPE_SIZE", "scalar width mismatch"},
      {"utf8", "00", "00", 2, "TYPE_INVALID", "unsupported scalar utf8"},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.left + " " + c.right);
    Result<std::strong_ordering> got =
        compare_scan_values(*hex_decode(c.left), *hex_decode(c.right), c.type);
    if (c.expected == 2) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    const int sign = *got < 0 ? -1 : (*got > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.expected);
  }
}

TEST(ScanScalar, WidthsOfTheThirteenTypes) {
  const std::pair<const char*, std::size_t> widths[] = {
      {"u8", 1},  {"i8", 1},  {"u16", 2}, {"i16", 2},     {"u32", 4},   {"i32", 4},  {"f32", 4},
      {"u64", 8}, {"i64", 8}, {"f64", 8}, {"pointer", 8}, {"u128", 16}, {"guid", 16}};
  for (const auto& [name, width] : widths) EXPECT_EQ(scan_type_width(name), width) << name;
  EXPECT_FALSE(scan_type_width("bytes"));
  EXPECT_FALSE(scan_type_width("utf16"));
  EXPECT_FALSE(scan_type_width("u24"));
}

}  // namespace
}  // namespace kelbrin::runtime::scan
