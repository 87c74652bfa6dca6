#include "cli/option_fallbacks.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace kelbrin::cli {
namespace {

TEST(OptionFallbacks, ExplicitValueThenLastOption) {
  OptionMap options{{"hash", {"first", "second"}}, {"input", {"in.json"}}};
  EXPECT_EQ(last_hash_option(std::nullopt, options), "second");
  EXPECT_EQ(last_hash_option("given", options), "given");
  EXPECT_EQ(last_id_option(std::nullopt, options), std::nullopt);
  EXPECT_EQ(last_input_option(std::nullopt, options), "in.json");
  EXPECT_EQ(last_file_option(std::nullopt, options), std::nullopt);
}

TEST(OptionFallbacks, DocumentLookUps) {
  json::Value text_module = *json::parse_json(R"({"module":"Game.exe","dependencies":"x"})");
  json::Value object_module = *json::parse_json(
      R"({"module":{"name":"Game.exe"},"profile":{"module":{"name":"P.exe"}},"context":{"recipeRevision":"r1"},"dependencies":[1,2]})");
  EXPECT_EQ(module_string_field(std::nullopt, text_module), "Game.exe");
  EXPECT_EQ(module_object_name_field(std::nullopt, text_module), std::nullopt);
  EXPECT_EQ(module_object_name_field(std::nullopt, object_module), "Game.exe");
  EXPECT_EQ(profile_module_field(std::nullopt, object_module), std::nullopt);
  EXPECT_EQ(profile_module_name_field(std::nullopt, object_module), "P.exe");
  EXPECT_EQ(context_recipe_revision_field(std::nullopt, object_module), "r1");
  EXPECT_FALSE(dependencies_array_field(std::nullopt, text_module));
  EXPECT_EQ(dependencies_array_field(std::nullopt, object_module)->size(), 2u);
  EXPECT_EQ(module_string_field("explicit", json::Value()), "explicit");
}

TEST(OptionFallbacks, SplitAtFirstHyphen) {
  auto split = split_at_first_hyphen("a-b-c");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "a");
  EXPECT_EQ(split->second, "b-c");
  EXPECT_FALSE(split_at_first_hyphen("abc"));
}

}  // namespace
}  // namespace kelbrin::cli
