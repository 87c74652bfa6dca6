// The migration run against a real store in a temporary home, with recipes
// saved by the recipe save code and a fake per-method decider standing in
// for target resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "analysis/input_file_system.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/verified_digests.h"
#include "json/nesting_depth.h"
#include "json/reader.h"
#include "json/writer.h"
#include "migration/answer_conflicts.h"
#include "migration/external_request.h"
#include "migration/migration_answer.h"
#include "migration/migration_run.h"
#include "migration/migration_run_finish.h"
#include "migration_home.h"
#include "recipes/binary_finalization.h"
#include "store/records.h"
#include "store/recipe_save.h"
#include "store/store.h"
#include "store/store_errors.h"

namespace kelbrin::migration {
namespace {

using testing::member;

constexpr std::uint64_t second = 1'000'000'000;

json::Value array_of(std::initializer_list<std::string_view> texts) {
  json::Array out;
  for (std::string_view t : texts) out.push_back(json::Value(t));
  return json::Value(std::move(out));
}

/// A method the decider answers: one external step, so no disk proof applies.
json::Value external_method(const std::string& id, const std::string& exe_sha, json::Array depends_on = {}) {
  json::Value method = recipes::testing::anchored_method(id, recipes::testing::banner_value, exe_sha,
                                                         std::nullopt, std::move(depends_on));
  method.as_object().set("steps", json::Value(json::Array{json::make_object(
                                      {{"id", json::Value("ask")},
                                       {"kind", json::Value("external")},
                                       {"method", json::make_object({{"question", json::Value(id)}})}})}));
  return method;
}

/// One decider call as the run made it.
struct Call {
  std::string method_id;
  std::string fingerprint;
  std::string step_key;
};

class MigrationRun : public testing::MigrationHome {
 protected:
  using Outcome = std::function<Result<json::Value>(const std::string& method_id)>;

  void SetUp() override {
    MigrationHome::SetUp();
    services_.decide = [this](const store::Store&, const store::RecipeManifest&, const BuildIdentity&,
                              const json::Value&, const json::Value& method, const MigrationInputs&,
                              const ExternalRequestContext& context, ImageCache&, MigrationTimings&,
                              analysis::InputFileSystem&) -> Result<json::Value> {
      const std::string id = member(method, "id").as_string();
      calls_.push_back({id, context.fingerprint, context.step_key});
      auto found = outcomes_.find(id);
      return found != outcomes_.end() ? found->second(id) : located(id);
    };
    services_.journal = [this](const store::Store&, store::PersistentOperation&, bool check_closure,
                               analysis::VerifiedDigests*) -> Result<void> {
      journal_checks_.push_back(check_closure);
      return {};
    };
    services_.describe_sources = [](const store::Store&, std::string_view, const json::Value&) {
      return json::Array();
    };
    services_.clock = [this] { return now_; };
    services_.files = &files_;
  }

  Result<json::Value> run(const std::string& id = "mig-1", analysis::VerifiedDigests* digests = nullptr) {
    calls_.clear();
    return run_migration_operation_with(*store_, id, services_, digests);
  }

  /// A complete locator resolution of the method on build B.
  json::Value located(const std::string& method_id, std::string value = "0x3020") const {
    analysis::LocatorResolution r;
    r.method_id = method_id;
    r.method_version = 1;
    r.identity = target_;
    r.module_identity = analysis::ModuleIdentity{"versioned_program_b.exe", b_sha_};
    r.value = analysis::LocatedValue{"module_rva", std::move(value), 64, false, 0x1025, std::nullopt};
    r.values = {*r.value};
    r.complete = true;
    auto v = analysis::locator_resolution_to_value(r);
    EXPECT_TRUE(v);
    return *v;
  }
  static json::Value target_failure(std::string code = "TARGET_NO_MATCH") {
    return json::make_object({{"complete", json::Value(false)}, {"code", json::Value(std::move(code))},
                              {"issues", json::Value(json::Array())}});
  }
  static json::Value source_refusal() {
    return json::make_object({{"complete", json::Value(false)},
                              {"stage", json::Value("source")},
                              {"code", json::Value("SOURCE_INPUT_HASH_MISMATCH")},
                              {"targetAnalysisAttempted", json::Value(false)}});
  }
  static json::Value handoff(json::Value request_id) {
    return json::make_object({{"complete", json::Value(false)}, {"requestId", std::move(request_id)}});
  }
  void answer(const std::string& id, json::Value outcome) {
    outcomes_[id] = [outcome](const std::string&) -> Result<json::Value> { return outcome; };
  }

