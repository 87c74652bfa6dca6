// Recipe save, publication, resume, reindex, listing and deletion over
// temporary homes, with the markers each leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_hooks.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/deletion.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/recipe_publication.h"
#include "store/recipe_save.h"
#include "store/records.h"
#include "store/reindex.h"
#include "store/save_inputs.h"
#include "store/revisions.h"
#include "store/store_test_support.h"
#include "store/recipe_fixture.h"

namespace kelbrin::store {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Declaration order matters: the store and the request are both built from `dir`, so `dir` comes
// first and is destroyed last. The inputs sit in a sibling folder of the store's home, so a test
// can remove a source without touching stored content.
struct SaveHome {
  TempHome dir;
  Store store = testing::open_or_die(dir / "home");
  SaveRequest request = testing::fixture_request(dir / "inputs");
  // Looks at the disk on each call, so it also shows changes made through another Store opened on
  // the same home.
  bool marker(std::string_view m) const { return fs::exists(store.path(m)); }
};

// Folds a read that yields no operation into the text "absent", so a test can compare state and
// existence with one EXPECT_EQ.
std::string state_of(const Store& store, std::string_view id) {
  auto op = read_operation(store, id);
  return op ? op->state : "absent";
}

// The plain successful path: the outcome, the operation file, the markers and the manifest must
// agree on one revision.
TEST(RecipeSave, PublishesIndexesAndClearsMarkers) {
  SaveHome h;
  // Points at the same file with the same hash as abc.dll, so the two modules differ by name alone
  // and both must still appear in the manifest.
  h.request.modules.push_back(ModuleInput{"Zlib.dll", h.dir / "inputs/abc.dll", sha256_hex(testing::dll_bytes), "dependency"});
  h.request.modules.front().name = "abc.dll";
  // Two names of one file: rename the second so names stay unique.
  h.request.modules.back().name = "Zlib.dll";
  auto outcome = save_recipe(h.store, h.request);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->code, "ARCHIVED");
  EXPECT_TRUE(outcome->archived && outcome->indexed);
  // The request sets no operation id, so the save makes one. Tests that need to find the operation
  // again by a known name set their own.
  EXPECT_EQ(outcome->operationId.size(), 36u);
  EXPECT_FALSE(h.marker(layout::recovery_marker));
  EXPECT_FALSE(h.marker(layout::index_dirty_marker));
  auto op = read_operation(h.store, outcome->operationId);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->state, "complete");
  EXPECT_EQ(op->data.find("revision")->as_string(), *outcome->revision);
  // The id made during the save is also written into the stored request, so the operation file
  // agrees with itself.
  EXPECT_EQ(op->data.find("request")->find("operationId")->as_string(), outcome->operationId);

  // Looked up by the recipe's name with no revision here, and further down by its id with an exact
  // revision; both must find the manifest.
  auto manifest = resolve_recipe_manifest(h.store, "One", std::nullopt);
  ASSERT_TRUE(manifest) << manifest.error().message;
  // The request lists two modules; the third is the main executable, which the save adds itself.
  // The order ignores case: abc, Game, Zlib. A plain byte order would put Game.exe and Zlib.dll
  // before abc.dll, because capitals sort lower.
  ASSERT_EQ(manifest->modules.size(), 3u);
  EXPECT_EQ(manifest->modules[0].name, "abc.dll");
  EXPECT_EQ(manifest->modules[1].name, "Game.exe");
  EXPECT_EQ(manifest->modules[2].name, "Zlib.dll");
  EXPECT_EQ(manifest->revision, *outcome->revision);
  EXPECT_TRUE(resolve_recipe_manifest(h.store, "recipe.one", *outcome->revision));
  auto absent = resolve_recipe_manifest(h.store, "nothing", std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "recipe not found: nothing");
}

