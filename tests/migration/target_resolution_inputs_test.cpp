// Target-resolution inputs: which retained assets back a resolved method,
// and how the stored external request and result it names are followed.
#include <gtest/gtest.h>

#include "migration/target_resolution_inputs.h"
#include "migration_home.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"

namespace kelbrin::migration {
namespace {

using testing::member;

AssetRef ref(std::string sha, std::string kind = "executable") {
  AssetRef r;
  r.sha256 = std::move(sha);
  r.bytes = 1;
  r.kind = std::move(kind);
  return r;
}

TEST(NextAssetRefInSet, TakesClosureHashesOrTheModuleHashInListOrder) {
  const std::vector<AssetRef> refs = {ref("a"), ref("b"), ref("c"), ref("a", "text")};
  struct Case {
    std::set<std::string, std::less<>> hashes;
    json::Value module;
    std::vector<std::string> expected;  // sha256 "/" kind
  };
  const std::vector<Case> cases = {
      {{"a"}, json::Value(), {"a/executable", "a/text"}},
      {{}, json::make_object({{"sha256", json::Value("c")}}), {"c/executable"}},
      {{"b"}, json::make_object({{"sha256", json::Value("c")}}), {"b/executable", "c/executable"}},
      {{}, json::make_object({{"sha256", json::Value(3)}}), {}},
      {{"z"}, json::Value(json::Array()), {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::size_t position = 0;
    std::vector<std::string> got;
    while (auto r = next_asset_ref_in_set(refs, position, cases[i].hashes, cases[i].module)) {
      got.push_back(r->sha256 + "/" + r->kind);
    }
    EXPECT_EQ(got, cases[i].expected);
    EXPECT_EQ(position, refs.size());
  }
}

TEST(JsonValueIsPresent, OnlyNonBlankTextAndNonEmptyContainers) {
  const std::vector<std::pair<json::Value, bool>> cases = {
      {json::Value(), false},
      {json::Value(true), false},
      {json::Value(0), false},
      {json::Value(""), false},
      {json::Value(" \t\n"), false},
      {json::Value("\u00a0\u2003\u3000"), false},
      {json::Value(" x "), true},
      {json::Value("\u200b"), true},  // zero width space is not white space
      {json::Value(json::Array()), false},
      {json::Value(json::Array{json::Value()}), true},
      {json::Value(json::Object()), false},
      {json::make_object({{"k", json::Value()}}), true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json_value_is_present(cases[i].first), cases[i].second);
  }
}

class TargetResolutionInputs : public testing::MigrationHome {
 protected:
  void SetUp() override {
    MigrationHome::SetUp();
    operation_ = stored_migration({});
    module_ = target_modules();
  }

  /// The items recorded for one result.
  std::vector<recipes::LocationHistoryItem> record(const json::Value& result) {
    std::vector<recipes::LocationHistoryItem> inputs;
    const json::Value method = json::make_object({{"id", json::Value("m")}});
    const json::Value bound = json::make_object({{"p", json::Value("0x1")}});
    const std::string fingerprint(64, 'f');
    const std::string key(64, 'k');
    record_target_resolution_input(*store_, operation_, manifest_,
                                   ResolvedMethod{method, method, result, module_, bound, target_, fingerprint, key},
                                   inputs);
    return inputs;
  }

  /// A stored external request holding B's asset and one never imported.
  void store_request(const std::string& id) {
    store::PersistentOperation request =
        store::pending_operation_for_save(id, "external-analysis", sha256_hex(id),
                                          json::make_object({{"q", json::Value(1)}}));
    request.assets = {operation_.assets[0], ref(std::string(64, 'd'))};
    auto put = store::put_operation(*store_, request);
    ASSERT_TRUE(put) << put.error().code << ": " << put.error().message;
  }

  store::PersistentOperation operation_;
  store::RecipeManifest manifest_;
  json::Value module_;
};

TEST_F(TargetResolutionInputs, SourceStageFailuresRecordNothing) {
  EXPECT_TRUE(record(json::make_object({{"targetAnalysisAttempted", json::Value(false)}})).empty());
  for (const json::Value& attempted : {json::Value(true), json::Value("false")}) {
    EXPECT_EQ(record(json::make_object({{"targetAnalysisAttempted", attempted}})).size(), 1u);
  }
  auto inputs = record(json::make_object({{"complete", json::Value(false)}}));
  ASSERT_EQ(inputs.size(), 1u);
  const json::Value& input = inputs[0].input;
  EXPECT_EQ(member(input, "stage"), json::Value("target-resolution"));
  const json::Value& context = member(input, "context");
  EXPECT_EQ(member(context, "operationId"), json::Value("mig-1"));
  EXPECT_EQ(member(context, "module"),
            json::make_object({{"name", json::Value("versioned_program_b.exe")}, {"sha256", json::Value(b_sha_)}}));
  EXPECT_TRUE(member(context, "externalRequest").is_null());
  EXPECT_EQ(member(context, "expectedInputs"), json::Value(json::Array()));
  // The target module's hash selects the operation's executable.
  EXPECT_EQ(inputs[0].assets, operation_.assets);
}

TEST_F(TargetResolutionInputs, RequestAssetsAreVerifiedOneByOne) {
  store_request("req-1");
  // The id comes from provenance when `requestId` is no text.
  auto inputs = record(json::make_object({{"complete", json::Value(false)},
                                          {"requestId", json::Value(7)},
                                          {"provenance", json::make_object({{"requestId", json::Value("req-1")}})},
                                          {"externalResult", json::Value("not-imported")}}));
  ASSERT_EQ(inputs.size(), 1u);
  const json::Value& context = member(inputs[0].input, "context");
  EXPECT_EQ(member(context, "externalRequest"), json::make_object({{"q", json::Value(1)}}));
  EXPECT_EQ(member(context, "expectedInputs").as_array().size(), 2u);
  const json::Array& issues = member(context, "inputIssues").as_array();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(member(member(issues[0], "reference"), "sha256"), json::Value(std::string(64, 'd')));
  EXPECT_EQ(member(member(issues[0], "error"), "code"), json::Value("ASSET_MISSING"));
  // The executable twice: once by module hash, once as a verified request asset.
  EXPECT_EQ(inputs[0].assets, (std::vector<AssetRef>{operation_.assets[0], operation_.assets[0]}));

  // A request id naming nothing is dropped without an issue.
  auto missing = record(json::make_object({{"complete", json::Value(false)}, {"requestId", json::Value("none")}}));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_TRUE(member(member(missing[0].input, "context"), "externalRequest").is_null());
  EXPECT_EQ(member(member(missing[0].input, "context"), "inputIssues"), json::Value(json::Array()));
}

TEST_F(TargetResolutionInputs, ClosureHashesSelectOperationAssets) {
  module_ = json::make_object({{"name", json::Value("other.dll")}, {"sha256", json::Value(std::string(64, 'e'))}});
  auto none = record(json::make_object(
      {{"inputClosure", json::Value(json::Array{json::make_object({{"file", json::Value("x")}})})}}));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].assets.empty());
  auto closure = record(json::make_object(
      {{"inputClosure", json::Value(json::Array{json::make_object({{"sha256", json::Value(b_sha_)}})})}}));
  ASSERT_EQ(closure.size(), 1u);
  EXPECT_EQ(closure[0].assets, operation_.assets);
}

}  // namespace
}  // namespace kelbrin::migration