  /// Saves a recipe document against build A; the new manifest.
  store::RecipeManifest save_document(store::RecipeDocument recipe) {
    store::SaveRequest request;
    recipe.schema = "kelbrin.recipe.v2";
    request.recipe = std::move(recipe);
    request.build = source_build_;
    request.executable = recipes::testing::program_path();
    auto outcome = store::save_recipe(*store_, request);
    EXPECT_TRUE(outcome) << outcome.error().code << ": " << outcome.error().message;
    if (!outcome || !outcome->revision) return {};
    auto manifest = store::resolve_recipe_manifest(*store_, request.recipe.id, *outcome->revision);
    EXPECT_TRUE(manifest) << manifest.error().message;
    return manifest ? *manifest : store::RecipeManifest{};
  }
  store::RecipeManifest save_methods(std::vector<json::Value> methods, std::string id = "r") {
    store::RecipeDocument recipe;
    recipe.id = std::move(id);
    recipe.methods = std::move(methods);
    return save_document(std::move(recipe));
  }

  store::PersistentOperation stored(const std::string& id = "mig-1") {
    auto op = store::read_operation(*store_, id);
    EXPECT_TRUE(op) << op.error().message;
    return op ? *op : store::PersistentOperation{};
  }
  /// Replaces members of the stored operation's data, as another writer would.
  void rewrite_data(const std::string& id, const std::function<void(json::Object&)>& change) {
    store::PersistentOperation op = stored(id);
    change(op.data.as_object());
    auto put = store::put_operation(*store_, op);
    ASSERT_TRUE(put) << put.error().message;
  }