// The reader's profile names build "older-build" while the request saves against "build-1". This
// is an error and not an outcome, and it leaves no recovery marker behind.
TEST(RecipeSave, RefusesABuildItsProfileContradicts) {
  SaveHome h;
  auto reader = json::parse_json(R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","buildKey":"older-build",)"
                                 R"("fields":{"hp":{"root":{"rva":"0x10"},"type":"u32"}}}})");
  ASSERT_TRUE(reader);
  h.request.recipe.reader = *reader;
  auto refused = save_recipe(h.store, h.request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SOURCE_BUILD_IDENTITY_MISMATCH");
  // A JSON pointer into the recipe, leading the caller to the exact member that disagrees with the
  // build.
  EXPECT_EQ(refused.error().details.find("instancePointer")->as_string(), "/reader/profile/buildKey");
  EXPECT_FALSE(fs::exists(h.store.path(layout::recovery_marker)));
}

// An operation id binds to the recipe first saved under it. Repeating it gives back the same
// revision, while a changed recipe or an id owned by another kind of operation is refused.
TEST(RecipeSave, StableIdRepublishesOrConflicts) {
  SaveHome h;
  h.request.operationId = "job-1";
  auto first = save_recipe(h.store, h.request);
  ASSERT_TRUE(first);
  // Leaving out the evidence file is no conflict: the repeat answers with the first revision, and
  // the folder still holds a single revision file.
  SaveRequest other_files = h.request;
  other_files.files.clear();
  auto again = save_recipe(h.store, other_files);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revision, first->revision);
  EXPECT_EQ(testing::folder_names(h.store.path(layout::revisions)).size(), 1u);

  // Differs from the first request by the recipe name alone, which is enough to conflict under
  // "job-1".
  SaveRequest changed = h.request;
  changed.recipe.name = "Other";
  auto conflict = save_recipe(h.store, changed);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message, "operation id is already bound to different recipe or inputs");

  // Plants a pending migration under "job-2". The save that follows has the same content that
  // succeeded before, so the refusal comes from the operation's kind.
  ASSERT_TRUE(put_operation(h.store, PersistentOperation{"kelbrin.operation.v2", "job-2", "migration", "f",
                                                         "pending", json::Value(json::Object()), {}, 0}));
  SaveRequest migration = h.request;
  migration.operationId = "job-2";
  auto kind = save_recipe(h.store, migration);
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message, "operation id belongs to another kind");
}

