/*
 * Saves one recipe revision, exports it to a bundle directory, imports that bundle into a store
 * and checks the result or the error code. A bundle is a bundle.json holding the manifest and a
 * list of asset hashes, beside an assets folder whose files are named by those hashes. Each test
 * builds its own SavedRecipe, so damage done to a store or bundle stays inside one test or case.
 * Tests that alter a bundle rewrite bundle.json, and they recompute the manifest revision when the
 * import has to get beyond the hash check.
 */
#include "store/recipe_bundles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "recipe_fixture.h"
#include "store/asset_store.h"
#include "store/operations.h"
#include "store/recipe_save.h"
#include "store/revisions.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

/// A store holding one saved revision whose files are all retained.
struct SavedRecipe {
  // Declared before store because the store is opened inside this folder: members are built in
  // this order and destroyed in reverse.
  TempHome home;
  Store store = testing::open_or_die(home / "store");
  RecipeManifest manifest;

  // Only EXPECT checks are used, since gtest's ASSERT macros return from the function and cannot
  // stand in a constructor. If a step fails, the test body still runs, with manifest left at its
  // default.
  SavedRecipe() {
    SaveRequest request = testing::fixture_request(home / "inputs");
    for (std::string_view name : {"Game.exe", "abc.dll", "notes.txt"}) {
      auto ref = import_asset_locked(store, AssetInput{home / "inputs" + "/" + std::string(name), "data", {}, {}, {}});
      EXPECT_TRUE(ref) << ref.error().message;
    }
    auto outcome = save_recipe(store, request);
    EXPECT_TRUE(outcome) << outcome.error().code << " " << outcome.error().message;
    auto resolved = resolve_recipe_manifest(store, "recipe.one", std::nullopt);
    EXPECT_TRUE(resolved) << resolved.error().message;
    if (resolved) manifest = *resolved;
  }
};

// Looks only at the names directly in the folder, so callers pass the parent of the destination:
// out/deeper for out/deeper/bundle.
bool has_export_leftovers(const std::string& folder) {
  for (const auto& name : testing::folder_names(folder)) {
    if (name.starts_with(".kelbrin-export-")) return true;
  }
  return false;
}

TEST(RecipeBundles, ExportThenImportIntoAFreshHomeKeepsTheRevision) {
  SavedRecipe saved;
  // The test makes neither out nor out/deeper, so the export must create missing parents itself.
  const std::string destination = saved.home / "out/deeper/bundle";
  auto exported = export_recipe_bundle(saved.store, "recipe.one", std::nullopt, destination);
  ASSERT_TRUE(exported) << exported.error().code << " " << exported.error().message;
  EXPECT_EQ(exported->revision, saved.manifest.revision);
  EXPECT_EQ(exported->assets, 3u);
  EXPECT_EQ(exported->directory, destination);
  EXPECT_FALSE(has_export_leftovers(saved.home / "out/deeper"));

  std::string text = testing::read_file(destination + "/bundle.json");
  EXPECT_NE(text.back(), '\n');
  auto document = json::parse_json(text);
  ASSERT_TRUE(document);
  EXPECT_EQ(json::to_pretty_string(*document), text);  // sorted keys, two-space indent
  const json::Array& files = document->find("files")->as_array();
  ASSERT_EQ(files.size(), 3u);
  // Strict comparison proves two things at once: the hashes are in ascending order and none is
  // listed twice.
  EXPECT_TRUE(files[0].as_string() < files[1].as_string() && files[1].as_string() < files[2].as_string());
  for (const json::Value& file : files) {
    // A list entry serves as file name and as checksum, so hashing the file must give back its own
    // name.
    EXPECT_EQ(sha256_hex(testing::read_file(destination + "/assets/" + file.as_string())), file.as_string());
  }

  Store fresh = testing::open_or_die(saved.home / "fresh");
  auto imported = import_recipe_bundle(fresh, destination);
  ASSERT_TRUE(imported) << imported.error().code << " " << imported.error().message;
  EXPECT_EQ(imported->revision, saved.manifest.revision);
  auto resolved = resolve_recipe_manifest(fresh, "recipe.one", std::nullopt);
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(*resolved, saved.manifest);
  // Equal bytes mean the import keeps the source's creation time and operation id in the revision
  // file; the import's own record is the separate operation read next.
  EXPECT_EQ(testing::read_file(revision_path(fresh, "recipe.one", saved.manifest.revision)),
            testing::read_file(revision_path(saved.store, "recipe.one", saved.manifest.revision)));
  auto operation = read_operation(fresh, "import:" + saved.manifest.revision);
  ASSERT_TRUE(operation);
  EXPECT_EQ(operation->state, "complete");
  EXPECT_EQ(operation->kind, "bundle-import");
  EXPECT_EQ(operation->assets, saved.manifest.assets);

  // A second import repeats every step and ends the same way.
  auto again = import_recipe_bundle(fresh, destination);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *imported);
}

