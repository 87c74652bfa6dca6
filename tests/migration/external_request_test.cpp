// The per-method decision over the versioned fixture program: build A is
// the archived recipe's build, build B the migration target.
#include <gtest/gtest.h>

#include "analysis/verified_digests.h"
#include "json/reader.h"
#include "json/writer.h"
#include "migration/external_domains.h"
#include "migration/external_request.h"
#include "migration/external_request_document.h"
#include "migration/external_result_import.h"
#include "migration/method_source_verification.h"
#include "migration_home.h"
#include "schema/document_validation.h"
#include "schema/templates.h"
#include "store/records.h"

namespace kelbrin::migration {
namespace {

using testing::member;
using testing::parse;

/// A method that only outside analysis can answer.
json::Value external_step_method(std::string_view step_method = R"({"tool":"ida","domain":{"kind":"executable"}})",
                            std::string_view kind = "module_rva") {
  return parse(R"({"schema":"kelbrin.locator.v2","id":"ext","version":1,"output":{"kind":")" + std::string(kind) +
               R"(","width":32,"signed":false},"steps":[{"kind":"external","id":"ask","method":)" +
               std::string(step_method) + "}]}");
}

class ExternalRequest : public testing::MigrationHome {
 protected:
  void SetUp() override {
    MigrationHome::SetUp();
    recipe_ = save({recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_)});
    stored_migration({recipe_});
    modules_ = json::Value(json::Array{target_modules()});
  }

  Result<json::Value> decide(const json::Value& method, const std::string& fingerprint = std::string(64, 'c'),
                             const store::RecipeManifest* manifest = nullptr) {
    return build_external_request(*store_, manifest ? *manifest : recipe_, target_, modules_, method, inputs_,
                                  {fingerprint, "mig-1", "banner-recipe:m1"}, cache_, timings_, files_);
  }
  json::Value decided(const json::Value& method, const std::string& fingerprint = std::string(64, 'c')) {
    auto outcome = decide(method, fingerprint);
    EXPECT_TRUE(outcome) << outcome.error().code << ": " << outcome.error().message;
    return outcome ? *outcome : json::Value();
  }
  std::string operation_file(const std::string& id) {
    return recipes::testing::file_bytes(store::operation_path(*store_, id));
  }

  /// A result that answers `request` with `value` in both modules.
  static json::Value answer(const json::Value& request, bool source_complete) {
    const json::Value value = parse(R"({"kind":"module_rva","width":32,"signed":false,"value":"0x3020"})");
    auto proof = [&](std::string_view module, std::string_view domain, bool complete) {
      return json::make_object({{"moduleIdentity", member(request, module)},
                                {"requestedDomain", member(request, domain)},
                                {"examined", member(request, domain)},
                                {"gaps", json::Value(json::Array())},
                                {"matches", json::Value(json::Array{value})},
                                {"truncated", json::Value(false)},
                                {"complete", json::Value(complete)},
                                {"value", value}});
    };
    json::Object result;
    result.set("schema", json::Value("kelbrin.external-result.v2"));
    for (std::string_view key : {"requestId", "fingerprint", "source", "target", "sourceModules", "modules"}) {
      result.set(std::string(key), member(request, key));
    }
    result.set("value", value);
    result.set("tool", json::Value("ida"));
    result.set("toolVersion", json::Value("9.1"));
    result.set("analysisConfig", parse(R"({"database":"b.i64"})"));
    result.set("databaseChanges", json::Value(json::Array()));
    result.set("evidence", json::Value("lea rcx, banner"));
    result.set("proof", proof("targetModule", "competitionDomain", true));
    result.set("sourceProof", proof("sourceModule", "sourceCompetitionDomain", source_complete));
    return json::Value(std::move(result));
  }

  store::RecipeManifest recipe_;
  json::Value modules_;
  MigrationInputs inputs_;
  analysis::VerifiedDigests digests_;
  ImageCache cache_{{}, &digests_};
  MigrationTimings timings_;
  analysis::PlatformInputFiles files_;
};