  MigrationRunServices services_;
  analysis::PlatformInputFiles files_;
  std::map<std::string, Outcome> outcomes_;
  std::vector<Call> calls_;
  std::vector<bool> journal_checks_;
  std::uint64_t now_ = 1000 * second;
};

std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  if (object.is_object()) {
    for (const auto& m : object.as_object()) keys.push_back(m.key);
  }
  return keys;
}

/// methodId of every stored target-resolution location history, sorted.
std::vector<std::string> target_histories(const store::Store& store) {
  std::vector<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator(store.path(std::string(store::layout::records)))) {
    auto record = store::read_stored_record(entry.path().string());
    if (!record || record->kind != "location-history") continue;
    if (member(record->data, "stage") == json::Value("target-resolution")) {
      ids.push_back(member(record->data, "methodId").as_string());
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(MigrationRun, RefusesOtherKindsAndEngines) {
  struct Case {
    std::string kind;
    std::optional<json::Value> engine;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"recipe-save", json::Value("2.1.2"), "OPERATION_KIND"},
      {"Migration", json::Value("2.1.2"), "OPERATION_KIND"},
      {"migration", json::Value("2.0.9"), "ENGINE_CHANGED"},
      {"migration", json::Value(2.1), "ENGINE_CHANGED"},
      {"migration", std::nullopt, "ENGINE_CHANGED"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string id = "op-" + std::to_string(i);
    json::Object data;
    if (c.engine) data.set("engine", *c.engine);
    auto put = store::put_operation(
        *store_, store::pending_operation_for_save(id, c.kind, sha256_hex(id), json::Value(std::move(data))));
    ASSERT_TRUE(put) << put.error().message;
    const std::string before = recipes::testing::file_bytes(store::operation_path(*store_, id));
    journal_checks_.clear();

    auto result = run(id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_TRUE(journal_checks_.empty());
    EXPECT_EQ(recipes::testing::file_bytes(store::operation_path(*store_, id)), before);
    if (c.code == "OPERATION_KIND") {
      EXPECT_EQ(result.error().message, "expected migration");
      EXPECT_TRUE(result.error().details.is_null());
      continue;
    }
    EXPECT_EQ(result.error().message, "restart this retained operation with the current engine");
    const json::Value& d = result.error().details;
    EXPECT_EQ(member(d, "recordedEngine"), c.engine ? *c.engine : json::Value());
    EXPECT_EQ(member(d, "currentEngine"), json::Value("2.1.2"));
    EXPECT_EQ(member(d, "argv"), array_of({"resolutions", "restart", id, "--home", store_->root()}));
  }
  auto absent = run("never-stored");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "IO_ERROR");
}

TEST_F(MigrationRun, JournalsEveryOutcomeAndFinishesNeedingInput) {
  const auto manifest = save_methods({
      external_method("done", exe_sha_),
      external_method("target", exe_sha_),
      external_method("source", exe_sha_),
      external_method("handoff", exe_sha_),
      external_method("imported", exe_sha_),
      external_method("broken", exe_sha_),
  });
  stored_migration({manifest});
  answer("target", target_failure());
  answer("source", source_refusal());
  answer("handoff", handoff(json::Value("req-1")));
  answer("imported", json::make_object({{"complete", json::Value(false)},
                                        {"code", json::Value("EXTERNAL_RESULT_REJECTED")},
                                        {"externalResult", json::Value("no-such-record")}}));
  outcomes_["broken"] = [](const std::string&) -> Result<json::Value> {
    return fail("RUNTIME_FIND_REQUIRED", "method needs a runtime search");
  };

  auto result = run();
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  EXPECT_EQ(journal_checks_, std::vector<bool>{true});
  EXPECT_EQ(calls_.size(), 6u);
  EXPECT_EQ(calls_[0].step_key, "r:done");

  const json::Value& doc = *result;
  EXPECT_EQ(member(doc, "state"), json::Value("needs-input"));
  EXPECT_EQ(doc, store::operation_to_json(stored()));
  const json::Value& d = member(doc, "data");
  EXPECT_EQ(member(d, "completedMethods"), json::Value(1));
  EXPECT_EQ(member(d, "requests"), array_of({"req-1"}));

  // Remaining entries follow resolution order; each carries its result.
  const json::Array& remaining = member(d, "remaining").as_array();
  ASSERT_EQ(remaining.size(), 5u);
  std::vector<std::string> order;
  for (const json::Value& e : remaining) {
    EXPECT_EQ(member(e, "recipe"), json::Value("r"));
    order.push_back(member(e, "method").as_string());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"target", "source", "handoff", "imported", "broken"}));
  const json::Value& broken = member(remaining[4], "details");
  EXPECT_EQ(member(member(broken, "error"), "code"), json::Value("RUNTIME_FIND_REQUIRED"));
  EXPECT_TRUE(member(broken, "recovery").is_object());
  EXPECT_EQ(member(d, "recovery").as_array().size(), 5u);
  EXPECT_EQ(member(member(d, "summary"), "remaining"), json::Value(5));

  // One step per method under "recipe:method"; older steps stay.
  const json::Value& steps = member(d, "steps");
  EXPECT_EQ(keys_of(steps), (std::vector<std::string>{"r:broken", "r:done", "r:handoff", "r:imported", "r:m",
                                                      "r:source", "r:target"}));
  EXPECT_EQ(member(member(steps, "r:done"), "fingerprint"), json::Value(calls_[0].fingerprint));
  EXPECT_EQ(member(member(member(steps, "r:done"), "result"), "complete"), json::Value(true));

  // Completed and handed-off steps were saved at once; the three failures waited.
  const json::Value& checkpoints = member(member(d, "performance"), "checkpoints");
  EXPECT_EQ(member(checkpoints, "deferredNativeFailures"), json::Value(3));
  EXPECT_EQ(member(checkpoints, "immediateByReason"),
            json::make_object({{"completed-method", json::Value(1)}, {"external-handoff", json::Value(2)}}));

  // The binding record is stored under the digest of itself and the assets.
  const json::Value& binding = member(member(d, "bindings"), "r");
  EXPECT_EQ(member(binding, "operationId"), json::Value("mig-1"));
  EXPECT_EQ(member(binding, "recipeRevision"), json::Value(manifest.revision));
  EXPECT_EQ(member(member(binding, "values"), "done"), json::Value("0x3020"));
  EXPECT_EQ(keys_of(member(binding, "methods")).size(), 6u);
  auto record = store::read_record(*store_, binding_record_kind, binding_record_id(binding, stored().assets));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->data, binding);

  // Every method that reached target analysis has a location history; the
  // source-stage refusal has none.
  EXPECT_EQ(target_histories(*store_),
            (std::vector<std::string>{"broken", "done", "handoff", "imported", "target"}));
}

TEST_F(MigrationRun, ReusesCompletedStepsAndResolvesFailedOnesAgain) {
  // "late" depends on "early" and is listed first: the first pass defers it.
  const auto manifest = save_methods({external_method("late", exe_sha_, {json::Value("early")}),
                                      external_method("early", exe_sha_), external_method("flaky", exe_sha_)});
  stored_migration({manifest});
  answer("flaky", target_failure());
  auto first = run();
  ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].method_id, "early");
  EXPECT_EQ(calls_[1].method_id, "flaky");
  EXPECT_EQ(calls_[2].method_id, "late");
  const json::Value first_steps = member(stored().data, "steps");

  // Same fingerprints: the complete steps are reused, the failed one is not.
  outcomes_.erase("flaky");
  auto second = run();
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].method_id, "flaky");
  const json::Value& d = member(*second, "data");
  EXPECT_EQ(member(*second, "state"), json::Value("complete"));
  EXPECT_EQ(member(d, "completedMethods"), json::Value(3));
  EXPECT_EQ(member(d, "remaining"), json::Value(json::Array()));
  EXPECT_EQ(member(d, "recovery"), json::Value(json::Array()));
  EXPECT_EQ(member(member(d, "steps"), "r:late"), member(first_steps, "r:late"));
  EXPECT_EQ(member(member(member(member(d, "performance"), "checkpoints"), "immediateByReason"),
                   "completed-method"),
            json::Value(3));

  // Another target module set changes every fingerprint: resolved again.
  rewrite_data("mig-1", [](json::Object& data) { data.set("moduleSetSha256", json::Value(std::string(64, 'e'))); });
  auto third = run();
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(calls_.size(), 3u);
  EXPECT_NE(calls_[0].fingerprint, member(member(first_steps, "r:early"), "fingerprint").as_string());
}

