/*
 * Checks that stored bytes and a program on disk are accepted only under their content hash, that
 * the writers produce exact compact JSON, and that the selection helpers pick the right entries.
 * The asset test works in a store under a temporary home and the disk module test reads a fixture
 * program; the others build their values in memory. Expected JSON is compared as text, so a change
 * of key order or a newly written member shows up as a failure.
 */
#include "store/store_values.h"

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "store/asset_refs.h"
#include "store/store_identity.h"
#include "schema/schema_catalog.h"
#include "store/store_test_support.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;

using testing::parse;

TEST(ReadAssetBytes, LimitIdentityAndIdForm) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  const std::string bytes = "twelve bytes";
  const std::string sha = sha256_hex(bytes);
  // The file is put straight into the asset folder under its own hash, the place where
  // `read_asset_bytes` looks for it.
  testing::write_file(dir / ("assets/sha256/" + sha), bytes);
  // The limit is inclusive: twelve bytes pass with a limit of 12 and are refused with 11.
  auto at_limit = read_asset_bytes(store, sha, bytes.size());
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(*at_limit, bytes);
  EXPECT_EQ(read_asset_bytes(store, sha, bytes.size() - 1).error().code, "ASSET_READ_LIMIT");
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The limit of 100 is ample, so the refusal can come only from the form of the id. Asset ids are
  // lower case, although the same digits in upper case spell the same hash.
  EXPECT_EQ(read_asset_bytes(store, upper, 100).error().code, "ASSET_ID_INVALID");
  // The replacement is also twelve bytes long, so a check of size alone would miss it; only
  // hashing the content again reveals the change. This step stays after the good reads because it
  // spoils the stored file.
  testing::write_file(dir / ("assets/sha256/" + sha), "twelve bytez");
  auto altered = read_asset_bytes(store, sha, 100);
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.error().code, "ASSET_HASH_MISMATCH");
  EXPECT_EQ(altered.error().message, "asset bytes differ from content identity");
}

TEST(StoreIdentity, DiskModuleIsOpenedOnlyWithItsExactIdentity) {
  const std::string exe = std::string(KELBRIN_SOURCE_DIR) + "/tests/fixtures/pe/fixture_program.exe";
  const std::string sha = sha256_hex(testing::read_file(exe));
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const BuildIdentity build{"fixture", "A", sha};
  // Unlike an asset id, the expected hash may be in upper case. The opened module still reports it
  // in lower case.
  auto opened = open_disk_module_checked(exe, build, "fixture_program.exe", upper);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->sha256, sha);
  EXPECT_EQ(opened->module_name, "fixture_program.exe");

  struct Case {
    BuildIdentity build;
    std::string name;
    std::string expected;
    std::string_view code;
  };
  // Each case spoils one argument of the call that succeeded above, so the code can be traced to
  // that argument. Blank text counts as empty for the product and the module name.
  const Case cases[] = {
      {BuildIdentity{" ", "A", sha}, "fixture_program.exe", sha, "BUILD_IDENTITY_INVALID"},
      {build, "  ", sha, "MODULE_IDENTITY_INVALID"},
      {build, "fixture_program.exe", std::string(64, '0'), "INPUT_IDENTITY_MISMATCH"},
  };
  for (const Case& c : cases) {
    auto r = open_disk_module_checked(exe, c.build, c.name, c.expected);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().code, c.code);
  }
}

