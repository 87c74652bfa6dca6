#include <gtest/gtest.h>

#include "analysis/input_file_system.h"
#include "migration/apply_migration_inputs.h"
#include "migration/migration_inputs.h"
#include "migration/retained_inputs.h"
#include "migration_home.h"

namespace kelbrin::migration {
namespace {

using testing::member;

class ApplyInputs : public testing::MigrationHome {
 protected:
  Result<store::PersistentOperation> apply(MigrationInputOptions options, const store::PersistentOperation& op) {
    return apply_migration_inputs(options, *store_, op, files_, &digests_);
  }
  /// A method that declares `manifest` as its source (in its legacy member).
  json::Value declaring_method(const std::string& id, const json::Value& legacy) {
    json::Value m = recipes::testing::anchored_method(id, recipes::testing::banner_value, exe_sha_);
    m.as_object().set("legacy", legacy);
    return m;
  }
  json::Value declares(const std::string& path, const std::string& sha) {
    return json::make_object({{"inputManifests", json::Value(json::Array{json::Value(path)})},
                              {"inputClosure", json::Value(json::Array{json::make_object(
                                                   {{"file", json::Value(path)}, {"sha256", json::Value(sha)}})})}});
  }
  analysis::PlatformInputFiles files_;
  analysis::VerifiedDigests digests_;
};

TEST_F(ApplyInputs, TargetManifestIsRecordedOnceWithHistory) {
  const store::PersistentOperation op = stored_migration({save({recipes::testing::anchored_method(
      "m1", recipes::testing::banner_value, exe_sha_)})});
  auto untouched = apply({}, op);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(*untouched, op);

  const std::string manifest = target_manifest();
  auto applied = apply({{manifest, manifest}, {}}, op);
  ASSERT_TRUE(applied) << applied.error().code << ": " << applied.error().message;
  auto inputs = cli_migration_inputs_from_value(*applied);
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->target.size(), 1u);
  EXPECT_EQ(inputs->target[0].moduleIdentity.name, "versioned_program_b.exe");
  EXPECT_EQ(inputs->target[0].identity, target_);
  EXPECT_EQ(inputs->target[0].closure.size(), 2u);  // manifest and executable
  const json::Array& history = member(applied->data, "analysisInputHistory").as_array();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(member(history[0], "inputs"), json::make_object({{"source", json::Value(json::Array())},
                                                               {"target", json::Value(json::Array())}}));
  const bool retained = std::any_of(applied->assets.begin(), applied->assets.end(), [&](const AssetRef& a) {
    return a.path == "migration-inputs/" + inputs->target[0].sha256;
  });
  EXPECT_TRUE(retained);
  EXPECT_EQ(applied->state, "assets-ready");

  // The same inputs again change nothing but are stored once more.
  auto again = apply({{manifest}, {}}, *applied);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(member(again->data, "analysisInputHistory").as_array().size(), 1u);
  EXPECT_EQ(member(again->data, "analysisInputs"), member(applied->data, "analysisInputs"));
}

TEST_F(ApplyInputs, TargetManifestOfAnotherBuildIsRefused) {
  const store::PersistentOperation op = stored_migration({save({recipes::testing::anchored_method(
      "m1", recipes::testing::banner_value, exe_sha_)})});
  auto refused = apply({{source_manifest()}, {}}, op);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "MIGRATION_INPUT_IDENTITY_MISMATCH");
  EXPECT_EQ(member(refused.error().details, "expectedModules"), member(op.data, "modules"));
  auto stored = store::read_operation(*store_, op.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, op);
}

TEST_F(ApplyInputs, StaleReadIsNeverWrittenOver) {
  const store::PersistentOperation op = stored_migration({save({recipes::testing::anchored_method(
      "m1", recipes::testing::banner_value, exe_sha_)})});
  store::PersistentOperation other = op;
  other.data.as_object().set("note", json::Value("concurrent"));
  auto concurrent = store::put_operation(*store_, other, &op);
  ASSERT_TRUE(concurrent) << concurrent.error().message;
  auto refused = apply({{target_manifest()}, {}}, op);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            error_with_details(new_error("OPERATION_CONFLICT", "operation changed since it was read"),
                               json::make_object({{"operationId", json::Value(op.id)}})));
  auto stored = store::read_operation(*store_, op.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(member(stored->data, "note"), json::Value("concurrent"));
  // put_operation with the stale read is refused the same way.
  EXPECT_EQ(store::put_operation(*store_, op, &op).error().message, "operation changed since it was read");
}