// Each case spoils one thing in an otherwise good request and expects its own code. No operation
// and no recovery marker may remain, so these checks have to run before the save's first write of
// either.
TEST(RecipeSave, RequestRefusalsTouchNothing) {
  SaveHome h;
  struct Case {
    std::string_view code;
    // A plain function pointer is enough because the lambdas capture nothing; whatever a case
    // changes must be reachable through the request.
    void (*change)(SaveRequest&);
  };
  // The duplicate case adds ABC.DLL beside abc.dll, so module names must be unique with case
  // ignored.
  const Case cases[] = {
      {"BUILD_IDENTITY_INVALID", [](SaveRequest& r) { r.build.product = " "; }},
      {"ASSET_ID_INVALID", [](SaveRequest& r) {
         // A hash spelled in capitals is refused, not folded to lower case. The cast to unsigned
         // char is needed because std::toupper is undefined for negative values.
         for (char& c : r.build.executableSha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"MODULE_DUPLICATE", [](SaveRequest& r) { r.modules.push_back(r.modules.front()); r.modules.back().name = "ABC.DLL"; }},
      {"MODULE_NAME_INVALID", [](SaveRequest& r) { r.modules.front().name = "dir/abc.dll"; }},
      {"ASSET_SOURCE_CHANGED", [](SaveRequest& r) { r.files.front().expectedSha256 = sha256_hex("other"); }},
      {"RECIPE_INVALID", [](SaveRequest& r) { r.recipe.id = ""; }},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so that one case's damage does not carry over and hide the code the
    // next one expects.
    SaveRequest request = h.request;
    c.change(request);
    auto outcome = save_recipe(h.store, request);
    ASSERT_FALSE(outcome) << c.code;
    EXPECT_EQ(outcome.error().code, c.code);
  }
  // Checked once after the loop: the cases share one store, so a leftover from any of them would
  // show here.
  EXPECT_TRUE(testing::folder_names(h.store.path(layout::operations)).empty());
  EXPECT_FALSE(h.marker(layout::recovery_marker));
}

// A missing source does not fail the call: the result holds a value whose code tells what
// happened, and the operation stays on disk so that a resume can finish it.
TEST(RecipeSave, MissingInputIsAnOutcomeThatResumeFinishes) {
  SaveHome h;
  h.request.operationId = "job";
  const std::string notes = h.dir / "inputs/notes.txt";
  fs::remove(notes);
  auto outcome = save_recipe(h.store, h.request);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, "ARCHIVE_INPUT_MISSING");
  EXPECT_EQ(outcome->missingFiles, std::vector<std::string>{notes});
  EXPECT_EQ(state_of(h.store, "job"), "missing-input");
  // The operation's own state records what is left to do. Nothing was published, so neither marker
  // is needed to force a reindex.
  EXPECT_FALSE(h.marker(layout::recovery_marker));
  EXPECT_FALSE(h.marker(layout::index_dirty_marker));
  EXPECT_TRUE(testing::folder_names(h.store.path(layout::revisions)).empty());

  // Same bytes at a new path, so the content keeps its identity and only the location changes.
  const std::string moved = h.dir / "inputs/moved.txt";
  testing::put_file(moved, testing::notes_bytes);
  // The name "other.txt" is not in the saved request. A replacement is tied to its declared file
  // by that name, so the right bytes under a new name are still undeclared.
  auto undeclared = resume_recipe_save(h.store, "job", std::nullopt, {AssetInput{moved, "evidence", "other.txt", {}, {}}}, {});
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().message, "resume cannot introduce undeclared files");
  auto outside = resume_recipe_save(h.store, "job", std::nullopt, {},
                                    {ModuleInput{"extra.dll", std::nullopt, sha256_hex("x"), "dependency"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "resume cannot introduce modules outside the recipe dependencies");
  // ABC.dll matches the declared abc.dll with case ignored, so it passes the check that stopped
  // extra.dll and fails on its different hash instead.
  auto identity = resume_recipe_save(h.store, "job", std::nullopt, {},
                                     {ModuleInput{"ABC.dll", std::nullopt, sha256_hex("x"), "dependency"}});
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().message, "replacement module changes content identity");

  // The declared name with the same content is accepted. The three refused attempts before it must
  // have left the operation resumable.
  auto resumed = resume_recipe_save(h.store, "job", std::nullopt, {AssetInput{moved, "evidence", "notes.txt", {}, {}}}, {});
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(resumed->code, "ARCHIVED");
  EXPECT_EQ(state_of(h.store, "job"), "complete");
}

// Finds an asset by the hash of the expected bytes and returns what the file really holds.
// asset_path can name a file that does not exist yet, hence the separate existence check.
std::string stored_bytes(const Store& store, std::string_view bytes) {
  auto path = asset_path(store, sha256_hex(bytes));
  return path && fs::exists(*path) ? testing::read_file(*path) : "absent";
}

// Every input is copied into the asset store, modules and the executable get
// their own binary records, and once retained an input no longer needs its
// source: a later run finds it by hash.
TEST(SaveInputs, InputsAreRetainedAndOutliveTheirSources) {
  SaveHome h;
  h.request.operationId = "job";
  const auto executable = h.request.executable;
  // Only the path is wrong; the build still declares the real executable's hash, so a later resume
  // can supply the file and match it.
  h.request.executable = h.dir / "inputs/absent.exe";
  auto first = save_recipe(h.store, h.request);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->code, "ARCHIVE_INPUT_MISSING");
  EXPECT_EQ(first->missingFiles, std::vector<std::string>{h.dir / "inputs/absent.exe"});
  // A missing executable does not stop the run: the evidence and the DLL are stored anyway, and
  // just the executable is absent.
  EXPECT_EQ(stored_bytes(h.store, testing::notes_bytes), testing::notes_bytes);
  EXPECT_EQ(stored_bytes(h.store, testing::dll_bytes), testing::dll_bytes);
  EXPECT_EQ(stored_bytes(h.store, testing::exe_bytes), "absent");
  auto op = read_operation(h.store, "job");
  ASSERT_TRUE(op);
  // The evidence and the DLL. The executable becomes the third asset once the resume stores it.
  EXPECT_EQ(op->assets.size(), 2u);

  // The retained sources go away; only the executable is pointed at anew.
  fs::remove(h.dir / "inputs/notes.txt");
  fs::remove(h.dir / "inputs/abc.dll");
  // Empty lists mean no replacements; the declared files and modules stay as the saved request has
  // them.
  auto resumed = resume_recipe_save(h.store, "job", executable, {}, {});
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(resumed->code, "ARCHIVED");
  EXPECT_EQ(stored_bytes(h.store, testing::exe_bytes), testing::exe_bytes);
  auto binaries = list_records(h.store, "binary");
  ASSERT_TRUE(binaries);
  std::set<std::string> ids;
  for (const StoredRecord& r : *binaries) ids.insert(r.id);
  // The evidence file gets no binary record, so the set holds two hashes while the manifest has
  // three assets.
  EXPECT_EQ(ids, (std::set<std::string>{sha256_hex(testing::exe_bytes), sha256_hex(testing::dll_bytes)}));
  auto manifest = resolve_recipe_manifest(h.store, "recipe.one", *resumed->revision);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->assets.size(), 3u);
  // The earlier `op` was read before the resume, so it must be read again to see the final asset
  // list.
  op = read_operation(h.store, "job");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->assets, manifest->assets);
}

