// Binding a recipe's methods to the session's exact build, and the checks
// before its reader runs, over a home with the versioned fixture program
// and memory fixtures that stand for the running client.
#include <gtest/gtest.h>

#include "finalization_fixture.h"
#include "history_fixture.h"
#include "json/reader.h"
#include "json/writer.h"
#include "recipes/binary_finalization.h"
#include "recipes/execution_admission.h"
#include "recipes/native_method_binding.h"
#include "recipes/reader_execution.h"
#include "runtime/memory/memory_fixture.h"
#include "store/operations.h"
#include "store/records.h"

namespace kelbrin::recipes {
namespace {

using testing::parse;

std::string text(const json::Value* value) { return value && value->is_string() ? value->as_string() : "?"; }

constexpr std::string_view program_name = "versioned_program_a.exe";

class ReaderRun : public testing::FinalizationHome {
 protected:
  /// A recipe of the anchored method `banner`, the parameter `base` fed by
  /// it, and a profile reader whose `health` reads at that RVA.
  store::RecipeDocument recipe(std::string id = "run-recipe") const {
    store::RecipeDocument doc;
    doc.schema = "kelbrin.recipe.v2";
    doc.id = std::move(id);
    doc.methods.push_back(testing::anchored_method("banner", testing::banner_value, exe_sha_));
    doc.parameters = parse(R"({"base":{"method":"banner"}})");
    doc.reader = parse(R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","id":"p","module":"versioned_program_a.exe",
        "fields":{"health":{"root":{"rva":{"$value":"base"}},"type":"u32"},"mana":{"root":{"rva":"0x3024"},"type":"u32"}}}})");
    return doc;
  }

  store::RecipeManifest save_document(store::RecipeDocument doc) {
    store::SaveRequest request;
    request.recipe = std::move(doc);
    request.build = BuildIdentity{"demo", "demo@1", exe_sha_};
    request.executable = testing::program_path();
    auto outcome = store::save_recipe(*store_, request);
    EXPECT_TRUE(outcome) << outcome.error().code << ": " << outcome.error().message;
    if (!outcome || !outcome->revision) return {};
    auto manifest = store::resolve_recipe_manifest(*store_, request.recipe.id, *outcome->revision);
    EXPECT_TRUE(manifest);
    return *manifest;
  }

  void finalize(const store::RecipeManifest& manifest) {
    auto receipt = finalize_binary_recipe(*store_, manifest.recipe.id, manifest.revision);
    ASSERT_TRUE(receipt) << receipt.error().message;
  }

  /// A client whose executable hashes to `exe` and whose one module hashes to `module`.
  runtime::MemorySession session(std::string exe, std::string module, std::string name = std::string(program_name)) {
    json::Value fixture = json::make_object({
        {"schema", json::Value("kelbrin.memory-fixture.v2")},
        {"identity", json::make_object({{"pid", json::Value(7)},
                                        {"instance", json::Value("7:t")},
                                        {"alive", json::Value(true)},
                                        {"executableSha256", json::Value(exe)}})},
        {"modules", json::Value(json::Array{json::make_object({{"name", json::Value(name)},
                                                                {"base", json::Value("0x140000000")},
                                                                {"size", json::Value(65536)},
                                                                {"executableSha256", json::Value(module)}})})},
        {"segments", json::Value(json::Array{json::make_object(
                         {{"address", json::Value("0x140003020")}, {"dataHex", json::Value("2a00000007000000")}})})},
    });
    auto source = runtime::load_memory_fixture(fixture);
    EXPECT_TRUE(source) << source.error().message;
    return runtime::MemorySession(std::move(*source), runtime::SessionLimits{});
  }

  runtime::MemorySession own_session() { return session(exe_sha_, exe_sha_); }

