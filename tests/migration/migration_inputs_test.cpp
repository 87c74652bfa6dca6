#include <gtest/gtest.h>

#include "json/reader.h"
#include "json_test_values.h"
#include "migration/migration_inputs.h"
#include "store/operations.h"

namespace kelbrin::migration {
namespace {

using testing::parse;

store::PersistentOperation with_data(json::Value data) {
  return store::pending_operation_for_save("op", "migration", std::string(64, 'f'), std::move(data));
}

constexpr std::string_view retained_object =
    R"({"file":"/m.json","sha256":"s","identity":{"product":"p","buildKey":"b","executableSha256":"e"},)"
    R"("moduleIdentity":{"name":"Wow.exe","sha256":"h"},"closure":[{"file":"/m.json","sha256":"s"}]})";
constexpr std::string_view retained_array =
    R"(["/m.json","s",{"product":"p","buildKey":"b","executableSha256":"e"},{"name":"Wow.exe","sha256":"h"},)"
    R"([{"file":"/m.json","sha256":"s"}]])";

TEST(MigrationInputsRecord, AbsenceReadsEmpty) {
  for (std::string_view data : {"null", "[]", "{}", R"({"other":1})"}) {
    auto r = cli_migration_inputs_from_value(with_data(parse(data)));
    ASSERT_TRUE(r) << data;
    EXPECT_EQ(*r, MigrationInputs{}) << data;
  }
}

TEST(MigrationInputsRecord, ReadsBothFormsAndRefusesDamage) {
  const std::string object_form = R"({"source":[{"recipeId":"r1","methodId":"m1","mode":"custom","manifests":[)" +
                                   std::string(retained_object) + R"(]}],"target":[)" + std::string(retained_array) + "]}";
  auto read = cli_migration_inputs_from_value(with_data(parse(R"({"analysisInputs":)" + object_form + "}")));
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->source.size(), 1u);
  EXPECT_EQ(read->source[0].mode, "custom");
  ASSERT_EQ(read->target.size(), 1u);
  EXPECT_EQ(read->target[0], read->source[0].manifests[0]);  // array form reads as the object form

  // What the writer produces reads back unchanged.
  auto written = migration_inputs_to_json(*read);
  ASSERT_TRUE(written);
  json::Object data;
  data.set("analysisInputs", *written);
  auto again = cli_migration_inputs_from_value(with_data(json::Value(std::move(data))));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);

  auto two_empty = cli_migration_inputs_from_value(with_data(parse(R"({"analysisInputs":[[],[]]})")));
  ASSERT_TRUE(two_empty);
  EXPECT_EQ(*two_empty, MigrationInputs{});

  const struct {
    std::string inputs, message;
  } bad[] = {
      {"null", "invalid type: null, expected struct MigrationInputs"},
      {R"({"source":[],"target":[],"extra":1})", "unknown field `extra`, expected `source` or `target`"},
      {R"({"source":[]})", "missing field `target`"},
      {"[[]]", "invalid length 1, expected struct MigrationInputs with 2 elements"},
      {"[[],[],[]]", "invalid length 3, expected fewer elements in array"},
      {R"({"source":[{"recipeId":"r","methodId":"m","manifests":[]}],"target":[]})", "missing field `mode`"},
      {R"({"source":[{"methodId":"m","mode":"x","manifests":[],"notes":1}],"target":[]})",
       "unknown field `notes`, expected one of `recipeId`, `methodId`, `mode`, `manifests`"},
      {R"({"source":[["r1","m1"]],"target":[]})", "invalid length 2, expected struct SourceInput with 4 elements"},
      {R"({"source":[["r1","m1","x",[],5]],"target":[]})", "invalid length 5, expected fewer elements in array"},
      {R"({"source":[],"target":[{"file":5}]})", "invalid type: integer `5`, expected path string"},
  };
  for (const auto& c : bad) {
    auto r = cli_migration_inputs_from_value(with_data(parse(R"({"analysisInputs":)" + c.inputs + "}")));
    ASSERT_FALSE(r) << c.inputs;
    EXPECT_EQ(r.error().code, "JSON_INVALID") << c.inputs;
    EXPECT_EQ(r.error().message, c.message) << c.inputs;
    EXPECT_TRUE(r.error().details.is_null());
  }
  auto good_source = source_input_list_from_value(parse(R"([["r1","m1","restore-declared-closure",[]]])"));
  ASSERT_TRUE(good_source);
  EXPECT_EQ(good_source->at(0).recipeId, "r1");
  EXPECT_TRUE(good_source->at(0).manifests.empty());
}

TEST(MigrationInputsRecord, WritersOfLists) {
  auto none = retained_input_vec_to_json(nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  std::vector<RetainedInput> empty;
  EXPECT_EQ(*retained_input_vec_to_json(&empty), json::Value(json::Array()));
  auto list = retained_input_list_from_value(parse(std::string("[") + std::string(retained_object) + "]"));
  ASSERT_TRUE(list);
  auto by_ref = retained_inputs_to_json({&list->front()});
  ASSERT_TRUE(by_ref);
  EXPECT_EQ(*by_ref, parse(std::string("[") + std::string(retained_object) + "]"));
}

}  // namespace
}  // namespace kelbrin::migration
