// The store's readers of the records its documents embed: shape only, with
// the reader's exact texts.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "store/store_test_support.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

using testing::parse;

// Runs one reader over one JSON text. An empty `message` means the read must succeed; other text
// must equal the whole error, so rewording a reader's error breaks these tables. `parse` turns
// text that is not JSON into a failed expectation and a null, so a mistyped case is reported and
// then read as null.
template <class F>
void expect_reads(F read, std::string_view json, std::string_view message) {
  auto r = read(parse(json));
  if (message.empty()) {
    EXPECT_TRUE(r) << json << ": " << json::json_error_to_string(r.error());
  } else {
    // ASSERT leaves this helper before `r.error()` is asked of a result that holds a value. It
    // returns from the helper alone, so the caller's loop still runs its remaining cases.
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(json::json_error_to_string(r.error()), message) << json;
  }
}

TEST(StoreReaders, AssetRefs) {
  const std::string h(64, 'a');
  // A record may be an object or an array in field order. The array may stop after `kind`, so
  // three elements pass, while two or six fail. A null `path` reads as absent, but a null
  // `dependencies` is refused. In the `aaa` case the unknown key is reported ahead of the string
  // in `bytes` and the missing `sha256`.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"([{"sha256":"x","bytes":1,"kind":"data"}])", ""},
      {R"([{"sha256":"x","bytes":1,"kind":"data","path":null}])", ""},
      {R"([["x",5,"data"]])", ""},
      {R"([{"sha256":"x","bytes":1,"kind":"d","dependencies":null}])", "invalid type: null, expected a sequence"},
      {R"([{"sha256":"x","bytes":1,"kind":"d","dependencies":[1]}])", "invalid type: integer `1`, expected a string"},
      {R"([{"sha256":"x","bytes":-1,"kind":"d"}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"sha256":"x","bytes":1.5,"kind":"d"}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"sha256":"x","bytes":1,"kind":"d","note":1}])",
       "unknown field `note`, expected one of `sha256`, `bytes`, `kind`, `path`, `dependencies`"},
      {R"([{"aaa":1,"bytes":"5"}])",
       "unknown field `aaa`, expected one of `sha256`, `bytes`, `kind`, `path`, `dependencies`"},
      {R"([{"sha256":"x"}])", "missing field `bytes`"},
      {R"([["x",5]])", "invalid length 2, expected struct AssetRef with 5 elements"},
      {R"([["x",5,"d",null,[],6]])", "invalid length 6, expected fewer elements in array"},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([5])", "invalid type: integer `5`, expected struct AssetRef"},
  };
  for (const auto& [json, message] : cases) expect_reads(asset_ref_from_value, json, message);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would come back as
  // 9007199254740992. The check fails if `bytes` ever passes through floating point.
  auto big = asset_ref_from_value(parse(R"([{"sha256":"x","bytes":9007199254740993,"kind":"d"}])"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->front().bytes, 9007199254740993u);
}

