// Plan reading: the catalog check, the typed reading with its exact texts,
// the plan rules in their order, inline layouts and the plan digest.
#include <gtest/gtest.h>

#include "json/record.h"
#include "json/writer.h"
#include "runtime/structured/structured_errors.h"
#include "runtime/structured_test_support.h"

namespace kelbrin::runtime::structured {
namespace {

using namespace fixtures;

// Joins code and message, so one comparison checks both and a plan that should fail but reads
// shows up as ok.
std::string outcome(const Result<ValidatedStructuredPlan>& r) {
  return r ? std::string("ok") : r.error().code + ": " + r.error().message;
}

// A plan with one u32 object at `object_address` and the given collections.
std::string plan_with(const std::string& collections, const std::string& objects = "") {
  // Puts raw JSON fragments after the common head. Empty fragments give empty maps, which is how
  // the case of a plan without any object or collection is made. Limits are left out, so the
  // defaults apply.
  return plan_head() + R"("objects":{)" + objects + R"(},"collections":{)" + collections + "}}";
}

// The object is named o, and its arguments are JSON text rather than values: a quoted name or a
// malformed layout goes in as it stands.
std::string object(const std::string& address, const std::string& layout = R"({"type":"u32"})",
                   const std::string& identity = "null") {
  return R"("o":{"address":)" + address + R"(,"layout":)" + layout + R"(,"identity":)" + identity + "}";
}

// The collection c has room for four items unless told otherwise, so a fixed count of 4 fits and 5
// does not. The extra text is placed after maxItems and must bring its own leading comma.
std::string collection(const std::string& storage, const std::string& count,
                       const std::string& extra = "", const std::string& item = R"({"type":"u32"})",
                       const std::string& max_items = "4") {
  return R"("c":{"address":{"kind":"absolute","address":"0x1000"},"item":)" + item +
         R"(,"storage":)" + storage + R"(,"count":)" + count + R"(,"maxItems":)" + max_items +
         extra + "}";
}

// Stride 4 is the exact extent of the default u32 item; a stride of 3 is therefore the nearest
// value that must fail.
const std::string inline4 = R"({"kind":"inline","stride":4})";
const std::string fixed2 = R"({"kind":"fixed","value":2})";
// A layout with one field for each identity question: f is a float, b has 65 bytes and g has 64.
// As keys the first two are refused and g is accepted, so 64 bytes is the largest width here. The
// offsets leave no overlap, since b ends at 73 and g at 144, where w begins.
const std::string entry = R"({"kind":"struct","fields":{"id":{"offset":0,"layout":{"type":"u32"}},"f":{"offset":4,"layout":{"type":"f32"}},"b":{"offset":8,"layout":{"type":"bytes","size":65}},"g":{"offset":80,"layout":{"type":"bytes","size":64}},"w":{"offset":144,"layout":{"type":"u128"}}}})";

// The zero policy and the semantics are passed as plain text without a check, so a case can supply
// a word the plan schema does not know.
std::string identity(const std::string& path, const std::string& zero = "reject",
                     const std::string& semantics = "stable-object") {
  return R"({"path":")" + path + R"(","basis":"declared","semantics":")" + semantics +
         R"(","zero":")" + zero + R"("})";
}

