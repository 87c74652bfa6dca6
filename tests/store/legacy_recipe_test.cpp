/*
 * Exercises the way from a historical recipe document to a saved recipe. convert_historical_recipe
 * turns a document into a RecipeDocument, check_legacy_source_identity compares the builds it
 * states with the requested one, and import_legacy_recipe runs a file through to a save while
 * keeping its original bytes and an operation that tells the outcome. The first tests call the
 * stages alone on parsed text; the import tests use a temporary store and look into its operations
 * and asset folder. The last test covers the helpers that build pending operations and asset
 * inputs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "recipe_fixture.h"
#include "store/legacy_recipe_conversion.h"
#include "store/legacy_recipe_import.h"
#include "store/legacy_source_identity.h"
#include "store/operations.h"
#include "store/pending_operations.h"
#include "store/store_test_support.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
using testing::put_file;
namespace fs = std::filesystem;

using testing::parse;

// The identity tests compare against this build, so a recipe agrees when it states build-1 or
// sixty-four lower-case a's.
const BuildIdentity requested{"wow", "build-1", std::string(64, 'a')};

// An unregistered schema, a missing one and a document that is no object get the same code and
// message. The details name the schema if there was one and hold an empty text otherwise.
TEST(LegacyConversion, RecognisesTheFamilyAndRefusesTheRest) {
  struct Case {
    std::string_view document;
    std::string_view schema_detail;
  } refused[] = {
      {R"({"schema":"kelbrin.locator.v2","id":"x"})", "kelbrin.locator.v2"},
      {R"({"id":"x"})", ""},
      {R"([1,2])", ""},
  };
  for (const Case& c : refused) {
    auto converted = convert_historical_recipe(parse(c.document), "old/x.json");
    ASSERT_FALSE(converted) << c.document;
    EXPECT_EQ(converted.error().code, "ASSET_MIGRATION_UNSUPPORTED");
    EXPECT_EQ(converted.error().message, "historical schema is not registered for recipe conversion");
    // The details are compared whole, so an added or renamed member fails here too.
    EXPECT_EQ(converted.error().details,
              parse(R"({"instancePointer":"/schema","originalFile":"old/x.json","schema":")" +
                    std::string(c.schema_detail) + R"("})"));
  }
}

// The id comes from a text id, else from the name, else from the file name without its last
// extension. An id of the wrong type skips the name: 42 beside "x" in old/a.json gives "a". For
// anchor.v1.json just .json goes, .profile is kept whole because its leading dot starts no
// extension, and a path ending in .. yields the fixed legacy-import. A document without a schema
// is still recognised by its layouts.
TEST(LegacyConversion, IdNameOutputAndMetadata) {
  struct Case {
    std::string_view document;
    std::string_view path;
    std::string_view id;
  } cases[] = {
      {R"({"schema":"kelbrin.capability.v1","id":"cap","name":"N"})", "old/a.json", "cap"},
      {R"({"schema":"kelbrin.capability.v1","id":42,"name":"x"})", "old/a.json", "a"},
      {R"({"schema":"kelbrin.capability.v1","name":"Named"})", "old/a.json", "Named"},
      {R"({"schema":"kelbrin.anchor.v1","methods":[]})", "old/anchor.v1.json", "anchor.v1"},
      {R"({"schema":"kelbrin.capability.v1"})", "old/.profile", ".profile"},
      {R"({"schema":"kelbrin.capability.v1"})", "old/..", "legacy-import"},
      {R"({"layouts":{}})", "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document));
    json::Value document = parse(c.document);
    auto converted = convert_historical_recipe(document, c.path);
    ASSERT_TRUE(converted) << converted.error().code << " " << converted.error().message;
    EXPECT_EQ(converted->id, c.id);
    // The complete source document is kept in the metadata, so what the conversion does not carry
    // over can still be read there.
    EXPECT_EQ(converted->metadata.at("legacyOriginal"), document);
    EXPECT_TRUE(converted->reader.is_null());
    EXPECT_TRUE(converted->methods.empty());
  }
  // The older member outputs ends up in output; the text output further down is refused.
  auto with_outputs = convert_historical_recipe(parse(R"({"schema":"kelbrin.recipe.v1","id":"r","outputs":{"a":1}})"), "r.json");
  ASSERT_TRUE(with_outputs) << with_outputs.error().message;
  EXPECT_EQ(with_outputs->output, parse(R"({"a":1})"));
  EXPECT_EQ(with_outputs->metadata.at("legacySchema"), json::Value("kelbrin.recipe.v1"));
  auto text_output = convert_historical_recipe(parse(R"({"schema":"kelbrin.recipe.v1","id":"r","output":"x"})"), "r.json");
  ASSERT_FALSE(text_output);
  EXPECT_EQ(text_output.error().code, "RECIPE_FIELD_INVALID");
  // An empty id counts as given, so neither the name nor the file name steps in for it.
  auto blank = convert_historical_recipe(parse(R"({"schema":"kelbrin.recipe.v1","id":""})"), "r.json");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "RECIPE_INVALID");
}

TEST(LegacyConversion, ProfileReferencesAndMethods) {
  TempHome home;
  // A profile file that does not exist is no failure: the recipe converts without a reader and the
  // metadata remembers the path it asked for.
  auto missing = convert_historical_recipe(
      parse(R"({"schema":"kelbrin.recipe.v1","id":"r","profile":"profiles/p.json"})"), home / "old/r.json");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_TRUE(missing->reader.is_null());
  EXPECT_EQ(missing->metadata.at("missingLegacyProfile"), json::Value("profiles/p.json"));

  // The reference is relative to the recipe's folder, so ../p.json would leave old and is refused.
  auto escape = convert_historical_recipe(parse(R"({"schema":"kelbrin.recipe.v1","id":"r","profile":"../p.json"})"),
                                          home / "old/r.json");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().code, "ASSET_PATH_ESCAPE");

  // The converters see exactly the values the rules pick.
  std::vector<json::Value> profiles, methods;
  // Both converters note what they are given. The one for methods then fails, which shows that its
  // error comes back unchanged as the result of the conversion.
  LegacyConverters recording{
      [&](const json::Value& v) -> Result<json::Value> {
        profiles.push_back(v);
        return parse(R"({"schema":"kelbrin.profile.v2"})");
      },
      [&](const json::Value& v) -> Result<json::Value> {
        methods.push_back(v);
        return fail("LEGACY_METHOD_INVALID", "stop");
      }};
  put_file(home / "old/p.json", R"({"fields":[]})");
  auto referenced = convert_historical_recipe(
      parse(R"({"schema":"kelbrin.recipe.v1","id":"r","profile":{"file":"p.json","fields":[]},"recipes":[1]})"),
      home / "old/r.json", recording);
  ASSERT_FALSE(referenced);
  EXPECT_EQ(referenced.error().code, "LEGACY_METHOD_INVALID");
  ASSERT_EQ(profiles.size(), 1u);
  // The profile converter sees the profile without the file member that pointed to it.
  EXPECT_EQ(profiles[0], parse(R"({"fields":[]})"));
  EXPECT_EQ(methods, std::vector<json::Value>{json::Value(std::uint64_t{1})});

  // The recorder appends across calls, so it is emptied before each new expectation.
  methods.clear();
  json::Value find = parse(R"({"schema":"kelbrin.find-recipe.v1","id":"f"})");
  (void)convert_historical_recipe(find, "f.json", recording);
  // A find recipe has no list of methods: the document itself is handed over as its single method.
  EXPECT_EQ(methods, std::vector<json::Value>{find});
  methods.clear();
  // A methods member of the wrong type still hides recipes: nothing reaches the converter, and the
  // conversion succeeds with no methods.
  auto text_methods = convert_historical_recipe(
      parse(R"({"schema":"kelbrin.recipe-bundle.v2","id":"b","methods":"x","recipes":[1]})"), "b.json", recording);
  EXPECT_TRUE(text_methods) << text_methods.error().message;
  EXPECT_TRUE(methods.empty());
}

// Each step changes one place that can state a build and expects the pointer to the first value
// that differs. A null input and a recipe that states nothing pass.
TEST(LegacySourceIdentity, FirstDifferenceInCandidateOrder) {
  RecipeDocument recipe = testing::plain_recipe();
  EXPECT_TRUE(check_legacy_source_identity(json::Value(), recipe, requested));

  recipe.methods.push_back(parse(R"({"source":{"identity":{"buildKey":"X"}}})"));
  auto located = check_legacy_source_identity(json::Value(), recipe, requested);
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().code, "SOURCE_BUILD_IDENTITY_MISMATCH");
  // The pointer leaves out the index of the method, so it does not tell which entry disagreed.
  EXPECT_EQ(located.error().details.find("instancePointer")->as_string(), "/methods/source/identity/buildKey");
  EXPECT_EQ(located.error().details.find("sourceValue")->as_string(), "X");
  EXPECT_EQ(located.error().details.find("requestedValue")->as_string(), "build-1");

  recipe.methods.clear();
  // Digests are compared with case, so sixty-four capital A's differ from the requested lower-case
  // ones. The pointer says executableSha256 although the value was read from executable/sha256.
  recipe.reader = parse(R"({"kind":"profile","profile":{"executable":{"sha256":")" + std::string(64, 'A') + R"("}}})");
  auto digest = check_legacy_source_identity(json::Value(), recipe, requested);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().details.find("instancePointer")->as_string(), "/reader/profile/executableSha256");

  // legacyOriginal counts only while the recipe itself declares nothing.
  recipe.reader = json::Value();
  recipe.metadata.emplace("legacyOriginal", parse(R"({"build":{"buildKey":"old"},"product":7})"));
  auto original = check_legacy_source_identity(json::Value(), recipe, requested);
  ASSERT_FALSE(original);
  EXPECT_EQ(original.error().details.find("instancePointer")->as_string(), "/metadata/legacyOriginal/build/buildKey");
  // The reader now states the requested build itself, so the old key in legacyOriginal no longer
  // matters.
  recipe.reader = parse(R"({"kind":"profile","profile":{"buildKey":"build-1"}})");
  EXPECT_TRUE(check_legacy_source_identity(json::Value(), recipe, requested));

  // The recipe agrees at this point, so the difference can come from the input alone: classic
  // against the requested wow.
  auto input = check_legacy_source_identity(parse(R"({"product":"classic","buildKey":""})"), recipe, requested);
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().details.find("instancePointer")->as_string(), "/input/product");

  // An executable digest beside an empty executableSha256 still states the
  // recipe's build, so legacyOriginal is not consulted.
  recipe.reader = parse(R"({"kind":"profile","profile":{"executableSha256":"","executable":{"sha256":")" +
                        std::string(64, 'a') + R"("}}})");
  EXPECT_TRUE(check_legacy_source_identity(json::Value(), recipe, requested));
}

// A link that leads to itself can be neither opened nor called missing. It must give an IO_ERROR
// and not pass as the missing profile that a conversion tolerates.
TEST(LegacyConversion, UnexaminableProfileIsAnError) {
  TempHome home;
  fs::create_directories(home / "old");
  // A link to itself.
  if (auto why = testing::make_symlink("p.json", home / "old/p.json", false)) GTEST_SKIP() << *why;
  auto looped = convert_historical_recipe(parse(R"({"schema":"kelbrin.recipe.v1","id":"r","profile":"p.json"})"),
                                          home / "old/r.json");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().code, "IO_ERROR");
}

// The import tests hash this text to find the stored original, so the same schema must give the
// same bytes on each call.
std::string legacy_document(std::string_view schema) {
  return R"({"schema":")" + std::string(schema) + R"(","id":"legacy.one","name":"Old"})";
}

// A recipe already in the current form needs no conversion, so it is saved and no import operation
// appears beside it.
TEST(LegacyImport, CurrentRecipeIsSavedWithoutAnImportOperation) {
  TempHome home;
  Store store = testing::open_or_die(home / "store");
  SaveRequest fixture = testing::fixture_request(home / "in");
  put_file(home / "in/r.json", json::to_compact_string(recipe_document_to_value(testing::plain_recipe())));
  auto outcome = import_legacy_recipe(store, home / "in/r.json", fixture.build, fixture.executable, {}, {});
  ASSERT_TRUE(outcome) << outcome.error().code << " " << outcome.error().message;
  auto operations = list_operations(store, asset_import_kind);
  ASSERT_TRUE(operations);
  EXPECT_TRUE(operations->empty());

  // An id of a single space is refused just as an empty one is.
  put_file(home / "in/blank.json", R"({"schema":"kelbrin.recipe.v2","id":" "})");
  auto blank = import_legacy_recipe(store, home / "in/blank.json", fixture.build, fixture.executable, {}, {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "RECIPE_INVALID");
}

// The import leaves one completed operation that points to the save it led to, with the untouched
// original as its asset.
TEST(LegacyImport, HistoricalRecipeKeepsItsOriginalAndNamesTheSave) {
  TempHome home;
  Store store = testing::open_or_die(home / "store");
  SaveRequest fixture = testing::fixture_request(home / "in");
  put_file(home / "in/old.json", legacy_document("kelbrin.capability.v1"));
  auto outcome = import_legacy_recipe(store, home / "in/old.json", fixture.build, fixture.executable, {}, {});
  ASSERT_TRUE(outcome) << outcome.error().code << " " << outcome.error().message;
  auto operations = list_operations(store, asset_import_kind);
  ASSERT_TRUE(operations);
  ASSERT_EQ(operations->size(), 1u);
  const PersistentOperation& operation = operations->front();
  EXPECT_TRUE(operation.id.starts_with("legacy-import:"));
  EXPECT_EQ(operation.state, "complete");
  EXPECT_EQ(operation.data.find("saveOperationId")->as_string(), outcome->operationId);
  EXPECT_EQ(*operation.data.find("sourceSchema"), json::Value("kelbrin.capability.v1"));
  ASSERT_EQ(operation.assets.size(), 1u);
  EXPECT_EQ(operation.assets[0].kind, "legacy-original");
  // Assets are filed under the digest of their content, so this path exists only if the file was
  // stored byte for byte and not in its converted form.
  EXPECT_TRUE(fs::exists(store.path("assets/sha256/" + sha256_hex(legacy_document("kelbrin.capability.v1")))));

  // The same file, build and modules reach the same operation.
  auto again = import_legacy_recipe(store, home / "in/old.json", fixture.build, fixture.executable, {}, {});
  ASSERT_TRUE(again) << again.error().message;
  // A repeated import succeeds and finds the first operation again, so the count stays at one.
  EXPECT_EQ(list_operations(store, asset_import_kind)->size(), 1u);
}

// The two rows fail at different stages: the unknown schema in the conversion itself, the other
// after it, when its product contradicts the requested build. Both must leave a readable operation
// and the original file.
TEST(LegacyImport, FailedConversionIsRecordedWithTheFileKept) {
  TempHome home;
  Store store = testing::open_or_die(home / "store");
  SaveRequest fixture = testing::fixture_request(home / "in");
  struct Case {
    std::string document;
    std::string_view code;
    std::string_view detail;
  } cases[] = {
      {legacy_document("kelbrin.unknown.v1"), "ASSET_MIGRATION_UNSUPPORTED", "conversion"},
      {R"({"schema":"kelbrin.capability.v1","id":"c","product":"classic"})", "SOURCE_BUILD_IDENTITY_MISMATCH",
       "conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    put_file(home / "in/bad.json", c.document);
    auto failed = import_legacy_recipe(store, home / "in/bad.json", fixture.build, fixture.executable, {}, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, c.code);
    // The error carries the id of the operation, which is the caller's way to the stored record.
    const std::string operation_id = failed.error().details.find("operationId")->as_string();
    EXPECT_EQ(failed.error().details.find("originalFile")->as_string(), home / "in/bad.json");
    // The name of the extra member tells the stage: conversion for a refused document, conflict
    // for a build that does not match.
    EXPECT_NE(failed.error().details.find(c.detail), nullptr);
    auto operation = read_operation(store, operation_id);
    ASSERT_TRUE(operation) << operation.error().message;
    EXPECT_EQ(operation->state, "conversion-failed");
    EXPECT_EQ(operation->data.find("error")->find("code")->as_string(), c.code);
    EXPECT_TRUE(fs::exists(store.path("assets/sha256/" + sha256_hex(c.document))));
  }
}

TEST(LegacyImport, OversizedFileLeavesNothing) {
  TempHome home;
  Store store = testing::open_or_die(home / "store");
  // One byte more than 64 MiB, as 64 * 1024 * 1024 is 67108864.
  put_file(home / "big.json", std::string(67108865, ' '));
  auto failed = import_legacy_recipe(store, home / "big.json", requested, std::nullopt, {}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "MANIFEST_INVALID");
  // The size is refused before an operation is recorded. fs::is_empty throws for a missing folder,
  // so the check also relies on the opened store having made it.
  EXPECT_TRUE(fs::is_empty(store.path("v2/operations")));
}

TEST(PendingOperations, StartEmptyAndPending) {
  PersistentOperation operation = new_pending_operation("id", "bundle-import", "f", parse(R"({"a":1})"));
  EXPECT_EQ(operation.schema, "kelbrin.operation.v2");
  EXPECT_EQ(operation.state, "pending");
  EXPECT_TRUE(operation.assets.empty());
  EXPECT_EQ(operation.updatedAt, 0u);
  EXPECT_EQ(new_investigation_operation("i", "f", json::Value()).kind, "investigation");
  AssetInput input = script_source_input("dir/main.js");
  EXPECT_EQ(input.kind, "script-source");
  EXPECT_EQ(input.source, fs::path("dir/main.js"));
  // Neither a path nor a digest is filled in beforehand.
  EXPECT_FALSE(input.path || input.expectedSha256);

  // Inputs count as the same when path and digest agree, whatever their source or kind, and only
  // neighbours are compared. The first two collapse into one, c stays because it has no digest,
  // and d stays because c stands between it and its equals. That leaves three, with c in the
  // middle.
  std::vector<AssetInput> inputs{{"a", "evidence", "x", "h", {}}, {"b", "data", "x", "h", {}},
                                 {"c", "data", "x", std::nullopt, {}}, {"d", "data", "x", "h", {}}};
  dedup_adjacent_asset_inputs(inputs);
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[1].source, fs::path("c"));
}

}  // namespace
}  // namespace kelbrin::store
