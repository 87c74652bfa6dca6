// The native-method test, draft receipts, receipt validation and the
// binding fingerprint.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "history_fixture.h"
#include "recipes/binary_receipt.h"

namespace kelbrin::recipes {
namespace {

using testing::parse;

constexpr std::string_view receipt_hash = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

store::RecipeManifest manifest_with(std::vector<json::Value> methods) {
  store::RecipeManifest manifest;
  manifest.schema = "kelbrin.recipe-manifest.v2";
  manifest.revision = std::string(receipt_hash);
  manifest.recipe.schema = "kelbrin.recipe.v2";
  manifest.recipe.id = "r";
  manifest.recipe.methods = std::move(methods);
  manifest.build = BuildIdentity{"demo", "demo@1", std::string(receipt_hash)};
  manifest.moduleSetSha256 = std::string(receipt_hash);
  return manifest;
}

TEST(NativeMethod, OnlyStepArraysWithoutRuntimeOrExternalStepsAreNative) {
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"steps":[]})", true},
      {R"({"steps":[{"kind":"bytes"},{"kind":"extract"}]})", true},
      {R"({"steps":[{"kind":"RuntimeFind"},7,{"kind":3},{}]})", true},
      {R"({"steps":[{"kind":"bytes"},{"kind":"external"}]})", false},
      {R"({"steps":[{"kind":"runtimeFind"}]})", false},
      {R"({"steps":{}})", false},
      {R"({"id":"m"})", false},
      {R"([])", false},
  };
  for (const auto& [text, native] : cases) EXPECT_EQ(is_native_binary_method(parse(text)), native) << text;
}

TEST(DraftReceipt, CarriesOneIncompleteProofPerNativeMethod) {
  json::Value issue = binary_receipt_issue("BINARY_RECIPE_NOT_FINALIZED", "finalize");
  json::Value none = draft_binary_receipt(manifest_with({parse(R"({"id":"rt","steps":[{"kind":"runtimeFind"}]})")}),
                                          issue);
  EXPECT_EQ(none.find("state")->as_string(), "not-applicable");
  EXPECT_TRUE(none.find("complete")->as_bool());
  EXPECT_EQ(none.find("nativeCount")->as_u64(), 0u);
  EXPECT_EQ(none.find("nextAction")->as_string(), receipt_done_next_action);
  EXPECT_TRUE(validate_binary_receipt(none));

  json::Value two = draft_binary_receipt(
      manifest_with({parse(R"({"id":"a","steps":[]})"), parse(R"({"id":"b","steps":[]})")}), issue);
  EXPECT_EQ(two.find("state")->as_string(), "draft");
  EXPECT_FALSE(two.find("complete")->as_bool());
  ASSERT_EQ(two.find("methods")->as_array().size(), 2u);
  for (const json::Value& proof : two.find("methods")->as_array()) {
    EXPECT_EQ(*proof.find("issues"), json::Value(json::Array{issue}));
    EXPECT_EQ(proof.find("module"), nullptr);
  }
  EXPECT_EQ(two.find("nextAction")->as_string(), receipt_next_action);
  EXPECT_TRUE(validate_binary_receipt(two)) << validate_binary_receipt(two).error().message;
}

// A finalized receipt of one method whose proof members are replaced.
json::Value receipt_with(std::string_view proofs, std::string_view state, bool complete, int count) {
  std::string text = R"({"schema":"kelbrin.binary-recipe-verification.v2","policy":"b-disk-finalization-v1",
    "recipeId":"r","recipeRevision":")" + std::string(receipt_hash) + R"(","build":{"product":"demo","buildKey":"b",
    "executableSha256":")" + std::string(receipt_hash) + R"("},"moduleSetSha256":")" + std::string(receipt_hash) +
                     R"(","nativeCount":)" + std::to_string(count) + R"(,"state":")" + std::string(state) +
                     R"(","complete":)" + (complete ? "true" : "false") + R"(,"methods":)" + std::string(proofs) +
                     R"(,"semanticProof":false,"nextAction":"x"})";
  return parse(text);
}