// Each case expects the complete first error. Many come in pairs on both sides of a boundary,
// which fixes the boundary itself and not just the presence of a check. Moving a rule ahead of
// another can change the outcome of plans that break both.
TEST(StructuredPlanReader, PlanRulesInTheirOrder) {
  const std::string absolute = R"({"kind":"absolute","address":"0x1000"})";
  // The offset is inserted as raw JSON, so it may be a number or quoted hexadecimal text. 16777216
  // is exactly 16 MiB and passes; 0x1000001 is one more and fails. The slot itself takes eight
  // bytes: from 0xfffffffffffffff7 it ends at the largest u64, one byte later it overflows.
  auto pointer = [](const std::string& address, const std::string& offset) {
    return R"({"kind":"pointer","address":")" + address + R"(","offset":)" + offset + "}";
  };
  struct Case {
    std::string plan;
    std::string outcome;
  };
  // Ends are computed as start plus size and must fit u64. Twenty bytes at 0xffffffffffffffeb end
  // at the largest value, and at 0xffffffffffffffec they pass it. Likewise two items with a stride
  // of 0x8000000000000000 need 2^64 bytes and fail, while one item fits. A scope of spaces counts
  // as missing, and a pointer at offset 1 of an 8-byte stride would end at 9.
  const Case cases[] = {
      {plan_with("", object(absolute)), "ok"},
      {plan_with(""), "STRUCTURED_PLAN_INVALID: explicit scope and at least one object/collection are required"},
      {std::string(plan_with("", object(absolute))).replace(plan_head().find("test bytes"), 10, "   "),
       "STRUCTURED_PLAN_INVALID: explicit scope and at least one object/collection are required"},
      {plan_with("", object(pointer("0x1000", "16777216"))), "ok"},
      {plan_with("", object(pointer("0x1000", "\"0x1000001\""))), "STRUCTURED_ADDRESS_LIMIT: pointer displacement exceeds 16 MiB"},
      {plan_with("", object(pointer("0xfffffffffffffff7", "0"))), "ok"},
      {plan_with("", object(pointer("0xfffffffffffffff8", "0"))), "STRUCTURED_ADDRESS_OVERFLOW: pointer slot exceeds u64"},
      // Every address is checked before any layout is loaded.
      {plan_with(collection(inline4, fixed2), object(pointer("0x10", "16777217"), R"({"kind":"linked_list","item":{"type":"u8"},"nextOffset":0,"maxItems":2})")),
       "STRUCTURED_ADDRESS_LIMIT: pointer displacement exceeds 16 MiB"},
      {plan_with("", object(absolute, R"({"kind":"linked_list","item":{"type":"u8"},"nextOffset":0,"maxItems":2})")),
       "STRUCTURED_LAYOUT_UNSUPPORTED: declare dynamic membership in collections; item/object layouts must be inline scalar, struct or array"},
      {plan_with("", object(R"({"kind":"absolute","address":"0xffffffffffffffec"})", R"({"type":"bytes","size":20})")),
       "STRUCTURED_ADDRESS_OVERFLOW: object extent exceeds u64"},
      {plan_with("", object(R"({"kind":"absolute","address":"0xffffffffffffffeb"})", R"({"type":"bytes","size":20})")), "ok"},
      {plan_with("", object(absolute, entry, identity("/gu"))), "STRUCTURED_IDENTITY_PATH: identity path does not name an inline scalar field"},
      {plan_with("", object(absolute, entry, identity("/f"))), std::string("STRUCTURED_IDENTITY_TYPE: ") + std::string(message::identity_type)},
      {plan_with("", object(absolute, entry, identity("/b"))), std::string("STRUCTURED_IDENTITY_TYPE: ") + std::string(message::identity_type)},
      {plan_with("", object(absolute, entry, identity("/g"))), "ok"},
      {plan_with("", object(absolute, entry, identity("/w", "maybe"))), "SCHEMA_VALIDATION_FAILED: structured-snapshot-plan does not match its current template"},
      {plan_with(collection(inline4, fixed2)), "ok"},
      {plan_with(collection(R"({"kind":"inline","stride":3})", fixed2)), "STRUCTURED_STRIDE_INVALID: inline stride is smaller than item extent"},
      {plan_with(collection(R"({"kind":"inline","stride":"0x8000000000000000"})", fixed2, "", R"({"type":"u32"})", "2")),
       "STRUCTURED_ADDRESS_OVERFLOW: collection extent overflow"},
      {plan_with(collection(R"({"kind":"inline","stride":"0x8000000000000000"})", R"({"kind":"fixed","value":1})", "", R"({"type":"u32"})", "1")), "ok"},
      {plan_with(collection(R"({"kind":"pointers","stride":8,"pointerOffset":0,"nulls":"empty"})", fixed2)), "ok"},
      {plan_with(collection(R"({"kind":"pointers","stride":8,"pointerOffset":1,"nulls":"empty"})", fixed2)),
       "STRUCTURED_STRIDE_INVALID: pointer slot must fit its stride and use explicit empty/reject null policy"},
      {plan_with(collection(R"({"kind":"pointers","stride":0,"pointerOffset":0,"nulls":"empty"})", fixed2)),
       "STRUCTURED_STRIDE_INVALID: pointer slot must fit its stride and use explicit empty/reject null policy"},
      {plan_with(collection(R"({"kind":"linked","nextOffset":16777216})", "null")), "ok"},
      {plan_with(collection(R"({"kind":"linked","nextOffset":0})", R"({"kind":"fixed","value":0})")),
       "STRUCTURED_LINK_INVALID: linked storage derives count from termination and requires bounded displacements"},
      {plan_with(collection(inline4, "null")), "STRUCTURED_COUNT_REQUIRED: inline/pointer storage requires declared fixed or snapshot count"},
      {plan_with(collection(inline4, R"({"kind":"fixed","value":4})")), "ok"},
      {plan_with(collection(inline4, R"({"kind":"fixed","value":5})")), "STRUCTURED_COUNT_LIMIT: fixed count exceeds maxItems"},
      {plan_with(collection(inline4, R"({"kind":"field","address":)" + pointer("0x10", "16777217") + R"(,"type":"u32"})")),
       "STRUCTURED_ADDRESS_LIMIT: pointer displacement exceeds 16 MiB"},
      {plan_with(collection(inline4, fixed2, R"(,"presence":{"path":"","op":"nonzero"})")), "ok"},
      {plan_with(collection(inline4, fixed2, R"(,"presence":{"path":"","op":"eq"})")), "STRUCTURED_PRESENCE_VALUE: presence comparison value is required"},
      {plan_with(collection(inline4, fixed2, R"(,"presence":{"path":"","op":"eq","value":"99999999999999999999"})")),
       "INTEGER_INVALID: invalid unsigned integer: 99999999999999999999"},
      {plan_with(collection(inline4, fixed2, R"(,"presence":{"path":"/x","op":"eq","value":"1"})")), "STRUCTURED_PRESENCE_PATH: presence path must name an integer scalar"},
      {plan_with(collection(R"({"kind":"inline","stride":16})", fixed2, R"(,"presence":{"path":"","op":"eq","value":"1"})", R"({"type":"guid"})")),
       "STRUCTURED_PRESENCE_TYPE: presence requires an at-most-64-bit integer"},
      // A fraction-free number passes the catalog as an integer but not the typed reading.
      {plan_with(collection(R"({"kind":"inline","stride":4.0})", fixed2)), "JSON_INVALID: INTEGER_INVALID: expected unsigned integer or exact string"},
  };
  for (const Case& k : cases) {
    // The plan text is printed on failure because the cases have no names.
    EXPECT_EQ(outcome(read_structured_plan(parse(k.plan))), k.outcome) << k.plan;
  }
}