  Result<json::Value> bind(const store::RecipeManifest& manifest, runtime::MemorySession& s) {
    auto admission = check_binary_recipe_admission(*store_, manifest);
    EXPECT_TRUE(admission);
    return bind_native_methods(*store_, manifest, s, *admission);
  }

  void put_binding(const std::string& id, const std::string& revision, const std::string& exe, std::string_view values,
                   std::string_view modules = "") {
    json::Object data;
    data.set("recipeRevision", json::Value(revision));
    data.set("target", json::make_object({{"product", json::Value("demo")},
                                          {"buildKey", json::Value("demo@2")},
                                          {"executableSha256", json::Value(exe)}}));
    data.set("values", parse(values));
    if (!modules.empty()) data.set("modules", parse(modules));
    ASSERT_TRUE(store::put_record(*store_, binding_record_kind, id, json::Value(std::move(data)), {}));
  }

  Result<ReaderRunPlan> prepare(const store::RecipeManifest& manifest, runtime::MemorySession& s,
                                std::vector<std::string> fields = {}, std::string_view params = "{}",
                                bool regression = false, const json::Value* recording = nullptr) {
    const Result<json::Value> caller = parse(params);
    ReaderCheckRequest request{*store_, manifest, s, regression, recording, fields, caller};
    return prepare_recipe_reader(request);
  }
};

TEST_F(ReaderRun, OwnBuildBindsProvenValuesAndTheParameters) {
  store::RecipeManifest manifest = save_document(recipe());
  finalize(manifest);
  runtime::MemorySession s = own_session();
  auto binding = bind(manifest, s);
  ASSERT_TRUE(binding) << binding.error().code << ": " << binding.error().message;
  EXPECT_EQ(*binding->find("values")->find("banner"), parse(R"("0x3020")"));
  EXPECT_EQ(*binding->find("values")->find("base"), parse(R"("0x3020")"));
  EXPECT_EQ(text(binding->find("target")->find("executableSha256")), exe_sha_);
  EXPECT_TRUE(binding->find("applicability")->find("checks")->as_array().empty());

  auto plan = prepare(manifest, s);
  ASSERT_TRUE(plan) << plan.error().code << ": " << plan.error().message;
  EXPECT_EQ(*plan->bound_reader.find("profile")->find("fields")->find("health")->find("root")->find("rva"),
            parse(R"("0x3020")"));
}

TEST_F(ReaderRun, SessionBuildFailures) {
  store::RecipeManifest manifest = save_document(recipe());
  finalize(manifest);
  {
    runtime::MemorySession s = session("", exe_sha_);
    EXPECT_EQ(bind(manifest, s).error().code, "TARGET_HASH_REQUIRED");
  }
  {
    // The executable is the build's but its module hashes otherwise.
    runtime::MemorySession s = session(exe_sha_, std::string(64, 'c'));
    auto refused = bind(manifest, s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "BUILD_BINDING_REQUIRED");
    const json::Value& differences = *refused.error().details.find("moduleDifferences");
    ASSERT_EQ(differences.as_array().size(), 1u);
    EXPECT_EQ(text(differences.as_array()[0].find("expected")), exe_sha_);
    EXPECT_EQ(text(differences.as_array()[0].find("actual")), std::string(64, 'c'));
  }
  {
    // The listed module is not loaded: a difference, not an error of the call.
    runtime::MemorySession s = session(exe_sha_, exe_sha_, "Other.dll");
    auto refused = bind(manifest, s);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().details.find("moduleDifferences")->as_array()[0].find("error"), nullptr);
  }
  {
    // A new build with no binding: each module of the revision is named
    // with the SHA-256 it was saved with and the one the process loads.
    runtime::MemorySession s = session(std::string(64, 'd'), std::string(64, 'd'));
    auto refused = bind(manifest, s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "BUILD_BINDING_REQUIRED");
    const json::Value& differences = *refused.error().details.find("moduleDifferences");
    ASSERT_EQ(differences.as_array().size(), 1u);
    EXPECT_EQ(text(differences.as_array()[0].find("module")), program_name);
    EXPECT_EQ(text(differences.as_array()[0].find("expected")), exe_sha_);
    EXPECT_EQ(text(differences.as_array()[0].find("actual")), std::string(64, 'd'));
    EXPECT_EQ(text(refused.error().details.find("executableSha256")), std::string(64, 'd'));
    // The next action is the migration to run, every known id filled in;
    // the fixture reports no executable path, and the new build's key is
    // the user's to choose.
    const std::vector<std::string> expected = {
        "recipes", "migrate", manifest.recipe.id, "--revision", manifest.revision,
        "--target-exe", "<path of the target executable>", "--target-build", "<build key of this executable>",
        "--product", manifest.build.product, "--home", store_->root()};
    std::vector<std::string> words;
    for (const json::Value& w : refused.error().details.find("argvTemplate")->as_array()) words.push_back(text(&w));
    EXPECT_EQ(words, expected);
    EXPECT_EQ(text(refused.error().details.find("nextAction")),
              "kelbrin recipes migrate " + manifest.recipe.id + " --revision " + manifest.revision +
                  " --target-exe '<path of the target executable>' --target-build '<build key of this executable>'"
                  " --product " + manifest.build.product + " --home " + store_->root());
  }
}

