// Loading and compiling profile documents.
#include "runtime/profile/profile_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "profile_test_support.h"

namespace kelbrin::runtime::profile {
namespace {

using profile_test::compact;
using profile_test::Expected;
using profile_test::has_outcome;
using profile_test::J;
using profile_test::v2;

const std::string hp_field = R"("fields": {"hp": {"root": {"rva": "0x10"}, "type": "u32"}})";

std::string v1_with_parameters(const std::string& parameters) {
  return R"({"schema": "kelbrin.profile.v1", "parameters": )" + parameters + R"(, "fields": {}})";
}

const Expected migration{"ASSET_MIGRATION_REQUIRED",
                         "execution requires kelbrin.profile.v2; migrate the historical profile explicitly"};
const Expected catalog_refusal{"SCHEMA_VALIDATION_FAILED", "profile does not match its current template"};

const std::string predicate_guard =
    R"({"kind": "predicate", "phase": "after", "scope": "hp", "limits": {"maxReads": 1, "maxBytes": 4, "maxIterations": 1}, "steps": [{"op": "assert", "test": {"op": "lt", "operands": [{"ref": "value", "type": "u32"}, {"integer": "100"}]}}]})";
const std::string selector_missing_limit =
    R"({"schema": "kelbrin.bounded-selector.v1", "scope": "module", "limits": {"maxReads": 1, "maxBytes": 8}, "steps": [{"op": "match", "address": {"ref": "moduleSize"}}]})";

TEST(ProfileLoader, ChecksInOrder) {
  const struct {
    const char* name;
    std::string document;
    Expected expected;
  } cases[] = {
      {"minimal", v2(hp_field), {}},
      {"not an object", "[]", {"PROFILE_INVALID", "expected object"}},
      {"catalog first", v2(hp_field + R"(, "extra": 1)"), catalog_refusal},
      {"placeholder", v2(R"("fields": {"hp": {"root": {"rva": {"$value": "hpRva"}}}})"),
       {"BUILD_VALUE_REQUIRED", "bind build value hpRva before execution"}},
      {"placeholder in provenance", v2(hp_field + R"(, "provenance": {"properties": {"$value": "x"}})"), {}},
      // Parameters are checked before the schema refusal.
      {"v1 bad parameter first", v1_with_parameters(R"({"_a": {"type": "u8"}})"), {"PARAMETER_INVALID", "invalid parameter name"}},
      {"v1 good parameters", v1_with_parameters(R"({"a": {"type": "u8"}, "A_1": {"type": "i64", "description": "d"}, ")" + std::string(64, 'p') + R"(": {"type": "bytes", "size": 64}})"),
       migration},
      {"name 1a", v1_with_parameters(R"({"1a": {"type": "u8"}})"), {"PARAMETER_INVALID", "invalid parameter name"}},
      {"name a-b", v1_with_parameters(R"({"a-b": {"type": "u8"}})"), {"PARAMETER_INVALID", "invalid parameter name"}},
      {"empty name", v1_with_parameters(R"({"": {"type": "u8"}})"), {"PARAMETER_INVALID", "invalid parameter name"}},
      {"name of 65", v1_with_parameters(R"({")" + std::string(65, 'p') + R"(": {"type": "u8"}})"),
       {"PARAMETER_INVALID", "invalid parameter name"}},
      {"type not text", v1_with_parameters(R"({"a": {"type": 8}})"), {"PROFILE_INVALID", "expected string"}},
      {"parameter not object", v1_with_parameters(R"({"a": "u8"})"), {"PROFILE_INVALID", "expected string"}},
      {"parameters not object", v1_with_parameters("[]"), {"PROFILE_INVALID", "expected object"}},
      {"unknown parameter key", v1_with_parameters(R"({"a": {"type": "u8", "default": 1}})"),
       {"PARAMETER_INVALID", "unknown parameter property"}},
      {"bytes without size", v1_with_parameters(R"({"a": {"type": "bytes"}})"),
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"bytes of 65", v1_with_parameters(R"({"a": {"type": "bytes", "size": 65}})"), {"INVALID_SIZE", "size exceeds limit"}},
      {"bytes of 0", v1_with_parameters(R"({"a": {"type": "bytes", "size": 0}})"),
       {"PARAMETER_INVALID", "bytes parameter needs 1..64 bytes"}},
      {"float parameter", v1_with_parameters(R"({"a": {"type": "f32"}})"), {"PARAMETER_INVALID", "invalid parameter type/size"}},
      {"v2 parameter refused by the catalog", v2(hp_field + R"(, "parameters": {"a": {"type": "bytes", "size": 0}})"), catalog_refusal},
      // Types and fields.
      {"field with only type", v2(R"("fields": {"hp": {"type": "u32"}})"), {"PROFILE_INVALID", "expected object"}},
      {"derived only", v2(R"("fields": {"d": {"derive": 5}})"), {}},
      {"unknown derived input", v2(R"("fields": {"d": {"derive": {"field": "hp"}}})"), {"PROFILE_INVALID", "unknown field hp"}},
      {"derived cycle", v2(R"("fields": {"a": {"derive": {"field": "b"}}, "b": {"derive": {"field": "a"}}})"),
       {"PROFILE_INVALID", "derived field cycle"}},
      {"derived with selector", v2(R"("fields": {"d": {"derive": 1, "root": {"selector": )" + selector_missing_limit + "}}}"),
       {"PROFILE_INVALID", "derived fields cannot use selector/predicate"}},
      {"derived with predicate", v2(R"("fields": {"d": {"derive": 1, "guards": [)" + predicate_guard + "]}}"),
       {"PROFILE_INVALID", "derived fields cannot use selector/predicate"}},
      {"derived expression checked", v2(R"("fields": {"d": {"derive": {"op": "mod", "operands": [1]}}})"),
       {"PROFILE_INVALID", "derived operation arity invalid"}},
      {"type before field", v2(R"("types": {"T": {"ref": "Missing"}}, "fields": {"hp": {"root": {"rva": "0x10", "lookup": {"countRoot": {"rva": "0x0"}, "key": {"param": "p"}, "keySize": 4, "stride": 4096, "maxItems": 257, "valueOffset": 0, "objectKeyOffset": 0}}}})"),
       {"LAYOUT_NOT_FOUND", "Missing"}},
      {"field a before b", v2(R"("fields": {"b": {"root": {"rva": "0x10"}, "layout": {"ref": "B"}}, "a": {"root": {"rva": "0x10"}, "layout": {"ref": "A"}}})"),
       {"LAYOUT_NOT_FOUND", "A"}},
      {"selector root compiled", v2(R"("fields": {"hp": {"root": {"selector": )" + selector_missing_limit + "}}}"),
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"predicate guard compiled", v2(R"("fields": {"hp": {"root": {"rva": "0x10"}, "guards": [)" + predicate_guard + "]}}"),
       {"PROFILE_INVALID", "predicate cannot iterate or match"}},
      {"collection program compiled", v2(R"("fields": {"hp": {"root": {"rva": "0x10"}, "layout": {"kind": "bounded_collection", "item": {"type": "u8"}, "program": )" +
                                         std::string(R"({"schema": "kelbrin.bounded-collection.v1", "scope": "heap", "limits": {"maxReads": 1, "maxBytes": 8, "maxIterations": 1, "maxMatches": 1}, "steps": [{"op": "match", "address": {"ref": "address"}}]})") + "}}}"),
       {"PROFILE_INVALID", "match/emit kind invalid"}},
      {"chain lookup checked", v2(R"("fields": {"hp": {"root": {"rva": "0x10"}, "pointerChain": [{"offset": "-0x8"}, {"lookup": {"countRoot": {"rva": "0x0"}, "key": {"param": "p"}, "keySize": 4, "stride": 16, "maxItems": 1, "valueOffset": 8, "objectKeyOffset": 0}}]}})"),
       {"PARAMETER_UNKNOWN", "p"}},
      {"guards of every kind", v2(R"("fields": {"hp": {"root": {"rva": "0x10"}, "guards": [{"kind": "stable", "size": 64, "offset": "-0x4"}, {"kind": "notNull"}, {"kind": "inModule"}, {"kind": "pointerMask", "mask": "0x1", "expect": "clear"}]}})"),
       {}},
      // The catalog lets nested roots take every root form; the loader narrows them.
      {"table is a selector", v2(R"("parameters": {"slot": {"type": "u32"}}, "fields": {"hp": {"root": {"rva": "0x10", "lookup": {"table": {"selector": )" + selector_missing_limit + R"(}, "countRoot": {"rva": "0x0"}, "key": {"param": "slot"}, "keySize": 4, "stride": 16, "maxItems": 1, "valueOffset": 8, "objectKeyOffset": 0}}}})"),
       {"PROFILE_INVALID", "selector root is exclusive"}},
      {"key root with a lookup", v2(R"("fields": {"hp": {"root": {"rva": "0x10", "lookup": {"keyRoot": {"rva": "0x8", "lookup": {"countRoot": {"rva": "0x0"}, "keyRoot": {"rva": "0x0"}, "keySize": 4, "stride": 16, "maxItems": 1, "valueOffset": 8, "objectKeyOffset": 0}}, "countRoot": {"rva": "0x0"}, "keySize": 4, "stride": 16, "maxItems": 1, "valueOffset": 8, "objectKeyOffset": 0}}}})"),
       {"PROFILE_INVALID", "nested lookup unsupported"}},
      // A nested root's module would be read against the field's own module.
      {"nested module refused", v2(R"("parameters": {"slot": {"type": "u32"}}, "fields": {"hp": {"root": {"rva": "0x10"}, "pointerChain": [{"lookup": {"countRoot": {"rva": "0x0"}, "keyRoot": {"rva": "0x8", "module": "b.dll"}, "keySize": 4, "stride": 16, "maxItems": 1, "valueOffset": 8, "objectKeyOffset": 0}}]}})"),
       {"PROFILE_INVALID", "nested root module is not supported at /fields/hp/pointerChain/0/lookup/keyRoot/module"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(has_outcome(load_profile(J(c.document)), c.expected)) << c.name;
  }
}

TEST(ProfileLoader, MigrationDetails) {
  const Result<CompiledProfile> v1 = load_profile(J(R"({"schema": "kelbrin.profile.v1", "fields": {}})"));
  ASSERT_FALSE(v1);
  EXPECT_EQ(compact(v1.error().details),
            R"({"nextAction":"kelbrin assets migrate --kind profile --input <file> --out <current-profile>","schema":"kelbrin.profile.v1"})");
  const Result<CompiledProfile> none = load_profile(J(R"({"fields": {}})"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().details.find("schema")->is_null());
}

TEST(ProfileLoader, CompiledForm) {
  const std::string text = v2(R"("types": {"Stats": {"kind": "struct", "fields": {"hp": {"offset": "0x10", "type": "u32"}}}},
    "fields": {"ptr": {"root": {"rva": "0x20"}},
               "stats": {"root": {"rva": "0x30"}, "layout": {"ref": "Stats"}, "type": "u8"},
               "z": {"derive": {"op": "add", "operands": [{"field": "stats", "path": ["hp"]}, {"field": "ptr"}]}},
               "a": {"derive": {"field": "z"}}})");
  const json::Value document = J(text);
  Result<CompiledProfile> compiled = load_profile(document);
  ASSERT_TRUE(compiled) << display_error(compiled.error());
  const json::Value& fields = *compiled->document.find("fields");
  EXPECT_EQ(compact(*fields.find("ptr")), R"({"layout":{"type":"pointer"},"root":{"rva":"0x20"}})");
  EXPECT_EQ(compact(*fields.find("stats")),
            R"({"layout":{"fields":{"hp":{"layout":{"type":"u32"},"offset":16}},"kind":"struct"},"root":{"rva":"0x30"},"type":"u8"})");
  EXPECT_EQ(*fields.find("a"), *document.find("fields")->find("a"));
  EXPECT_EQ(*compiled->document.find("types"), *document.find("types"));
  EXPECT_EQ(compiled->field_order, (std::vector<std::string>{"ptr", "stats", "z", "a"}));
  EXPECT_EQ(compiled->profile_sha256, sha256_hex(compact(document)));
}

TEST(ProfileLoader, IdentityCoversProvenance) {
  const Result<CompiledProfile> a = load_profile(J(v2(hp_field + R"(, "provenance": {"sourceSchema": "a"})")));
  const Result<CompiledProfile> b = load_profile(J(v2(hp_field + R"(, "provenance": {"sourceSchema": "b"})")));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->document.find("fields"), *b->document.find("fields"));
  EXPECT_NE(a->profile_sha256, b->profile_sha256);
}

TEST(ProfileLoader, SizeLimitAtExactly16MiB) {
  json::Value document = J(v2(hp_field + R"(, "description": "")"));
  const std::size_t base = compact(document).size();
  document.as_object().set("description", std::string(max_profile_bytes - base, 'd'));
  ASSERT_EQ(compact(document).size(), max_profile_bytes);
  EXPECT_TRUE(has_outcome(load_profile(document), {}));
  document.as_object().set("description", std::string(max_profile_bytes - base + 1, 'd'));
  EXPECT_TRUE(has_outcome(load_profile(document), {"PROFILE_INVALID", "profile exceeds 16 MiB"}));
}

// Types and field layouts draw on one count of 10000 expansion nodes.
TEST(ProfileLoader, ExpansionNodesAreSharedByTheWholeProfile) {
  const auto with_types = [](int count) {
    json::Value document = J(v2(R"("fields": {"p": {"root": {"rva": "0x10"}}})"));
    std::vector<json::Member> types;
    for (int i = 0; i < count; ++i) types.push_back({"T" + std::to_string(i), json::make_object({{"type", "u8"}})});
    document.as_object().set("types", json::Object::from_unsorted(std::move(types)));
    return document;
  };
  // Each type counts its reference and its target; the field's layout one more.
  EXPECT_TRUE(has_outcome(load_profile(with_types(4999)), {}));
  EXPECT_TRUE(has_outcome(load_profile(with_types(5000)), {"LAYOUT_LIMIT", "layout expansion exceeds 10000 nodes"}));
}

TEST(ProfileLoader, CountLimits) {
  const auto field_with = [](const std::string& key, const std::string& item, int count) {
    std::string items;
    for (int i = 0; i < count; ++i) items += (i == 0 ? "" : ",") + item;
    return v2(R"("fields": {"hp": {"root": {"rva": "0x10"}, ")" + key + R"(": [)" + items + "]}}");
  };
  EXPECT_TRUE(has_outcome(load_profile(J(field_with("guards", R"({"kind": "notNull"})", 64))), {}));
  EXPECT_TRUE(has_outcome(load_profile(J(field_with("guards", R"({"kind": "notNull"})", 65))), catalog_refusal));
  EXPECT_TRUE(has_outcome(load_profile(J(field_with("pointerChain", R"({"offset": 8})", 64))), {}));
  EXPECT_TRUE(has_outcome(load_profile(J(field_with("pointerChain", R"({"offset": 8})", 65))), catalog_refusal));

  json::Object fields;
  for (int i = 0; i < 1024; ++i) fields.set("f" + std::to_string(i), json::make_object({{"derive", i}}));
  json::Value document = J(v2(hp_field));
  document.as_object().set("fields", json::Value(fields));
  EXPECT_TRUE(has_outcome(load_profile(document), {}));
  fields.set("f1024", json::make_object({{"derive", 1}}));
  document.as_object().set("fields", json::Value(std::move(fields)));
  EXPECT_TRUE(has_outcome(load_profile(document), catalog_refusal));
}

}  // namespace
}  // namespace kelbrin::runtime::profile