// The digest is expected to depend on the normalized plan and not on how the document spells it,
// except where the spelling is itself kept as text.
TEST(StructuredPlanReader, DefaultsAndTheDigestOfTheNormalizedForm) {
  const std::string base = plan_with(collection(inline4, fixed2));
  auto plan = read_structured_plan(parse(base));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->plan.limits, default_structured_limits);
  const json::Value normalized = structured_plan_to_json(plan->plan);
  EXPECT_EQ(json::to_compact_string(*normalized.find("limits")),
            R"({"maxBytes":67108864,"maxChanges":10000,"maxFields":100000,"maxItems":4096})");
  // The stride was given as the number 4 and is normalized to hexadecimal text, which is what
  // makes both spellings share a digest.
  EXPECT_EQ(json::to_compact_string(*normalized.find("collections")->find("c")->find("storage")),
            R"({"kind":"inline","stride":"0x4"})");
  // Copies the digest out before the temporary plan goes away. It reads through the result without
  // a check, so it may only be given plans that are accepted.
  auto digest = [](std::string text) { return read_structured_plan(parse(text))->planSha256; };
  std::string hex_stride = base;
  hex_stride.replace(hex_stride.find(R"("stride":4)"), 10, R"("stride":"0x4")");
  std::string explicit_limits = base;
  // A replacement of length zero inserts the limits in front of the objects member. They repeat
  // the defaults, so the normalized plan does not change.
  explicit_limits.replace(explicit_limits.find(R"("objects")"), 0,
                          R"("limits":{"maxItems":4096,"maxFields":100000,"maxBytes":67108864,"maxChanges":10000},)");
  std::string upper_address = base;
  // The two replacements together turn 0x1000 into 0x100A, which has a hexadecimal letter whose
  // case can vary.
  upper_address.replace(upper_address.find("0x1000"), 6, "0X1000");
  upper_address.replace(upper_address.find("0X1000"), 6, "0x100A");
  std::string lower_address = upper_address;
  lower_address.replace(lower_address.find("0x100A"), 6, "0x100a");
  EXPECT_EQ(digest(hex_stride), plan->planSha256);
  EXPECT_EQ(digest(explicit_limits), plan->planSha256);
  // Address text is not normalized: 0x100A and 0x100a name one address but give two digests.
  EXPECT_NE(digest(upper_address), digest(lower_address));
  EXPECT_EQ(plan->planSha256.size(), 64u);
  // The borrowed form leaves its value as it was.
  const json::Value document = parse(base);
  // The copy is taken before the call, so any change made through the borrowed document would show
  // in the comparison after it.
  const json::Value copy = document;
  EXPECT_TRUE(read_structured_plan_ref(document));
  EXPECT_EQ(document, copy);
}

