// The recipe, manifest and save request documents: reading and writing
// forms, the recipe model check and the committed manifest rules.
#include <gtest/gtest.h>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "store/recipe_document.h"
#include "store/recipe_manifest.h"
#include "store/save_request.h"
#include "store/store_files.h"
#include "store/store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::parse;

// Runs the reader alone, without the model check, so "ok" means only that the text has a readable
// shape.
std::string read_failure(std::string_view text) {
  auto r = recipe_document_from_value_in_store(parse(text));
  return r ? std::string("ok") : json::error_from_json(r.error()).message;
}

TEST(RecipeDocument, ReadsBothFormsAndWritesEveryMember) {
  auto minimal = recipe_document_from_value_in_store(parse(R"({"schema":"kelbrin.recipe.v2","id":"r"})"));
  ASSERT_TRUE(minimal);
  // The array form gives the members in their declared order. Those left off the end take the same
  // defaults as absent members of the object form.
  auto positional = recipe_document_from_value_in_store(parse(R"(["kelbrin.recipe.v2","r"])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(*minimal, *positional);
  EXPECT_EQ(json::to_compact_string(recipe_document_to_value(*minimal)),
            R"({"assets":[],"checks":null,"id":"r","metadata":{},"methods":[],"name":null,"output":null,)"
            R"("parameters":null,"reader":null,"schema":"kelbrin.recipe.v2","structure":null})");
}

TEST(RecipeDocument, ReaderRefusals) {
  // Field names are case-sensitive, so `Name` is unknown. An array needs at least schema and id,
  // and at most the 11 members, so lengths 1 and 12 fail. The last row passes because the reader
  // does not look inside methods or metadata; validate_recipe_document refuses a method that is
  // not an object.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"r"})", "missing field `schema`"},
      {R"({})", "missing field `schema`"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","Name":"x"})",
       "unknown field `Name`, expected one of `schema`, `id`, `name`, `output`, `structure`, `methods`, "
       "`reader`, `checks`, `parameters`, `assets`, `metadata`"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","metadata":null})", "invalid type: null, expected a map"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","methods":{}})", "invalid type: map, expected a sequence"},
      {R"(["kelbrin.recipe.v2"])", "invalid length 1, expected struct RecipeDocument with 11 elements"},
      {R"(["kelbrin.recipe.v2","r",null,null,null,[],null,null,null,[],{},1])",
       "invalid length 12, expected fewer elements in array"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","methods":[1,"x"],"metadata":{"zeta":1}})", "ok"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_failure(text), expected) << text;
}

// The model check: the first broken rule, its code and pointer.
TEST(RecipeDocument, ModelCheckReportsTheFirstBrokenRule) {
  struct Case {
    std::string_view text;
    std::string_view code;  // empty: passes
    std::string_view path;
  };
  // 1024 characters is the longest id accepted and 1025 the first refused. The same long id gives
  // a different code as a recipe id than as a method id.
  const std::string long_id(1025, 'a');
  const std::string ok_id(1024, 'a');
  // The table below keeps only string views, so these built texts need named variables that
  // outlive it.
  const std::string long_doc = R"({"schema":"kelbrin.recipe.v2","id":")" + long_id + R"("})";
  const std::string ok_doc = R"({"schema":"kelbrin.recipe.v2","id":")" + ok_id + R"("})";
  // A method id names the receipts and history records of its method: a
  // store id, refused before a save stores anything.
  const std::string long_method = R"({"schema":"kelbrin.recipe.v2","id":"r","methods":[{"id":")" + long_id + R"("}]})";
  const Case cases[] = {
      {R"({"schema":"kelbrin.recipe.v1","id":"","output":5})", "ASSET_MIGRATION_REQUIRED", "/schema"},
      {R"({"schema":"kelbrin.recipe.v2","id":" \u3000 "})", "RECIPE_INVALID", ""},
      {long_doc, "RECIPE_INVALID", ""},
      {ok_doc, "", ""},
      {long_method, "RECIPE_METHOD_INVALID", "/methods/0/id"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","name":" "})", "RECIPE_INVALID", "/name"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","output":5})", "RECIPE_FIELD_INVALID", "/output"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","parameters":[]})", "RECIPE_FIELD_INVALID", "/parameters"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","methods":[1]})", "RECIPE_METHOD_INVALID", "/methods/0"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","methods":[{"id":"a"},{"id":"b"},{"id":"a"}]})",
       "RECIPE_METHOD_INVALID", "/methods/2/id"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","reader":{}})", "READER_INVALID", "/reader/kind"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","reader":{"kind":"Profile"}})", "READER_INVALID", ""},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","reader":{"kind":"script"}})", "READER_INVALID", ""},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","reader":{"kind":"profile","profile":[]}})", "READER_INVALID",
       "/reader/profile"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","metadata":{"Tags":[]}})", "RECIPE_METADATA_UNKNOWN",
       "/metadata/Tags"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","metadata":{"zeta":1,"description":2}})",
       "RECIPE_METADATA_INVALID", "/metadata/description"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","metadata":{"tags":[],"description":"d"}})", "", ""},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","reader":{"kind":"profile","profile":{"schema":"kelbrin.profile.v1"}}})",
       "ASSET_MIGRATION_REQUIRED", "/reader/profile/schema"},
      {R"({"schema":"kelbrin.recipe.v2","id":"r","methods":[{"schema":"kelbrin.locator.v1","id":"m"}]})",
       "ASSET_MIGRATION_REQUIRED", "/methods/0/schema"},
  };
  for (const Case& c : cases) {
    auto recipe = recipe_document_from_value_in_store(parse(c.text));
    // Every text must get through the reader, so that a refusal below is known to come from the
    // model check.
    ASSERT_TRUE(recipe) << c.text;
    auto checked = validate_recipe_document(*recipe);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << c.text.substr(0, 80) << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.text.substr(0, 80);
    EXPECT_EQ(checked.error().code, c.code) << c.text.substr(0, 80);
    const json::Value* path = checked.error().details.is_object() ? checked.error().details.find("path") : nullptr;
    // An error without a path compares as "", so a row with an empty path also demands that the
    // error gives no pointer. The manifest test below is looser and skips the comparison in that
    // case.
    EXPECT_EQ(path != nullptr ? path->as_string() : "", c.path) << c.text.substr(0, 80);
  }
}