TEST(StoreIdentity, BuildIdentityValidityAndTypedDocuments) {
  struct Case {
    std::string json;
    bool valid;
  };
  // A valid identity needs a product that is not blank and a hash of 64 digits, in either case; 63
  // digits are refused.
  const Case cases[] = {
      {R"({"product":"wow","buildKey":"1.2","executableSha256":")" + std::string(64, 'A') + "\"}", true},
      {R"({"product":"  ","buildKey":"1.2","executableSha256":")" + std::string(64, 'a') + "\"}", false},
      {R"({"product":"wow","buildKey":"1.2","executableSha256":")" + std::string(63, 'a') + "\"}", false},
      {R"({"product":"wow","buildKey":"1.2"})", false},
  };
  for (const Case& c : cases) {
    // The reader's result is passed on unchecked, so a failed read, as with the absent
    // `executableSha256`, has to count as invalid rather than be an error of its own.
    EXPECT_EQ(build_identity_is_valid(build_identity_from_value_in_store(parse(c.json))), c.valid) << c.json;
  }
  json::Value recipe = parse(R"({"schema":"kelbrin.recipe.v2"})");
  // A recipe counts as a typed document only when the flag is true, while an encoded asset counts
  // without it. A value that is not an object does not count even with the flag.
  EXPECT_FALSE(typed_asset_document(recipe, false));
  EXPECT_TRUE(typed_asset_document(recipe, true));
  EXPECT_TRUE(typed_asset_document(parse(R"({"schema":"kelbrin.encoded-asset.v2"})"), false));
  EXPECT_FALSE(typed_asset_document(parse("[]"), true));
  json::Value object = parse(R"({"moduleName":"a.dll","x":1})");
  EXPECT_EQ(module_name_field(object), json::Value("a.dll"));
  // Removal hands back the removed value. A second removal of the same key finds nothing and
  // returns empty.
  EXPECT_EQ(json_object_remove(object, "x"), json::Value(1));
  EXPECT_FALSE(json_object_remove(object, "x"));
}

