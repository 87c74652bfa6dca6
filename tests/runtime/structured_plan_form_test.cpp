// The written structured plan, field and key forms, the name checks of the
// plan reader and JSON Pointer token escaping.
#include "runtime/structured/structured_plan_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "memory_test_support.h"

namespace kelbrin::runtime {
namespace {

using json::Value;

// Compact text makes expectations exact, including the order of members, which comes out
// alphabetical at each level.
std::string compact(const Value& v) { return json::to_compact_string(v); }

using testing::parse;

// The four limits are all different, so a writer that swapped two of them would be noticed. In
// order they are maxItems, maxFields, maxBytes and maxChanges. The basis is not set here and is
// written as declared.
StructuredSnapshotPlan bare_plan() {
  StructuredSnapshotPlan p;
  p.schema = "kelbrin.structured-snapshot-plan.v2";
  p.scope = "process";
  p.provenance = {"declared", "d", {}};
  p.limits = {10, 20, 30, 40};
  return p;
}

TEST(StructuredPlanForm, ABarePlanWritesEveryMember) {
  // Empty maps and an absent hash are written out as {} and null instead of being left out, which
  // gives equal plans one text.
  EXPECT_EQ(compact(structured_plan_to_json(bare_plan())),
            R"({"basis":"declared","collections":{},"executableSha256":null,)"
            R"("limits":{"maxBytes":30,"maxChanges":40,"maxFields":20,"maxItems":10},"objects":{},)"
            R"("provenance":{"description":"d","kind":"declared","references":[]},)"
            R"("schema":"kelbrin.structured-snapshot-plan.v2","scope":"process","types":{}})");
}

TEST(StructuredPlanForm, DeclarationsUseAddressTextForOffsetsAndIntegersForCounts) {
  StructuredSnapshotPlan p = bare_plan();
  // The plan is built by hand and never validated, so it may hold values the plan rules would
  // refuse, such as a null layout or the null policy skip. Writing only converts.
  p.basis = BasisKind::inferred;
  p.executableSha256 = std::string(64, 'a');
  p.provenance.references = {{"profile.json", std::string(64, 'b')}};
  p.types["Unit"] = parse(R"({"size":8})");
  // Object b is added before a, yet a is expected first in the text. The offset 16 becomes 0x10,
  // while address texts such as 0X10 keep the spelling they were given.
  p.objects["b"] = {PointerAddress{"0x401000", 16}, parse(R"("Unit")"), std::nullopt};
  p.objects["a"] = {AbsoluteAddress{"0X10"}, Value(),
                    StructuredIdentity{"/id", BasisKind::inferred, "s", "z"}};
  StructuredCollectionDeclaration inline_items;
  inline_items.address = PointerAddress{"0x500000", 0};
  inline_items.item = parse(R"("Unit")");
  inline_items.storage = InlineStorage{24};
  inline_items.count = FixedCount{3};
  inline_items.maxItems = 100;
  StructuredCollectionDeclaration linked;
  linked.address = AbsoluteAddress{"0x600000"};
  // The values are nextOffset, itemOffset, stopMask and clearMask, in that order. Masks are
  // written as hexadecimal text, as offsets are.
  linked.storage = LinkedStorage{8, 16, 1, 0};
  linked.count = FieldCount{AbsoluteAddress{"0x600010"}, "u32"};
  linked.presence = StructuredPresence{"/alive", "nonzero", std::nullopt};
  StructuredCollectionDeclaration pointers;
  pointers.address = AbsoluteAddress{"0x700000"};
  pointers.storage = PointerStorage{8, 0, "skip"};
  p.collections = {{"inline", inline_items}, {"linked", linked}, {"pointers", pointers}};

  const Value written = structured_plan_to_json(p);
  // Checking member by member names the one that differs, where a comparison of the whole text
  // would show one long mismatch.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"basis", R"("inferred")"},
      {"executableSha256", '"' + std::string(64, 'a') + '"'},
      {"types", R"({"Unit":{"size":8}})"},
      {"objects",
       R"({"a":{"address":{"address":"0X10","kind":"absolute"},"identity":{"basis":"inferred","path":"/id","semantics":"s","zero":"z"},"layout":null},)"
       R"("b":{"address":{"address":"0x401000","kind":"pointer","offset":"0x10"},"identity":null,"layout":"Unit"}})"},
      {"collections",
       R"({"inline":{"address":{"address":"0x500000","kind":"pointer","offset":"0x0"},"count":{"kind":"fixed","value":3},)"
       R"("identity":null,"item":"Unit","maxItems":100,"presence":null,"storage":{"kind":"inline","stride":"0x18"}},)"
       R"("linked":{"address":{"address":"0x600000","kind":"absolute"},"count":{"address":{"address":"0x600010","kind":"absolute"},"kind":"field","type":"u32"},)"
       R"("identity":null,"item":null,"maxItems":0,"presence":{"op":"nonzero","path":"/alive","value":null},)"
       R"("storage":{"clearMask":"0x0","itemOffset":"0x10","kind":"linked","nextOffset":"0x8","stopMask":"0x1"}},)"
       R"("pointers":{"address":{"address":"0x700000","kind":"absolute"},"count":null,"identity":null,"item":null,"maxItems":0,"presence":null,)"
       R"("storage":{"kind":"pointers","nulls":"skip","pointerOffset":"0x0","stride":"0x8"}}})"},
  };
  for (const auto& [key, text] : members) {
    // The member must exist before it is dereferenced on the next line.
    ASSERT_NE(written.find(key), nullptr) << key;
    EXPECT_EQ(compact(*written.find(key)), text) << key;
  }
  // The written form reads back to the same plan, so its digest is stable.
  auto back = json::read_value(structured_plan_record(), written);
  // Reading uses the typed record alone, without the plan rules, which is why this unvalidated
  // plan can make the round trip.
  ASSERT_TRUE(back) << back.error().reason;
  EXPECT_EQ(*back, p);
}

TEST(StructuredPlanForm, FieldsAndKeysWriteAbsentOptionsAsNull) {
  StructuredField bare;
  bare.path = "/hp";
  bare.type = "u32";
  bare.size = 4;
  bare.status = "unread";
  StructuredField full = bare;
  full.address = "0x1000";
  // The value and the raw bytes agree: 64 hexadecimal in the low byte is 100. The fragment covers
  // the first two of the four bytes, and the second gap the other two, 0x1002 up to but not
  // including 0x1004.
  full.value = Value(100u);
  full.dataHex = "64000000";
  full.fragments = {{"0x1000", "6400"}};
  full.gaps = {{std::nullopt, std::nullopt, "unmapped", std::nullopt},
               {"0x1002", "0x1004", "gap", 2}};
  // The bare field shows empty lists written as [] and absent options as null. The last case gives
  // its entries as b, a and expects a, b.
  const std::vector<std::pair<Value, std::string>> cases = {
      {runtime_structured_field_to_json(bare),
       R"({"address":null,"dataHex":null,"fragments":[],"gaps":[],"path":"/hp","size":4,"status":"unread","type":"u32","value":null})"},
      {runtime_structured_field_to_json(full),
       R"({"address":"0x1000","dataHex":"64000000","fragments":[{"address":"0x1000","dataHex":"6400"}],)"
       R"("gaps":[{"coverageIndex":null,"end":null,"reason":"unmapped","start":null},)"
       R"({"coverageIndex":2,"end":"0x1004","reason":"gap","start":"0x1002"}],"path":"/hp","size":4,"status":"unread","type":"u32","value":100})"},
      {structured_key_to_json({"missing", std::nullopt, std::nullopt}),
       R"({"fieldPath":null,"key":null,"status":"missing"})"},
      {structured_key_to_json({"found", "42", "/id"}),
       R"({"fieldPath":"/id","key":"42","status":"found"})"},
      {clone_value_map_to_json({}), "{}"},
      {clone_value_map_to_json({{"b", Value(1u)}, {"a", parse("[null]")}}),
       R"({"a":[null],"b":1})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(compact(value), text);
}

TEST(StructuredPlanForm, NameChecksAcceptExactWordsOnly) {
  // The generic parameter lets one helper serve results of different value types; it reads the
  // reason only when there is no value.
  auto text = [](auto r) { return r ? std::string("ok") : r.error().reason; };
  EXPECT_EQ(text(structured_address_kind_from_str("absolute")), "ok");
  EXPECT_EQ(*structured_address_kind_from_str("pointer"), StructuredAddressKind::pointer);
  EXPECT_EQ(text(structured_address_kind_from_str("Absolute")),
            "unknown variant `Absolute`, expected `absolute` or `pointer`");
  EXPECT_EQ(text(runtime_absolute_address_field_from_str("address")), "ok");
  EXPECT_EQ(text(runtime_absolute_address_field_from_str("offset")),
            "unknown field `offset`, expected `address`");
  // The trailing space is kept in the message, so names are matched without trimming.
  EXPECT_EQ(text(runtime_fixed_count_field_from_str("value ")),
            "unknown field `value `, expected `value`");
  EXPECT_EQ(text(inline_storage_field_from_str("size")), "unknown field `size`, expected `stride`");
  EXPECT_EQ(text(inline_storage_field_from_str("stride")), "ok");
  const Value null_value;
  const Value one(1u);
  // A basis may carry a payload as long as it is null, and leaving the payload out means the same.
  EXPECT_EQ(*basis_kind_from_str("inferred", &null_value), BasisKind::inferred);
  EXPECT_EQ(*basis_kind_from_str("declared"), BasisKind::declared);
  EXPECT_EQ(text(basis_kind_from_str("inferred", &one)),
            "invalid type: integer `1`, expected unit");
  // Both the name and the payload are wrong here, and the name is reported: it is checked first.
  EXPECT_EQ(text(basis_kind_from_str("Declared", &one)),
            "unknown variant `Declared`, expected `declared` or `inferred`");
}

// Goes through the unions, where the kind member selects a body and that body then refuses members
// of its own accord. The kind itself is not counted as an unknown member.
TEST(StructuredPlanForm, StrictVariantBodiesRefuseOtherMembers) {
  auto read = [](const char* text) -> std::string {
    auto r = json::read_value(structured_storage_union(), parse(text));
    return r ? "ok" : r.error().reason;
  };
  EXPECT_EQ(read(R"({"kind":"inline","stride":"0x18"})"), "ok");
  EXPECT_EQ(read(R"({"kind":"inline","stride":24,"size":1})"),
            "unknown field `size`, expected `stride`");
  auto count =
      json::read_value(structured_count_union(), parse(R"({"kind":"fixed","value":3,"x":1})"));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().reason, "unknown field `x`, expected `value`");
  // The basis is accepted as a map with a single name and a null payload, as well as in the plain
  // text form used elsewhere.
  auto basis = json::read_value(
      structured_identity_record(),
      parse(R"({"path":"/a","basis":{"inferred":null},"semantics":"s","zero":"z"})"));
  ASSERT_TRUE(basis);
  EXPECT_EQ(basis->basis, BasisKind::inferred);
}

TEST(StructuredPlanForm, PointerTokensEscapeTildeBeforeSlash) {
  // Tilde has to go first. Escaping a/b~c the other way round would turn the tilde of the fresh ~1
  // into ~01 and give a~01b~0c. The token ~1 becomes ~01, which keeps it distinct from an escaped
  // slash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b~c", "a~1b~0c"}, {"~1", "~01"}, {"plain", "plain"}, {"", ""}, {"//", "~1~1"}};
  for (const auto& [token, escaped] : cases) EXPECT_EQ(escape_json_pointer_token(token), escaped);
  // The replacement is inserted whole for each match, also at the end of the text.
  EXPECT_EQ(replace_char_with_escape_pair("x.y.", '.', "[]"), "x[]y[]");
  EXPECT_EQ(replace_char_with_escape_pair("", '.', "[]"), "");
}

}  // namespace
}  // namespace kelbrin::runtime