// Inputs missing everywhere are listed in the order files, executable,
// modules; nothing is published.
TEST(SaveInputs, MissingInputsAreListedInOrder) {
  SaveHome h;
  fs::remove(h.dir / "inputs/notes.txt");
  // With no path left, the executable and the module can be reported by their declared identity
  // alone.
  h.request.executable.reset();
  h.request.modules.front().path.reset();
  auto outcome = save_recipe(h.store, h.request);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->code, "ARCHIVE_INPUT_MISSING");
  // One form for each situation: a path that leads nowhere is listed as that path, an executable
  // without a path by its hash, and a module without a path by name and hash.
  const std::vector<std::string> expected = {h.dir / "inputs/notes.txt",
                                             "EXE SHA256 " + sha256_hex(testing::exe_bytes),
                                             "abc.dll (SHA256 " + sha256_hex(testing::dll_bytes) + ")"};
  EXPECT_EQ(outcome->missingFiles, expected);
  EXPECT_TRUE(testing::folder_names(h.store.path(layout::revisions)).empty());
}

// Retained content is checked before it is used: an input that differs
// from its declared hash is never stored, a stored file altered since is
// refused, and a recipe asset the store lacks fails the closure check.
// Each leaves the operation with what was retained before it.
TEST(SaveInputs, ContentThatDiffersFromItsIdentityIsRefused) {
  struct Case {
    std::string_view name;
    std::string_view code;
    std::string_view message;  // empty: not compared
    // Takes the whole SaveHome, because some cases must damage the store and not just the request.
    void (*prepare)(SaveHome&);
  };
  const Case cases[] = {
      {"module differs from its hash", "ASSET_SOURCE_CHANGED", "",
       [](SaveHome& h) { h.request.modules.front().sha256 = sha256_hex("other module"); }},
      {"stored evidence altered", "ASSET_HASH_MISMATCH", "staged asset was modified",
       [](SaveHome& h) {
         // The path follows from the content's hash, so it is known before the asset is imported.
         const std::string target = *asset_path(h.store, sha256_hex(testing::notes_bytes));
         // Imported from a separate stage file, so inputs/notes.txt stays intact. The save still
         // has a good source and must refuse because of the altered stored copy.
         testing::put_file(h.dir / "stage/notes.txt", testing::notes_bytes);
         ASSERT_TRUE(import_asset_locked(h.store, AssetInput{h.dir / "stage/notes.txt", "evidence", std::nullopt, std::nullopt, {}}));
         // put_file reports no failure, so write permission is set first to make sure the stored
         // bytes really change.
         fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
         testing::put_file(target, "altered evidence");
       }},
      {"recipe asset not stored", "ASSET_MISSING", "",
       [](SaveHome& h) {
         // 12 is the length of "never stored", so the reference is consistent in itself and fails
         // for want of the stored asset.
         h.request.recipe.assets.push_back(AssetRef{sha256_hex("never stored"), 12, "evidence", std::nullopt, {}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveHome h;
    h.request.operationId = "job";
    c.prepare(h);
    // An ASSERT inside `prepare` returns from the lambda alone, so the loop has to look for the
    // failure itself before it goes on.
    if (::testing::Test::HasFatalFailure()) return;
    auto outcome = save_recipe(h.store, h.request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.error().message, c.message);
    }
    // The cases stop at different steps, so the test rules out "complete" and does not name one
    // state.
    EXPECT_NE(state_of(h.store, "job"), "complete");
    EXPECT_TRUE(testing::folder_names(h.store.path(layout::revisions)).empty());
  }
}

// Module names a recipe refers to must be among the archived modules
// (ASCII case ignored; the main executable's aliases always pass).
TEST(SaveInputs, ModuleReferencesOfMethodsAndReader) {
  SaveRequest request;
  const std::vector<ModuleIdentity> modules = {ModuleIdentity{"ABC.dll", "s", 1, "dependency"}};
  // Covers both spellings of the member, "module" and "moduleName". The first matches ABC.dll with
  // case ignored; the second passes as an alias although no listed module is called main.
  request.recipe.methods = {json::parse_json(R"({"module":"abc.DLL"})").value(),
                            json::parse_json(R"({"moduleName":"main"})").value()};
  EXPECT_FALSE(check_reader_module_inputs(request, modules));
  request.recipe.reader = json::parse_json(R"({"kind":"profile","module":"other.dll"})").value();
  auto missing = check_reader_module_inputs(request, modules);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, "MODULE_INPUT_MISSING");
  EXPECT_EQ(missing->message, "$reader depends on unarchived module other.dll");
  // The reader still refers to other.dll, so two references are now unmet. The message names the
  // method's, which shows that methods are checked before the reader.
  request.recipe.methods.push_back(json::parse_json(R"({"moduleName":"zlib.dll"})").value());
  EXPECT_EQ(check_reader_module_inputs(request, modules)->message, "$method depends on unarchived module zlib.dll");
}

// A marker found at the start of a save belongs to another interrupted save:
// this save leaves it for the reindex of the next opening.
TEST(RecipeSave, AnotherSavesMarkerSurvives) {
  SaveHome h;
  ASSERT_TRUE(write_store_marker(h.store, layout::recovery_marker, layout::recovery_marker_text));
  ASSERT_TRUE(write_store_marker(h.store, layout::index_dirty_marker, layout::index_dirty_marker_text));
  // The save succeeds and needs these same markers itself, yet it must not clear ones that were
  // there before it began.
  ASSERT_TRUE(save_recipe(h.store, h.request));
  EXPECT_TRUE(h.marker(layout::recovery_marker));
  EXPECT_TRUE(h.marker(layout::index_dirty_marker));
  // Opening the home runs the recovery. The returned store is dropped at once, since the markers
  // are read from disk.
  testing::open_or_die(h.dir / "home");
  EXPECT_FALSE(h.marker(layout::recovery_marker));
  EXPECT_FALSE(h.marker(layout::index_dirty_marker));
}

// The marker goes before the operation: a save that fails writing its
// operation leaves the marker and no operation.
TEST(RecipeSave, MarkerIsWrittenBeforeTheOperation) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  SaveHome h;
  std::vector<std::string> order;
  // Only watches: returning success lets every file call go ahead. Links and renames are noted as
  // folder/name, for example "v2/recovery-required", because the temporary home's full path
  // differs from run to run.
  platform::set_file_call_hook([&](platform::FileCall call, std::string_view path) -> Result<void> {
    if (call == platform::FileCall::link || call == platform::FileCall::rename) order.emplace_back(fs::path(path).parent_path().filename().string() + "/" + fs::path(path).filename().string());
    return {};
  });
  ASSERT_TRUE(save_recipe(h.store, h.request));
  platform::set_file_call_hook({});
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "v2/recovery-required");
  // The operation's file name is not known in advance, so only its folder is compared.
  EXPECT_TRUE(order[1].starts_with("operations/")) << order[1];
}