// A recipe being written is refused for a bounded program its run would
// refuse, with the path to the member; placeholders stand for numbers.
TEST(RecipeDocument, NewRecipeBoundedProgramsAreCheckedAsTheRunChecksThem) {
  // Splices the limits text into a selector nested in a profile reader, so the two recipes differ
  // in their limits alone. The rva is a {"$value":"m"} placeholder where a number would stand, and
  // the check must accept it.
  auto recipe_with = [](const std::string& limits) {
    return parse(R"({"schema":"kelbrin.recipe.v2","id":"r","reader":{"kind":"profile","profile":{)"
                 R"("schema":"kelbrin.profile.v2","fields":{"n":{"type":"u32","root":{"selector":{)"
                 R"("schema":"kelbrin.bounded-selector.v1","scope":"module .data","limits":)" + limits +
                 R"(,"steps":[{"op":"match","address":{"rva":{"$value":"m"},"targetKind":"module_rva"}}]}}}}}}})");
  };
  auto good = recipe_document_from_value_in_store(
      recipe_with(R"({"maxReads":4,"maxBytes":64,"maxIterations":4,"maxMatches":1})"));
  ASSERT_TRUE(good);
  EXPECT_TRUE(check_new_recipe_methods(*good));
  // Leaves out maxIterations. The absent member is reported as an invalid integer, with a pointer
  // to where it should have been.
  auto bad = recipe_document_from_value_in_store(recipe_with(R"({"maxReads":4,"maxBytes":64,"maxMatches":1})"));
  ASSERT_TRUE(bad);
  Result<void> refused = check_new_recipe_methods(*bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "INTEGER_INVALID");
  EXPECT_EQ(refused.error().details.find("path")->as_string(),
            "/reader/profile/fields/n/root/selector/limits/maxIterations");
}

