// Binding type bundles into a profile.
#include "runtime/profile/type_bundles.h"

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

const std::string digest(64, 'a');
const std::string upper_digest(64, 'A');

std::string profile_with(const std::string& members) {
  return R"({"schema": "kelbrin.profile.v2", "buildKey": "b@1", "fields": {"hp": {"root": {"rva": "0x10"}, "layout": {"ref": "Entry"}}})" +
         (members.empty() ? "" : ", " + members) + "}";
}

std::string bundle(const std::string& types, const std::string& sha = digest, const std::string& build = "b@1") {
  return R"({"schema": "kelbrin.types.v2", "buildKey": ")" + build + R"(", "executableSha256": ")" + sha +
         R"(", "types": )" + types + "}";
}

const std::string entry = R"({"Entry": {"kind": "struct", "size": 20, "fields": {"v": {"offset": 0, "type": "u32"}}}})";
const std::string entry_hex = R"({"Entry": {"kind": "struct", "size": "0x14", "fields": {"v": {"offset": 0, "type": "u32"}}}})";

TEST(TypeBundleBinding, Cases) {
  const std::string sha = R"("executableSha256": ")" + digest + "\"";
  const struct {
    const char* name;
    std::string profile;
    std::vector<std::string> bundles;
    Expected expected;
    const char* types = "";
  } cases[] = {
      {"one bundle", profile_with(sha), {bundle(entry)}, {}, "Entry"},
      {"identical twice", profile_with(sha), {bundle(entry), bundle(entry)}, {}, "Entry"},
      {"equal to the profile's own", profile_with(sha + R"(, "types": )" + entry), {bundle(entry)}, {}, "Entry"},
      {"merged with the profile's", profile_with(sha + R"(, "types": {"A": {"type": "u8"}})"), {bundle(entry)}, {}, "A,Entry"},
      {"digest through executable", profile_with(R"("executable": {"sha256": ")" + digest + "\"}"), {bundle(entry)}, {}, "Entry"},
      {"other build", profile_with(sha), {bundle(entry, digest, "b@2")},
       {"LAYOUT_IDENTITY_MISMATCH", "type bundle must match profile build and executable"}},
      {"digest case differs", profile_with(sha), {bundle(entry, upper_digest)},
       {"LAYOUT_IDENTITY_MISMATCH", "type bundle must match profile build and executable"}},
      {"profile without digest", profile_with(""), {bundle(entry)},
       {"LAYOUT_IDENTITY_MISMATCH", "type bundle must match profile build and executable"}},
      {"conflict with the profile", profile_with(sha + R"(, "types": )" + entry), {bundle(entry_hex)},
       {"LAYOUT_CONFLICT", "conflicting type Entry"}},
      {"conflict between bundles", profile_with(sha), {bundle(entry), bundle(entry_hex)},
       {"LAYOUT_CONFLICT", "conflicting type Entry"}},
      {"bundle checked by the catalog", profile_with(sha), {bundle("{}")},
       {"SCHEMA_VALIDATION_FAILED", "types does not match its current template"}},
      {"unused dangling type fails the load", profile_with(sha), {bundle(R"({"Entry": {"type": "u8"}, "Dangling": {"ref": "Nowhere"}})")},
       {"LAYOUT_NOT_FOUND", "Nowhere"}},
      {"profile types not object", profile_with(sha + R"(, "types": [])"), {bundle(entry)}, {"PROFILE_INVALID", "expected object"}},
  };
  for (const auto& c : cases) {
    std::vector<json::Value> bundles;
    for (const std::string& text : c.bundles) bundles.push_back(J(text));
    const Result<json::Value> bound = bind_type_bundles(J(c.profile), bundles);
    EXPECT_TRUE(has_outcome(bound, c.expected)) << c.name;
    if (bound && c.expected.code.empty()) {
      std::string names;
      for (const json::Member& m : bound->find("types")->as_object()) names += (names.empty() ? "" : ",") + m.key;
      EXPECT_EQ(names, c.types) << c.name;
    }
  }
}

TEST(TypeBundleBinding, MergeBeyond10000TypesFailsTheLoad) {
  const std::string sha = R"("executableSha256": ")" + digest + "\"";
  std::vector<json::Member> first;
  std::vector<json::Member> second;
  for (int i = 0; i < 5001; ++i) {
    first.push_back({"A" + std::to_string(i), json::make_object({{"type", "u8"}})});
    second.push_back({"B" + std::to_string(i), json::make_object({{"type", "u8"}})});
  }
  first.push_back({"Entry", json::make_object({{"type", "u32"}})});
  json::Value a = J(bundle("{}"));
  a.as_object().set("types", json::Object::from_unsorted(std::move(first)));
  json::Value b = J(bundle("{}"));
  b.as_object().set("types", json::Object::from_unsorted(std::move(second)));
  EXPECT_TRUE(has_outcome(bind_type_bundles(J(profile_with(sha)), {a, b}),
                          {"SCHEMA_VALIDATION_FAILED", "profile does not match its current template"}));
}

}  // namespace
}  // namespace kelbrin::runtime::profile