TEST_F(ReaderRun, RetainedBindingsAreChosenAndReconciled) {
  store::RecipeManifest manifest = save_document(recipe());
  const std::string other(64, 'e');
  const std::string modules = R"([{"name":"versioned_program_a.exe","sha256":")" + other + R"("}])";
  // Ignored: another revision, another executable.
  put_binding("x1", std::string(64, '1'), other, R"({"z":1})");
  put_binding("x2", manifest.revision, std::string(64, 'f'), R"({"z":1})");
  put_binding("b1", manifest.revision, other, R"({"a":1})", modules);
  put_binding("b2", manifest.revision, other, R"({"a":1,"b":2})");
  runtime::MemorySession s = session(other, other);
  auto chosen = bind(manifest, s);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen->find("values"), parse(R"({"a":1,"b":2})"));

  put_binding("b3", manifest.revision, other, R"({"a":2})");
  runtime::MemorySession again = session(other, other);
  EXPECT_EQ(bind(manifest, again).error().code, "BINDING_CONFLICT");
}

TEST_F(ReaderRun, LegacyMetadataBindingsNeedTheExactIdentityAndAgree) {
  const std::string identity =
      R"({"product":"demo","buildKey":"demo@1","executableSha256":")" + exe_sha_ + R"("})";
  struct Case {
    std::string name;
    std::string bindings;
    bool with_identity;
    bool finalized;
    std::string code;  // "" for success
  } cases[] = {
      {"no-identity", R"({"banner":"0x3020"})", false, true, "PARAMETER_BINDING_IDENTITY_REQUIRED"},
      {"agrees", R"({"banner":"0x3020"})", true, true, ""},
      {"differs", R"({"banner":"0x3024"})", true, true, "PARAMETER_BINDING_CONFLICT"},
      {"unproven", R"({"banner":"0x3020"})", true, false, "BINARY_RECIPE_NOT_FINALIZED"},
  };
  for (const Case& c : cases) {
    store::RecipeDocument doc = recipe("legacy-" + c.name);
    doc.metadata["bindings"] = parse(c.bindings);
    if (c.with_identity) doc.metadata["bindingsIdentity"] = parse(identity);
    store::RecipeManifest manifest = save_document(doc);
    if (c.finalized) finalize(manifest);
    runtime::MemorySession s = own_session();
    auto binding = bind(manifest, s);
    EXPECT_EQ(binding ? "" : binding.error().code, c.code) << c.name;
    if (c.code == "PARAMETER_BINDING_CONFLICT") {
      EXPECT_EQ(binding.error().message, "banner");
    }
  }
}