TEST(StoreValues, WritersKeepEveryMember) {
  // An absent optional is not written the same way everywhere: here `revision` becomes null, while
  // the asset reference below leaves `path` out. Readers of the JSON may depend on either form.
  SaveOutcome outcome{"op", true, false, std::nullopt, "INDEX_RECOVERY_REQUIRED", {}};
  EXPECT_EQ(json::to_compact_string(save_outcome_to_json(outcome)),
            R"({"archived":true,"code":"INDEX_RECOVERY_REQUIRED","indexed":false,"missingFiles":[],"operationId":"op","revision":null})");
  EXPECT_EQ(json::to_compact_string(integrity_report_to_json({})),
            R"({"checkedAssets":0,"checkedRevisions":0,"issues":[]})");
  RevisionSummary summary{"id", "name", "rev", BuildIdentity{"p", "k", "e"}, "m", 18446744073709551615ull};
  EXPECT_EQ(json::to_compact_string(revision_summaries_to_json(std::span(&summary, 1))),
            R"([{"build":{"buildKey":"k","executableSha256":"e","product":"p"},"createdAt":18446744073709551615,"id":"id","moduleSetSha256":"m","name":"name","revision":"rev"}])");
  EXPECT_EQ(json::to_compact_string(store_error_to_value(new_error("C", "m"))), R"({"code":"C","message":"m"})");
  // The set is written in byte order, not alphabetically, so "B" (66) comes before "a" (97).
  EXPECT_EQ(json::to_compact_string(string_set_to_value({"b", "a", "B"})), R"(["B","a","b"])");
  ModuleIdentity module{"m.dll", "s", 0, "dependency"};
  EXPECT_EQ(json::to_compact_string(module_identities_to_value(std::span(&module, 1))),
            R"([{"bytes":0,"name":"m.dll","role":"dependency","sha256":"s"}])");
  AssetRef ref{"s", 5, "data", std::nullopt, {}};
  EXPECT_EQ(json::to_compact_string(asset_refs_to_value(std::span(&ref, 1))),
            R"([{"bytes":5,"dependencies":[],"kind":"data","sha256":"s"}])");
  // The byte 0xff cannot occur in UTF-8, so such a path has no JSON string and the writer returns
  // a failure.
  EXPECT_FALSE(path_to_value("\xff"));

  AssetInput input{"/src/a.bin", "data", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(json::to_compact_string(*asset_inputs_to_json(std::span(&input, 1))),
            R"([{"dependencies":[],"expectedSha256":null,"kind":"data","path":null,"source":"/src/a.bin"}])");
  ModuleInput module_input{"m.dll", std::nullopt, "s", "dependency"};
  EXPECT_EQ(json::to_compact_string(*module_inputs_to_json(std::span(&module_input, 1))),
            R"([{"name":"m.dll","path":null,"role":"dependency","sha256":"s"}])");
  // This writer keeps just the name and the hash, while the one above writes the path and role of
  // the same input too.
  EXPECT_EQ(json::to_compact_string(modules_to_json(std::span(&module_input, 1))), R"([{"name":"m.dll","sha256":"s"}])");
}

TEST(AssetRefs, TheRegisteredKindsAreTheCatalogs) {
  const json::Value* kinds = schema::schema_catalog().find("$defs")->find("storeAssetKind")->find("enum");
  ASSERT_NE(kinds, nullptr);
  // The sizes must agree before the loop indexes both lists. The loop compares by position, so a
  // new kind has to take the same place in the catalog and in `asset_kinds`.
  ASSERT_EQ(kinds->as_array().size(), asset_kinds.size());
  for (std::size_t i = 0; i < asset_kinds.size(); ++i) EXPECT_EQ(kinds->as_array()[i].as_string(), asset_kinds[i]);
}

TEST(StoreValues, SelectionHelpers) {
  std::vector<ModuleIdentity> modules = {{"Wow.exe", "aa", 1, "executable"}, {"lib.dll", "bb", 2, "dependency"}};
  // Module names match without regard to case. A value that names no module falls to the first
  // entry here, whereas an unknown name gives null. The results point into `modules`, so they last
  // only while that vector is left unchanged.
  EXPECT_EQ(find_module_for_value(modules, parse(R"({"moduleName":"WOW.EXE"})")), &modules[0]);
  EXPECT_EQ(find_module_for_value(modules, parse(R"({"other":1})")), &modules[0]);
  EXPECT_EQ(find_module_for_value(modules, parse(R"({"moduleName":"none.dll"})")), nullptr);
  EXPECT_EQ(find_module_by_sha256(modules, "bb"), &modules[1]);
  // Size and role are ignored: 0 and an empty role still match. The name ignores case but the hash
  // does not, so "BB" fails against "bb".
  EXPECT_TRUE(any_module_identity_matches(modules, {"LIB.DLL", "bb", 0, ""}));
  EXPECT_FALSE(any_module_identity_matches(modules, {"lib.dll", "BB", 0, ""}));

  // The item may be given by the record's own id or by the `id` in its value, which is why "other"
  // is kept. The second record has the right id but a `recipeId` that is a number, so it is
  // dropped.
  std::vector<StoredRecord> records = {
      {"s", "other", "k", parse(R"({"recipeId":"r","id":"item"})"), {}, 0},
      {"s", "item", "k", parse(R"({"recipeId":5})"), {}, 0},
      {"s", "item", "k", parse(R"({"recipeId":"r"})"), {}, 0},
  };
  auto kept = select_records_for_recipe(records, "r", "item");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "other");
  EXPECT_EQ(kept[1].id, "item");

  AssetRef a{"a", 1, "data", std::nullopt, {}}, b{"b", 1, "data", std::nullopt, {}};
  std::vector<AssetRef> target = {b};
  // References already present are skipped, as are repeats within the added list. The order of
  // arrival is kept: {b} with a, b, a becomes {b, a}.
  append_unique_asset_refs(target, {a, b, a});
  EXPECT_EQ(target, (std::vector<AssetRef>{b, a}));
  // Only fully equal references are merged. The two that share the hash "a" differ in `path`, so
  // both stay, the one without a path first.
  std::vector<AssetRef> sorted = {b, a, AssetRef{"a", 1, "data", "p", {}}, a};
  sort_dedup_asset_refs(sorted);
  EXPECT_EQ(sorted, (std::vector<AssetRef>{a, AssetRef{"a", 1, "data", "p", {}}, b}));

  json::Value method = parse(R"({"id":"m","steps":[]})");
  // A matching `methodId` is not enough: the proof must also carry the hash of the method's
  // canonical JSON. The first proof has the right id and is still passed over, so editing a method
  // invalidates its old proofs.
  std::vector<json::Value> proofs = {parse(R"({"methodId":"m","methodSha256":"wrong"})"),
                                     parse(R"({"methodId":"m","methodSha256":")" +
                                           sha256_hex(json::canonical_json(method)) + "\"}")};
  EXPECT_EQ(find_method_proof(proofs, method), &proofs[1]);
  // A value without any coverage counts as incomplete, just as it would if its scope were not
  // complete.
  EXPECT_TRUE(find_value_without_complete_scope(std::vector<json::Value>{parse("[]")}));
  EXPECT_FALSE(find_value_without_complete_scope(std::vector<json::Value>{parse(R"({"coverage":{"scopeComplete":true}})")}));
  // The colon of a drive prefix counts as a separator, although the text has no slash.
  EXPECT_TRUE(contains_path_separator("C:x"));
}

}  // namespace
}  // namespace kelbrin::store