TEST_F(ExternalRequest, RuntimeSearchOutranksEveryOtherAnswer) {
  json::Value method = external_step_method();
  json::Value runtime = parse(R"({"kind":"runtimeFind","id":"live"})");
  runtime.as_object().set("recipe", *schema::template_by_name("runtime-find"));
  method.find("steps")->as_array().insert(method.find("steps")->as_array().begin(), runtime);
  // Even a source from another build is not looked at.
  method.as_object().set("source", member(recipes::testing::anchored_method("x", "0x1", std::string(64, 'e')), "source"));
  const json::Value outcome = decided(method);
  EXPECT_EQ(member(outcome, "code"), json::Value("RUNTIME_FIND_REQUIRED"));
  EXPECT_EQ(member(outcome, "complete"), json::Value(false));
  EXPECT_EQ(member(outcome, "method"), json::Value("ext"));
  EXPECT_TRUE(member(outcome, "nextAction").is_string());
  EXPECT_TRUE(cache_.images.empty());
  EXPECT_TRUE(timings_.stages.empty());
}

TEST_F(ExternalRequest, DeclaredSourceMustBeTheArchivedBuild) {
  std::string upper = exe_sha_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& sha : {upper, std::string(64, 'e')}) {
    auto outcome = decide(recipes::testing::anchored_method("m1", recipes::testing::banner_value, sha));
    ASSERT_FALSE(outcome) << sha;
    EXPECT_EQ(outcome.error(), new_error("SOURCE_IDENTITY_MISMATCH", "method source belongs to another archived build"));
  }
  EXPECT_TRUE(cache_.images.empty());
}

TEST_F(ExternalRequest, LocatorResolvesOnTheTargetBuild) {
  const json::Value method =
      recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_, std::nullopt);
  const json::Value outcome = decided(method);
  EXPECT_EQ(member(outcome, "schema"), json::Value("kelbrin.locator-resolution.v2"));
  EXPECT_EQ(member(outcome, "complete"), json::Value(true));
  EXPECT_EQ(member(outcome, "code"), json::Value("TARGET_LOCATED"));
  EXPECT_EQ(member(outcome, "stage"), json::Value("target"));
  EXPECT_EQ(member(outcome, "targetAnalysisAttempted"), json::Value(true));
  EXPECT_EQ(member(outcome, "sourceReplayRequired"), json::Value(false));
  EXPECT_EQ(member(outcome, "semanticProof"), json::Value(false));
  EXPECT_EQ(member(member(outcome, "sourceProvenance"), "value"), json::Value(recipes::testing::banner_value));
  EXPECT_EQ(member(member(outcome, "sourceProvenance"), "rva"), json::Value(4133));
  ASSERT_EQ(member(outcome, "targetInputs").as_array().size(), 1u);
  EXPECT_EQ(member(member(outcome, "targetInputs").as_array()[0], "kind"), json::Value("disk"));
  EXPECT_EQ(member(member(outcome, "moduleIdentity"), "sha256"), json::Value(b_sha_));
  EXPECT_TRUE(member(member(outcome, "value"), "value").is_string());
  EXPECT_EQ(timings_.stages["targetResolve"].calls, 1u);
  EXPECT_EQ(timings_.stages["serialization"].calls, 1u);
  // The answered function was measured against the source build's.
  EXPECT_EQ(timings_.stages["sourceLoad"].calls, 1u);

  // A pattern B does not hold: an incomplete resolution is an outcome with its TARGET_* code.
  json::Value absent = method;
  absent.find("steps")->as_array()[0].as_object().set("pattern", json::Value("de ad be ef de ad be ef"));
  const json::Value unresolved = decided(absent);
  EXPECT_EQ(member(unresolved, "complete"), json::Value(false));
  EXPECT_EQ(member(unresolved, "targetAnalysisAttempted"), json::Value(true));
  EXPECT_TRUE(member(unresolved, "code").as_string().starts_with("TARGET_")) << member(unresolved, "code").as_string();
  EXPECT_NE(member(unresolved, "code"), json::Value("TARGET_LOCATED"));
  EXPECT_EQ(timings_.stages["targetResolve"].calls, 2u);
}

// The recipe's comparison budget ends a search: that method answers the
// budget's code, not "no match", and a method after it is not searched.
TEST_F(ExternalRequest, AMethodPastTheRecipeBudgetIsNotSearched) {
  const json::Value method =
      recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_, std::nullopt);
  cache_.search.limit = 1;
  const json::Value cut = decided(method);
  EXPECT_EQ(member(cut, "complete"), json::Value(false));
  EXPECT_EQ(member(cut, "code"), json::Value("MIGRATION_SEARCH_LIMIT"));
  EXPECT_EQ(timings_.stages["targetResolve"].calls, 1u);

  const json::Value never = decided(method);
  EXPECT_EQ(member(never, "code"), json::Value("MIGRATION_SEARCH_LIMIT"));
  EXPECT_EQ(member(never, "targetAnalysisAttempted"), json::Value(false));
  const json::Value& error = member(never, "error");
  EXPECT_TRUE(member(error, "message").as_string().starts_with("not searched")) << json::to_compact_string(error);
  EXPECT_TRUE(member(member(error, "details"), "nextAction").is_string());
  EXPECT_EQ(timings_.stages["targetResolve"].calls, 1u);
}

