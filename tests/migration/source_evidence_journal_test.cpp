/*
 * Runs journal_source_evidence on a real store in a scratch directory and checks how it divides a
 * migration's assets. What the target modules and retained inputs need stays on the operation; the
 * rest is source evidence, and its intact bytes are held by a separate pending journal operation.
 * The call changes op in place: it drops evidence from op.assets and writes a summary to
 * sourceRetention in op.data, which the next call reads back. A test builds an operation, damages
 * an asset or occupies an id where needed, makes the call, and compares summary, journal and
 * op.assets.
 */
#include "migration/source_evidence_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "analysis/verified_digests.h"
#include "core/sha256.h"
#include "json/identity_records.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "json_test_values.h"
#include "migration/migration_inputs.h"
#include "schema/schema_catalog.h"
#include "schema/validator.h"
#include "store/asset_store.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::migration {
namespace {

using testing::member;

// The recovered id hashes this JSON, so the order of refs matters: the same refs in another order
// give another id.
json::Value refs_json(const std::vector<AssetRef>& refs) {
  return json::write(json::codec::list(json::asset_ref_record()), refs);
}

// Journals hold their references in this form. Hash, size and path are kept, so the bytes can
// still be found, but without dependencies a reference stands for its own content alone.
AssetRef closure_form(AssetRef ref) {
  ref.kind = "file-closure";
  ref.dependencies.clear();
  return ref;
}

// With the default key the code is read from the entry itself; with any other key it is read from
// the entry's error object. A code that isn't a string becomes "?", so the list keeps its length
// and a comparison shows which entry is odd.
std::vector<std::string> codes_of(const json::Value& list, std::string_view key = "code") {
  std::vector<std::string> codes;
  for (const json::Value& entry : list.as_array()) {
    const json::Value& code =
        key == "code" ? member(entry, "code") : member(member(entry, "error"), "code");
    codes.push_back(code.is_string() ? code.as_string() : "?");
  }
  return codes;
}

/// Problems of `value` against the catalog definition `definition`.
std::vector<std::string> catalog_problems(const json::Value& value, std::string_view definition) {
  // The schema compiled here is nothing but a $ref, which is resolved against the catalog passed
  // beside it.
  auto compiled = schema::CompiledSchema::compile(
      json::make_object({{"$ref", json::Value("#/$defs/" + std::string(definition))}}),
      schema::schema_catalog());
  EXPECT_TRUE(compiled) << compiled.error().message;
  std::vector<std::string> texts;
  // EXPECT_TRUE doesn't leave the function, so this return keeps a failed compile from being used
  // below. The empty list looks like a valid value to the caller, but the test has already been
  // marked as failed.
  if (!compiled) return texts;
  auto problems = compiled->validate(value, 10);
  EXPECT_TRUE(problems);
  for (const auto& p : problems.value_or(std::vector<schema::Problem>{})) {
    texts.push_back(p.instance_pointer + ": " + p.message);
  }
  return texts;
}

/// A store with small assets, some damaged or removed afterwards, and a
/// migration operation over them.
class SourceJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Suite and test name make the directory unique, so tests running side by side don't share a
    // store.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = std::string(KELBRIN_BINARY_DIR) + "/tests/migration-tmp/" + info->test_suite_name() +
            "." + info->name();
    // An interrupted run may have left a store behind, and its operations would upset the tests
    // that count operation files. The next line also creates the common parent directory, while
    // home_ itself is left to open_store.
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ + "-files");
    auto opened = store::open_store(home_);
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // The store is closed before its directory is deleted. The error_code overloads keep a failed
    // cleanup from throwing out of TearDown.
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
    std::filesystem::remove_all(home_ + "-files", ignored);
  }

  /// `content` imported into the asset store; its reference.
  AssetRef stored(const std::string& content, std::string kind,
                  std::vector<std::string> dependencies = {},
                  std::optional<std::string> path = std::nullopt) {
    // Naming the input file by its hash gives each content a file of its own.
    const std::string file = home_ + "-files/" + sha256_hex(content);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import reads it.
    std::ofstream(file, std::ios::binary) << content;
    auto ref = store::import_asset_locked(*store_, AssetInput{file, kind, path, std::nullopt, {}});
    EXPECT_TRUE(ref) << ref.error().code << ": " << ref.error().message;
    AssetRef out = ref.value_or(AssetRef{});
    // Dependencies are attached to the returned reference after the import, so a test can choose
    // any edges it needs.
    out.dependencies = std::move(dependencies);
    return out;
  }
  /// A reference to bytes the store never received.
  static AssetRef absent(const std::string& content, std::string kind) {
    return AssetRef{sha256_hex(content), content.size(), std::move(kind), std::nullopt, {}};
  }
  std::string asset_file(const AssetRef& ref) const {
    return home_ + "/assets/sha256/" + ref.sha256;
  }
  /// Same length, other bytes.
  void damage(const AssetRef& ref) {
    // The stored file may be read-only, so write permission is added first. This overload throws
    // if the file doesn't exist, so damaging an asset that was never stored can't go unnoticed.
    std::filesystem::permissions(asset_file(ref), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // With the length unchanged, comparing sizes can't reveal the damage; the content has to be
    // hashed again, which is why the tests expect ASSET_HASH_MISMATCH.
    std::ofstream(asset_file(ref), std::ios::binary) << std::string(ref.bytes, '#');
  }

  // Only the recipe id and the assets vary between tests. The repeated-letter digests are filler
  // with no stored asset behind them.
  static json::Value manifest(const std::string& recipe_id, std::vector<AssetRef> assets) {
    store::RecipeManifest m;
    m.schema = "kelbrin.recipe-manifest.v2";
    m.revision = std::string(64, 'a');
    m.operationId = "save-" + recipe_id;
    m.recipe.schema = "kelbrin.recipe.v2";
    m.recipe.id = recipe_id;
    m.build = BuildIdentity{"demo", "demo@1", std::string(64, 'b')};
    m.assets = std::move(assets);
    m.moduleSetSha256 = std::string(64, 'c');
    return store::recipe_manifest_to_value(m);
  }
  // The digest is what ties a module to its asset, so one default name can serve for different
  // bytes.
  static json::Value module(const AssetRef& ref, std::string name = "game.exe") {
    return json::make_object({{"name", json::Value(std::move(name))},
                              {"sha256", json::Value(ref.sha256)},
                              {"role", json::Value("executable")}});
  }
  // The input names two assets by hash, its manifest and its closure file. The identity digests
  // made of 'd' have no asset at all, yet the checked call that uses this value succeeds, so they
  // are not among the hashes that need a reference.
  static json::Value target_inputs(const AssetRef& manifest_ref, const AssetRef& closure_file) {
    RetainedInput input;
    input.file = "/inputs/b/manifest.json";
    input.sha256 = manifest_ref.sha256;
    input.identity = BuildIdentity{"demo", "demo@2", std::string(64, 'd')};
    input.moduleIdentity = {"game.exe", std::string(64, 'd')};
    input.closure = {InputFileIdentity{"game.exe", closure_file.sha256}};
    auto value = migration_inputs_to_json(MigrationInputs{{}, {input}});
    EXPECT_TRUE(value);
    return value.value_or(json::Value());
  }

  // Manifests, modules and inputs go into data, while assets sit on the operation itself and are
  // the list that gets divided. The fingerprint is fixed, so a test that needs a separate journal
  // in the same store has to change op.id.
  store::PersistentOperation migration(json::Array modules, std::vector<AssetRef> assets,
                                       json::Array manifests,
                                       std::optional<json::Value> inputs = std::nullopt) {
    json::Object data;
    data.set("recipes", json::Value(std::move(manifests)));
    data.set("modules", json::Value(std::move(modules)));
    // Without inputs the key is left out altogether instead of being set to null.
    if (inputs) data.set("analysisInputs", std::move(*inputs));
    auto op = store::pending_operation_for_save("mig-1", "migration", sha256_hex("mig-1"),
                                                json::Value(std::move(data)));
    op.assets = std::move(assets);
    return op;
  }

  // The id is computed again here instead of being read from the summary, so a change in the
  // hashed fields or their names fails the tests. Of the 64 hexadecimal digits, the first 32 are
  // kept.
  std::string standard_id(const store::PersistentOperation& op) const {
    return "migration-source-" + sha256_hex(json::canonical_json(json::make_object(
                                                {{"operationId", json::Value(op.id)},
                                                 {"fingerprint", json::Value(op.fingerprint)}})))
                                     .substr(0, 32);
  }
  // The key here is operation, not operationId as in the standard id, and the verified refs are
  // hashed as well. They must be passed in file-closure form and sorted by hash, or the result
  // won't match. Evidence that verifies differently thus leads to a different id.
  std::string recovered_id(const store::PersistentOperation& op,
                           const std::vector<AssetRef>& verified) const {
    return "migration-source-recovered-" +
           sha256_hex(
               json::canonical_json(json::make_object({{"operation", json::Value(op.id)},
                                                       {"fingerprint", json::Value(op.fingerprint)},
                                                       {"verified", refs_json(verified)}})))
               .substr(0, 32);
  }
  // Occupies an id with an operation of another kind and fingerprint, so that no journal can be
  // saved there. A failed ASSERT_TRUE returns only from this helper; the calling test runs on.
  void put_foreign(const std::string& id) {
    ASSERT_TRUE(store::put_operation(*store_, store::pending_operation_for_save(
                                                  id, "other", "other-fp", json::make_object({}))));
  }
  std::size_t operation_files() const {
    const std::string dir = home_ + "/v2/operations";
    // The directory need not exist before the first operation is saved, and that counts as zero.
    if (!std::filesystem::exists(dir)) return 0;
    // The {} stands for a default-constructed iterator, which is the end of the directory.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
  // This refers into op.data, so a later call that rewrites the summary changes or invalidates it.
  // Take a copy to compare across calls.
  static const json::Value& retention(const store::PersistentOperation& op) {
    return member(op.data, "sourceRetention");
  }

  std::string home_;
  // Holds a value only between SetUp and TearDown, as the store can't be opened before the test's
  // directory is known.
  std::optional<store::Store> store_;
};

// The target module, a retained target input with its closure file and a
// dependency of that input stay with the migration; the source executable,
// evidence, a removed capture and a damaged script are source evidence.
TEST_F(SourceJournal, SplitsPublicationClosureFromVerifiedSourceEvidence) {
  const AssetRef target_exe = stored("target exe bytes", "executable");
  const AssetRef closure_file = stored("target closure file", "file-closure");
  const AssetRef dependency = stored("typed dependency", "data");
  const AssetRef target_input =
      stored("target analysis input", "analysis-input", {dependency.sha256});
  const AssetRef source_exe = stored("source exe bytes", "executable", {}, "bin/game.exe");
  const AssetRef evidence = stored("evidence bytes", "evidence", {source_exe.sha256});
  const AssetRef capture = absent("never stored capture", "capture");
  const AssetRef script = stored("script bytes", "script");
  // The damage comes after the import, so the file is present under its old hash with content that
  // no longer matches.
  damage(script);

  // The dependency is left out of the operation's assets on purpose. Its hash is named by
  // target_input, but its reference appears only in recipe r2.
  auto op = migration(json::Array{module(target_exe)}, {target_exe, target_input, closure_file},
                      json::Array{manifest("r1", {source_exe, evidence, target_exe}),
                                  manifest("r2", {capture, script, dependency, evidence})},
                      target_inputs(target_input, closure_file));
  // This argument is optional, and the other tests leave it out.
  analysis::VerifiedDigests digests;
  auto done = journal_source_evidence(*store_, op, true, &digests);
  ASSERT_TRUE(done) << done.error().code << ": " << done.error().message;

  // The three original references keep their order, and the dependency found through target_input
  // is added after them.
  EXPECT_EQ(op.assets, (std::vector<AssetRef>{target_exe, target_input, closure_file, dependency}));

  const json::Value& summary = retention(op);
  std::vector<AssetRef> verified{closure_form(evidence), closure_form(source_exe)};
  // The journal orders its assets by hash, and which of the two hashes is lower can't be seen from
  // the contents, so the expected list is sorted in the same way.
  std::sort(verified.begin(), verified.end(),
            [](const AssetRef& a, const AssetRef& b) { return a.sha256 < b.sha256; });
  const std::string journal_id = recovered_id(op, verified);  // the damaged script moved it
  EXPECT_EQ(member(summary, "operationId"), json::Value(journal_id));
  EXPECT_EQ(member(summary, "complete"), json::Value(false));
  // The two manifests list seven references. The target executable and the dependency belong to
  // the target, and evidence appears twice, which leaves 7 - 3 = 4: two intact, one missing and
  // one corrupt.
  EXPECT_EQ(member(summary, "expectedAssets"), json::Value(std::uint64_t{4}));
  EXPECT_EQ(member(summary, "verifiedAssets"), json::Value(std::uint64_t{2}));
  EXPECT_EQ(member(summary, "fallbackRoot"), json::Value("journal"));
  EXPECT_EQ(member(summary, "fingerprint"), json::Value(op.fingerprint));
  EXPECT_EQ(codes_of(member(summary, "missing"), "error"),
            std::vector<std::string>{"ASSET_MISSING"});
  EXPECT_EQ(codes_of(member(summary, "corrupt"), "error"),
            std::vector<std::string>{"ASSET_HASH_MISMATCH"});
  // Only the corrupt asset raises a warning; the absent one is recorded under missing and nowhere
  // here.
  EXPECT_EQ(codes_of(member(summary, "warnings")),
            std::vector<std::string>{"SOURCE_ASSET_CORRUPT"});
  EXPECT_EQ(member(member(summary, "warnings").as_array()[0], "sha256"),
            json::Value(script.sha256));
  // A reference without a path gives an explicit null, and bytes is the size the reference claims,
  // since there was no file to measure.
  EXPECT_EQ(member(summary, "missing").as_array()[0],
            json::make_object(
                {{"sha256", json::Value(capture.sha256)},
                 {"kind", json::Value("capture")},
                 {"path", json::Value()},
                 {"bytes", json::Value(capture.bytes)},
                 {"error", json::make_object(
                               {{"code", json::Value("ASSET_MISSING")},
                                {"message", json::Value("optional source asset is absent")}})}}));
  EXPECT_EQ(catalog_problems(summary, "storeSourceRetention"), std::vector<std::string>{});

  auto journal = store::read_operation(*store_, journal_id);
  ASSERT_TRUE(journal) << journal.error().message;
  EXPECT_EQ(journal->kind, "migration-source-evidence");
  EXPECT_EQ(journal->state, "pending");
  EXPECT_EQ(journal->fingerprint, op.fingerprint);
  EXPECT_EQ(journal->assets, verified);
  EXPECT_EQ(member(journal->data, "migrationOperationId"), json::Value("mig-1"));
  EXPECT_EQ(member(journal->data, "expectedRefs"), member(summary, "expectedRefs"));
  EXPECT_EQ(member(journal->data, "corrupt"), member(summary, "corrupt"));
  EXPECT_EQ(catalog_problems(journal->data, "storeSourceEvidenceJournalData"),
            std::vector<std::string>{});
  // The recovered id replaces the standard one: no second journal may appear there.
  EXPECT_FALSE(store::read_operation(*store_, standard_id(op)));
}

TEST_F(SourceJournal, AbsenceAloneKeepsTheStandardIdAndIntactEvidenceCompletesIt) {
  const AssetRef exe = stored("target exe", "executable");
  const AssetRef evidence = stored("evidence", "evidence", {}, "notes/a.txt");
  // Both rounds use the same operation id and fingerprint in one store, so the second meets the
  // journal saved by the first and must still stay at that id.
  for (bool with_missing : {false, true}) {
    SCOPED_TRACE(with_missing);
    std::vector<AssetRef> sources{evidence};
    if (with_missing) sources.push_back(absent("gone", "capture"));
    auto op = migration(json::Array{module(exe)}, {exe}, json::Array{manifest("r", sources)});
    ASSERT_TRUE(journal_source_evidence(*store_, op, true));
    const json::Value& summary = retention(op);
    EXPECT_EQ(member(summary, "operationId"), json::Value(standard_id(op)));
    // A missing asset makes the summary incomplete, but unlike a corrupt one it neither warns nor
    // moves the journal.
    EXPECT_EQ(member(summary, "complete"), json::Value(!with_missing));
    EXPECT_EQ(member(summary, "warnings"), json::Value(json::Array{}));
    EXPECT_EQ(member(summary, "missing").as_array().size(), with_missing ? 1u : 0u);
    auto journal = store::read_operation(*store_, standard_id(op));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->assets, std::vector<AssetRef>{closure_form(evidence)});
  }
}

