// Layout expansion and spans.
#include "runtime/profile/layouts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile_test_support.h"

namespace kelbrin::runtime::profile {
namespace {

using profile_test::Expected;
using profile_test::J;
using profile_test::compact;
using profile_test::has_outcome;

// Expands one layout from depth 0 with a node count of zero and returns the result for the caller
// to judge.
Result<json::Value> expand(const std::string& layout, const std::string& types = "{}") {
  const json::Value type_map = J(types);
  // The initialisers are the type map, the stack of the expansion and the node count, in that
  // order. The type map sits in a named local, so it lives as long as the expansion does.
  LayoutExpansion expansion{type_map, {}, 0};
  Result<json::Value> expanded = expand_layouts(J(layout), expansion, 0);
  // Must hold after a failure as well as a success. EXPECT is needed here, since a fatal ASSERT
  // cannot be used in a function that returns a value.
  EXPECT_TRUE(expansion.stack.empty());
  return expanded;
}

// Runs each layout through expansion and, where that succeeds, measures the expanded form. A
// member ends at its offset plus its own span, so a u32 at 0x10 gives 20. A declared struct size
// may be larger than that, as 16 against 6 + 4 = 10, but not smaller, as 8 against 10 shows.
TEST(LayoutExpansion, ExpandsAndMeasures) {
  // An array spans count times stride, with the gap after the last item included: 65536 * 256 is
  // exactly 16 MiB, and one more item is over the limit. Without a stride the item's span is used,
  // so three u16 give 6. A tagged list reports the span of one item, here 4 + 2 = 6.
  const struct {
    const char* name;
    std::string layout;
    std::string types;
    // An empty code in this field marks a row that must succeed.
    Expected expected;
    // This and the span below are filled in for successful rows only; error rows keep the
    // defaults, which are not compared.
    const char* expanded = "";
    std::uint64_t span = 0;
  } cases[] = {
      {"struct member as text offset", R"({"kind": "struct", "fields": {"hp": {"offset": "0x10", "type": "u32"}}})", "{}", {},
       R"({"fields":{"hp":{"layout":{"type":"u32"},"offset":16}},"kind":"struct"})", 20},
      {"ref member", R"({"kind": "struct", "fields": {"a": {"offset": 0, "ref": "T"}, "b": {"offset": 8, "ref": "T"}}})",
       R"({"T": {"type": "u64"}})", {},
       R"({"fields":{"a":{"layout":{"type":"u64"},"offset":0},"b":{"layout":{"type":"u64"},"offset":8}},"kind":"struct"})", 16},
      {"size of a fixed width type ignored", R"({"type": "u32", "size": 8})", "{}", {}, R"({"size":8,"type":"u32"})", 4},
      {"bytes with size", R"({"type": "bytes", "size": 12})", "{}", {}, R"({"size":12,"type":"bytes"})", 12},
      {"empty layout is a pointer", "{}", "{}", {}, "{}", 8},
      {"struct size above members", R"({"kind": "struct", "size": 16, "fields": {"a": {"offset": 6, "type": "u32"}}})", "{}",
       {}, R"({"fields":{"a":{"layout":{"type":"u32"},"offset":6}},"kind":"struct","size":16})", 16},
      {"array of u8 spanning 16 MiB", R"({"kind": "array", "item": {"type": "u8"}, "stride": 256, "count": 65536})", "{}",
       {}, R"({"count":65536,"item":{"type":"u8"},"kind":"array","stride":256})", 16777216},
      {"tagged list of structs", R"({"kind": "tagged_list", "item": {"kind": "struct", "fields": {"v": {"offset": 4, "type": "u16"}}}})",
       "{}", {}, R"({"item":{"fields":{"v":{"layout":{"type":"u16"},"offset":4}},"kind":"struct"},"kind":"tagged_list"})", 6},
      {"array maxItems as count", R"({"kind": "array", "item": {"type": "u16"}, "maxItems": 3})", "{}", {},
       R"({"item":{"type":"u16"},"kind":"array","maxItems":3})", 6},
      // errors
      {"cycle", R"({"ref": "A"})", R"({"A": {"ref": "B"}, "B": {"ref": "A"}})", {"LAYOUT_CYCLE", "recursive type"}},
      {"missing type", R"({"ref": "Missing"})", "{}", {"LAYOUT_NOT_FOUND", "Missing"}},
      {"ref with kind", R"({"ref": "A", "kind": "struct"})", R"({"A": {}})", {"PROFILE_INVALID", "layout ref cannot override type"}},
      {"ref not text", R"({"ref": 5})", "{}", {"PROFILE_INVALID", "expected string"}},
      {"not an object", "[]", "{}", {"PROFILE_INVALID", "expected object"}},
      {"unknown kind", R"({"kind": "union"})", "{}", {"PROFILE_INVALID", "unknown layout kind"}},
      {"fields not an object", R"({"kind": "struct", "fields": []})", "{}", {"PROFILE_INVALID", "expected object"}},
      {"bytes without size", R"({"type": "bytes"})", "{}", {"PROFILE_INVALID", "scalar needs valid type/size"}},
      {"bytes with text size", R"({"type": "bytes", "size": "0x4"})", "{}", {"PROFILE_INVALID", "scalar needs valid type/size"}},
      {"unknown scalar type", R"({"type": "u24"})", "{}", {"PROFILE_INVALID", "scalar needs valid type/size"}},
      {"stride below item", R"({"kind": "array", "item": {"type": "u32"}, "stride": 2, "count": 1})", "{}",
       {"PROFILE_INVALID", "array stride smaller than item"}},
      {"array without count", R"({"kind": "array", "item": {"type": "u32"}})", "{}",
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"array count 0", R"({"kind": "array", "item": {"type": "u32"}, "count": 0})", "{}",
       {"LAYOUT_LIMIT", "layout span outside 1..16 MiB"}},
      {"array count 100001", R"({"kind": "array", "item": {"type": "u8"}, "count": 100001})", "{}",
       {"INVALID_SIZE", "size exceeds limit"}},
      {"array past 16 MiB", R"({"kind": "array", "item": {"type": "u8"}, "stride": 256, "count": 65537})", "{}",
       {"LAYOUT_LIMIT", "layout span outside 1..16 MiB"}},
      {"stride above 16 MiB", R"({"kind": "array", "item": {"type": "u8"}, "stride": 16777217, "count": 1})", "{}",
       {"INVALID_SIZE", "size exceeds limit"}},
      {"member offset above 16 MiB", R"({"kind": "struct", "fields": {"a": {"offset": 16777217, "type": "u8"}}})", "{}",
       {"INVALID_SIZE", "size exceeds limit"}},
      {"member past 16 MiB", R"({"kind": "struct", "fields": {"a": {"offset": 16777216, "type": "u8"}}})", "{}",
       {"LAYOUT_LIMIT", "layout span outside 1..16 MiB"}},
      {"member without offset", R"({"kind": "struct", "fields": {"a": {"type": "u8"}}})", "{}",
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"empty struct", R"({"kind": "struct", "fields": {}})", "{}", {"LAYOUT_LIMIT", "layout span outside 1..16 MiB"}},
      {"struct smaller than fields", R"({"kind": "struct", "size": 8, "fields": {"a": {"offset": 6, "type": "u32"}}})", "{}",
       {"PROFILE_INVALID", "struct size is smaller than fields"}},
      {"list member", R"({"kind": "struct", "fields": {"a": {"offset": 0, "ref": "L"}}})",
       R"({"L": {"kind": "linked_list", "item": {"type": "u8"}}})", {"PROFILE_INVALID", "struct field must be inline"}},
      {"collection item", R"({"kind": "array", "count": 1, "item": {"kind": "bounded_collection", "item": {"type": "u8"}, "program": {}}})",
       "{}", {"PROFILE_INVALID", "container item must be inline"}},
      {"list of lists", R"({"kind": "linked_list", "item": {"kind": "tagged_list", "item": {}}})", "{}",
       {"PROFILE_INVALID", "container item must be inline"}},
  };
  // Some limits are found on single numbers and others on the total. A stride of 16777217 is
  // refused as a size, while a member offset of 16777216 is itself allowed and fails only because
  // its one byte ends past 16 MiB.
  for (const auto& c : cases) {
    const Result<json::Value> expanded = expand(c.layout, c.types);
    EXPECT_TRUE(has_outcome(expanded, c.expected)) << c.name;
    // Both conditions are needed. A row that should fail but succeeds has already been reported
    // above and has no expected text to compare with.
    if (expanded && c.expected.code.empty()) {
      // The comparison is on text, so key order counts: the expected strings have their keys
      // sorted, whatever order the input used.
      EXPECT_EQ(compact(*expanded), c.expanded) << c.name;
      // Measured on the expanded layout, in which references have already been replaced by the
      // types they name.
      EXPECT_EQ(*layout_span(*expanded), c.span) << c.name;
    }
  }
}

// A type used twice is charged twice, so a small type map with many references can still reach the
// node limit. Here that is 1 + 2 * 3 = 7 nodes.
TEST(LayoutExpansion, SharedTypesCountAtEveryUse) {
  const json::Value types = J(R"({"T": {"kind": "struct", "fields": {"x": {"offset": 0, "type": "u8"}}}})");
  LayoutExpansion expansion{types, {}, 0};
  // Fatal on failure, because the count below means something only after a complete expansion.
  ASSERT_TRUE(expand_layouts(J(R"({"kind": "struct", "fields": {"a": {"offset": 0, "ref": "T"}, "b": {"offset": 1, "ref": "T"}}})"),
                             expansion, 0));
  // struct, then per member: the reference, T and T's member.
  EXPECT_EQ(expansion.node_count, 7u);
}

// The count lives in the expansion object and is not reset between calls, so several layouts
// expanded with one object share one allowance.
TEST(LayoutExpansion, NodeLimitIsSharedAcrossCalls) {
  const json::Value types = J("{}");
  // Starting at 9999 avoids building a huge layout: the first scalar takes the last permitted node
  // and the second would be number 10001.
  LayoutExpansion expansion{types, {}, 9999};
  ASSERT_TRUE(expand_layouts(J(R"({"type": "u8"})"), expansion, 0));  // node 10000
  EXPECT_TRUE(has_outcome(expand_layouts(J(R"({"type": "u8"})"), expansion, 0),
                          {"LAYOUT_LIMIT", "layout expansion exceeds 10000 nodes"}));
}

TEST(LayoutExpansion, DepthLimit) {
  // A chain of references: the top layout is at depth 0, T0 at 1, ... Tn at n + 1.
  const auto chain_types = [](int links) {
    json::Object types;
    // Each type is only a reference to the next, so with links = 2 the chain is T0 to T1 to T2.
    for (int i = 0; i < links; ++i) types.set("T" + std::to_string(i), json::make_object({{"ref", "T" + std::to_string(i + 1)}}));
    // Ends the chain in a scalar. Without it the last reference would name a missing type, and the
    // test would meet that error instead of the depth limit.
    types.set("T" + std::to_string(links), json::make_object({{"type", "u8"}}));
    return json::Value(std::move(types));
  };
  // With 63 links the scalar is at depth 64, the deepest level accepted; with 64 links it is at 65
  // and the expansion is refused.
  for (const auto& [links, passes] : std::vector<std::pair<int, bool>>{{63, true}, {64, false}}) {
    const json::Value types = chain_types(links);  // the scalar sits at depth links + 1
    LayoutExpansion expansion{types, {}, 0};
    const Result<json::Value> expanded = expand_layouts(J(R"({"ref": "T0"})"), expansion, 0);
    if (passes) {
      EXPECT_TRUE(expanded) << links;
    } else {
      EXPECT_TRUE(has_outcome(expanded, {"LAYOUT_LIMIT", "layout depth exceeded"})) << links;
    }
    // Checked for the refused chain too: an expansion that gives up deep inside must still take
    // its entries off the stack on the way out.
    EXPECT_TRUE(expansion.stack.empty());
  }
}

}  // namespace
}  // namespace kelbrin::runtime::profile
