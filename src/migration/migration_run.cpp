#include "migration/migration_run.h"

#include <functional>
#include <optional>
#include <unordered_map>

#include "analysis/input_file_system.h"
#include "analysis/locator/method_parameters.h"
#include "analysis/verified_digests.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "migration/answer_conflicts.h"
#include "migration/external_request.h"
#include "migration/json_reading_internal.h"
#include "migration/kept_matchings.h"
#include "migration/migration_errors.h"
#include "migration/migration_inputs.h"
#include "migration/migration_queries.h"
#include "migration/migration_answer.h"
#include "migration/migration_run_finish.h"
#include "migration/migration_run_internal.h"
#include "migration/source_evidence_journal.h"
#include "migration/source_references.h"
#include "migration/target_resolution_inputs.h"
#include "platform/clock.h"
#include "recipes/binary_receipt.h"
#include "recipes/execution_admission.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::migration {
namespace {

constexpr std::string_view migration_kind = "migration";
constexpr std::string_view resolution_policy = "target-locator-v2";

namespace text {
inline constexpr std::string_view expected_migration = "expected migration";
inline constexpr std::string_view engine_changed_message = "restart this retained operation with the current engine";
inline constexpr std::string_view engine_changed_next =
    "Use resolutions restart to create a successor with retained inputs and fresh target analysis; the original "
    "operation is preserved.";
inline constexpr std::string_view engine_changed_code = "ENGINE_CHANGED";
inline constexpr std::string_view not_finalized_code = "BINARY_RECIPE_NOT_FINALIZED";
inline constexpr std::string_view method_error_next = "inspect the reported method error before rerunning this step";
}  // namespace text



bool is_true_at(const json::Value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }

bool is_complete(const json::Value& result) { return is_true_at(result.find("complete")); }

// ---- admission ----

Result<void> check_engine(const store::Store& store, const store::PersistentOperation& operation) {
  const json::Value* engine = operation.data.find("engine");
  if (engine != nullptr && engine->is_string() && engine->as_string() == engine_version) return {};
  json::Array argv{json::Value("resolutions"), json::Value("restart"), json::Value(operation.id),
                   json::Value("--home"), json::Value(store.root())};
  return fail(error_with_details(new_error(text::engine_changed_code, std::string(text::engine_changed_message)),
                                 json::make_object({{"recordedEngine", engine ? *engine : json::Value()},
                                                    {"currentEngine", json::Value(engine_version)},
                                                    {"nextAction", json::Value(text::engine_changed_next)},
                                                    {"argv", json::Value(std::move(argv))}})));
}

// The operation as read (for the save guard) and as admitted (journaled).
struct Admitted {
  store::PersistentOperation as_read;
  store::PersistentOperation operation;
};

Result<Admitted> admit(const store::Store& store, const std::string& operation_id,
                       const MigrationRunServices& services, analysis::VerifiedDigests* digests) {
  KELBRIN_TRY(store::PersistentOperation read, store::read_operation(store, operation_id));
  if (read.kind != migration_kind) {
    return fail(error_code::operation_kind, std::string(text::expected_migration));
  }
  KELBRIN_CHECK(check_engine(store, read));
  Admitted admitted{read, read};
  KELBRIN_CHECK(services.journal(store, admitted.operation, true, digests));
  return admitted;
}

// ---- loading ----

struct Loaded {
  std::vector<store::RecipeManifest> recipes;
  BuildIdentity target;
  json::Value modules;
  json::Value module_set_sha256;
  MigrationInputs inputs;
};

Result<Loaded> load(const store::PersistentOperation& operation) {
  Loaded loaded;
  KELBRIN_TRY(loaded.recipes, json::read(json::codec::list(store::recipe_manifest_record()),
                                         member_or_null(operation.data, "recipes")));
  auto target = json::cli_build_identity_from_value(member_or_null(operation.data, "target"));
  if (!target) return fail(json::error_from_json(target.error()));
  loaded.target = std::move(*target);
  loaded.modules = member_or_null(operation.data, "modules");
  loaded.module_set_sha256 = member_or_null(operation.data, "moduleSetSha256");
  KELBRIN_TRY(loaded.inputs, cli_migration_inputs_from_value(operation));
  return loaded;
}

// ---- method results of the run's own ----

json::Value not_finalized_result(const store::RecipeManifest& manifest, json::Value verification) {
  return json::make_object(
      {{"complete", json::Value(false)},
       {"stage", json::Value("recipe")},
       {"code", json::Value(text::not_finalized_code)},
       {"targetAnalysisAttempted", json::Value(false)},
       {"sourceReplayRequired", json::Value(false)},
       {"binaryVerification", std::move(verification)},
       {"nextAction", json::Value("recipes finalize " + manifest.recipe.id + " --revision " + manifest.revision)}});
}

json::Value method_error_result(const Error& error) {
  return json::make_object({{"complete", json::Value(false)},
                            {"stage", json::Value("method")},
                            {"error", error_to_json(error)},
                            {"nextAction", json::Value(text::method_error_next)}});
}

json::Value binary_verification(const store::Store& store, const store::RecipeManifest& manifest) {
  auto admitted = recipes::check_binary_recipe_admission(store, manifest);
  if (admitted) return std::move(*admitted);
  return json::make_object({{"complete", json::Value(false)},
                            {"methods", json::Value(json::Array())},
                            {"error", error_to_json(admitted.error())}});
}

// The recipe's receipt, read once per recipe: its members but `methods`,
// and each method's own proofs. A method's result holds the receipt with
// only its own proofs, so that an answer of many methods holds each proof
// once rather than the whole receipt per method.
class VerificationIndex {
 public:
  explicit VerificationIndex(const json::Value& verification) {
    if (!verification.is_object()) {
      head_ = verification;
      return;
    }
    json::Object head;
    for (const json::Member& m : verification.as_object()) {
      if (m.key != "methods" || !m.value.is_array()) {
        head.set(m.key, m.value);
        continue;
      }
      has_methods_ = true;
      for (const json::Value& proof : m.value.as_array()) {
        const json::Value* id = proof.find("methodId");
        if (id == nullptr || !id->is_string()) continue;
        Proofs& own = proofs_[id->as_string()];
        own.list.push_back(proof);
        own.complete = own.complete || is_true_at(proof.find("complete"));
      }
    }
    head_ = json::Value(std::move(head));
  }