TEST_F(SourceJournal, ErrorsBeforeThePartitionLeaveOperationAndStoreUntouched) {
  const AssetRef exe = stored("target exe", "executable");
  const AssetRef evidence = stored("evidence", "evidence");
  // change breaks one part of a valid operation, check is passed on as the last argument of the
  // call, and an empty message means that only the code is compared.
  struct Case {
    const char* name;
    std::function<void(store::PersistentOperation&)> change;
    bool check;
    std::string code;
    std::string message;
  };
  // The last row is the only one that turns the closure check on: clearing op.assets leaves the
  // module's hash without a typed reference, which is refused only when that check runs.
  const Case cases[] = {
      {"no recipes", [](auto& op) { op.data.as_object().erase("recipes"); }, false, "JSON_INVALID",
       ""},
      {"recipe not a manifest",
       [](auto& op) {
         op.data.as_object().set("recipes", json::Value(json::Array{json::Value(1)}));
       },
       false, "JSON_INVALID", ""},
      {"inputs malformed",
       [](auto& op) { op.data.as_object().set("analysisInputs", json::Value("x")); }, false,
       "JSON_INVALID", ""},
      {"no modules", [](auto& op) { op.data.as_object().erase("modules"); }, false,
       "MODULES_INVALID", "target modules missing"},
      {"modules not an array",
       [](auto& op) { op.data.as_object().set("modules", json::make_object({})); }, false,
       "MODULES_INVALID", "target modules missing"},
      {"module without hash",
       [](auto& op) {
         // A hash that is present but is a number gets the same error as one that is absent.
         op.data.as_object().set(
             "modules", json::Value(json::Array{json::make_object({{"sha256", json::Value(7)}})}));
       },
       false, "MODULE_IDENTITY_INVALID", "target module hash missing"},
      {"untyped closure hash", [](auto& op) { op.assets.clear(); }, true, "ASSET_CLOSURE_INVALID",
       "required target input has no typed publication reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto op = migration(json::Array{module(exe)}, {exe}, json::Array{manifest("r", {evidence})});
    // An easily recognized earlier summary shows whether the failing call cleared or replaced it.
    op.data.as_object().set("sourceRetention", json::Value("earlier"));
    c.change(op);
    // The copy is taken after change has run, so the comparison covers only what the call itself
    // did.
    const auto before = op;
    auto done = journal_source_evidence(*store_, op, c.check);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(done.error().message, c.message);
    }
    EXPECT_EQ(op, before);
    // All cases share one store, so this also shows that no earlier case saved anything.
    EXPECT_EQ(operation_files(), 0u);
  }
}