// Reads through the typed record directly, so neither the schema catalog nor the plan rules come
// into play. That is why a schema named s and layouts that are mere numbers get as far as the
// faults tested here.
TEST(StructuredPlanReader, TypedReadingUsesTheReaderTexts) {
  struct Case {
    std::string plan_json;
    std::string message;
  };
  // The text stops before the closing brace. Each case adds its members and closes the object
  // itself; the two cases about the basis write their own beginning.
  const std::string head = R"({"schema":"s","scope":"x","basis":"declared","provenance":{"kind":"synthetic","description":"d"})";
  // Integers come in two sorts. Offsets and strides take a number or text, and their errors start
  // with INTEGER_INVALID. Limits, maxItems and a fixed count take numbers only, so even the text 5
  // is refused. Null does not stand for a left-out member: limits and types may be missing but not
  // null.
  const Case cases[] = {
      {head + R"(,"limits":{"maxItems":4096.0,"maxFields":1,"maxBytes":1,"maxChanges":1}})", "invalid type: floating point `4096.0`, expected usize"},
      {head + R"(,"limits":{"maxItems":-1,"maxFields":1,"maxBytes":1,"maxChanges":1}})", "invalid value: integer `-1`, expected usize"},
      {head + R"(,"limits":{"maxItems":"4096","maxFields":1,"maxBytes":1,"maxChanges":1}})", "invalid type: string \"4096\", expected usize"},
      {head + R"(,"limits":{"maxItems":1,"maxFields":1,"maxChanges":1}})", "missing field `maxBytes`"},
      {head + R"(,"limits":null})", "invalid type: null, expected struct StructuredLimits"},
      {head + R"(,"types":null})", "invalid type: null, expected a map"},
      {head + R"(,"zone":1})", "unknown field `zone`, expected one of `schema`, `scope`, `basis`, `provenance`, `executableSha256`, `types`, `objects`, `collections`, `limits`"},
      {R"({"schema":"s","scope":"x","basis":true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"schema":"s","scope":"x","basis":"Declared"})", "unknown variant `Declared`, expected `declared` or `inferred`"},
      {head + R"(,"objects":{"o":{"address":{"kind":"pointer","address":"0x1","offset":null},"layout":1}}})", "INTEGER_INVALID: expected unsigned integer or exact string"},
      {head + R"(,"objects":{"o":{"address":{"kind":"absolute","address":"0x1","offset":0},"layout":1}}})", "unknown field `offset`, expected `address`"},
      {head + R"(,"objects":{"o":{"address":{"kind":"Absolute","address":"0x1"},"layout":1}}})", "unknown variant `Absolute`, expected `absolute` or `pointer`"},
      {head + R"(,"collections":{"c":{"address":{"kind":"absolute","address":"0x1"},"item":1,"storage":{"kind":"linked","itemOffset":null,"nextOffset":8},"maxItems":1}}})", "INTEGER_INVALID: expected unsigned integer or exact string"},
      {head + R"(,"collections":{"c":{"address":{"kind":"absolute","address":"0x1"},"item":1,"storage":{"kind":"inline","stride":"0x"},"maxItems":1}}})", "INTEGER_INVALID: invalid unsigned integer: 0x"},
      {head + R"(,"collections":{"c":{"address":{"kind":"absolute","address":"0x1"},"item":1,"storage":{"kind":"inline","stride":1},"count":{"kind":"fixed","value":"5"},"maxItems":1}}})", "invalid type: string \"5\", expected usize"},
      {head + R"(,"collections":{"c":{"address":{"kind":"absolute","address":"0x1"},"item":1,"storage":{"kind":"inline","stride":1},"maxItems":"0x10"}}})", "invalid type: string \"0x10\", expected usize"},
      {head + R"(,"collections":{"c":{"address":{"kind":"absolute","address":"0x1"},"item":1,"storage":{"kind":"inline","stride":1},"maxItems":1,"presence":{"path":"","op":"eq","value":5}}}})", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& k : cases) {
    auto r = json::read_value(structured_plan_record(), parse(k.plan_json));
    ASSERT_FALSE(r) << k.plan_json;
    EXPECT_EQ(r.error().reason, k.message) << k.plan_json;
  }
  // Left-out defaults read as the normalized form writes them.
  auto linked = json::read_value(structured_storage_union(), parse(R"({"kind":"linked","nextOffset":8})"));
  // Masks and itemOffset default to zero and are written out as 0x0, so leaving them out and
  // giving zero lead to the same normalized plan.
  ASSERT_TRUE(linked);
  EXPECT_EQ(json::to_compact_string(json::write(structured_storage_union(), *linked)),
            R"({"clearMask":"0x0","itemOffset":"0x0","kind":"linked","nextOffset":"0x8","stopMask":"0x0"})");
  auto pointer = json::read_value(structured_address_union(), parse(R"({"kind":"pointer","address":"0x1000"})"));
  ASSERT_TRUE(pointer);
  // A pointer without an offset reads as displacement zero.
  EXPECT_EQ(std::get<PointerAddress>(*pointer).offset, 0u);
}

// Covers how a nested layout becomes a flat list of scalar fields with offsets from the start of
// the object. Identity and presence paths are looked up by these names, and a bare scalar has the
// empty path.
TEST(StructuredPlanReader, InlineLayoutsListScalarsDepthFirst) {
  struct Case {
    std::string layout;
    // Each field is followed by a space, and the span comes last; an empty text goes with the
    // cases that expect an error.
    std::string fields;  // path:type@offset+size ...
    std::string error;
  };
  // Fields are listed by name and not by offset: a at 8 comes before b at 0. The span is the
  // furthest end, here 8 + 1 = 9. Array items follow each other at their own size, so three u16
  // from offset 8 sit at 8, 10 and 12 and end at 14. An array with just maxItems is laid out at
  // that length, and 1000 times 1000 items exceed the layout limit.
  const Case cases[] = {
      {R"({"type":"u32"})", ":u32@0+4 span 4", ""},
      {R"({"kind":"struct","size":20,"fields":{"guid":{"offset":"0x0","layout":{"type":"guid"}},"health":{"offset":"0x10","layout":{"type":"u32"}}}})",
       "/guid:guid@0+16 /health:u32@16+4 span 20", ""},
      {R"({"kind":"struct","fields":{"b":{"offset":0,"layout":{"type":"u8"}},"a":{"offset":8,"layout":{"type":"u8"}}}})",
       "/a:u8@8+1 /b:u8@0+1 span 9", ""},
      {R"({"kind":"struct","fields":{"a/b":{"offset":0,"layout":{"type":"u8"}},"m~n":{"offset":1,"layout":{"type":"u8"}},"~1":{"offset":2,"layout":{"type":"u8"}}}})",
       "/a~1b:u8@0+1 /m~0n:u8@1+1 /~01:u8@2+1 span 3", ""},
      {R"({"kind":"struct","fields":{"v":{"offset":8,"layout":{"kind":"array","item":{"type":"u16"},"count":3}}}})",
       "/v/0:u16@8+2 /v/1:u16@10+2 /v/2:u16@12+2 span 14", ""},
      {R"({"kind":"array","item":{"type":"u8"},"maxItems":2})", "/0:u8@0+1 /1:u8@1+1 span 2", ""},
      {R"({"type":"f64"})", ":f64@0+8 span 8", ""},
      {R"({"type":"f64","size":4})", "", "STRUCTURED_LAYOUT_SIZE"},
      {R"({"type":"utf16","size":7})", "", "STRUCTURED_LAYOUT_SIZE"},
      {R"({"type":"utf16","size":8})", ":utf16@0+8 span 8", ""},
      {R"({"kind":"array","item":{"kind":"array","item":{"type":"u8"},"count":1000},"count":1000})", "", "STRUCTURED_LAYOUT_LIMIT"},
  };
  for (const Case& k : cases) {
    auto plan = read_structured_plan(parse(plan_with("", object(R"({"kind":"absolute","address":"0x1000"})", k.layout))));
    if (!k.error.empty()) {
      // A failure must be present before its code is read, and only the code is compared.
      ASSERT_FALSE(plan) << k.layout;
      EXPECT_EQ(plan.error().code, k.error) << k.layout;
      continue;
    }
    ASSERT_TRUE(plan) << k.layout << " " << plan.error().message;
    // The layout is found under the name that the object helper gives, so both must be changed
    // together.
    const InlineLayout& layout = plan->objectLayouts.at("o");
    std::string text;
    for (const InlineField& f : layout.fields) {
      text += f.path + ":" + f.type + "@" + std::to_string(f.offset) + "+" + std::to_string(f.size) + " ";
    }
    // One text holds names, types, offsets, sizes, order and span, so a difference in any of them
    // fails the case.
    EXPECT_EQ(text + "span " + std::to_string(layout.span), k.fields) << k.layout;
  }
}

}  // namespace
}  // namespace kelbrin::runtime::structured