TEST_F(MigrationRun, UnboundReferencesStayPendingAsDependencyMissing) {
  const auto manifest = save_methods({
      external_method("a", exe_sha_),
      external_method("b", exe_sha_, {json::Value("a"), json::Value("z")}),
      external_method("self", exe_sha_, {json::Value("self")}),
  });
  stored_migration({manifest});
  auto result = run();
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  ASSERT_EQ(calls_.size(), 1u);
  const json::Value& d = member(*result, "data");
  const json::Array& remaining = member(d, "remaining").as_array();
  ASSERT_EQ(remaining.size(), 2u);
  EXPECT_EQ(member(remaining[0], "method"), json::Value("b"));
  const json::Value& details = member(remaining[0], "details");
  EXPECT_EQ(member(details, "code"), json::Value("DEPENDENCY_MISSING"));
  EXPECT_EQ(member(details, "missing"), array_of({"z"}));
  EXPECT_EQ(member(details, "nextAction"), json::Value("resolve the named dependencies, then resume this operation"));
  EXPECT_EQ(member(member(remaining[1], "details"), "missing"), array_of({"self"}));
  EXPECT_EQ(member(member(member(member(d, "bindings"), "r"), "methods"), "b"), details);
  EXPECT_EQ(keys_of(member(d, "steps")), (std::vector<std::string>{"r:a", "r:m"}));
  EXPECT_EQ(member(member(d, "summary"), "byCode"), json::make_object({{"DEPENDENCY_MISSING", json::Value(2)}}));
}

TEST_F(MigrationRun, ReaderConditionsAndBindingsBecomeRemainingEntries) {
  store::RecipeDocument recipe;
  recipe.id = "reader-recipe";
  recipe.methods = {external_method("banner", exe_sha_)};
  // "same" holds on the located value; "moved" and "gone" no longer do.
  auto declared = json::parse_json(R"({"kind":"profile",
      "applicability":[
        {"id":"same","parameter":"banner","expected":"0x3020","affectedOutputs":["hp"]},
        {"id":"moved","parameter":"banner","expected":"0x4000","affectedOutputs":["mp"]},
        {"id":"gone","parameter":"banner","expected":"0x10","affectedOutputs":["xp"]}],
      "profile":{"schema":"kelbrin.profile.v2","id":"p","module":"versioned_program_a.exe",
        "fields":{"hp":{"root":{"rva":"0x3024"},"type":"u32"}}}})");
  ASSERT_TRUE(declared) << declared.error().message;
  recipe.reader = std::move(*declared);
  const auto manifest = save_document(std::move(recipe));
  stored_migration({manifest});

  auto result = run();
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  const json::Array& remaining = member(member(*result, "data"), "remaining").as_array();
  ASSERT_EQ(remaining.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(member(remaining[i], "code"), json::Value("ALGORITHM_CONDITION_CHANGED"));
    EXPECT_EQ(member(member(remaining[i], "details"), "passed"), json::Value(false));
  }
  EXPECT_EQ(member(remaining[0], "condition"), json::Value("moved"));
  EXPECT_EQ(member(remaining[0], "affectedOutputs"), array_of({"mp"}));
  EXPECT_EQ(member(remaining[1], "condition"), json::Value("gone"));

  const json::Value& reader = member(remaining[2], "details");
  EXPECT_EQ(member(reader, "code"), json::Value("READER_BINDINGS_REQUIRED"));
  EXPECT_EQ(member(reader, "stage"), json::Value("reader"));
  const json::Value& recovery = member(reader, "recovery");
  EXPECT_EQ(member(recovery, "recipeId"), json::Value("reader-recipe"));
  const json::Array& actions = member(recovery, "actions").as_array();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(member(actions[0], "argv"),
            array_of({"recipes", "show", "reader-recipe", "--revision", manifest.revision}));
  EXPECT_EQ(member(member(*result, "data"), "recovery"), json::Value(json::Array{recovery}));
}