TEST_F(SourceJournal, ClosureCheckNamesTheSmallestUntypedHashAndRunsOnlyWhenAsked) {
  const AssetRef low = absent("first module", "module");
  // The hash order of two strings can't be told by reading them, so the pair is sorted here and
  // the test doesn't depend on the contents.
  const AssetRef high = absent("second module", "module");
  const auto [small, large] =
      low.sha256 < high.sha256 ? std::pair{low, high} : std::pair{high, low};
  const AssetRef evidence = stored("evidence", "evidence");
  // Creation: no typed target references yet, so nothing is refused.
  auto created = migration(json::Array{module(large, "b.dll"), module(small, "a.exe")}, {evidence},
                           json::Array{manifest("r", {evidence})});
  ASSERT_TRUE(journal_source_evidence(*store_, created, false));
  // The only reference was evidence, so it moves to the journal and leaves the list empty.
  EXPECT_TRUE(created.assets.empty());

  // Only large has a reference in op.assets, so the error must name small, although small stands
  // second in modules.
  auto run = migration(json::Array{module(large, "b.dll"), module(small, "a.exe")}, {large},
                       json::Array{manifest("r", {evidence})});
  auto refused = journal_source_evidence(*store_, run, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "ASSET_CLOSURE_INVALID");
  EXPECT_EQ(refused.error().details, json::make_object({{"sha256", json::Value(small.sha256)},
                                                        {"operationId", json::Value("mig-1")}}));

  // No modules and no target inputs: an empty closure passes and everything is evidence.
  auto bare = migration(json::Array{}, {evidence}, json::Array{manifest("r", {})});
  // Another id gives this operation a journal of its own, apart from the one already saved for
  // mig-1.
  bare.id = "mig-bare";
  ASSERT_TRUE(journal_source_evidence(*store_, bare, true));
  EXPECT_TRUE(bare.assets.empty());
  // The manifest is empty, so the one expected asset comes from op.assets itself: evidence found
  // there counts too.
  EXPECT_EQ(member(retention(bare), "expectedAssets"), json::Value(std::uint64_t{1}));
}