TEST(SaveRequest, ReadsDefaultsAndRoundTrips) {
  // The unknown member `extra` inside build is accepted, while an unknown member of the request
  // itself, such as `schema` below, is refused.
  auto request = save_request_from_value(parse(
      R"({"recipe":{"schema":"kelbrin.recipe.v2","id":"r"},"build":{"product":"p","buildKey":"b","executableSha256":"x","extra":1}})"));
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->operationId);
  EXPECT_FALSE(request->executable);
  auto value = save_request_to_value(*request);
  ASSERT_TRUE(value);
  // An absent operationId is written as null but an absent file list as an empty array, because
  // the reader refuses null for `files`. Written otherwise, the request could not be read back.
  EXPECT_TRUE(value->find("operationId")->is_null());
  EXPECT_TRUE(value->find("files")->as_array().empty());
  auto again = save_request_from_value(*value);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *request);

  // `recipe` is reported before `build` when both are missing. The array form has six members, so
  // a seventh is refused; build may itself be given as an array.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"({})", "missing field `recipe`"},
      {R"({"recipe":{"schema":"kelbrin.recipe.v2","id":"r"}})", "missing field `build`"},
      {R"({"schema":1,"recipe":{"schema":"kelbrin.recipe.v2","id":"r"},"build":["p","b","x"]})",
       "unknown field `schema`, expected one of `operationId`, `recipe`, `build`, `executable`, `files`, `modules`"},
      {R"({"files":null,"recipe":{"schema":"kelbrin.recipe.v2","id":"r"},"build":["p","b","x"]})",
       "invalid type: null, expected a sequence"},
      {R"([null,{"schema":"kelbrin.recipe.v2","id":"r"},["p","b","x"],null,[],[],1])",
       "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& [text, expected] : refusals) {
    auto r = save_request_from_value(parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(json::error_from_json(r.error()).message, expected);
  }
}

// A committed manifest: one main executable backed by a retained binary.
RecipeManifest sound_manifest() {
  RecipeManifest m;
  m.schema = std::string(recipe_manifest_schema);
  m.operationId = "op";
  m.createdAt = 5;
  m.recipe.schema = "kelbrin.recipe.v2";
  m.recipe.id = "r";
  // Each hash is taken of a three-character string, which is why the assets and modules below all
  // give 3 bytes. A module must match a retained asset in both hash and length.
  const std::string exe = sha256_hex("exe");
  const std::string dll = sha256_hex("dll");
  m.build = BuildIdentity{"p", "b", exe};
  m.assets = {AssetRef{exe, 3, "executable", std::nullopt, {}}, AssetRef{dll, 3, "module", std::nullopt, {}}};
  // The order matters to the cases below: the main executable is at index 1, so its faults are
  // reported under /modules/1, and swapping the two entries changes the revision.
  m.modules = {ModuleIdentity{"a.dll", dll, 3, "dependency"}, ModuleIdentity{"Game.exe", exe, 3, "executable"}};
  // Computed last, once recipe, build, assets and modules are final. operationId and createdAt are
  // not passed in, so they can differ without changing the revision.
  m.revision = compute_manifest_revision(m.recipe, m.build, m.assets, m.modules);
  m.moduleSetSha256 = compute_module_set_sha256(m.modules);
  return m;
}

