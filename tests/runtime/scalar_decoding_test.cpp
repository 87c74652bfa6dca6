// Scalar type names and decoding, sizes within limits, hexadecimal byte
// strings, read payload checks and the client executable names.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/memory/client_names.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::runtime {
namespace {

using testing::bytes_of;
using testing::parse;

// Pins down how raw bytes and JSON values become typed values, and which error codes and messages
// come back when they cannot. The main table turns hex text into bytes, decodes them under a type
// name and compares the result with parsed JSON; an expectation starting with TYPE_ is an error
// code instead. The remaining tests call one helper at a time and share no state, so they can run
// in any order.
struct DecodeCase {
  const char* type;
  const char* hex;
  const char* expected_json;  // compact JSON of the value, or the error code
};

TEST(ScalarDecoding, DecodesEveryTypeByItsTable) {
  // Numbers are little-endian: 3412 reads as 0x1234, which is 4660. Integers of 64 bits and up
  // become decimal strings even when small, and NaN or infinity becomes null. Text stops at the
  // first zero unit, so 41420043 gives AB, and an invalid byte or lone surrogate becomes U+FFFD.
  const DecodeCase cases[] = {
      {"u8", "ff", "255"},
      {"i8", "80", "-128"},
      {"u16", "3412", "4660"},
      {"i16", "ffff", "-1"},
      {"u32", "78563412", "305419896"},
      {"i32", "feffffff", "-2"},
      {"u64", "0100000000000000", "\"1\""},
      {"u64", "ffffffffffffffff", "\"18446744073709551615\""},
      {"i64", "ffffffffffffffff", "\"-1\""},
      {"i64", "0000000000000080", "\"-9223372036854775808\""},
      {"u128", "ffffffffffffffffffffffffffffffff", "\"340282366920938463463374607431768211455\""},
      {"f32", "0000c07f", "null"},
      {"f32", "0000c03f", "1.5"},
      {"f64", "000000000000f03f", "1.0"},
      {"f64", "000000000000f07f", "null"},
      {"pointer", "0000000000000000", "\"0x0\""},
      {"pointer", "0000001000000000", "\"0x10000000\""},
      {"guid", "00112233445566778899aabbccddeeff", "\"00112233445566778899aabbccddeeff\""},
      {"bytes", "0aff", "\"0aff\""},
      {"utf8", "41420043", "\"AB\""},
      {"utf8", "41ff", "\"A\xEF\xBF\xBD\""},
      {"utf16", "410000004200", "\"A\""},
      {"utf16", "00d84100", "\"\xEF\xBF\xBD" "A\""},
      {"utf16", "410042", "TYPE_SIZE"},
      {"u32", "0102", "TYPE_SIZE"},
      {"U32", "01020304", "TYPE_INVALID"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.hex);
    auto v = decode_scalar_value(bytes_of(c.hex), c.type);
    if (std::string(c.expected_json).starts_with("TYPE_")) {
      // The assertion leaves the whole test on failure, so error() is never read from a successful
      // result.
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().code, c.expected_json);
      continue;
    }
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, parse(c.expected_json)) << json::to_compact_string(*v);
  }
}

TEST(ScalarDecoding, MessagesNameTheProblem) {
  EXPECT_EQ(decode_scalar_value(bytes_of("0102"), "u32").error().message, "scalar width mismatch");
  EXPECT_EQ(decode_scalar_value(bytes_of("010203"), "utf16").error().message, "UTF16 needs even size");
  // An unknown name is reported as such even with no bytes to decode.
  EXPECT_EQ(decode_scalar_value("", "U32").error().message, "unsupported scalar U32");
}

TEST(ScalarDecoding, WidthsAndVariableTypes) {
  EXPECT_EQ(scalar_type_width("guid"), 16u);
  EXPECT_EQ(scalar_type_width("pointer"), 8u);
  EXPECT_EQ(scalar_type_width("f32"), 4u);
  // Variable-length types and unknown names both give no width, so an empty result alone does not
  // tell them apart.
  for (const char* variable : {"bytes", "utf8", "utf16", "U8", ""}) EXPECT_FALSE(scalar_type_width(variable));
}