// Two answers that land on one place though they lay apart in the source
// build, one located and one imported, are both withdrawn, each naming the
// other; so is the answer evaluated with one of them, and the reader that
// reads through them is not ready. A resumed run judges them again.
TEST_F(MigrationRun, AnswersThatLandOnOnePlaceAreWithdrawnWithWhatDependsOnThem) {
  auto method = [&](const std::string& id, std::string_view source_value, json::Array depends_on = {}) {
    json::Value m = external_method(id, exe_sha_, std::move(depends_on));
    m.as_object().find("source")->as_object().set("value", json::Value(source_value));
    return m;
  };
  auto answered = [](std::string_view code, std::string_view kind, std::string_view value) {
    return json::make_object({{"complete", json::Value(true)},
                              {"code", json::Value(code)},
                              {"stage", json::Value("target")},
                              {"value", json::make_object({{"kind", json::Value(kind)}, {"value", json::Value(value)}})}});
  };
  store::RecipeDocument recipe;
  recipe.id = "r";
  recipe.methods = {method("level_offset", "0x4"), method("health_offset", "0x8"), method("mana_offset", "0xc"),
                    method("derived", "0x3020", {json::Value("level_offset")})};
  recipe.parameters = json::make_object({{"level", json::make_object({{"method", json::Value("level_offset")}})},
                                         {"health", json::make_object({{"method", json::Value("health_offset")}})},
                                         {"mana", json::make_object({{"method", json::Value("mana_offset")}})}});
  auto declared = json::parse_json(R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","id":"p",
      "module":"versioned_program_a.exe","fields":{
        "level":{"root":{"rva":"0x3024","dereference":true},"pointerChain":[{"offset":{"$value":"level"},"dereference":false}],"type":"u32"},
        "health":{"root":{"rva":"0x3024","dereference":true},"pointerChain":[{"offset":{"$value":"health"},"dereference":false}],"type":"u32"},
        "mana":{"root":{"rva":"0x3024","dereference":true},"pointerChain":[{"offset":{"$value":"mana"},"dereference":false}],"type":"u32"}}}})");
  ASSERT_TRUE(declared) << declared.error().message;
  recipe.reader = std::move(*declared);
  stored_migration({save_document(std::move(recipe))});
  answer("level_offset", answered("TARGET_LOCATED", "field_displacement", "0xc"));
  json::Value imported = answered("EXTERNAL_RESOLVED", "field_offset", "0xc");
  imported.as_object().erase("stage");
  answer("health_offset", imported);
  answer("mana_offset", located("mana_offset", "0x10"));
  answer("derived", located("derived"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first run" : "resumed");
    auto result = run();
    ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
    const json::Value& d = member(*result, "data");
    EXPECT_EQ(member(*result, "state"), json::Value("needs-input"));
    EXPECT_EQ(member(d, "completedMethods"), json::Value(1));
    const json::Value& steps = member(d, "steps");
    const struct {
      const char* method;
      const char* code;
      const char* names_key;
      const char* names;
    } withdrawn[] = {
        {"level_offset", "TARGET_ANSWER_CONFLICT", "conflictsWith", R"(["health_offset"])"},
        {"health_offset", "TARGET_ANSWER_CONFLICT", "conflictsWith", R"(["level_offset"])"},
        {"derived", "TARGET_ANSWER_DEPENDENCY_UNVERIFIED", "dependsOn", R"(["level_offset"])"},
    };
    for (const auto& w : withdrawn) {
      SCOPED_TRACE(w.method);
      const json::Value& step = member(member(steps, std::string("r:") + w.method), "result");
      EXPECT_EQ(member(step, "complete"), json::Value(false));
      EXPECT_EQ(member(step, "code"), json::Value(w.code));
      EXPECT_EQ(step.find("value"), nullptr);
      EXPECT_TRUE(member(step, "unverifiedValue").is_object());
      const json::Value& issue = member(step, "issues").as_array().front();
      EXPECT_EQ(member(issue, "code"), json::Value(w.code));
      EXPECT_EQ(json::to_compact_string(member(issue, w.names_key)), w.names);
      EXPECT_EQ(member(member(step, "recovery"), "code"), json::Value(w.code));
      EXPECT_EQ(member(member(member(d, "bindings"), "r"), "methods").find(w.method)->find("code")->as_string(), w.code);
    }
    EXPECT_EQ(member(member(member(steps, "r:mana_offset"), "result"), "complete"), json::Value(true));
    EXPECT_EQ(member(member(member(steps, "r:level_offset"), "result"), "nextAction"),
              json::Value(answer_conflict_text::next_action));

    // Only mana's value is bound; the reader waits on level and health.
    const json::Value& binding = member(member(d, "bindings"), "r");
    EXPECT_EQ(keys_of(member(binding, "values")), (std::vector<std::string>{"mana", "mana_offset"}));
    const json::Value& readiness = member(binding, "readerReadiness");
    EXPECT_EQ(member(readiness, "ready"), json::Value(false));
    std::set<std::string> unverified;
    for (const json::Value& input : member(readiness, "blockedInputs").as_array()) {
      if (member(input, "reason") == json::Value("TARGET_ANSWER_UNVERIFIED")) unverified.insert(member(input, "field").as_string());
    }
    EXPECT_EQ(unverified, (std::set<std::string>{"health", "level"}));
    std::vector<std::string> remaining;
    for (const json::Value& e : member(d, "remaining").as_array()) {
      remaining.push_back(e.find("method") != nullptr ? member(e, "method").as_string()
                                                      : member(member(e, "details"), "code").as_string());
    }
    EXPECT_EQ(remaining, (std::vector<std::string>{"health_offset", "level_offset", "derived",
                                                   "READER_BINDINGS_REQUIRED"}));
    // No location history keeps a withdrawn answer.
    EXPECT_EQ(target_histories(*store_), std::vector<std::string>{"mana_offset"});
  }
}