TEST_F(SourceJournal, NothingExpectedStoresNoJournal) {
  const AssetRef exe = stored("target exe", "executable");
  // The executable is listed by the manifest and needed by the target. The target takes
  // precedence, so no evidence remains.
  auto op = migration(json::Array{module(exe)}, {exe}, json::Array{manifest("r", {exe})});
  ASSERT_TRUE(journal_source_evidence(*store_, op, true));
  const json::Value& summary = retention(op);
  // A null id here means that no journal was needed. When each save is refused the id is null as
  // well, and fallbackRoot tells the two apart: it stays "journal" here.
  EXPECT_EQ(member(summary, "operationId"), json::Value());
  EXPECT_EQ(member(summary, "fallbackRoot"), json::Value("journal"));
  EXPECT_EQ(member(summary, "expectedAssets"), json::Value(std::uint64_t{0}));
  EXPECT_EQ(member(summary, "complete"), json::Value(true));
  EXPECT_EQ(op.assets, std::vector<AssetRef>{exe});
  EXPECT_EQ(operation_files(), 0u);
}

TEST_F(SourceJournal, RepeatedCallsSettleAndStopRewritingTheJournal) {
  const AssetRef exe = stored("target exe", "executable");
  const AssetRef evidence = stored("evidence", "evidence", {}, "e/1");
  const AssetRef script = stored("script", "script");
  auto op =
      migration(json::Array{module(exe)}, {exe, evidence}, json::Array{manifest("r", {script})});
  ASSERT_TRUE(journal_source_evidence(*store_, op, true));
  // Evidence listed on the operation itself leaves op.assets just like evidence known from a
  // manifest.
  EXPECT_EQ(op.assets, std::vector<AssetRef>{exe});
  // The second call adds the journal's own file-closure references.
  ASSERT_TRUE(journal_source_evidence(*store_, op, true));
  // References that differ in kind count separately: evidence and script as first recorded, and
  // both again in the file-closure form read from the journal, 2 + 2 = 4.
  EXPECT_EQ(member(retention(op), "expectedAssets"), json::Value(std::uint64_t{4}));
  // This has to be a copy, because the calls in the loop write the summary anew.
  const json::Value settled = retention(op);
  auto first = store::read_operation(*store_, standard_id(op));
  ASSERT_TRUE(first);
  const std::string file = store::operation_path(*store_, standard_id(op));
  // The modification time reveals a rewrite with identical content, which comparing the operations
  // can't show.
  const auto written_at = std::filesystem::last_write_time(file);
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(journal_source_evidence(*store_, op, true));
    EXPECT_EQ(retention(op), settled);
    EXPECT_EQ(store::read_operation(*store_, standard_id(op)), first);
    EXPECT_EQ(std::filesystem::last_write_time(file), written_at);
  }
  EXPECT_EQ(member(settled, "complete"), json::Value(true));
  std::vector<AssetRef> kept{closure_form(evidence), closure_form(script)};
  std::sort(kept.begin(), kept.end(),
            [](const AssetRef& a, const AssetRef& b) { return a.sha256 < b.sha256; });
  // Four expected references still give two journal assets, because both forms of each one name
  // the same bytes.
  EXPECT_EQ(first->assets, kept);
  EXPECT_EQ(operation_files(), 1u);
}