// A failed index row is an outcome; the index-dirty marker stays so the
// next opening rebuilds the row.
TEST(RecipeSave, FailedIndexRowKeepsTheDirtyMarker) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  SaveHome h;
  h.request.operationId = "job";
  // Refuses commits alone, so the files are still published and just the index row is lost.
  platform::set_file_call_hook([](platform::FileCall call, std::string_view) -> Result<void> {
    if (call == platform::FileCall::commit) return fail("TEST", "refused commit");
    return {};
  });
  auto outcome = save_recipe(h.store, h.request);
  // The hook is global, so it is cleared before the asserts: a failed ASSERT returns early and
  // would leave later tests refusing commits.
  platform::set_file_call_hook({});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->code, "INDEX_RECOVERY_REQUIRED");
  EXPECT_TRUE(outcome->archived);
  EXPECT_FALSE(outcome->indexed);
  EXPECT_EQ(state_of(h.store, "job"), "index-pending");
  EXPECT_TRUE(h.marker(layout::index_dirty_marker));
  // The opening rebuilds the row from the published files and moves the operation from
  // "index-pending" to "complete".
  Store reopened = testing::open_or_die(h.dir / "home");
  EXPECT_EQ(state_of(reopened, "job"), "complete");
  EXPECT_EQ(list_recipe_revisions(reopened, false)->size(), 1u);
  EXPECT_FALSE(h.marker(layout::index_dirty_marker));
}