TEST(RecipeBundles, ExportNeverReplacesOrMergesIntoAnExistingDestination) {
  SavedRecipe saved;
  fs::create_directories(saved.home / "taken");
  testing::write_file(saved.home / "file", "x");
  // An empty directory is refused just like a regular file, so a caller must name a path that does
  // not exist yet.
  for (const std::string& destination : {saved.home / "taken", saved.home / "file"}) {
    auto exported = export_recipe_bundle(saved.store, "recipe.one", std::nullopt, destination);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().code, "EXPORT_DESTINATION_EXISTS");
    EXPECT_EQ(exported.error().message, "choose a new export directory");
  }
  EXPECT_TRUE(fs::is_empty(saved.home / "taken"));
  EXPECT_FALSE(has_export_leftovers(saved.home.path()));

  // The destination b is free here, so the refusal can only come from looking up the recipe.
  auto unknown = export_recipe_bundle(saved.store, "no.such.recipe", std::nullopt, saved.home / "b");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "RECIPE_NOT_FOUND");
}

TEST(RecipeBundles, ExportOfADamagedStoreWritesNothing) {
  SavedRecipe saved;
  const std::string exe_asset = saved.store.path("assets/sha256/" + sha256_hex(testing::exe_bytes));
  // Opens the permissions first so that the overwrite works even if the stored asset is read-only.
  // The file keeps its hash as its name while its content no longer matches.
  fs::permissions(exe_asset, fs::perms::owner_all);
  testing::write_file(exe_asset, "MZ tampered");
  auto exported = export_recipe_bundle(saved.store, "recipe.one", std::nullopt, saved.home / "out/bundle");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().code, "ASSET_HASH_MISMATCH");
  EXPECT_FALSE(fs::exists(saved.home / "out/bundle"));
}

/// Exports once, then lets each case spoil the bundle before importing.
struct BundleCase {
  std::string_view name;
  // A plain function pointer, so the lambdas in the table cannot capture; all they need comes from
  // the bundle path and the manifest as it was saved.
  void (*spoil)(const std::string& bundle, const RecipeManifest& manifest);
  std::string_view code;
};

// Dereferences the parse result directly, so it must be called while bundle.json still holds valid
// JSON.
json::Value read_document(const std::string& bundle) {
  return *json::parse_json(testing::read_file(bundle + "/bundle.json"));
}
void write_document(const std::string& bundle, const json::Value& document) {
  testing::write_file(bundle + "/bundle.json", json::to_pretty_string(document));
}

// The evidence file's declared length changed, the revision recomputed so
// that the manifest still verifies.
void declare_evidence_bytes(const std::string& bundle, const RecipeManifest& saved, std::uint64_t bytes) {
  RecipeManifest manifest = saved;
  for (AssetRef& ref : manifest.assets) {
    if (ref.path == "notes.txt") ref.bytes = bytes;
  }
  // Must follow the loop, because the revision covers the assets. With the old revision the import
  // would stop at MANIFEST_HASH_MISMATCH, as in the "revision edited" case, and never compare the
  // length.
  manifest.revision = compute_manifest_revision(manifest.recipe, manifest.build, manifest.assets, manifest.modules);
  json::Value document = read_document(bundle);
  document.as_object().set("manifest", recipe_manifest_to_value(manifest));
  write_document(bundle, document);
}

// The code in each row shows which check stopped the import. The first length, 2^63 =
// 9223372036854775808, is one more than a signed 64-bit integer can hold, yet it must end in the
// same plain mismatch as a length that is off by one.
const BundleCase bundle_cases[] = {
    {"declared length of 2^63",
     [](const std::string& b, const RecipeManifest& m) { declare_evidence_bytes(b, m, std::uint64_t{1} << 63); },
     "ASSET_HASH_MISMATCH"},
    {"declared length one byte more",
     [](const std::string& b, const RecipeManifest& m) {
       declare_evidence_bytes(b, m, testing::notes_bytes.size() + 1);
     },
     "ASSET_HASH_MISMATCH"},
    {"missing file in list",
     [](const std::string& b, const RecipeManifest&) {
       json::Value d = read_document(b);
       // Only the list shrinks; the manifest still names the asset and its file stays in the
       // assets folder.
       d.find("files")->as_array().pop_back();
       write_document(b, d);
     },
     "BUNDLE_CLOSURE_INVALID"},
    {"extra file in list",
     [](const std::string& b, const RecipeManifest&) {
       json::Value d = read_document(b);
       // No file of this name is added, yet the closure code is expected rather than a read error.
       d.find("files")->as_array().push_back(json::Value(sha256_hex("extra")));
       write_document(b, d);
     },
     "BUNDLE_CLOSURE_INVALID"},
    {"flipped byte",
     [](const std::string& b, const RecipeManifest& m) {
       const std::string file = b + "/assets/" + m.assets.front().sha256;
       std::string bytes = testing::read_file(file);
       // XOR with 1 changes the lowest bit of the first byte, so the length stays right and only
       // the hash can reveal the change.
       bytes[0] = static_cast<char>(bytes[0] ^ 1);
       fs::permissions(file, fs::perms::owner_all);
       testing::write_file(file, bytes);
     },
     "BUNDLE_HASH_MISMATCH"},
    {"recipe instead of bundle",
     [](const std::string& b, const RecipeManifest& m) {
       write_document(b, recipe_document_to_value(m.recipe));
     },
     "BUNDLE_INVALID"},
    {"revision edited",
     [](const std::string& b, const RecipeManifest&) {
       json::Value d = read_document(b);
       // The name is part of what the revision covers, and the revision is left as it was, so the
       // two no longer agree.
       d.find("manifest")->find("recipe")->as_object().set("name", json::Value("Renamed"));
       write_document(b, d);
     },
     "MANIFEST_HASH_MISMATCH"},
    {"document too long",
     [](const std::string& b, const RecipeManifest&) {
       std::string text = json::to_pretty_string(read_document(b));
       // Pads to 67108865 bytes, one more than 64 MiB (67108864). Trailing spaces are legal JSON,
       // so the size is the only thing wrong with the document.
       text.append(67108865 - text.size(), ' ');
       testing::write_file(b + "/bundle.json", text);
     },
     "MANIFEST_INVALID"},
    {"document missing",
     [](const std::string& b, const RecipeManifest&) { fs::remove(b + "/bundle.json"); },
     "IO_ERROR"},
};