TEST_F(MigrationRun, RecipeErrorsEndTheRunAfterEarlierCheckpoints) {
  const auto good = save_methods({external_method("a", exe_sha_)}, "good");
  const auto bad = save_methods({external_method("x", exe_sha_)}, "bad");
  struct Case {
    std::string name;
    std::function<void(json::Object& recipe)> damage;
    std::string code;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"repeated method id",
       [this](json::Object& recipe) {
         recipe.set("methods",
                    json::Value(json::Array{external_method("x", exe_sha_), external_method("x", exe_sha_)}));
       },
       "METHOD_DUPLICATE", 1},
      {"applicability object",
       [](json::Object& recipe) {
         recipe.set("reader", json::make_object({{"applicability", json::make_object({})}}));
       },
       "JSON_INVALID", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "mig-" + std::to_string(&c - cases.data());
    stored_migration({good, bad}, id);
    rewrite_data(id, [&](json::Object& data) {
      json::Value& recipe = *data.find("recipes")->as_array()[1].as_object().find("recipe");
      c.damage(recipe.as_object());
    });
    auto result = run(id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(calls_.size(), c.calls);
    const store::PersistentOperation op = stored(id);
    EXPECT_EQ(op.state, "assets-ready");
    EXPECT_TRUE(member(member(op.data, "steps"), "good:a").is_object());
    EXPECT_EQ(member(op.data, "summary"), json::Value("old"));
  }
  EXPECT_EQ(member(member(stored("mig-1").data, "steps"), "bad:x").is_object(), true);
}

TEST_F(MigrationRun, FailedStepsAreSavedOncePerTenWholeSeconds) {
  std::vector<json::Value> methods;
  for (const char* id : {"f1", "f2", "f3", "f4", "f5", "f6"}) methods.push_back(external_method(id, exe_sha_));
  stored_migration({save_methods(std::move(methods))});
  // Each decider call first moves the clock, then notes which steps are stored.
  const std::map<std::string, std::uint64_t> advance = {
      {"f1", 0}, {"f2", 5 * second}, {"f3", 4 * second}, {"f4", second - 1}, {"f5", 1}, {"f6", 0}};
  std::map<std::string, std::vector<std::string>> seen;
  for (const auto& [id, nanos] : advance) {
    outcomes_[id] = [this, &advance, &seen](const std::string& method_id) -> Result<json::Value> {
      now_ += advance.at(method_id);
      seen[method_id] = keys_of(member(stored().data, "steps"));
      return target_failure();
    };
  }
  auto result = run();
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  // f4 failed 9.999999999 s after the loop began: deferred. f5 at 10 s: saved.
  EXPECT_EQ(seen["f5"], std::vector<std::string>{"r:m"});
  EXPECT_EQ(seen["f6"], (std::vector<std::string>{"r:f1", "r:f2", "r:f3", "r:f4", "r:f5", "r:m"}));
  const json::Value& checkpoints = member(member(member(*result, "data"), "performance"), "checkpoints");
  EXPECT_EQ(member(checkpoints, "deferredNativeFailures"), json::Value(5));
  EXPECT_EQ(member(checkpoints, "immediateByReason"),
            json::make_object({{"failure-time-budget", json::Value(1)}}));
  EXPECT_EQ(member(stored().data, "steps").as_object().size(), 7u);
}

TEST_F(MigrationRun, ASaveNeverOverwritesAConcurrentWrite) {
  stored_migration({save_methods({external_method("a", exe_sha_), external_method("b", exe_sha_)})});
  outcomes_["b"] = [this](const std::string& id) -> Result<json::Value> {
    // A resume replaces the inputs while this run works on "b".
    rewrite_data("mig-1", [](json::Object& data) { data.set("note", json::Value("concurrent")); });
    return located(id);
  };
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "OPERATION_CONFLICT");
  const store::PersistentOperation op = stored();
  EXPECT_EQ(member(op.data, "note"), json::Value("concurrent"));
  EXPECT_TRUE(member(member(op.data, "steps"), "r:a").is_object());
  EXPECT_FALSE(member(member(op.data, "steps"), "r:b").is_object());
}