// One unreadable document must not stop the rebuild: good documents are indexed, bad ones are
// listed with their path and code.
TEST(Reindex, SkipsBadDocumentsAndReportsThem) {
  SaveHome h;
  ASSERT_TRUE(save_recipe(h.store, h.request));
  ASSERT_TRUE(put_record(h.store, "note", "n1", json::parse_json(R"({"a":1})").value(), {}));
  const std::string bad_manifest = h.store.path("v2/revisions/" + std::string(64, 'a') + "-x.json");
  testing::write_file(bad_manifest, "{");
  const std::string bad_operation = h.store.path("v2/operations/" + std::string(64, 'b') + ".json");
  // Valid JSON that lacks the operation's other members, so it is refused for its content, unlike
  // the manifest above, which does not parse.
  testing::write_file(bad_operation, R"({"schema":"kelbrin.operation.v2"})");
  testing::write_file(h.store.path(layout::recovery_marker), "recipe save pending");
  // With the index file gone, whatever the reopened store lists must have been rebuilt from the
  // documents on disk.
  fs::remove(h.store.path(layout::index));

  Store reopened = testing::open_or_die(h.dir / "home");
  EXPECT_EQ(list_recipe_revisions(reopened, true)->size(), 1u);
  // The note and the binary records of the save's executable and module.
  EXPECT_EQ(list_records(reopened, std::nullopt)->size(), 3u);
  EXPECT_FALSE(h.marker(layout::recovery_marker));

  // The bad files were skipped at opening but left in place, so an explicit run reports them
  // again, revisions before operations.
  auto summary = reindex_store(reopened);
  ASSERT_TRUE(summary);
  const json::Value value = reindex_summary_to_value(*summary);
  EXPECT_EQ(value.find("indexedRevisions")->as_u64(), 1u);
  const json::Array& skipped = value.find("skipped")->as_array();
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].find("path")->as_string(), bad_manifest);
  EXPECT_EQ(skipped[0].find("code")->as_string(), "JSON_INVALID");
  EXPECT_EQ(skipped[1].find("path")->as_string(), bad_operation);
  // The one good operation is already complete, so there is nothing to resume.
  EXPECT_TRUE(value.find("resumed")->as_array().empty());
}

