// Cutting profiles down to selected fields.
#include "runtime/profile/profile_subset.h"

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

const char* const subset_profile_text = R"({
  "schema": "kelbrin.profile.v2", "id": "p", "parameters": {"slot": {"type": "u32"}}, "modules": {"a.dll": {}},
  "types": {"T": {"kind": "struct", "fields": {"next": {"offset": 0, "ref": "U"}}}, "U": {"type": "u32"}, "V": {"type": "u8"}, "W": {"ref": "U"}},
  "fields": {"A": {"derive": {"field": "B"}}, "B": {"root": {"rva": "0x1"}, "layout": {"ref": "T"}},
             "C": {"root": {"rva": "0x2"}, "layout": {"kind": "array", "count": 2, "item": {"ref": "W"}}},
             "D": {"root": {"rva": "0x3"}, "type": "u32"}}})";

std::string keys(const json::Value& object) {
  std::string out;
  if (!object.is_object()) return "-";
  for (const json::Member& m : object.as_object()) out += (out.empty() ? "" : ",") + m.key;
  return out;
}

TEST(ProfileSubset, KeepsFieldsTheirInputsAndTheirTypes) {
  const json::Value profile = J(subset_profile_text);
  const struct {
    std::vector<std::string> names;
    const char* fields;
    const char* types;
  } cases[] = {
      {{"A"}, "A,B", "T,U"},
      {{"C"}, "C", "U,W"},
      {{"D"}, "D", ""},
      {{"D", "A", "D"}, "A,B,D", "T,U"},
  };
  for (const auto& c : cases) {
    Result<json::Value> subset = select_profile_subset(profile, c.names);
    ASSERT_TRUE(subset) << display_error(subset.error());
    EXPECT_EQ(keys(*subset->find("fields")), c.fields);
    EXPECT_EQ(keys(*subset->find("types")), c.types);
    EXPECT_EQ(*subset->find("parameters"), *profile.find("parameters"));
    EXPECT_EQ(*subset->find("modules"), *profile.find("modules"));
  }
  EXPECT_EQ(compact(*select_profile_subset(profile, {"A"})->find("fields")->find("B")),
            compact(*profile.find("fields")->find("B")));
}

TEST(ProfileSubset, EdgesAndErrors) {
  const json::Value odd = J(R"({"fields": 5})");
  EXPECT_EQ(*select_profile_subset(odd, {}), odd);
  const json::Value no_types = J(R"({"fields": {"a": {"layout": {"type": "u8"}}}})");
  EXPECT_EQ(select_profile_subset(no_types, {"a"})->find("types"), nullptr);

  const struct {
    const char* name;
    const char* profile;
    std::vector<std::string> names;
    Expected expected;
  } cases[] = {
      {"not a field", subset_profile_text, {"nope"}, {"FIELD_UNKNOWN", "nope"}},
      {"input not a field",
       R"({"fields": {"a": {"derive": {"field": "x"}}}})",
       {"a"},
       {"FIELD_UNKNOWN", "x"}},
      {"fields not object", R"({"fields": []})", {"a"}, {"PROFILE_INVALID", "expected object"}},
      {"cycle",
       R"({"fields": {"a": {"derive": {"field": "a"}}}})",
       {"a"},
       {"PROFILE_INVALID", "derived field cycle"}},
      {"missing type",
       R"({"types": {}, "fields": {"a": {"layout": {"ref": "Gone"}}}})",
       {"a"},
       {"LAYOUT_NOT_FOUND", "Gone"}},
      {"recursive type",
       R"({"types": {"L": {"kind": "struct", "fields": {"n": {"offset": 0, "ref": "L"}}}}, "fields": {"a": {"layout": {"ref": "L"}}}})",
       {"a"},
       {"LAYOUT_CYCLE", "recursive type"}},
      {"ref with more keys",
       R"({"types": {"T": {}}, "fields": {"a": {"layout": {"ref": "T", "size": 1}}}})",
       {"a"},
       {"PROFILE_INVALID", "layout ref cannot override type"}},
      {"unknown kind",
       R"({"types": {}, "fields": {"a": {"layout": {"kind": "map"}}}})",
       {"a"},
       {"PROFILE_INVALID", "unknown layout kind"}},
      {"member not object",
       R"({"types": {}, "fields": {"a": {"layout": {"kind": "struct", "fields": {"m": 1}}}}})",
       {"a"},
       {"PROFILE_INVALID", "expected object"}},
      {"types not object",
       R"({"types": [], "fields": {"a": {"type": "u8"}}})",
       {"a"},
       {"PROFILE_INVALID", "expected object"}},
      // The closure neither reads offsets nor measures: a layout that would not expand still
      // subsets.
      {"unmeasured layout",
       R"({"types": {}, "fields": {"a": {"layout": {"kind": "array", "item": {"type": "bytes"}}}}})",
       {"a"},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(has_outcome(select_profile_subset(J(c.profile), c.names), c.expected)) << c.name;
  }
}

TEST(ProfileSubset, ClosureLimits) {
  // 64 references deep passes; 65 is over the depth limit.
  const auto chain = [](int links) {
    json::Object types;
    for (int i = 0; i < links; ++i) types.set("T" + std::to_string(i), json::make_object({{"ref", "T" + std::to_string(i + 1)}}));
    types.set("T" + std::to_string(links), json::make_object({{"type", "u8"}}));
    json::Value profile = J(R"({"fields": {"a": {"layout": {"ref": "T0"}}}})");
    profile.as_object().set("types", json::Value(std::move(types)));
    return profile;
  };
  EXPECT_TRUE(has_outcome(select_profile_subset(chain(63), {"a"}), {}));
  EXPECT_TRUE(has_outcome(select_profile_subset(chain(64), {"a"}), {"LAYOUT_LIMIT", "layout expansion limit exceeded"}));

  // One count for the whole subset: 2 fields x (1 + 4999 struct members) nodes pass, one member more fails.
  const auto wide = [](int members) {
    std::vector<json::Member> fields;
    for (int i = 0; i < members; ++i) fields.push_back({"m" + std::to_string(i), json::make_object({{"offset", 0}, {"type", "u8"}})});
    json::Value layout = json::make_object({{"kind", "struct"}, {"fields", json::Object::from_unsorted(std::move(fields))}});
    json::Value profile = J(R"({"types": {}, "fields": {}})");
    profile.find("fields")->as_object().set("a", json::make_object({{"layout", layout}}));
    profile.find("fields")->as_object().set("b", json::make_object({{"layout", layout}}));
    return profile;
  };
  EXPECT_TRUE(has_outcome(select_profile_subset(wide(4999), {"a", "b"}), {}));
  EXPECT_TRUE(has_outcome(select_profile_subset(wide(5000), {"a", "b"}), {"LAYOUT_LIMIT", "layout expansion limit exceeded"}));
}

}  // namespace
}  // namespace kelbrin::runtime::profile