TEST(ScalarDecoding, SizesWithinLimit) {
  // The limit is inclusive: 0x10 is 16, which passes at 16 and fails at 15.
  EXPECT_EQ(*parse_u64_within_limit(json::Value("0x10"), 16), 16u);
  EXPECT_EQ(parse_u64_within_limit(json::Value("0x10"), 15).error().code, "INVALID_SIZE");
  EXPECT_EQ(parse_u64_within_limit(json::Value("0x10"), 15).error().message, "size exceeds limit");
  // A negative number fails as an integer, before the limit matters, hence the different code.
  EXPECT_EQ(parse_u64_within_limit(json::Value(-1), 15).error().code, "INTEGER_INVALID");
}

TEST(ScalarDecoding, HexBytesFromJson) {
  EXPECT_EQ(*hex_bytes_from_json(json::Value("0A0b")), bytes_of("0a0b"));
  // Empty text is a success with zero bytes, not an error.
  EXPECT_EQ(*hex_bytes_from_json(json::Value("")), "");
  EXPECT_EQ(hex_bytes_from_json(json::Value("abc")).error().message, "Odd number of digits");
  EXPECT_EQ(hex_bytes_from_json(json::Value("zz")).error().message, "Invalid character 'z' at position 0");
  auto number = hex_bytes_from_json(json::Value(12));
  EXPECT_EQ(number.error().code, "HEX_INVALID");
  EXPECT_EQ(number.error().message, "expected hexadecimal bytes");
}

TEST(ScalarDecoding, ReadPayloadMustAgreeWithItsCounts) {
  // Four bytes requested and two delivered is a valid partial read as long as it is not marked
  // complete.
  ReadResult r{0x1000, 4, 2, "0102", false, std::nullopt};
  EXPECT_EQ(*decode_read_payload(r), bytes_of("0102"));
  ReadResult claims_complete = r;
  claims_complete.complete = true;
  ReadResult extra_bytes = r;
  extra_bytes.dataHex = "010203";
  ReadResult odd = r;
  odd.dataHex = "010";
  for (const ReadResult& bad : {claims_complete, extra_bytes}) {
    EXPECT_EQ(decode_read_payload(bad).error().code, "READ_PAYLOAD_INVALID");
    EXPECT_EQ(decode_read_payload(bad).error().message, "inconsistent read length");
  }
  // Checked outside the loop because this one fails in hex decoding, with that step's message.
  EXPECT_EQ(decode_read_payload(odd).error().message, "Odd number of digits");
  // The count, hex text and incomplete state all follow from passing two bytes for a request of
  // four.
  EXPECT_EQ(build_read_result(0x1000, 4, bytes_of("0102"), std::nullopt), r);
}

TEST(ClientNames, OnlyTheBareClientFileNames) {
  for (const char* yes : {"Wow.exe", "WOW.EXE", "WowClassicEra_Test.exe", "wowt.exe", "WowClassicB.exe"})
    EXPECT_TRUE(is_client_executable_name(yes)) << yes;
  // The whole name must match apart from ASCII case, so a path, leading space or extra suffix is
  // refused.
  for (const char* no : {"wow.exe.bak", "wow", "WowB.exe.exe", " wow.exe", "C:\\Games\\Wow.exe", "",
                         "W\xC3\x96W.exe"})
    EXPECT_FALSE(is_client_executable_name(no)) << no;
}

TEST(ScalarDecoding, AddressText) {
  EXPECT_EQ(address_text(0), "0x0");
  // Digits are lowercase without zero padding.
  EXPECT_EQ(address_text(0xABC0), "0xabc0");
  EXPECT_EQ(address_text(~std::uint64_t{0}), "0xffffffffffffffff");
}

}  // namespace
}  // namespace kelbrin::runtime