TEST(RecipeBundles, ImportProvesTheWholeBundleBeforeTouchingTheStore) {
  for (const BundleCase& c : bundle_cases) {
    SCOPED_TRACE(std::string(c.name));
    SavedRecipe saved;
    const std::string bundle = saved.home / "bundle";
    ASSERT_TRUE(export_recipe_bundle(saved.store, "recipe.one", std::nullopt, bundle));
    fs::permissions(bundle + "/bundle.json", fs::perms::owner_all);
    c.spoil(bundle, saved.manifest);
    Store fresh = testing::open_or_die(saved.home / "fresh");
    auto imported = import_recipe_bundle(fresh, bundle);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().code, c.code) << imported.error().message;
    // Both folders must be empty: a refused bundle leaves neither a pending operation nor a copied
    // asset.
    EXPECT_TRUE(fs::is_empty(fresh.path("v2/operations")));
    EXPECT_TRUE(fs::is_empty(fresh.path("assets/sha256")));
  }
}

TEST(RecipeBundles, ImportOfAnExistingRevisionReadsTheFileInsteadOfWritingIt) {
  SavedRecipe saved;
  const std::string bundle = saved.home / "bundle";
  ASSERT_TRUE(export_recipe_bundle(saved.store, "recipe.one", std::nullopt, bundle));
  const std::string revision_file = revision_path(saved.store, "recipe.one", saved.manifest.revision);
  // A rewrite with the same bytes would pass a content comparison, so the modification time is
  // compared instead.
  const auto before = fs::last_write_time(revision_file);
  auto imported = import_recipe_bundle(saved.store, bundle);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(fs::last_write_time(revision_file), before);
}

TEST(RecipeBundles, ScriptClosureFailureLeavesThePendingImportAndItsAssets) {
  SavedRecipe saved;
  const std::string bundle = saved.home / "bundle";
  ASSERT_TRUE(export_recipe_bundle(saved.store, "recipe.one", std::nullopt, bundle));
  RecipeManifest manifest = saved.manifest;
  // No asset supplies main.js. The revision is recomputed below so that the manifest verifies and
  // the import fails only at the later script check, after it has begun to write to the store.
  manifest.recipe.reader = *json::parse_json(R"({"kind":"script","entry":"main.js"})");
  manifest.revision = compute_manifest_revision(manifest.recipe, manifest.build, manifest.assets, manifest.modules);
  json::Value document = read_document(bundle);
  document.as_object().set("manifest", recipe_manifest_to_value(manifest));
  fs::permissions(bundle + "/bundle.json", fs::perms::owner_all);
  write_document(bundle, document);

  Store fresh = testing::open_or_die(saved.home / "fresh");
  auto imported = import_recipe_bundle(fresh, bundle);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().code, "SCRIPT_FILE_MISSING");
  // The operation is filed under the recomputed revision, not the one that was saved.
  auto operation = read_operation(fresh, "import:" + manifest.revision);
  ASSERT_TRUE(operation) << operation.error().message;
  EXPECT_EQ(operation->state, "pending");
  EXPECT_EQ(testing::folder_names(fresh.path("assets/sha256")).size(), 3u);
  EXPECT_FALSE(fs::exists(revision_path(fresh, "recipe.one", manifest.revision)));
  EXPECT_FALSE(resolve_recipe_manifest(fresh, "recipe.one", std::nullopt));
}

}  // namespace
}  // namespace kelbrin::store