TEST_F(ExternalRequest, RefusedInputsAreOutcomes) {
  // The method's module is absent from the target set.
  const json::Value on_a = recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_);
  const json::Value refused = decided(on_a);
  EXPECT_EQ(member(refused, "complete"), json::Value(false));
  EXPECT_EQ(member(refused, "stage"), json::Value("target"));
  const json::Value& error = member(refused, "error");
  EXPECT_EQ(member(error, "code"), json::Value("MODULE_INPUT_REQUIRED"));
  EXPECT_EQ(member(error, "message"), json::Value("versioned_program_a.exe"));
  // It says which module, what the target set holds, and how to give it.
  EXPECT_EQ(json::to_compact_string(member(member(error, "details"), "modules")), R"(["versioned_program_b.exe"])");
  // The target build names its executable otherwise: the client runs from
  // a copy under the recipe's name, which a migration then reads.
  EXPECT_NE(member(member(error, "details"), "nextAction")
                .as_string()
                .find("copy versioned_program_b.exe to a file named versioned_program_a.exe"),
            std::string::npos);
  store::RecipeManifest without_exe = recipe_;
  without_exe.modules.clear();
  auto source = decide(external_step_method(), std::string(64, 'c'), &without_exe);
  ASSERT_TRUE(source);
  EXPECT_EQ(json::to_compact_string(*source),
            R"({"complete":false,"error":{"code":"MODULE_INPUT_REQUIRED","message":"source module is not archived"},)"
            R"("stage":"source","targetAnalysisAttempted":false})");
  modules_ = json::Value(json::Array());
  EXPECT_EQ(member(member(decided(external_step_method()), "error"), "message"), json::Value("executable"));
  EXPECT_FALSE(store::read_operation(*store_, external_request_id(std::string(64, 'c'))));
}

TEST_F(ExternalRequest, PublishesOneRequestPerFingerprint) {
  const json::Value method = external_step_method();
  const std::string fingerprint = sha256_hex(std::string("method fingerprint"));
  const std::string id = "external-" + fingerprint.substr(0, 24);
  const json::Value outcome = decided(method, fingerprint);
  EXPECT_EQ(json::to_compact_string(outcome),
            R"({"code":"EXTERNAL_ANALYSIS_REQUIRED","complete":false,"nextAction":"read resolutions status )" + id +
                R"(; execute its query via official IDA MCP; import result and resume mig-1","requestId":")" + id +
                R"("})");

  auto stored = store::read_operation(*store_, id);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->kind, "external-analysis");
  EXPECT_EQ(stored->state, "pending");
  EXPECT_EQ(stored->fingerprint, fingerprint);
  // The two module files the inputs were loaded from, once each, by digest.
  ASSERT_EQ(stored->assets.size(), 2u);
  EXPECT_LT(stored->assets[0].sha256, stored->assets[1].sha256);
  for (const AssetRef& ref : stored->assets) {
    EXPECT_EQ(ref.kind, "file-closure");
    EXPECT_TRUE(ref.sha256 == exe_sha_ || ref.sha256 == b_sha_);
  }
  const json::Value& request = stored->data;
  EXPECT_TRUE(schema::validate_document(request, "external-request"));
  EXPECT_EQ(member(request, "requestId"), json::Value(id));
  EXPECT_EQ(member(request, "operationId"), json::Value("mig-1"));
  EXPECT_EQ(member(request, "step"), json::Value("banner-recipe:m1"));
  EXPECT_EQ(member(request, "query"), method);
  EXPECT_EQ(member(request, "analysisRequirements"), json::Value(json::Array{member(member(method, "steps").as_array()[0], "method")}));
  EXPECT_EQ(member(member(request, "targetModule"), "sha256"), json::Value(b_sha_));
  EXPECT_EQ(member(member(request, "sourceModule"), "sha256"), json::Value(exe_sha_));
  EXPECT_EQ(member(member(request, "source"), "buildKey"), json::Value("demo@1"));
  EXPECT_EQ(member(request, "modules"), modules_);
  EXPECT_EQ(member(request, "output"), parse(R"({"dereference":false,"kind":"module_rva","signed":false,"width":32})"));
  EXPECT_EQ(member(request, "requiredResultFields").as_array().size(), 14u);
  EXPECT_FALSE(member(request, "competitionDomain").as_array().empty());
  EXPECT_FALSE(member(request, "sourceCompetitionDomain").as_array().empty());

  // Again: the same answer, the proof inputs hashed again, nothing written.
  const std::string file = operation_file(id);
  EXPECT_EQ(decided(method, fingerprint), outcome);
  EXPECT_EQ(operation_file(id), file);

  // Another fingerprint under the same id.
  const std::string other = fingerprint.substr(0, 24) + std::string(40, '0');
  auto conflict = decide(method, other);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), new_error("EXTERNAL_REQUEST_CONFLICT", "stable request belongs to different inputs"));
  EXPECT_EQ(operation_file(id), file);
}