TEST_F(MigrationRun, ASaveDeeperThanTheReaderAcceptsIsRefused) {
  stored_migration({save_methods({external_method("deep", exe_sha_)})});
  const std::string before = recipes::testing::file_bytes(store::operation_path(*store_, "mig-1"));
  json::Value nested;
  for (std::uint64_t i = 0; i < json::max_nesting_depth; ++i) nested = json::Value(json::Array{std::move(nested)});
  answer("deep", json::make_object({{"complete", json::Value(false)}, {"requestId", json::Value("req")},
                                    {"evidence", std::move(nested)}}));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, store::error_code::operation_depth_limit);
  EXPECT_EQ(recipes::testing::file_bytes(store::operation_path(*store_, "mig-1")), before);
}

TEST_F(MigrationRun, CheckpointSavesVerifyAssetsThroughTheRunsDigestMemo) {
  const store::PersistentOperation op = stored_migration({save_methods({external_method("a", exe_sha_)})});
  ASSERT_EQ(op.assets.size(), 1u);
  const std::string asset = store_->root() + "/assets/sha256/" + op.assets[0].sha256;
  auto stamp = files_.stamp(asset);
  ASSERT_TRUE(stamp) << stamp.error().message;
  // A memo that already knows the file (here with a wrong digest) is believed:
  // the save does not hash the file again.
  analysis::VerifiedDigests memo;
  memo.insert(std::filesystem::path(asset), *stamp, std::string(64, '0'));
  auto poisoned = run("mig-1", &memo);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().code, "ASSET_HASH_MISMATCH");

  analysis::VerifiedDigests fresh;
  auto result = run("mig-1", &fresh);
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  ASSERT_NE(fresh.find(std::filesystem::path(asset), *stamp), nullptr);
  EXPECT_EQ(*fresh.find(std::filesystem::path(asset), *stamp), op.assets[0].sha256);
}

// A method without a complete proof carries the recipe's receipt with its
// own proofs only: a recipe of many such methods holds each proof once.
TEST_F(MigrationRun, AnUnprovenMethodCarriesOnlyItsOwnProofs) {
  const auto manifest = save_methods(
      {recipes::testing::anchored_method("proven", recipes::testing::banner_value, exe_sha_, std::nullopt),
       recipes::testing::anchored_method("wrong", "0x1", exe_sha_, std::nullopt),
       recipes::testing::anchored_method("wrong2", "0x2", exe_sha_, std::nullopt)});
  auto finalized = recipes::finalize_binary_recipe(*store_, "r", manifest.revision);
  ASSERT_TRUE(finalized) << finalized.error().code << ": " << finalized.error().message;
  stored_migration({manifest});
  auto result = run();
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  const json::Array& remaining = member(member(*result, "data"), "remaining").as_array();
  ASSERT_EQ(remaining.size(), 2u);
  for (const json::Value& entry : remaining) {
    const json::Value& details = member(entry, "details");
    EXPECT_EQ(member(details, "code"), json::Value("BINARY_RECIPE_NOT_FINALIZED"));
    const json::Value& receipt = member(details, "binaryVerification");
    EXPECT_EQ(member(receipt, "complete"), json::Value(false));
    const json::Array& proofs = member(receipt, "methods").as_array();
    ASSERT_EQ(proofs.size(), 1u) << json::canonical_json(receipt);
    EXPECT_EQ(member(proofs[0], "methodId"), member(entry, "method"));
    EXPECT_EQ(member(proofs[0], "complete"), json::Value(false));
  }
}