TEST_F(SourceJournal, ForeignOperationAtTheStandardIdMovesTheJournalAndTheSummaryFindsItAgain) {
  const AssetRef exe = stored("target exe", "executable");
  const AssetRef evidence = stored("evidence", "evidence");
  auto op = migration(json::Array{module(exe)}, {exe}, json::Array{manifest("r", {evidence})});
  put_foreign(standard_id(op));
  ASSERT_TRUE(journal_source_evidence(*store_, op, true));
  // An occupied standard id leads to the same formula as a corrupt asset does, with the one intact
  // reference as the verified list.
  const std::string moved = recovered_id(op, {closure_form(evidence)});
  EXPECT_EQ(member(retention(op), "operationId"), json::Value(moved));
  EXPECT_EQ(codes_of(member(retention(op), "warnings")),
            std::vector<std::string>{"SOURCE_JOURNAL_IDENTITY_CONFLICT"});
  // The warning names the id that was taken, not the one the journal moved to.
  EXPECT_EQ(member(member(retention(op), "warnings").as_array()[0], "operationId"),
            json::Value(standard_id(op)));

  // The manifest no longer lists the evidence: the recorded journal and
  // expected references keep it expected and retained.
  op.data.as_object().set("recipes", json::Value(json::Array{manifest("r", {})}));
  ASSERT_TRUE(journal_source_evidence(*store_, op, true));
  // The journal keeps its place although the foreign operation still holds the standard id, and no
  // third id is made up.
  EXPECT_EQ(member(retention(op), "operationId"), json::Value(moved));
  auto journal = store::read_operation(*store_, moved);
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->assets, std::vector<AssetRef>{closure_form(evidence)});
}