TEST(Reindex, FailedRunKeepsItsMarkerAndOldRows) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  SaveHome h;
  ASSERT_TRUE(save_recipe(h.store, h.request));
  // The rebuild reaches the index by a commit. Refusing it must leave the earlier row readable,
  // not an empty or half-filled index.
  platform::set_file_call_hook([](platform::FileCall call, std::string_view) -> Result<void> {
    if (call == platform::FileCall::commit) return fail("TEST", "refused commit");
    return {};
  });
  // A refused commit is an error here, while for a save it is an outcome, because a save has
  // already archived its files by then.
  auto failed = reindex_store(h.store);
  platform::set_file_call_hook({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(h.marker(layout::index_dirty_marker));
  EXPECT_EQ(list_recipe_revisions(h.store, true)->size(), 1u);
  testing::open_or_die(h.dir / "home");
  EXPECT_FALSE(h.marker(layout::index_dirty_marker));
}

TEST(Listing, LatestPerRecipeByNameOrAllNewestFirst) {
  SaveHome h;
  SaveRequest b = h.request;
  b.recipe = testing::plain_recipe("recipe.b");
  b.recipe.name = "Alpha";
  SaveRequest a2 = h.request;
  // Setting an empty parameters object is enough to give the same recipe id a second revision.
  a2.recipe.parameters = json::Value(json::Object());
  ASSERT_TRUE(save_recipe(h.store, h.request));
  ASSERT_TRUE(save_recipe(h.store, b));
  auto newest = save_recipe(h.store, a2);
  ASSERT_TRUE(newest);
  auto latest = list_recipe_revisions(h.store, false);
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->size(), 2u);
  // Sorted by recipe name, so "Alpha" precedes "One" although it was not saved last. For "One" the
  // list keeps the newer of its two revisions.
  EXPECT_EQ((*latest)[0].name, "Alpha");
  EXPECT_EQ((*latest)[1].revision, *newest->revision);
  EXPECT_EQ((*latest)[1].build.product, "Product");
  auto all = list_recipe_revisions(h.store, true);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].revision, *newest->revision);
  // Strictly greater: saves made right after one another must still get different times, or newest
  // first would be undefined.
  EXPECT_GT((*all)[0].createdAt, (*all)[1].createdAt);
}

TEST(Deletion, RevisionGoesWithItsSavesAndStaysGone) {
  SaveHome h;
  auto saved = save_recipe(h.store, h.request);
  ASSERT_TRUE(saved);
  const std::string revision = *saved->revision;
  // A second save of the same content stopped before its row: not complete.
  SaveRequest again = h.request;
  // Same content under another operation id, so two operations now lead to one revision and the
  // deletion has to remove both.
  again.operationId = "unfinished";
  ASSERT_TRUE(save_recipe(h.store, again));
  {
    // Writing the operation file needs the lock's token. The inner block releases the lock before
    // the calls below change the store.
    auto lock = MutationLock::acquire(h.store);
    auto op = read_operation(h.store, "unfinished");
    ASSERT_TRUE(op);
    op->state = "index-pending";
    ASSERT_TRUE(write_operation_file(h.store, lock->token(), *op));
  }
  ASSERT_TRUE(put_record(h.store, "note", "ref", json::parse_json(R"({"recipeRevision":")" + revision + R"("})").value(), {}));
  auto refused = delete_recipe_revision(h.store, "recipe.one", revision);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "REVISION_REFERENCED");
  ASSERT_TRUE(delete_record(h.store, "note", "ref"));

  // A revision in capitals is refused for its form, even though it spells the hash of a revision
  // that exists.
  auto upper = revision;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(delete_recipe_revision(h.store, "recipe.one", upper).error().code, "ASSET_ID_INVALID");

  ASSERT_TRUE(delete_recipe_revision(h.store, "recipe.one", revision));
  EXPECT_EQ(state_of(h.store, saved->operationId), "absent");
  EXPECT_EQ(state_of(h.store, "unfinished"), "absent");
  EXPECT_TRUE(list_recipe_revisions(h.store, true)->empty());
  // The index is built from files, so a leftover manifest or unfinished operation could bring the
  // revision back. Reindexing shows that none remained.
  ASSERT_TRUE(reindex_store(h.store));
  EXPECT_TRUE(list_recipe_revisions(h.store, true)->empty());
  EXPECT_TRUE(testing::folder_names(h.store.path(layout::revisions)).empty());
  EXPECT_FALSE(h.marker(layout::index_dirty_marker));

  // Deleting an operation that is already gone is an error, not a silent success.
  auto missing = delete_operation(h.store, "unfinished");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
}