TEST_F(ExternalRequest, ImportedResultAnswersTheMethod) {
  const json::Value method = external_step_method();
  struct Row {
    std::string fingerprint;
    bool source_complete;
    std::string code;
  };
  for (const Row& row : {Row{std::string(64, '1'), true, "EXTERNAL_RESOLVED"},
                         Row{std::string(64, '2'), false, "EXTERNAL_COMPETITION_UNRESOLVED"}}) {
    decided(method, row.fingerprint);
    const std::string id = external_request_id(row.fingerprint);
    const json::Value result = answer(store::read_operation(*store_, id)->data, row.source_complete);
    auto imported = import_external_result(*store_, result);
    ASSERT_TRUE(imported) << imported.error().code << ": " << imported.error().message;
    const std::string record = member(store::read_operation(*store_, id)->data, "resultRecord").as_string();

    const json::Value outcome = decided(method, row.fingerprint);
    EXPECT_EQ(member(outcome, "code"), json::Value(row.code));
    EXPECT_EQ(member(outcome, "complete"), json::Value(row.source_complete));
    EXPECT_EQ(member(outcome, "value"), member(result, "value"));
    EXPECT_EQ(member(outcome, "externalResult"), json::Value(record));
    EXPECT_EQ(member(outcome, "provenance"), result);
  }
}

// The published request carries both images' extents from their headers,
// and an answer the target image cannot hold is not imported: nothing is
// written and the request still waits.
TEST_F(ExternalRequest, AResultTheTargetCannotHoldIsNotImported) {
  const json::Value method = external_step_method();
  const std::string fingerprint(64, '3');
  decided(method, fingerprint);
  const std::string id = external_request_id(fingerprint);
  const json::Value request = store::read_operation(*store_, id)->data;
  for (std::string_view image : {"targetImage", "sourceImage"}) {
    const json::Value& extent = member(request, image);
    ASSERT_TRUE(member(extent, "sizeOfImage").is_u64()) << image;
    EXPECT_GT(member(extent, "sizeOfImage").as_u64(), 0x3020u);
    EXPECT_EQ(member(extent, "sizeOfHeaders"), json::Value(std::uint64_t{0x400}));
  }
  const std::string before = operation_file(id);
  for (const std::string& rva : {json::hex_address(member(member(request, "targetImage"), "sizeOfImage").as_u64()),
                                 std::string("0x4")}) {
    json::Value result = answer(request, true);
    json::Value value = member(result, "value");
    value.as_object().set("value", json::Value(rva));
    result.as_object().set("value", value);
    json::Value proof = member(result, "proof");
    proof.as_object().set("value", value);
    proof.as_object().set("matches", json::Value(json::Array{value}));
    result.as_object().set("proof", proof);
    auto imported = import_external_result(*store_, result);
    ASSERT_FALSE(imported) << rva;
    EXPECT_EQ(imported.error().code, "EXTERNAL_RVA_OUTSIDE_IMAGE") << rva;
    EXPECT_EQ(member(imported.error().details, "member"), json::Value("/value"));
    EXPECT_EQ(operation_file(id), before);
  }
}

