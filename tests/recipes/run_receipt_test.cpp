// What a run answers about the build it read: the revision's receipt on
// its own build; elsewhere the binding it read through, the receipt kept
// as the source's.
#include <gtest/gtest.h>

#include "history_fixture.h"
#include "json/writer.h"
#include "recipes/run_receipt.h"

namespace kelbrin::recipes {
namespace {

using testing::parse;

// The receipt passes unchanged as binaryVerification when the binding targets the manifest's build
// or names no target. For another build that place is taken by an answer made from the binding,
// and the receipt moves to sourceBinaryVerification.
TEST(RunReceipt, OnlyTheOwnBuildAnswersWithTheReceipt) {
  store::RecipeManifest manifest;
  manifest.build = BuildIdentity{"demo", "demo@1", "aa"};
  const json::Value receipt = parse(R"({"state":"finalized","methods":[{"methodId":"level_off","output":{"value":"0x8"}}]})");
  const std::string on_a = R"({"product":"demo","buildKey":"demo@1","executableSha256":"aa"})";
  // Differs from the manifest's build in both key and digest.
  const std::string on_b = R"({"product":"demo","buildKey":"demo@2","executableSha256":"bb"})";
  // Methods arrive as an object keyed by id and leave as a list with methodId. The nested value is
  // flattened, so level_off gives "0x1c", while table has no value and gets an explicit null.
  const std::string methods =
      R"({"level_off":{"code":"TARGET_LOCATED","complete":true,"value":{"kind":"field_displacement","value":"0x1c"}},
          "table":{"code":"EXTERNAL_ANALYSIS_REQUIRED","complete":false}})";
  // The own-build case shows that the binding's values are not copied into that answer.
  const struct {
    const char* what;
    std::string binding;
    std::string expected;
  } cases[] = {
      {"own build", R"({"target":)" + on_a + R"(,"values":{"level_off":"0x8"}})",
       R"({"binaryVerification":{"methods":[{"methodId":"level_off","output":{"value":"0x8"}}],"state":"finalized"}})"},
      {"no target", R"({"values":{}})",
       R"({"binaryVerification":{"methods":[{"methodId":"level_off","output":{"value":"0x8"}}],"state":"finalized"}})"},
      {"migrated build",
       R"({"target":)" + on_b + R"(,"operationId":"migration-1","methods":)" + methods + R"(,"values":{"level_off":"0x1c"}})",
       R"({"binaryVerification":{"build":{"buildKey":"demo@2","executableSha256":"bb","product":"demo"},)"
       R"("methods":[{"code":"TARGET_LOCATED","complete":true,"methodId":"level_off","value":"0x1c"},)"
       R"({"code":"EXTERNAL_ANALYSIS_REQUIRED","complete":false,"methodId":"table","value":null}],)"
       R"("operationId":"migration-1","values":{"level_off":"0x1c"}},)"
       R"("sourceBinaryVerification":{"methods":[{"methodId":"level_off","output":{"value":"0x8"}}],"state":"finalized"}})"},
  };
  for (const auto& c : cases) {
    const json::Object answer = run_receipt(manifest, parse(c.binding), receipt);
    // Whole texts are compared, so an extra member fails too. Expected texts must list members
    // alphabetically, whatever order the input used.
    EXPECT_EQ(json::to_compact_string(json::Value(answer)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kelbrin::recipes