// Methods that stop for one reason are answered with the reason said once:
// the answer of 1,000 of them within 5 MB (here a tenth, beside every other
// kind of outcome), and read back through its pointers it is the stored
// operation member for member.
TEST_F(MigrationRun, TheAnswerStatesEachRepeatedResultOnce) {
  constexpr std::size_t unproven = 100;
  constexpr std::size_t answer_bytes_per_method = 5'000'000 / 1'000;
  std::vector<json::Value> methods;
  for (std::size_t i = 0; i < unproven; ++i) {
    methods.push_back(recipes::testing::anchored_method("wrong" + std::to_string(i), "0x" + std::to_string(i + 1),
                                                        exe_sha_, std::nullopt));
  }
  for (const char* id : {"located", "target", "source", "handoff", "broken"}) {
    methods.push_back(external_method(id, exe_sha_));
  }
  const auto manifest = save_methods(std::move(methods));
  auto finalized = recipes::finalize_binary_recipe(*store_, "r", manifest.revision);
  ASSERT_TRUE(finalized) << finalized.error().code << ": " << finalized.error().message;
  stored_migration({manifest});
  answer("target", target_failure());
  answer("source", source_refusal());
  answer("handoff", handoff(json::Value("req-1")));
  outcomes_["broken"] = [](const std::string&) -> Result<json::Value> {
    return fail("RUNTIME_FIND_REQUIRED", "method needs a runtime search");
  };
  auto result = run();
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  const json::Value& whole = *result;
  ASSERT_EQ(member(member(whole, "data"), "remaining").as_array().size(), unproven + 4);

  const json::Value compact = migration_answer(whole);
  EXPECT_LE(json::to_compact_string(compact).size(), (unproven + 5) * answer_bytes_per_method)
      << "the stored operation: " << json::to_compact_string(whole).size() << " bytes";
  const json::Value& data = member(compact, "data");
  EXPECT_EQ(member(data, "receipts").as_array().size(), 1u);
  // What the remaining list is read for stays in place.
  const json::Array& stored_remaining = member(member(whole, "data"), "remaining").as_array();
  const json::Array& remaining = member(data, "remaining").as_array();
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    SCOPED_TRACE(i);
    const json::Value& details = member(remaining[i], "details");
    const json::Value& stored_details = member(stored_remaining[i], "details");
    for (const char* key : {"code", "nextAction", "stage", "complete", "recovery"}) {
      EXPECT_EQ(member(details, key), member(stored_details, key)) << key;
    }
  }
  auto expanded = expand_migration_answer(compact);
  ASSERT_TRUE(expanded) << expanded.error().code << ": " << expanded.error().message;
  EXPECT_TRUE(*expanded == whole);

  // A pointer that names nothing is no answer.
  json::Value dangling = compact;
  dangling.as_object().find("data")->as_object().find("remaining")->as_array()[0].as_object().find("details")
      ->as_object().set("resultPointer", json::Value("/data/steps/r:none/result"));
  auto refused = expand_migration_answer(std::move(dangling));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "OPERATION_INVALID");
}

TEST_F(MigrationRun, NativeMethodsNeedACompleteDiskProof) {
  const auto manifest = save_methods(
      {recipes::testing::anchored_method("native", recipes::testing::banner_value, exe_sha_, std::nullopt),
       external_method("ext", exe_sha_)});
  stored_migration({manifest});
  auto unproven = run();
  ASSERT_TRUE(unproven) << unproven.error().code << ": " << unproven.error().message;
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].method_id, "ext");
  const json::Array& remaining = member(member(*unproven, "data"), "remaining").as_array();
  ASSERT_EQ(remaining.size(), 1u);
  const json::Value& details = member(remaining[0], "details");
  EXPECT_EQ(member(details, "code"), json::Value("BINARY_RECIPE_NOT_FINALIZED"));
  EXPECT_EQ(member(details, "targetAnalysisAttempted"), json::Value(false));
  EXPECT_TRUE(member(details, "binaryVerification").is_object());

  auto finalized = recipes::finalize_binary_recipe(*store_, "r", manifest.revision);
  ASSERT_TRUE(finalized) << finalized.error().code << ": " << finalized.error().message;
  auto proven = run();
  ASSERT_TRUE(proven) << proven.error().code << ": " << proven.error().message;
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].method_id, "native");
  EXPECT_EQ(member(*proven, "state"), json::Value("complete"));
}

TEST_F(MigrationRun, NoRecipesCompletesWithEmptyResults) {
  stored_migration({});
  auto result = run();
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  const json::Value& d = member(*result, "data");
  EXPECT_EQ(member(*result, "state"), json::Value("complete"));
  EXPECT_EQ(member(d, "completedMethods"), json::Value(0));
  for (const char* key : {"remaining", "requests", "recovery"}) EXPECT_EQ(member(d, key), json::Value(json::Array()));
  EXPECT_FALSE(member(d, "bindings").is_object());
}

}  // namespace
}  // namespace kelbrin::migration