TEST_F(ExternalRequest, StoredRequestStates) {
  const json::Value method = external_step_method();
  const std::string id = external_request_id(std::string(64, 'c'));
  const json::Value published = decided(method);
  store::PersistentOperation stored = *store::read_operation(*store_, id);

  // A result record that is no text: still pending.
  stored.data.as_object().set("resultRecord", json::Value(7));
  ASSERT_TRUE(store::put_operation(*store_, stored));
  EXPECT_EQ(decided(method), published);

  // One that names no record fails the method; the fingerprint is not compared.
  stored.data.as_object().set("resultRecord", json::Value(id + ":gone"));
  ASSERT_TRUE(store::put_operation(*store_, stored));
  auto missing = decide(method, std::string(24, 'c') + std::string(40, 'f'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");

  // A stored result that no longer answers the request fails its check.
  const json::Value result = answer(stored.data, true);
  json::Value edited = result;
  edited.as_object().set("tool", json::Value(" "));
  ASSERT_TRUE(store::put_record(*store_, "external-result", id + ":edited", edited, {}));
  stored.data.as_object().set("resultRecord", json::Value(id + ":edited"));
  ASSERT_TRUE(store::put_operation(*store_, stored));
  EXPECT_EQ(decide(method).error(), new_error("EXTERNAL_PROVENANCE_MISSING", "tool"));
}

TEST_F(ExternalRequest, RequestRefusalsWriteNothing) {
  struct Row {
    std::string name;
    json::Value method;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"function domain", external_step_method(R"({"domain":{"kind":"function","step":"f"}})"),
       "EXTERNAL_DOMAIN_UNSUPPORTED"},
      {"section absent from the target", external_step_method(R"({"domain":{"kind":"section","name":".nothing"}})"),
       "EXTERNAL_DOMAIN_REQUIRED"},
  };
  for (const Row& row : rows) {
    auto outcome = decide(row.method);
    ASSERT_FALSE(outcome) << row.name;
    EXPECT_EQ(outcome.error().code, row.code) << row.name << ": " << outcome.error().message;
  }
  EXPECT_FALSE(store::read_operation(*store_, external_request_id(std::string(64, 'c'))));
}

// Every number a method may answer is one a request can ask for, in the
// method's words (a field displacement in the request's, a field offset).
TEST_F(ExternalRequest, EveryOutputKindIsRequested) {
  for (const auto& [kind, asked] : {std::pair{"stride", "stride"}, std::pair{"size", "size"},
                                    std::pair{"integer", "integer"}, std::pair{"runtime_address", "runtime_address"},
                                    std::pair{"field_displacement", "field_offset"}}) {
    SCOPED_TRACE(kind);
    const std::string fingerprint = sha256_hex(std::string("method of ") + kind);
    const json::Value outcome = decided(external_step_method("{}", kind), fingerprint);
    EXPECT_EQ(member(outcome, "code"), json::Value("EXTERNAL_ANALYSIS_REQUIRED")) << json::to_compact_string(outcome);
    auto stored = store::read_operation(*store_, external_request_id(fingerprint));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_TRUE(schema::validate_document(stored->data, "external-request"));
    EXPECT_EQ(member(member(stored->data, "output"), "kind"), json::Value(asked));
  }
}

TEST_F(ExternalRequest, ProofInputsAreHashedFromTheStore) {
  const std::vector<InputFileIdentity> a{{"a.exe", exe_sha_}};
  const std::vector<InputFileIdentity> both{{"b.exe", b_sha_}, {"copy-of-a.exe", exe_sha_}};
  auto refs = verify_proof_inputs(*store_, a, both, &digests_);
  ASSERT_TRUE(refs) << refs.error().message;
  ASSERT_EQ(refs->size(), 2u);
  const std::vector<AssetRef> expected = [&] {
    std::vector<AssetRef> r{{exe_sha_, recipes::testing::file_bytes(recipes::testing::program_path()).size(),
                             "file-closure", std::nullopt, {}},
                            {b_sha_, b_bytes_, "file-closure", std::nullopt, {}}};
    std::sort(r.begin(), r.end(), [](const AssetRef& x, const AssetRef& y) { return x.sha256 < y.sha256; });
    return r;
  }();
  EXPECT_EQ(*refs, expected);

  std::string upper = b_sha_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, b_sha_);
  auto upper_case = verify_proof_inputs(*store_, a, std::vector<InputFileIdentity>{{"b", upper}});
  ASSERT_FALSE(upper_case);
  EXPECT_EQ(upper_case.error().code, "ASSET_ID_INVALID");
  EXPECT_FALSE(verify_proof_inputs(*store_, a, std::vector<InputFileIdentity>{{"gone", std::string(64, 'd')}}));

  // A retained file changed after it was verified in this command is caught
  // even through the memo: its size and time changed.
  const std::string asset = home_ + "/assets/sha256/" + exe_sha_;
  std::filesystem::permissions(asset, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  testing::write_text(asset, "changed bytes");
  auto changed = verify_proof_inputs(*store_, a, {}, &digests_);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            new_error("ASSET_HASH_MISMATCH", "external proof input changed before request publication"));
}

}  // namespace
}  // namespace kelbrin::migration
