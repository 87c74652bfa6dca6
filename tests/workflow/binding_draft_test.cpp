// Reader binding drafts: the draft recorded in metadata.migration, pending
// issues per declaration and the source-profile check.
#include "workflow/binding_draft.h"

#include <gtest/gtest.h>

#include "binding_test_support.h"
#include "json/writer.h"

namespace kelbrin::workflow {
namespace {

using testing::manifest_of;
using testing::parse;
using testing::profile_recipe;

json::Value with_bindings(json::Value recipe, const std::string& bindings) {
  recipe.find("structure")->as_object().set("bindings", parse(bindings));
  return recipe;
}

const json::Value& draft_of(const json::Value& document) {
  return *document.find("metadata")->find("migration")->find("bindingDraft");
}

std::string pending_text(const json::Value& document) {
  return json::to_compact_string(*draft_of(document).find("pending"));
}

TEST(BindingDraft, DeclaredFieldIsBoundAndTheSourceProfileCompiles) {
  json::Value recipe = with_bindings(profile_recipe(), R"([{"name":"health","locatorRecipes":[{"methodId":"m"}]}])");
  auto draft = draft_reader_bindings(manifest_of(recipe));
  ASSERT_TRUE(draft) << draft.error().message;
  const json::Value& d = draft_of(*draft);
  EXPECT_EQ(json::to_compact_string(*d.find("summary")), R"({"mapped":1,"pending":0})");
  EXPECT_FALSE(d.find("reviewed")->as_bool());
  EXPECT_EQ(d.find("sourceRecipeId")->as_string(), "r");
  EXPECT_EQ(json::to_compact_string(*d.find("identityPins")),
            R"({"buildKey":null,"executableSha256":null,"module":"wow.exe","modules":null})");
  const json::Value& profile_check = *d.find("validation")->find("sourceProfile");
  EXPECT_TRUE(profile_check.find("valid")->as_bool()) << json::to_compact_string(profile_check);
  EXPECT_EQ(d.find("limitations")->as_array().size(), 2u);
  EXPECT_EQ(*draft->find("structure"), *recipe.find("structure"));
  EXPECT_EQ(json::to_compact_string(*draft->find("parameters")->find("health")->find("method")), R"("m")");

  // Drafting the draft again: the bound root is a reference now.
  auto again = draft_reader_bindings(manifest_of(*draft));
  ASSERT_TRUE(again);
  EXPECT_EQ(pending_text(*again),
            R"([{"code":"BINDING_ROOT_VALUE_REQUIRED","details":null,"message":"root must contain an exact unsigned )"
            R"(integer or hexadecimal string","name":"health","path":"/structure/bindings/0"}])");
}

TEST(BindingDraft, PendingIssuesNeverEndTheDraft) {
  struct Case {
    const char* what;
    json::Value recipe;
    std::string pending;
  };
  json::Value script = with_bindings(profile_recipe(), R"([{"name":"health","locatorRecipes":[{"methodId":"m"}]}])");
  script.as_object().set("reader", parse(R"({"kind":"script","entry":"main.js"})"));
  const Case cases[] = {
      {"no declarations", profile_recipe(),
       R"([{"code":"BINDING_DECLARATIONS_MISSING","message":"declare field names and their locatorRecipes before )"
       R"(generating bindings","path":"/structure/bindings"}])"},
      {"a repeated name",
       with_bindings(profile_recipe(), R"([{"name":"health"},{"name":"x"},{"name":"health"}])"),
       R"([{"code":"BINDING_AMBIGUOUS","details":null,"message":"multiple binding declarations have the same field )"
       R"(name","name":"health","path":"/structure/bindings/0"},{"code":"BINDING_FIELD_MISSING","details":null,)"
       R"("message":"binding name does not identify a profile field","name":"x","path":"/structure/bindings/1"},)"
       R"({"code":"BINDING_AMBIGUOUS","details":null,"message":"multiple binding declarations have the same field )"
       R"(name","name":"health","path":"/structure/bindings/2"}])"},
      {"no name", with_bindings(profile_recipe(), R"([{"locatorRecipes":[]}])"),
       R"([{"code":"BINDING_NAME_REQUIRED","details":null,"message":"binding requires a nonempty field name",)"
       R"("name":"","path":"/structure/bindings/0"}])"},
  };
  for (const Case& c : cases) {
    auto draft = draft_reader_bindings(manifest_of(c.recipe));
    ASSERT_TRUE(draft) << c.what << ": " << draft.error().message;
    EXPECT_EQ(pending_text(*draft), c.pending) << c.what;
    EXPECT_EQ(draft->find("parameters")->is_null(), true) << c.what;
    EXPECT_TRUE(draft_of(*draft).find("validation")->find("sourceProfile")->find("valid")->as_bool()) << c.what;
  }

  auto scripted = draft_reader_bindings(manifest_of(script));
  ASSERT_TRUE(scripted) << scripted.error().message;
  EXPECT_EQ(json::to_compact_string(*draft_of(*scripted).find("validation")->find("sourceProfile")),
            R"({"error":{"code":"BINDING_PROFILE_REQUIRED","message":"source profile compilation requires a )"
            R"(profile reader"},"valid":false})");
  EXPECT_NE(pending_text(*scripted).find("formal field bindings require a profile reader"), std::string::npos);
}

TEST(BindingDraft, EarlierMigrationMembersStayAndAnEarlierDraftIsReplaced) {
  json::Value recipe = profile_recipe();
  recipe.as_object().set("metadata", parse(R"({"migration":{"note":"kept","bindingDraft":{"old":true}}})"));
  auto draft = draft_reader_bindings(manifest_of(recipe));
  ASSERT_TRUE(draft) << draft.error().message;
  const json::Value& migration = *draft->find("metadata")->find("migration");
  EXPECT_EQ(migration.find("note")->as_string(), "kept");
  EXPECT_EQ(migration.find("bindingDraft")->find("old"), nullptr);
}

}  // namespace
}  // namespace kelbrin::workflow