TEST_F(ApplyInputs, SourceManifestsByDeclarationAndSelector) {
  const std::string manifest = source_manifest();
  const std::string canonical = std::filesystem::canonical(manifest).string();
  const std::string sha = sha256_hex(recipes::testing::file_bytes(manifest));
  const store::RecipeManifest recipe =
      save({declaring_method("declared", declares(canonical, sha)),
            declaring_method("broken", json::make_object({{"inputClosure", json::Value()}})),
            declaring_method("stale", declares(canonical, std::string(64, '0')))},
           "r1");
  const store::PersistentOperation op = stored_migration({recipe});

  // A plain file is refused when one declaring method records another hash for it.
  auto mismatch = apply({{}, {manifest}}, op);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "SOURCE_CAPTURE_INPUT_INVALID");  // the broken closure is resolved too

  // A selector needs nothing of a method's declared closure, broken or not.
  auto selected = apply({{}, {"r1:broken=" + manifest}}, op);
  ASSERT_TRUE(selected) << selected.error().code << ": " << selected.error().message;
  auto inputs = cli_migration_inputs_from_value(*selected);
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->source.size(), 1u);
  EXPECT_EQ(inputs->source[0].methodId, "broken");
  EXPECT_EQ(inputs->source[0].mode, "explicit-replacement");

  auto unknown = apply({{}, {"r1:nothing=" + manifest}}, *selected);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "SOURCE_MANIFEST_UNASSOCIATED");
  EXPECT_EQ(member(unknown.error().details, "selector"), json::Value("r1:nothing"));
}

TEST_F(ApplyInputs, PlainSourceManifestRestoresTheDeclaredClosure) {
  const std::string manifest = source_manifest();
  const std::string canonical = std::filesystem::canonical(manifest).string();
  const std::string sha = sha256_hex(recipes::testing::file_bytes(manifest));
  const store::PersistentOperation op = stored_migration(
      {save({declaring_method("m1", declares(canonical, sha)), declaring_method("m2", declares(canonical, sha))},
            "r1")});
  auto applied = apply({{}, {manifest}}, op);
  ASSERT_TRUE(applied) << applied.error().code << ": " << applied.error().message;
  auto inputs = cli_migration_inputs_from_value(*applied);
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->source.size(), 2u);
  EXPECT_EQ(inputs->source[1].methodId, "m2");
  EXPECT_EQ(inputs->source[0].mode, "restore-declared-closure");
  EXPECT_EQ(inputs->source[0].manifests[0].sha256, sha);

  // A file no method declares names no selector.
  const std::string other = source_manifest("other");
  testing::write_text(other, recipes::testing::file_bytes(other) + " ");
  auto unassociated = apply({{}, {other}}, *applied);
  ASSERT_FALSE(unassociated);
  EXPECT_EQ(unassociated.error().code, "SOURCE_MANIFEST_UNASSOCIATED");
  EXPECT_TRUE(member(unassociated.error().details, "selector").is_null());
}

TEST_F(ApplyInputs, DeclaredHashDiffersFromTheNamedFile) {
  const std::string manifest = source_manifest();
  const std::string canonical = std::filesystem::canonical(manifest).string();
  const store::PersistentOperation op =
      stored_migration({save({declaring_method("m1", declares(canonical, std::string(64, '0')))}, "r1")});
  auto mismatch = apply({{}, {manifest}}, op);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "SOURCE_MANIFEST_HASH_MISMATCH");
  EXPECT_EQ(member(mismatch.error().details, "method"), json::Value("r1:m1"));
  auto replaced = apply({{}, {"r1:m1=" + manifest}}, op);
  ASSERT_TRUE(replaced) << replaced.error().message;
}

TEST_F(ApplyInputs, PathComparisonAndIdentityCheck) {
  analysis::PlatformInputFiles files;
  const std::string manifest = source_manifest();
  EXPECT_TRUE(same_file_path(files, manifest, std::filesystem::canonical(manifest)));
  EXPECT_TRUE(same_file_path(files, "C:\\Missing\\\xc3\x84.json", "c:/missing/\xc3\xa4.json"));
  EXPECT_FALSE(same_file_path(files, "missing-relative.json", std::filesystem::absolute("missing-relative.json")));

  auto loaded = load_retained_manifest(files, manifest);
  ASSERT_TRUE(loaded) << loaded.error().message;
  const json::Value modules = json::Value(json::Array{json::make_object(
      {{"name", json::Value("versioned_program_a.exe")}, {"sha256", json::Value(exe_sha_)}})});
  EXPECT_TRUE(check_manifest_identity(loaded->input, source_build_, modules));
  for (const json::Value& expected :
       {json::Value(), json::Value(json::Object()),
        json::Value(json::Array{json::make_object(
            {{"name", json::Value("versioned_program_a.exe")}, {"sha256", json::Value(b_sha_)}})})}) {
    EXPECT_FALSE(check_manifest_identity(loaded->input, source_build_, expected));
  }
  BuildIdentity upper = source_build_;
  for (char& c : upper.executableSha256) c = static_cast<char>(std::toupper(c));
  EXPECT_FALSE(check_manifest_identity(loaded->input, upper, modules));
  // One asset per distinct file; only the manifest's own carries dependencies.
  ASSERT_EQ(loaded->assets.size(), 2u);
  for (const AssetInput& a : loaded->assets) {
    EXPECT_EQ(a.dependencies.empty(), a.expectedSha256 != loaded->input.sha256);
  }
}

}  // namespace
}  // namespace kelbrin::migration
