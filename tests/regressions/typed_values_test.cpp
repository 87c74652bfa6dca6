#include "regressions/typed_values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "regressions/regression_errors.h"
#include "store/store_test_support.h"

namespace kelbrin::regressions {
namespace {

using store::testing::parse;

struct TypingCase {
  const char* type;
  const char* value;  // JSON text
  TypingMode mode;
  const char* canonical;  // JSON text, or nullptr when typing fails
  const char* message;    // the failure's message
};

constexpr TypingMode E = TypingMode::expected;
constexpr TypingMode A = TypingMode::actual;

const TypingCase typing_cases[] = {
    {"u64", R"("18446744073709551615")", E, R"("18446744073709551615")", nullptr},
    {"u64", "18446744073709551615", A, nullptr, "unsafe JSON integer must be an exact string"},
    {"u64", "9007199254740991", A, R"("9007199254740991")", nullptr},
    {"u64", "9007199254740992", A, nullptr, "unsafe JSON integer must be an exact string"},
    {"u64", "5", E, nullptr, "64-bit expected values require an exact decimal or hexadecimal string"},
    {"u64", R"("0xFF")", E, R"("255")", nullptr},
    {"u64", "255", A, R"("255")", nullptr},
    {"u8", "255", E, R"("255")", nullptr},
    {"u8", "256", E, nullptr, "unsigned integer exceeds its field width"},
    {"u16", R"("+16")", E, R"("16")", nullptr},
    {"u16", R"("+0x10")", E, nullptr, "expected unsigned integer"},
    {"u32", R"("0X10")", E, R"("16")", nullptr},
    {"u32", "4294967296", E, nullptr, "unsigned integer exceeds its field width"},
    {"u32", "-1", E, nullptr, "expected unsigned integer"},
    {"u32", "1.0", E, nullptr, "expected unsigned integer"},
    {"u32", R"("")", E, nullptr, "expected unsigned integer"},
    {"i8", "-128", E, R"("-128")", nullptr},
    {"i8", "127", E, R"("127")", nullptr},
    {"i8", "-129", E, nullptr, "signed integer exceeds its field width"},
    {"i8", "128", E, nullptr, "signed integer exceeds its field width"},
    {"i64", R"("-0x8000000000000000")", E, R"("-9223372036854775808")", nullptr},
    {"i64", R"("9223372036854775808")", E, nullptr, "signed integer exceeds i64"},
    {"i64", R"("9223372036854775807")", E, R"("9223372036854775807")", nullptr},
    {"i64", "5", E, nullptr, "64-bit expected values require an exact decimal or hexadecimal string"},
    {"i64", "5", A, R"("5")", nullptr},
    {"i64", "-9007199254740992", A, nullptr, "unsafe JSON integer must be an exact string"},
    {"i64", "9223372036854775808", A, nullptr, "expected signed integer"},
    {"i32", R"("0X10")", E, nullptr, "expected signed integer"},
    {"i32", R"("0x-1")", E, R"("-1")", nullptr},
    {"i32", R"("-0x-1")", E, R"("1")", nullptr},
    {"i32", R"("0x")", E, nullptr, "expected signed integer"},
    {"i32", R"("+7")", E, R"("7")", nullptr},
    {"i32", "1.5", E, nullptr, "expected signed integer"},
    {"i32", "true", E, nullptr, "expected signed integer"},
    {"i64", R"("170141183460469231731687303715884105728")", E, nullptr, "expected signed integer"},
    {"i64", R"("170141183460469231731687303715884105727")", E, nullptr, "signed integer exceeds i64"},
    {"f32", "3.5e38", E, nullptr, "value exceeds finite f32"},
    // Halfway between the largest binary32 and the next power: ties to even overflow.
    {"f32", "3.4028235677973366e38", E, nullptr, "value exceeds finite f32"},
    {"f32", R"("1.0")", E, nullptr, "floating fields require finite JSON numbers"},
    {"f64", "1", E, R"("4607182418800017408")", nullptr},
    {"f64", "1.0", A, R"("4607182418800017408")", nullptr},
    {"f64", "-0.0", A, R"("9223372036854775808")", nullptr},
    {"guid", R"("0x000102030405060708090A0B0C0D0E0F")", E, R"("000102030405060708090a0b0c0d0e0f")", nullptr},
    {"guid", R"("0X000102030405060708090A0B0C0D0E0F")", E, nullptr, "GUID requires exactly 16 bytes in hexadecimal"},
    {"guid", R"("000102030405060708090a0b0c0d0e0g")", E, nullptr, "GUID requires exactly 16 bytes in hexadecimal"},
    {"guid", R"("x")", E, nullptr, "GUID requires exactly 16 bytes in hexadecimal"},
    {"guid", "5", E, nullptr, "GUID requires 32 hexadecimal digits"},
    {"string", R"("Abc")", E, R"("Abc")", nullptr},
    {"string", "1", E, nullptr, "value does not match the declared field type"},
    {"bool", "true", E, "true", nullptr},
    {"bool", R"("true")", A, nullptr, "value does not match the declared field type"},
    {"json", R"({"b":1,"a":[1.0,null]})", E, R"({"a":[1.0,null],"b":1})", nullptr},
    {"json", R"({"a":[9007199254740992]})", E, nullptr, "nested 64-bit JSON integers require exact strings"},
    {"json", R"([-9007199254740992])", A, nullptr, "nested 64-bit JSON integers require exact strings"},
    {"u128", "1", E, nullptr, "value does not match the declared field type"},
};

TEST(TypedValues, CanonicalFormsAndMessages) {
  for (const TypingCase& c : typing_cases) {
    auto typed = canonical_typed_value(parse(c.value), c.type, c.mode);
    const std::string label = std::string(c.type) + " " + c.value;
    if (c.canonical != nullptr) {
      ASSERT_TRUE(typed) << label << ": " << typed.error().message;
      EXPECT_EQ(*typed, parse(c.canonical)) << label;
    } else {
      ASSERT_FALSE(typed) << label;
      EXPECT_EQ(typed.error().code, error_code::value_type) << label;
      EXPECT_EQ(typed.error().message, c.message) << label;
      EXPECT_TRUE(typed.error().details.is_null()) << label;
    }
  }
}

TEST(TypedValues, Comparisons) {
  struct Pair {
    const char* type;
    const char* expected;
    const char* actual;
    bool equal;
  };
  const Pair pairs[] = {
      {"f32", "0.1", "0.10000000149011612", true},  {"f64", "1", "1.0", true},
      {"f64", "0.0", "-0.0", false},                {"json", "0.0", "-0.0", true},
      {"json", "1", "1.0", false},                  {"string", R"("a")", R"("A")", false},
      {"u64", R"("0xFF")", "255", true},            {"bool", "true", R"("true")", false},
      {"u64", R"("18446744073709551615")", "18446744073709551615", false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(typed_values_equal(parse(p.expected), parse(p.actual), p.type), p.equal)
        << p.type << " " << p.expected << " " << p.actual;
  }
}

// The f32 canonical form agrees with Python's struct.pack('<f') rounding.
TEST(TypedValues, F32RoundingAgreesWithPython) {
  const std::vector<std::string> values = {
      "0.1", "-0.1", "1", "0", "-0.0", "3.4028234663852886e38", "3.4028235677973362e38", "1e-45", "7e-46",
      "1.401298464324817e-45", "16777217", "16777219", "-2.5", "1e-40", "123456789.123", "0.333333333333",
      "9007199254740993", "18446744073709551615", "-9223372036854775808", "2.7182818284590452353602874",
      "1.00000005960464477539", "1.0000000596046448", "6.103515625e-05", "65504.0", "1e38", "-1e38"};
  std::string script = "import struct\nfor t in [";
  for (const std::string& v : values) script += "'" + v + "',";
  script += "]:\n  v = int(t) if all(c in '-0123456789' for c in t) else float(t)\n"
            "  print(struct.unpack('<I', struct.pack('<f', float(v)))[0])\n";
  if (std::system("python3 -c pass > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
  FILE* pipe = ::popen(("python3 -c \"" + script + "\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  std::size_t start = 0;
  for (const std::string& v : values) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::uint64_t bits = std::stoull(out.substr(start, end - start));
    start = end + 1;
    auto typed = canonical_typed_value(parse(v), "f32", TypingMode::actual);
    ASSERT_TRUE(typed) << v;
    EXPECT_EQ(*typed, json::Value(bits)) << v;
  }
}

}  // namespace
}  // namespace kelbrin::regressions