TEST_F(SourceJournal, ThreeRefusedSaveIdsLeaveTheVerifiedBytesRootedByTheMigration) {
  const AssetRef exe = stored("target exe", "executable");
  const AssetRef evidence = stored("evidence", "evidence");
  for (int refused : {2, 3}) {
    SCOPED_TRACE(refused);
    auto op = migration(json::Array{module(exe)}, {exe}, json::Array{manifest("r", {evidence})});
    // A new operation id changes the derived ids, so the foreign operations of the first round
    // don't get in the way of the second.
    op.id = "mig-" + std::to_string(refused);
    const std::string base = recovered_id(op, {closure_form(evidence)});
    // The foreign operation at the standard id sends the first attempt to the replacement id.
    put_foreign(standard_id(op));
    // These are the candidates in the order they are tried. With refused = 2, base and base-1 are
    // occupied and the journal lands at ids[2], which is base-2; with refused = 3 none is left.
    const std::string ids[] = {base, base + "-1", base + "-2"};
    for (int i = 0; i < refused; ++i) put_foreign(ids[i]);
    ASSERT_TRUE(journal_source_evidence(*store_, op, true));
    const json::Value& summary = retention(op);
    // Each refused save adds a warning after the conflict at the standard id, so refused = 2 gives
    // three codes and refused = 3 gives four.
    std::vector<std::string> codes(static_cast<std::size_t>(refused), "SOURCE_JOURNAL_SAVE_FAILED");
    codes.insert(codes.begin(), "SOURCE_JOURNAL_IDENTITY_CONFLICT");
    EXPECT_EQ(codes_of(member(summary, "warnings")), codes);
    // Warnings alone make the summary incomplete: with refused = 2 the evidence is intact and its
    // journal saved, yet complete is false.
    EXPECT_EQ(member(summary, "complete"), json::Value(false));
    if (refused < 3) {
      EXPECT_EQ(member(summary, "operationId"), json::Value(ids[refused]));
      EXPECT_EQ(op.assets, std::vector<AssetRef>{exe});
    } else {
      // With no journal to hold it, the verified evidence goes back to the migration's own assets
      // in file-closure form, after the target's references. Otherwise nothing recorded here would
      // keep those bytes referenced.
      EXPECT_EQ(member(summary, "operationId"), json::Value());
      EXPECT_EQ(member(summary, "fallbackRoot"), json::Value("migration-publication"));
      EXPECT_EQ(op.assets, (std::vector<AssetRef>{exe, closure_form(evidence)}));
    }
  }
}

