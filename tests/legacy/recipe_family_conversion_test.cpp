#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "legacy/recipe_family_conversion.h"
#include "legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using testing::parse;
using testing::put_file;
using testing::TempFolder;

const std::string hp_reader = R"({"root":{"rva":"0x10"},"type":"u32"})";
const std::string historical_profile = R"({"schema":"kelbrin.profile.v1","readers":{"hp":)" + hp_reader + R"(},"author":"x"})";

const json::Value& found_or_null(const json::Value& value, std::string_view pointer_key) {
  static const json::Value null;
  const json::Value* found = value.find(pointer_key);
  return found != nullptr ? *found : null;
}

TEST(RecipeFamilyConversion, HistoricalProfilesAreConverted) {
  TempFolder folder;
  put_file(folder / "old/profiles/p.json", historical_profile);
  const struct {
    const char* name;
    std::string document;
    std::string id;
  } cases[] = {
      {"a whole historical profile", historical_profile, "r"},
      {"an embedded historical profile", R"({"schema":"kelbrin.recipe.v1","id":"emb","profile":)" + historical_profile + "}",
       "emb"},
      {"a schema-less document with fields", R"({"name":"plain","readers":{},"fields":{"hp":)" + hp_reader + "}}", "plain"},
      {"a referenced historical profile", R"({"schema":"kelbrin.capability.v1","id":"ref","profile":"profiles/p.json"})",
       "ref"},
      {"a reference through file", R"({"schema":"kelbrin.recipe.v1","id":"f","profile":{"file":"profiles/p.json"}})", "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value document = parse(c.document);
    auto converted = convert_historical_recipe_family(document, folder / "old/r.json");
    EXPECT_CURRENT(converted);
    EXPECT_EQ(found_or_null(*converted, "id"), json::Value(c.id));
    const json::Value& profile = found_or_null(found_or_null(*converted, "reader"), "profile");
    EXPECT_EQ(found_or_null(profile, "schema"), json::Value("kelbrin.profile.v2"));
    EXPECT_EQ(found_or_null(profile, "fields"), parse(R"({"hp":)" + hp_reader + "}"));
    EXPECT_EQ(found_or_null(found_or_null(*converted, "metadata"), "legacyOriginal"), document);
  }
}

TEST(RecipeFamilyConversion, ProfileFileOutcomes) {
  TempFolder folder;
  const json::Value referencing = parse(R"({"schema":"kelbrin.recipe.v1","id":"r","profile":"p.json"})");

  auto missing = convert_historical_recipe_family(referencing, folder / "r.json");
  EXPECT_CURRENT(missing);
  EXPECT_TRUE(found_or_null(*missing, "reader").is_null());
  EXPECT_EQ(found_or_null(found_or_null(*missing, "metadata"), "missingLegacyProfile"), json::Value("p.json"));

  // A profile that is there but cannot be examined is an error, not absent.
  std::filesystem::create_symlink("p.json", folder / "p.json");
  auto unreadable = convert_historical_recipe_family(referencing, folder / "r.json");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "IO_ERROR");
  std::filesystem::remove(folder / "p.json");

  put_file(folder / "p.json", R"({"schema":"kelbrin.profile.v1"})");
  auto shapeless = convert_historical_recipe_family(referencing, folder / "r.json");
  ASSERT_FALSE(shapeless);
  EXPECT_EQ(shapeless.error().code, "LEGACY_RECORDING_INVALID");
  EXPECT_EQ(shapeless.error().message, "legacy profile has no fields/readers");
}

TEST(RecipeFamilyConversion, RefusalsAndCurrentRecipes) {
  auto refused = convert_historical_recipe_family(parse(R"({"schema":"kelbrin.locator.v2"})"),
                                                  std::filesystem::path("old") / "l.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "ASSET_MIGRATION_UNSUPPORTED");
  EXPECT_EQ(refused.error().details,
            parse(R"({"instancePointer":"/schema","schema":"kelbrin.locator.v2","originalFile":"old/l.json"})"));

  auto first = convert_historical_recipe_family(parse(R"({"schema":"kelbrin.recipe.v1","id":"r","name":"N"})"), "r.json");
  EXPECT_CURRENT(first);
  auto again = convert_historical_recipe_family(*first, "elsewhere.json");
  EXPECT_CURRENT(again);
  EXPECT_EQ(*again, *first);
}

}  // namespace
}  // namespace kelbrin::legacy