std::string proof(std::string_view id, bool complete, std::string_view expected, std::string_view value,
                  std::string_view coverage = R"({"scopeComplete":true})") {
  std::string text = R"({"methodId":")" + std::string(id) + R"(","methodSha256":")" + std::string(receipt_hash) +
                     R"(","complete":)" + (complete ? "true" : "false") + R"(,"sourceInputKind":"disk","issues":[])";
  if (complete) {
    text += R"(,"module":{"name":"m.exe","sha256":")" + std::string(receipt_hash) + R"(","bytes":1},"expectedOutput":")" +
            std::string(expected) + R"(","output":{"value":")" + std::string(value) + R"("},"scope":[{"coverage":)" +
            std::string(coverage) + "}]";
  }
  return text + "}";
}

TEST(ReceiptValidation, SummaryDuplicatesAndCompletedProofsAreChecked) {
  struct Case {
    std::string name;
    json::Value receipt;
    std::string_view message;  // empty: valid
  };
  const std::string ok = proof("a", true, "0x1f", "31");
  const Case cases[] = {
      {"hex and decimal agree", receipt_with("[" + ok + "]", "finalized", true, 1), ""},
      {"negative zero agrees", receipt_with("[" + proof("a", true, "-0", "0x0") + "]", "finalized", true, 1), ""},
      {"state says draft", receipt_with("[" + ok + "]", "draft", false, 1), receipt_message::summary},
      {"complete flag wrong", receipt_with("[" + ok + "]", "finalized", false, 1), receipt_message::summary},
      {"count differs", receipt_with("[" + ok + "]", "finalized", true, 2), receipt_message::summary},
      {"empty but draft", receipt_with("[]", "draft", false, 0), receipt_message::summary},
      {"duplicate incomplete ids",
       receipt_with("[" + proof("a", false, "", "") + "," + proof("a", false, "", "") + "]", "draft", false, 2),
       receipt_message::duplicate},
      {"outputs differ", receipt_with("[" + proof("a", true, "0x20", "31") + "]", "finalized", true, 1),
       receipt_message::incomplete_proof},
      {"output not a number", receipt_with("[" + proof("a", true, "0x1f", "x") + "]", "finalized", true, 1),
       receipt_message::incomplete_proof},
      {"scope incomplete",
       receipt_with("[" + proof("a", true, "1", "1", R"({"scopeComplete":false})") + "]", "finalized", true, 1),
       receipt_message::incomplete_proof},
      {"scope without coverage",
       receipt_with("[" + proof("a", true, "1", "1", "null") + "]", "finalized", true, 1),
       receipt_message::incomplete_proof},
  };
  for (const Case& c : cases) {
    Result<void> checked = validate_binary_receipt(c.receipt);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().code, error_code::binary_receipt_invalid) << c.name;
      EXPECT_EQ(checked.error().message, c.message) << c.name;
    }
  }
  Result<void> schema = validate_binary_receipt(parse(R"({"schema":"kelbrin.binary-recipe-verification.v2"})"));
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().code, "SCHEMA_VALIDATION_FAILED");
}

TEST(ReceiptFingerprint, BindsRevisionBuildAndModuleSetOnly) {
  store::RecipeManifest a = manifest_with({});
  store::RecipeManifest b = a;
  b.createdAt = 99;
  b.operationId = "other";
  EXPECT_EQ(binary_proof_fingerprint(a), binary_proof_fingerprint(b));
  b.moduleSetSha256 = std::string(64, 'b');
  EXPECT_NE(binary_proof_fingerprint(a), binary_proof_fingerprint(b));
  store::RecipeManifest c = a;
  c.build.buildKey = "demo@2";
  EXPECT_NE(binary_proof_fingerprint(a), binary_proof_fingerprint(c));
  // The canonical text of {build, modules, policy, revision}, hashed.
  EXPECT_EQ(binary_proof_fingerprint(a).size(), 64u);
}

}  // namespace
}  // namespace kelbrin::recipes