TEST_F(ReaderRun, ChecksBeforeTheReaderRuns) {
  store::RecipeDocument doc = recipe();
  doc.checks = parse(R"({"applicability":[{"id":"c1","parameter":"base","expected":"0x9999","affectedOutputs":["mana"]}]})");
  store::RecipeManifest manifest = save_document(doc);
  {
    // Not finalized: the referenced natively fed parameter blocks, an
    // unselected field's reference does not.
    runtime::MemorySession s = own_session();
    auto refused = prepare(manifest, s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "BINARY_RECIPE_NOT_FINALIZED");
    EXPECT_EQ(text(refused.error().details.find("parameter")), "base");
    EXPECT_EQ(text(refused.error().details.find("nextAction")),
              "recipes finalize run-recipe --revision " + manifest.revision);
    runtime::MemorySession mana_only = own_session();
    auto mana = prepare(manifest, mana_only, {"mana"});
    EXPECT_TRUE(!mana || mana.error().code != "BINARY_RECIPE_NOT_FINALIZED");
  }
  finalize(manifest);
  struct Case {
    std::vector<std::string> fields;
    std::string params;
    std::string code;
  } cases[] = {
      {{"health"}, R"({"base":"0x3020"})", ""},
      {{"health"}, R"({"base":"12320"})", ""},
      {{"health"}, R"({"base":"0x3021"})", "PARAMETER_BINDING_CONFLICT"},
      {{"health"}, R"({"unrelated":"1"})", ""},
      {{"mana"}, "{}", "ALGORITHM_CONDITION_CHANGED"},
      {{}, "{}", "ALGORITHM_CONDITION_CHANGED"},
  };
  for (const Case& c : cases) {
    runtime::MemorySession s = own_session();
    auto plan = prepare(manifest, s, c.fields, c.params);
    EXPECT_EQ(plan ? "" : plan.error().code, c.code) << c.params << " " << c.fields.size();
  }
  runtime::MemorySession s = own_session();
  const Result<json::Value> bad = std::unexpected(new_error("ARGUMENT_INVALID", "x"));
  ReaderCheckRequest request{*store_, manifest, s, false, nullptr, {"health"}, bad};
  EXPECT_EQ(prepare_recipe_reader(request).error().code, "ARGUMENT_INVALID");
}

TEST_F(ReaderRun, RegressionCandidatesKeepTheBaseBinaryRules) {
  store::RecipeManifest base = save_document(recipe());
  finalize(base);
  store::RecipeDocument reader_changed = recipe();
  reader_changed.reader.find("profile")->as_object().set("id", json::Value("another-reader"));
  store::RecipeManifest candidate = save_document(reader_changed);
  store::RecipeDocument parameters_changed = recipe();
  parameters_changed.parameters = parse(R"({"base":{"method":"banner"},"extra":{"method":"banner"}})");
  store::RecipeManifest changed = save_document(parameters_changed);

  const json::Value recording = json::make_object(
      {{"context", json::make_object({{"recipeRevision", json::Value(base.revision)}})}});
  const json::Value no_base = json::make_object({{"context", json::Value()}});
  struct Case {
    const store::RecipeManifest* manifest;
    const json::Value* recording;
    std::string code;
  } cases[] = {
      {&base, &recording, ""},
      {&candidate, &recording, ""},
      {&changed, &recording, "BINARY_RECEIPT_INVALID"},
      {&base, &no_base, "BINARY_REGRESSION_BASE_REQUIRED"},
      {&base, nullptr, "BINARY_REGRESSION_BASE_REQUIRED"},
  };
  for (const Case& c : cases) {
    runtime::MemorySession s = own_session();
    auto plan = prepare(*c.manifest, s, {"health"}, "{}", true, c.recording);
    EXPECT_EQ(plan ? "" : plan.error().code, c.code);
  }
}

}  // namespace
}  // namespace kelbrin::recipes