  bool has_native_proof(const std::string& method_id) const {
    const auto found = proofs_.find(method_id);
    return found != proofs_.end() && found->second.complete;
  }

  /// The receipt as the result of `method_id` holds it.
  json::Value for_method(const std::string& method_id) const {
    if (!has_methods_ || !head_.is_object()) return head_;
    json::Value out = head_;
    const auto found = proofs_.find(method_id);
    out.as_object().set("methods", json::Value(found != proofs_.end() ? found->second.list : json::Array()));
    return out;
  }

 private:
  struct Proofs {
    json::Array list;
    bool complete = false;
  };
  json::Value head_;
  bool has_methods_ = false;
  std::unordered_map<std::string, Proofs> proofs_;
};

// ---- fingerprints ----

std::string text_member(const json::Value& entry, std::string_view key) {
  const json::Value* found = entry.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

Result<std::string> input_key(const MigrationInputs& inputs, const std::string& recipe_id,
                              const std::string& method_id, const json::Value& module_entry) {
  const std::vector<RetainedInput>* source = nullptr;
  for (const SourceInput& entry : inputs.source) {
    if (entry.recipeId == recipe_id && entry.methodId == method_id) {
      source = &entry.manifests;
      break;
    }
  }
  const std::string name = text_member(module_entry, "name");
  const std::string sha = text_member(module_entry, "sha256");
  std::vector<const RetainedInput*> target;
  for (const RetainedInput& input : inputs.target) {
    if (input.moduleIdentity.name == name && input.moduleIdentity.sha256 == sha) target.push_back(&input);
  }
  KELBRIN_TRY(json::Value source_json, retained_input_vec_to_json(source));
  KELBRIN_TRY(json::Value target_json, retained_inputs_to_json(target));
  return sha256_hex(json::canonical_json(json::make_object({{"source", source_json}, {"target", target_json}})));
}

std::string method_fingerprint(const json::Value& evaluated, const store::RecipeManifest& manifest,
                               const Loaded& loaded, const std::string& key) {
  return sha256_hex(json::canonical_json(json::make_object({
      {"method", evaluated},
      {"sourceBuild", json::build_identity_to_json(manifest.build)},
      {"sourceModules", json::Value(manifest.moduleSetSha256)},
      {"target", json::build_identity_to_json(loaded.target)},
      {"modules", loaded.module_set_sha256},
      {"engine", json::Value(engine_version)},
      {"analysisInputs", json::Value(key)},
      {"resolutionPolicy", json::Value(resolution_policy)},
  })));
}

// ---- the loop ----

class Run {
 public:
  Run(const store::Store& store, const MigrationRunServices& services, analysis::InputFileSystem& files,
      analysis::VerifiedDigests* digests, store::PersistentOperation& operation, const Loaded& loaded,
      MigrationRunState& state, OperationSaver& saver, OperationMatchingKeep& keep)
      : keep_(keep),
        store_(store),
        services_(services),
        files_(files),
        digests_(digests),
        operation_(operation),
        loaded_(loaded),
        state_(state),
        saver_(saver) {}

  Result<void> recipe(const store::RecipeManifest& manifest) {
    const VerificationIndex verification(binary_verification(store_, manifest));
    RecipeRunState recipe;
    state_.images.search.spent = 0;
    KELBRIN_TRY(recipe.bound, bind(manifest, recipe));
    KELBRIN_TRY(auto pairs, check_unique_method_ids(manifest.recipe.methods));
    const std::size_t max_passes = pairs.size() + 1;
    std::vector<std::pair<std::string, json::Value>> pending = std::move(pairs);
    for (std::size_t pass = 0; pass < max_passes; ++pass) {
      bool progress = false;
      std::vector<std::pair<std::string, json::Value>> deferred;
      for (auto& pair : pending) {
        KELBRIN_TRY(bool processed, method(manifest, verification, recipe, pair.first, pair.second, progress));
        if (!processed) deferred.push_back(std::move(pair));
      }
      pending = std::move(deferred);
      if (!progress) break;
    }
    recipe.pending = std::move(pending);
    KELBRIN_CHECK(settle_conflicts(manifest, recipe));
    return finish_recipe_migration(store_, operation_, manifest, loaded_.target, recipe, state_, digests_);
  }

 private:
  Result<json::Value> bind(const store::RecipeManifest& manifest, const RecipeRunState& recipe) {
    return analysis::bind_method_parameters(manifest.recipe.parameters, manifest.recipe.methods, recipe.parameters,
                                            loaded_.target, loaded_.modules);
  }

  // Processes one method; false when it waits for references.
  Result<bool> method(const store::RecipeManifest& manifest, const VerificationIndex& verification,
                      RecipeRunState& recipe, const std::string& method_id, const json::Value& method,
                      bool& progress) {
    KELBRIN_TRY(std::vector<std::string> references, analysis::method_references(method));
    for (const std::string& name : references) {
      if (!recipe.bound.is_object() || !recipe.bound.as_object().contains(name)) return false;
    }
    KELBRIN_TRY(json::Value evaluated, analysis::substitute_parameters(method, recipe.bound, 0));
    std::optional<std::string> module_name;
    if (const json::Value* name = evaluated.find("moduleName"); name != nullptr && name->is_string()) {
      module_name = name->as_string();
    }
    KELBRIN_TRY(const json::Value* module_entry, find_method_module_input(loaded_.modules, module_name));

    const std::string& recipe_id = manifest.recipe.id;
    KELBRIN_TRY(std::string key, input_key(loaded_.inputs, recipe_id, method_id, *module_entry));
    const std::string fingerprint = method_fingerprint(evaluated, manifest, loaded_, key);
    const std::string step_key = recipe_id + ":" + method_id;

    json::Value result;
    if (recipes::is_native_binary_method(method) && !verification.has_native_proof(method_id)) {
      result = not_finalized_result(manifest, verification.for_method(method_id));
    } else if (auto reused = reusable_step(step_key, fingerprint)) {
      result = std::move(*reused);
    } else if (auto cached = state_.result_cache.find(fingerprint); cached != state_.result_cache.end()) {
      result = cached->second;
    } else {
      ExternalRequestContext context{fingerprint, operation_.id, step_key};
      auto decided = services_.decide(store_, manifest, loaded_.target, loaded_.modules, evaluated, loaded_.inputs,
                                      context, state_.images, state_.timings, files_);
      result = decided ? std::move(*decided) : method_error_result(decided.error());
    }

    if (!is_complete(result)) {
      KELBRIN_CHECK(diagnose_unfinished_method(store_, operation_.id, manifest, method_id, method, result,
                                               services_.describe_sources));
    }
    if (is_complete(result)) {
      const json::Value* value = result.find("value");
      recipe.parameters.as_object().set(method_id, value != nullptr ? member_or_null(*value, "value") : json::Value());
      KELBRIN_TRY(recipe.bound, bind(manifest, recipe));
      state_.result_cache.insert_or_assign(fingerprint, result);
      progress = true;
      ++state_.completed;
    } else {
      state_.remaining.push_back(json::make_object(
          {{"recipe", json::Value(recipe_id)}, {"method", json::Value(method_id)}, {"details", result}}));
    }
    if (const json::Value* request = result.find("requestId")) state_.requests.push_back(*request);

    steps().set(step_key, json::make_object({{"fingerprint", json::Value(fingerprint)}, {"result", result}}));
    record_target_resolution_input(store_, operation_, manifest,
                                   ResolvedMethod{method, evaluated, result, *module_entry, recipe.bound,
                                                  loaded_.target, fingerprint, key},
                                   recipe.inputs, digests_);
    const std::string_view reason = checkpoint_reason_of(result);
    recipe.methods.set(method_id, std::move(result));
    KELBRIN_CHECK(journal(reason));
    return true;
  }

  // All of the recipe's answers, located and imported, are known: those
  // that conflict on the target, and then every answer evaluated with one
  // of them, are withdrawn.
  Result<void> settle_conflicts(const store::RecipeManifest& manifest, RecipeRunState& recipe) {
    KELBRIN_TRY(const auto conflicts, answer_conflicts(manifest.recipe, recipe.methods, state_.images.command));
    if (conflicts.empty()) return {};
    for (const auto& [method_id, conflict] : conflicts) {
      KELBRIN_CHECK(withdraw(manifest, recipe, method_id, [&](json::Value& r) { mark_answer_conflict(r, conflict); }));
    }
    KELBRIN_TRY(recipe.bound, bind(manifest, recipe));
    for (bool withdrew = true; withdrew;) {
      withdrew = false;
      for (const json::Value& method : manifest.recipe.methods) {
        const std::string method_id = text_member(method, "id");
        const json::Value* result = recipe.methods.find(method_id);
        if (result == nullptr || !is_complete(*result)) continue;
        KELBRIN_TRY(std::vector<std::string> references, analysis::method_references(method));
        std::vector<std::string> unbound;
        for (const std::string& name : references) {
          if (!recipe.bound.is_object() || !recipe.bound.as_object().contains(name)) unbound.push_back(name);
        }
        if (unbound.empty()) continue;
        KELBRIN_CHECK(
            withdraw(manifest, recipe, method_id, [&](json::Value& r) { mark_answer_dependency(r, unbound); }));
        KELBRIN_TRY(recipe.bound, bind(manifest, recipe));
        withdrew = true;
      }
    }
    return {};
  }

  // Turns a complete answer unverified everywhere the run put it: its step,
  // the recipe's values and the remaining list; its location-history input
  // is dropped.
  Result<void> withdraw(const store::RecipeManifest& manifest, RecipeRunState& recipe, const std::string& method_id,
                        const std::function<void(json::Value&)>& mark) {
    json::Value* result = recipe.methods.find(method_id);
    const json::Value* method = nullptr;
    for (const json::Value& m : manifest.recipe.methods) {
      if (text_member(m, "id") == method_id) method = &m;
    }
    if (result == nullptr || method == nullptr || !is_complete(*result)) return {};
    mark(*result);
    KELBRIN_CHECK(diagnose_unfinished_method(store_, operation_.id, manifest, method_id, *method, *result,
                                             services_.describe_sources));
    recipe.parameters.as_object().erase(method_id);
    --state_.completed;
    state_.remaining.push_back(json::make_object(
        {{"recipe", json::Value(manifest.recipe.id)}, {"method", json::Value(method_id)}, {"details", *result}}));
    const std::string step_key = manifest.recipe.id + ":" + method_id;
    json::Value fingerprint = member_or_null(member_or_null(steps_value(), step_key), "fingerprint");
    steps().set(step_key, json::make_object({{"fingerprint", std::move(fingerprint)}, {"result", *result}}));
    // A location history holds what a later run may lean on: never an
    // answer withdrawn here.
    std::erase_if(recipe.inputs, [&](const recipes::LocationHistoryItem& item) {
      return text_member(member_or_null(item.input, "method"), "id") == method_id;
    });
    return {};
  }

  std::optional<json::Value> reusable_step(const std::string& step_key, const std::string& fingerprint) {
    const json::Value* stored = steps_value().find(step_key);
    if (stored == nullptr) return std::nullopt;
    const json::Value* stored_fingerprint = stored->find("fingerprint");
    const json::Value* result = stored->find("result");
    if (stored_fingerprint == nullptr || !stored_fingerprint->is_string() ||
        stored_fingerprint->as_string() != fingerprint || result == nullptr || !is_complete(*result)) {
      return std::nullopt;
    }
    return *result;
  }

  const json::Value& steps_value() {
    static const json::Value none;
    const json::Value* found = operation_.data.find("steps");
    return found != nullptr ? *found : none;
  }

  json::Object& steps() {
    if (!operation_.data.is_object()) operation_.data = json::Value(json::Object());
    json::Object& data = operation_.data.as_object();
    json::Value* found = data.find("steps");
    if (found == nullptr || !found->is_object()) found = &data.set("steps", json::Value(json::Object()));
    return found->as_object();
  }

  Result<void> journal(std::string_view reason) {
    // A matching just kept is saved at once: a run stopped after this step
    // resumes with it.
    if (keep_.take_changed()) reason = checkpoint_reason::kept_matching;
    if (!checkpoint_now(state_.timings, reason, services_.clock(), state_.checkpoint_nanos)) return {};
    KELBRIN_CHECK(saver_.save(operation_, state_.timings));
    state_.checkpoint_nanos = services_.clock();
    return {};
  }

  OperationMatchingKeep& keep_;
  const store::Store& store_;
  const MigrationRunServices& services_;
  analysis::InputFileSystem& files_;
  analysis::VerifiedDigests* digests_;
  store::PersistentOperation& operation_;
  const Loaded& loaded_;
  MigrationRunState& state_;
  OperationSaver& saver_;
};

}  // namespace

Result<void> OperationSaver::save(store::PersistentOperation& operation, MigrationTimings& timings) {
  KELBRIN_CHECK(time_stage(timings, stage::store_io, [&] {
    return store::put_operation_in_place(store_, operation, &as_read_, digests_, written_);
  }));
  // Once the run has written, its own save stands for the operation as read.
  if (!written_.bytes.empty()) as_read_ = store::PersistentOperation{};
  return {};
}

Result<json::Value> run_migration_operation_with(const store::Store& store, const std::string& operation_id,
                                                 const MigrationRunServices& services,
                                                 analysis::VerifiedDigests* digests) {
  analysis::VerifiedDigests own_digests;
  if (digests == nullptr) digests = &own_digests;
  // Files read by path share the memo: what the creation or another stage
  // hashed is not hashed again.
  analysis::PlatformInputFiles platform_files(digests);
  analysis::InputFileSystem& files = services.files != nullptr ? *services.files : platform_files;

  MigrationRunState state;
  state.start_nanos = platform::monotonic_nanos();
  state.images.digests = digests;
  auto admitted =
      time_stage(state.timings, stage::store_io, [&] { return admit(store, operation_id, services, digests); });
  if (!admitted) return fail(std::move(admitted.error()));
  store::PersistentOperation& operation = admitted->operation;

  KELBRIN_TRY(Loaded loaded, load(operation));
  state.checkpoint_nanos = services.clock();
  OperationSaver saver(store, std::move(admitted->as_read), digests);
  // The matchings an earlier run kept: those that do not prove sound are
  // dropped before anything is saved, and built again when asked.
  OperationMatchingKeep keep(store, operation, digests, state.timings.matchings);
  keep.drop_unproven();
  state.images.matchings.keep_with(&keep);
  Run run(store, services, files, digests, operation, loaded, state, saver, keep);
  for (const store::RecipeManifest& manifest : loaded.recipes) KELBRIN_CHECK(run.recipe(manifest));
  return finish_migration_run(operation, state, saver);
}

Result<json::Value> run_migration_operation(const store::Store& store, const std::string& operation_id,
                                            analysis::VerifiedDigests* digests) {
  MigrationRunServices services;
  services.decide = build_external_request;
  services.journal = journal_source_evidence;
  services.describe_sources = describe_source_references;
  services.clock = platform::monotonic_nanos;
  KELBRIN_TRY(json::Value stored, run_migration_operation_with(store, operation_id, services, digests));
  return migration_answer(std::move(stored));
}

}  // namespace kelbrin::migration