TEST_F(SourceJournal, OnePairIsCheckedOnceWhateverItsKinds) {
  const AssetRef exe = stored("target exe", "executable");
  const AssetRef good = stored("shared bytes", "evidence");
  // Only the kind differs, so both references name the same hash and size and thus the same stored
  // file.
  AssetRef good_as_script = good;
  good_as_script.kind = "script";
  const AssetRef bad = stored("damaged bytes", "capture");
  AssetRef bad_as_data = bad;
  bad_as_data.kind = "data";
  damage(bad);
  auto op = migration(json::Array{module(exe)}, {exe},
                      json::Array{manifest("r", {good, good_as_script, bad, bad_as_data})});
  ASSERT_TRUE(journal_source_evidence(*store_, op, true));
  const json::Value& summary = retention(op);
  // The expected count is of references, where kind matters: 4. The verified and corrupt counts
  // are of contents, one each, so the damaged file is reported once and not once per kind.
  EXPECT_EQ(member(summary, "expectedAssets"), json::Value(std::uint64_t{4}));
  EXPECT_EQ(member(summary, "verifiedAssets"), json::Value(std::uint64_t{1}));
  EXPECT_EQ(member(summary, "corrupt").as_array().size(), 1u);
  EXPECT_EQ(codes_of(member(summary, "warnings")),
            std::vector<std::string>{"SOURCE_ASSET_CORRUPT"});
}