TEST(RecipeManifest, CommittedRules) {
  // Proves the starting manifest is sound, so each refusal below comes from that row's change.
  ASSERT_TRUE(verify_manifest_revision(sound_manifest()));
  struct Case {
    std::string_view what;
    void (*change)(RecipeManifest&);
    std::string_view code;
    std::string_view path;
  };
  // No row recomputes the revision, so a changed module or asset would also fail the hash
  // comparison; the specific codes show that the other rules are checked before it. "names equal
  // but case" turns Game.exe into a second a.dll and also removes the main executable, yet the
  // name clash is reported first. "main hash" swaps the first digit for a or b, whichever makes it
  // differ.
  const Case cases[] = {
      {"older schema", [](RecipeManifest& m) { m.schema = "kelbrin.recipe-manifest.v1"; m.modules.clear(); },
       "ASSET_MIGRATION_REQUIRED", "/schema"},
      {"no modules", [](RecipeManifest& m) { m.modules.clear(); }, "SCHEMA_VALIDATION_FAILED", ""},
      {"names equal but case", [](RecipeManifest& m) { m.modules[1].name = "A.DLL"; m.modules[1].role = "dependency"; },
       "MODULE_IDENTITY_INVALID", "/modules/1/name"},
      {"main hash", [](RecipeManifest& m) { m.build.executableSha256[0] = m.build.executableSha256[0] == 'a' ? 'b' : 'a'; },
       "MODULE_IDENTITY_INVALID", "/modules/1/sha256"},
      {"no main", [](RecipeManifest& m) { m.modules[1].role = "dependency"; }, "MODULE_IDENTITY_INVALID", "/modules"},
      {"byte count", [](RecipeManifest& m) { m.modules[0].bytes = 4; }, "MODULE_REFERENCE_MISSING", "/modules/0"},
      {"closure", [](RecipeManifest& m) { m.assets[0].dependencies = {sha256_hex("other")}; }, "ASSET_CLOSURE_INVALID",
       "/assets"},
      {"content changed", [](RecipeManifest& m) { m.recipe.name = "n"; }, "MANIFEST_HASH_MISMATCH", ""},
      {"modules reordered", [](RecipeManifest& m) { std::swap(m.modules[0], m.modules[1]); }, "MANIFEST_HASH_MISMATCH", ""},
      {"creation time only", [](RecipeManifest& m) { m.createdAt = 99; m.operationId = "other"; }, "", ""},
  };
  for (const Case& c : cases) {
    // Built anew for each row, because the change is made in place.
    RecipeManifest m = sound_manifest();
    c.change(m);
    auto checked = verify_manifest_revision(m);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << c.what;
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().code, c.code) << c.what;
    const json::Value* path = checked.error().details.is_object() ? checked.error().details.find("path") : nullptr;
    if (!c.path.empty()) {
      EXPECT_EQ(path != nullptr ? path->as_string() : "", c.path) << c.what;
    }
  }
}

TEST(RecipeManifest, FileFormIsStableAndImmutable) {
  store::testing::TempHome dir;
  const RecipeManifest m = sound_manifest();
  const std::string text = recipe_manifest_file_text(m);
  // The file keeps the declared member order, with schema first, unlike bundle.json, whose keys
  // are sorted.
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"kelbrin.recipe-manifest.v2\",\n  \"revision\""));
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_NE(text.find("\"name\": null"), std::string::npos);
  EXPECT_EQ(text.find("\"path\""), std::string::npos);  // absent asset paths are left out
  const std::string path = dir / "m.json";
  ASSERT_TRUE(write_recipe_manifest_file(path, m));
  // Writing the same manifest again succeeds, so a repeated step does no harm.
  ASSERT_TRUE(write_recipe_manifest_file(path, m));
  RecipeManifest later = m;
  // The revision stays the same, since it does not cover createdAt, but the file text changes from
  // 5 to 6. That alone is a conflict: the whole text is compared, not the revision.
  later.createdAt = 6;
  auto conflict = write_recipe_manifest_file(path, later);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "IMMUTABLE_CONFLICT");
  auto read = read_recipe_manifest(path);
  ASSERT_TRUE(read) << read.error().message;
  // The refused write must have left the first manifest in place.
  EXPECT_EQ(*read, m);

  // Valid JSON, but createdAt is a string and most members are absent. That is a schema failure,
  // kept apart from the IO_ERROR given for a file that does not exist.
  store::testing::write_file(dir / "bad.json", R"({"schema":"kelbrin.recipe-manifest.v2","createdAt":"5"})");
  auto bad = read_recipe_manifest(dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "SCHEMA_VALIDATION_FAILED");
  auto missing = read_recipe_manifest(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
}

}  // namespace
}  // namespace kelbrin::store
