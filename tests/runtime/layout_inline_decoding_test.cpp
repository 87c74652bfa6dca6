// Decoding inline layouts from bytes.
#include "runtime/profile/inline_layout_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "profile_test_support.h"

namespace kelbrin::runtime::profile {
namespace {

using profile_test::Expected;
using profile_test::J;
using profile_test::compact;
using profile_test::has_outcome;

// Decodes each layout from the start of the given bytes. Extra bytes at the end are ignored, while
// missing ones are an error. The output form depends on the type: u64 and pointers become hex
// text, i64 and u128 decimal text, and narrower integers plain numbers. A NaN becomes null, as
// JSON has no number for it.
TEST(LayoutInlineDecoding, Values) {
  // Members are written in the expanded form, with their type under "layout". The u16 `a` and the
  // u8 `b` take 3 bytes together, so 010007 decodes to a = 1 and b = 7.
  const std::string two_u8 = R"({"kind": "struct", "fields": {"a": {"offset": 0, "layout": {"type": "u16"}}, "b": {"offset": 2, "layout": {"type": "u8"}}}})";
  // An array needs no padding after its last item: three u8 at stride 2 lie at 0, 2 and 4, so 5
  // bytes are enough. Without a stride, items follow each other directly, here 3 bytes per struct.
  // Struct members fail in two ways: offset 5 in 4 bytes is an invalid size, while offset 2 in 2
  // bytes is allowed but leaves no room for the member.
  const struct {
    const char* name;
    std::string layout;
    const char* hex;
    Expected expected;
    // Compact JSON of the decoded value; rows that expect an error leave it empty.
    const char* value = "";
  } cases[] = {
      {"u32", R"({"type": "u32"})", "78563412", {}, "305419896"},
      {"u32 short", R"({"type": "u32"})", "785634", {"PROFILE_INVALID", "layout bytes short"}},
      {"u32 extra byte ignored", R"({"type": "u32"})", "78563412ff", {}, "305419896"},
      {"u64 as hex", R"({"type": "u64"})", "1000000000000000", {}, R"("0x10")"},
      {"u64 zero", R"({"type": "u64"})", "0000000000000000", {}, R"("0x0")"},
      {"pointer", R"({"type": "pointer"})", "1000000000000000", {}, R"("0x10")"},
      {"no type is a pointer", "{}", "1000000000000000", {}, R"("0x10")"},
      {"i64 -1", R"({"type": "i64"})", "ffffffffffffffff", {}, R"("-1")"},
      {"i16", R"({"type": "i16"})", "feff", {}, "-2"},
      {"u128", R"({"type": "u128"})", "ffffffffffffffffffffffffffffffff", {}, R"("340282366920938463463374607431768211455")"},
      {"f32 widened", R"({"type": "f32"})", "cdcccc3d", {}, "0.10000000149011612"},
      {"f32 NaN", R"({"type": "f32"})", "0000c07f", {}, "null"},
      {"guid", R"({"type": "guid"})", "00112233445566778899aabbccddeeff", {}, R"("00112233445566778899aabbccddeeff")"},
      {"utf8 to first zero", R"({"type": "utf8", "size": 8})", "6162630000000000", {}, R"("abc")"},
      {"utf16", R"({"type": "utf16", "size": 6})", "68006900", {"PROFILE_INVALID", "layout bytes short"}},
      {"utf16 to first zero", R"({"type": "utf16", "size": 6})", "680069000000", {}, R"("hi")"},
      {"utf16 odd size", R"({"type": "utf16", "size": 3})", "680069", {"TYPE_SIZE", "UTF16 needs even size"}},
      {"struct", two_u8, "010007", {}, R"({"a":1,"b":7})"},
      {"struct short", two_u8, "0100", {"PROFILE_INVALID", "struct field exceeds bytes"}},
      {"member beyond bytes", R"({"kind": "struct", "fields": {"a": {"offset": 5, "layout": {"type": "u8"}}}})", "00000000",
       {"INVALID_SIZE", "size exceeds limit"}},
      {"overlapping members", R"({"kind": "struct", "fields": {"w": {"offset": 0, "layout": {"type": "u16"}}, "lo": {"offset": 0, "layout": {"type": "u8"}}}})",
       "3412", {}, R"({"lo":52,"w":4660})"},
      {"array with stride", R"({"kind": "array", "item": {"type": "u8"}, "count": 3, "stride": 2})", "01ff02ff03", {}, "[1,2,3]"},
      {"array count 0", R"({"kind": "array", "item": {"type": "u8"}, "count": 0})", "", {}, "[]"},
      {"array of structs", R"({"kind": "array", "maxItems": 2, "item": )" + two_u8 + "}", "010007020008", {},
       R"([{"a":1,"b":7},{"a":2,"b":8}])"},
      {"array past the bytes", R"({"kind": "array", "item": {"type": "u16"}, "count": 3})", "01000200",
       {"PROFILE_INVALID", "layout bytes short"}},
      {"array count 100001", R"({"kind": "array", "item": {"type": "u8"}, "count": 100001})", "",
       {"INVALID_SIZE", "size exceeds limit"}},
      {"linked list", R"({"kind": "linked_list", "item": {"type": "u8"}})", "01", {"PROFILE_INVALID", "layout is not inline"}},
      {"unknown scalar", R"({"type": "u24", "size": 3})", "010203", {"TYPE_INVALID", "unsupported scalar u24"}},
  };
  for (const auto& c : cases) {
    // Dereferenced without a check, so each row must hold valid hex. Empty text stands for no
    // bytes at all, which an array of count 0 accepts and decodes to [].
    const std::string bytes = *hex_decode(c.hex);
    const Result<json::Value> value = decode_inline_layout(J(c.layout), bytes);
    EXPECT_TRUE(has_outcome(value, c.expected)) << c.name;
    // The value is compared only for rows meant to succeed; has_outcome has already reported a
    // decode that succeeded against expectation.
    if (value && c.expected.code.empty()) {
      EXPECT_EQ(compact(*value), c.value) << c.name;
    }
  }
}

TEST(LayoutInlineDecoding, PointerPayloadWidthError) {
  // Seven bytes is one short of a 64-bit pointer.
  const Error error = pointer_payload_width_error(std::string(7, '\0'));
  EXPECT_EQ(error.code, "STRUCTURED_BYTES");
  EXPECT_EQ(error.message, "pointer payload width mismatch");
}

}  // namespace
}  // namespace kelbrin::runtime::profile
