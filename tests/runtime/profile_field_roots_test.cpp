// Load-time checks of field roots and table lookups.
#include "runtime/profile/field_roots.h"

#include <gtest/gtest.h>

#include <string>

#include "profile_test_support.h"

namespace kelbrin::runtime::profile {
namespace {

using profile_test::Expected;
using profile_test::J;
using profile_test::has_outcome;

const char* const profile_text =
    R"({"parameters": {"slot": {"type": "u32"}, "guid": {"type": "bytes", "size": 16}, "raw": {"type": "bytes", "size": "16"}}})";

const std::string selector_program =
    R"({"schema": "kelbrin.bounded-selector.v1", "scope": "module", "limits": {"maxReads": 1, "maxBytes": 8, "maxIterations": 1, "maxMatches": 1}, "steps": [{"op": "match", "address": {"ref": "moduleSize"}}]})";

// A valid lookup; later members replace earlier ones of the same key.
std::string lookup(const std::string& members = "") {
  return R"({"countRoot": {"rva": "0x100"}, "key": {"param": "slot"}, "keySize": 4, "stride": 16, "maxItems": 8, "valueOffset": 8, "objectKeyOffset": 0)" +
         (members.empty() ? "" : ", " + members) + "}";
}

std::string root_with(const std::string& lookup_text) { return R"({"rva": "0x10", "lookup": )" + lookup_text + "}"; }

TEST(ProfileFieldRoots, RootsAndLookups) {
  const struct {
    const char* name;
    std::string root;
    Expected expected;
  } cases[] = {
      {"rva", R"({"rva": "0x10", "module": "Wow.exe", "dereference": true})", {}},
      {"address", R"({"address": "4096"})", {}},
      {"not an object", "null", {"PROFILE_INVALID", "expected object"}},
      {"unknown key", R"({"rva": "0x10", "offset": 1})", {"PROFILE_INVALID", "unknown property offset"}},
      {"rva and address", R"({"rva": "0x10", "address": "0x10"})", {"PROFILE_INVALID", "root needs exactly one address/rva"}},
      {"neither", R"({"module": "a.dll"})", {"PROFILE_INVALID", "root needs exactly one address/rva"}},
      {"bad rva", R"({"rva": "zz"})", {"INTEGER_INVALID", "invalid unsigned integer: zz"}},
      {"selector with module", R"({"module": "a.dll", "selector": )" + selector_program + "}", {}},
      {"selector with rva", R"({"rva": "0x1", "selector": )" + selector_program + "}",
       {"PROFILE_INVALID", "selector root is exclusive"}},
      {"selector compiled", R"({"selector": {"schema": "kelbrin.bounded-selector.v1", "scope": "", "limits": {}, "steps": []}})",
       {"PROFILE_INVALID", "bounded program needs explicit bounded scope"}},
      {"lookup", root_with(lookup()), {}},
      {"table is a selector", root_with(lookup(R"("table": {"selector": )" + selector_program + "}")),
       {"PROFILE_INVALID", "selector root is exclusive"}},
      {"key root with a lookup",
       root_with(R"({"countRoot": {"rva": "0x100"}, "keyRoot": {"rva": "0x8", "lookup": {}}, "keySize": 4, "stride": 16, "maxItems": 8, "valueOffset": 8, "objectKeyOffset": 0})"),
       {"PROFILE_INVALID", "nested lookup unsupported"}},
      {"exactly 1 MiB", root_with(lookup(R"("stride": 4096, "maxItems": 256)")), {}},
      {"past 1 MiB", root_with(lookup(R"("stride": 4096, "maxItems": 257)")), {"PROFILE_INVALID", "invalid lookup bounds"}},
      {"key ends the entry", root_with(lookup(R"("entryKeyOffset": 12)")), {}},
      {"key past the entry", root_with(lookup(R"("entryKeyOffset": "0xd")")), {"PROFILE_INVALID", "invalid lookup bounds"}},
      {"pointer ends the entry", root_with(lookup(R"("valueOffset": 8)")), {}},
      {"pointer past the entry", root_with(lookup(R"("valueOffset": 9)")), {"PROFILE_INVALID", "invalid lookup bounds"}},
      {"stride 4097", root_with(lookup(R"("stride": 4097)")), {"INVALID_SIZE", "size exceeds limit"}},
      {"keySize 65", root_with(lookup(R"("keySize": 65)")), {"INVALID_SIZE", "size exceeds limit"}},
      {"maxItems 65537", root_with(lookup(R"("maxItems": 65537)")), {"INVALID_SIZE", "size exceeds limit"}},
      {"maxItems 65536 of stride 16", root_with(lookup(R"("maxItems": 65536)")), {}},
      {"stride 0", root_with(lookup(R"("stride": 0)")), {"PROFILE_INVALID", "invalid lookup bounds"}},
      {"entryKeyOffset 4097", root_with(lookup(R"("entryKeyOffset": 4097)")), {"INVALID_SIZE", "size exceeds limit"}},
      {"stride missing",
       root_with(R"({"countRoot": {"rva": "0x100"}, "key": {"param": "slot"}, "keySize": 4, "maxItems": 8, "valueOffset": 8})"),
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"valueOffset missing",
       root_with(R"({"countRoot": {"rva": "0x100"}, "key": {"param": "slot"}, "keySize": 4, "stride": 16, "maxItems": 8})"),
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"countRoot missing",
       root_with(R"({"key": {"param": "slot"}, "keySize": 4, "stride": 16, "maxItems": 8, "valueOffset": 8})"),
       {"PROFILE_INVALID", "expected object"}},
      {"key and keyRoot", root_with(lookup(R"("keyRoot": {"rva": "0x8"})")), {"PROFILE_INVALID", "lookup needs key param or keyRoot"}},
      {"neither key nor keyRoot",
       root_with(R"({"countRoot": {"rva": "0x100"}, "keySize": 4, "stride": 16, "maxItems": 8, "valueOffset": 8})"),
       {"PROFILE_INVALID", "lookup needs key param or keyRoot"}},
      {"undeclared parameter", root_with(lookup(R"("key": {"param": "nope"})")), {"PARAMETER_UNKNOWN", "nope"}},
      {"parameter not text", root_with(lookup(R"("key": {"param": 1})")), {"PROFILE_INVALID", "expected string"}},
      {"u32 with keySize 8", root_with(lookup(R"("keySize": 8)")), {"PROFILE_INVALID", "lookup parameter width mismatch"}},
      {"bytes of 16", root_with(lookup(R"("key": {"param": "guid"}, "keySize": 16, "stride": 32)")), {}},
      {"bytes of text size", root_with(lookup(R"("key": {"param": "raw"}, "keySize": 16, "stride": 32)")),
       {"PROFILE_INVALID", "lookup parameter width mismatch"}},
      {"unknown lookup key", root_with(lookup(R"("keyType": "u32")")), {"PROFILE_INVALID", "unknown property keyType"}},
      // A nested root's module would be ignored by the evaluation; it is refused.
      {"count root with module", root_with(lookup(R"("countRoot": {"rva": "0x100", "module": "other.dll"})")),
       {"PROFILE_INVALID", "nested root module is not supported at /fields/f/root/lookup/countRoot/module"}},
      {"table with module", root_with(lookup(R"("table": {"address": "0x10", "module": "x"})")),
       {"PROFILE_INVALID", "nested root module is not supported at /fields/f/root/lookup/table/module"}},
  };
  const json::Value profile = J(profile_text);
  for (const auto& c : cases) {
    EXPECT_TRUE(has_outcome(validate_field_root(J(c.root), profile, false, "/fields/f/root"), c.expected)) << c.name;
  }
}

TEST(ProfileFieldRoots, NestedRootsHoldNoSelector) {
  const json::Value profile = J(profile_text);
  EXPECT_TRUE(has_outcome(validate_field_root(J(R"({"selector": )" + selector_program + "}"), profile, true, "/x"),
                          {"PROFILE_INVALID", "selector root is exclusive"}));
  EXPECT_TRUE(has_outcome(validate_field_root(J(R"({"rva": "0x1", "module": "a"})"), profile, false, "/x"), {}));
}

}  // namespace
}  // namespace kelbrin::runtime::profile