// A record refers to a revision by one of its members or by an entry of
// its `recipes` list (a bundle's): each form refuses the deletion, naming
// the record and what removes it; near misses are no reference.
TEST(Deletion, EveryFormOfReferenceRefusesTheDeletionAndNamesTheRecord) {
  SaveHome h;
  auto saved = save_recipe(h.store, h.request);
  ASSERT_TRUE(saved);
  const std::string revision = *saved->revision;
  // As long as a real revision hash but different from the saved one, so a near miss differs by
  // value and not by shape.
  const std::string other(64, 'a');
  struct Case {
    std::string_view name;
    std::string data;
    bool refers;
  };
  const Case cases[] = {
      {"recipeRevision", R"({"recipeRevision":")" + revision + R"("})", true},
      {"recipeId and revision", R"({"recipeId":"recipe.one","revision":")" + revision + R"("})", true},
      {"recipe and revision", R"({"recipe":"recipe.one","revision":")" + revision + R"("})", true},
      {"a bundle entry",
       R"({"recipes":[{"id":"recipe.two","revision":")" + other + R"("},{"id":"recipe.one","revision":")" +
           revision + R"("}]})",
       true},
      {"an entry of another recipe", R"({"recipes":[{"id":"recipe.two","revision":")" + revision + R"("}]})", false},
      {"an entry of another revision", R"({"recipes":[{"id":"recipe.one","revision":")" + other + R"("}]})", false},
      {"an entry that is no object", R"({"recipes":["recipe.one"]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes the same record, bundle "set", and removes it at the end of the loop, so a
    // case never sees the reference of an earlier one.
    ASSERT_TRUE(put_record(h.store, "bundle", "set", json::parse_json(c.data).value(), {}));
    auto references = revision_references(h.store, "recipe.one", revision);
    ASSERT_TRUE(references) << references.error().message;
    ASSERT_EQ(references->size(), c.refers ? 1u : 0u);
    if (c.refers) {
      EXPECT_EQ(references->front().kind, "bundle");
      EXPECT_EQ(references->front().id, "set");
      auto refused = delete_recipe_revision(h.store, "recipe.one", revision);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().code, "REVISION_REFERENCED");
      const json::Value& details = refused.error().details;
      EXPECT_EQ(details.find("kind")->as_string(), "bundle");
      EXPECT_EQ(details.find("id")->as_string(), "set");
      // The error carries the command that removes this record, built from its own id and kind.
      EXPECT_NE(details.find("nextAction")->as_string().find("recipes delete set --kind bundle --execute"),
                std::string::npos);
      EXPECT_TRUE(fs::exists(revision_path(h.store, "recipe.one", revision)));
    }
    ASSERT_TRUE(delete_record(h.store, "bundle", "set"));
  }
  // With the last bundle record gone nothing refers to the revision, so the same call that was
  // refused above now succeeds.
  EXPECT_TRUE(delete_recipe_revision(h.store, "recipe.one", revision));
}

// A deletion stopped midway (here: the history file cannot be removed)
// never leaves location history behind its revision: running it again
// finishes, and the history goes with the revision.
TEST(Deletion, StoppedDeletionLeavesNoHistoryWithoutItsRevision) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  SaveHome h;
  auto saved = save_recipe(h.store, h.request);
  ASSERT_TRUE(saved);
  const std::string revision = *saved->revision;
  // In a note, a recipeRevision member blocks the deletion. In a location-history record it does
  // not: such records belong to the revision and are deleted with it.
  json::Value data = json::parse_json(R"({"recipeId":"recipe.one","recipeRevision":")" + revision + R"("})").value();
  auto history = put_record(h.store, "location-history", "h1", data, {});
  ASSERT_TRUE(history) << history.error().message;
  const std::string history_file = record_path(h.store, "location-history", "h1");

  platform::set_file_call_hook([&](platform::FileCall call, std::string_view path) -> Result<void> {
    // Fails the removal of this one file and lets other calls through, so the deletion stops
    // exactly at the history.
    if (call == platform::FileCall::remove && path == history_file) return fail("TEST", "stopped");
    return {};
  });
  auto stopped = delete_recipe_revision(h.store, "recipe.one", revision);
  platform::set_file_call_hook({});
  ASSERT_FALSE(stopped);
  // The revision is still there, so history is removed before it. In the opposite order a stop
  // here would leave history without its revision.
  EXPECT_TRUE(fs::exists(revision_path(h.store, "recipe.one", revision)));

  ASSERT_TRUE(delete_recipe_revision(h.store, "recipe.one", revision));
  EXPECT_FALSE(fs::exists(history_file));
  EXPECT_FALSE(fs::exists(revision_path(h.store, "recipe.one", revision)));
  EXPECT_TRUE(list_records(h.store, "location-history")->empty());
}

}  // namespace
}  // namespace kelbrin::store