TEST_F(SourceJournal, UnreadableEarlierSummaryBecomesWarnings) {
  const AssetRef exe = stored("target exe", "executable");
  const AssetRef evidence = stored("evidence", "evidence");
  // Saved once for all the cases; it gives the second one a recorded id that exists but belongs to
  // an operation that is no journal.
  put_foreign("foreign-journal");
  struct Case {
    const char* name;
    json::Value earlier;
    std::vector<std::string> warnings;
  };
  // The first three rows each hold one unusable piece of an earlier summary and expect one warning
  // for it. A summary that isn't an object, here the number 3, counts as having none: no warning
  // is given and the result is complete.
  const Case cases[] = {
      {"recorded id never stored",
       json::make_object({{"operationId", json::Value("gone-journal")}}),
       {"SOURCE_JOURNAL_UNREADABLE"}},
      {"recorded id of another kind",
       json::make_object({{"operationId", json::Value("foreign-journal")}}),
       {"SOURCE_JOURNAL_IDENTITY_CONFLICT"}},
      {"expected refs malformed",
       json::make_object({{"expectedRefs", json::Value(json::Array{json::Value("x")})}}),
       {"SOURCE_RETENTION_METADATA_INVALID"}},
      {"not an object", json::Value(3), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds the same operation, so the later ones also meet the journal saved at the
    // standard id by the first.
    auto op = migration(json::Array{module(exe)}, {exe}, json::Array{manifest("r", {evidence})});
    op.data.as_object().set("sourceRetention", c.earlier);
    ASSERT_TRUE(journal_source_evidence(*store_, op, true));
    EXPECT_EQ(codes_of(member(retention(op), "warnings")), c.warnings);
    // A bad earlier summary costs the complete flag but not the evidence, which is still verified
    // in each case, as the next line checks.
    EXPECT_EQ(member(retention(op), "complete"), json::Value(c.warnings.empty()));
    EXPECT_EQ(member(retention(op), "verifiedAssets"), json::Value(std::uint64_t{1}));
    EXPECT_EQ(catalog_problems(retention(op), "storeSourceRetention"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kelbrin::migration