TEST(StoreReaders, BuildIdentityModulesAndInputs) {
  // This reader lets the extra key `note` pass, unlike the asset reader above. An empty `product`
  // passes too, because only shape is judged here. The array form has no optional tail: two
  // elements and four are both refused.
  const std::pair<std::string, std::string_view> identities[] = {
      {R"({"product":"","buildKey":"k","executableSha256":"h","note":1})", ""},
      {R"({"product":"p"})", "missing field `buildKey`"},
      {R"(["p","k","h"])", ""},
      {R"(["p","k"])", "invalid length 2, expected struct BuildIdentity with 3 elements"},
      {R"(["p","k","h","x"])", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct BuildIdentity"},
  };
  for (const auto& [json, message] : identities) expect_reads(build_identity_from_value_in_store, json, message);

  // Here an unknown key is an error again, and `role` is required. The string "12" is not
  // converted to a number.
  const std::pair<std::string, std::string_view> modules[] = {
      {R"([{"name":"m","sha256":"s","bytes":1,"role":"x"}])", ""},
      {R"([{"name":"m","sha256":"s","bytes":1}])", "missing field `role`"},
      {R"([{"name":"m","sha256":"s","bytes":"12","role":"r"}])",
       "invalid type: string \"12\", expected u64"},
      {R"([{"name":"m","sha256":"s","bytes":1,"role":"r","size":1}])",
       "unknown field `size`, expected one of `name`, `sha256`, `bytes`, `role`"},
  };
  for (const auto& [json, message] : modules) expect_reads(module_identity_list_from_value_in_store, json, message);

  // `role` may be left out, in an object or at the end of an array, but an explicit null is
  // refused. The last two cases hold two faults each, and the fault of the earlier key is the one
  // reported: `alpha` before the bad `name`, then the bad `name` before `zeta`.
  const std::pair<std::string, std::string_view> module_inputs[] = {
      {R"([{"name":"m","sha256":"s"}])", ""},
      {R"([["m",null,"s"]])", ""},
      {R"([["m"]])", "invalid length 1, expected struct ModuleInput with 4 elements"},
      {R"([{"name":"m","sha256":"s","role":null}])", "invalid type: null, expected a string"},
      {R"([{"name":"m","sha256":"s","path":7}])", "invalid type: integer `7`, expected path string"},
      {R"([{"alpha":1,"name":5}])", "unknown field `alpha`, expected one of `name`, `path`, `sha256`, `role`"},
      {R"([{"name":5,"zeta":1}])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [json, message] : module_inputs) expect_reads(module_input_list_from_value_in_store, json, message);
  // A module input without `role` gets "dependency" from the reader, not an empty string.
  auto role = module_input_list_from_value_in_store(parse(R"([{"name":"m","sha256":"s"}])"));
  EXPECT_EQ(role->front().role, "dependency");

  // `source` is read as a path and `path` as a plain string, so the same 5 gives two different
  // texts. The array form needs its first two elements and takes at most five.
  const std::pair<std::string, std::string_view> asset_inputs[] = {
      {R"([["/src","data"]])", ""},
      {R"([["/src"]])", "invalid length 1, expected struct AssetInput with 5 elements"},
      {R"([{"kind":"d"}])", "missing field `source`"},
      {R"([{"source":5,"kind":"d"}])", "invalid type: integer `5`, expected path string"},
      {R"([{"source":"s","kind":"d","path":5}])", "invalid type: integer `5`, expected a string"},
      {R"([["s","d",null,null,[],6]])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& [json, message] : asset_inputs) expect_reads(asset_input_list_from_value_in_store, json, message);
}

TEST(StoreReaders, RangesFilesAndCoverage) {
  // A range that ends before it starts (10 to 5) still reads, so code using these ranges cannot
  // rely on the reader for their order. 4294967296 is 2^32, one more than a u32 holds.
  const std::pair<std::string, std::string_view> ranges[] = {
      {R"([{"start":10,"end":5}])", ""},
      {R"([{"start":4294967296,"end":5}])", "invalid value: integer `4294967296`, expected u32"},
      {R"([{"start":-1,"end":5}])", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [json, message] : ranges) expect_reads(rva_ranges_from_value, json, message);
  expect_reads(input_file_identity_from_value, R"([{"file":5,"sha256":"s"}])",
               "invalid type: integer `5`, expected path string");
  // A `truncated` of 1 does not fail the read. With several members absent the error names
  // `examined`, the first of them in the order of the full case. A wrong type is reported before
  // absent members: `scopeComplete` of 1 fails as a type although `requestedDomain` is absent too.
  const std::pair<std::string, std::string_view> coverage[] = {
      {R"({"requestedDomain":[],"examined":[],"gaps":[],"scopeComplete":true,"candidateValidationComplete":true,"unavailableSections":[],"truncated":1})",
       ""},
      {R"({"requestedDomain":[],"scopeComplete":true})", "missing field `examined`"},
      {R"({"scopeComplete":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [json, message] : coverage) expect_reads(coverage_report_from_value_in_store, json, message);
}

}  // namespace
}  // namespace kelbrin::store
