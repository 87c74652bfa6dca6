#include "recipes/disk_proofs.h"

#include <map>
#include <memory>
#include <set>

#include "analysis/input_file_system.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/method_parameters.h"
#include "analysis/locator/source_contract.h"
#include "cli/program_identity.h"
#include "recipes/binary_receipt.h"
#include "recipes/module_chooser.h"
#include "store/asset_refs.h"
#include "store/store_identity.h"
#include "store/store_values.h"

namespace kelbrin::recipes {
namespace {

// One opened module file, with the resolution run that holds it.
struct DiskInput {
  explicit DiskInput(store::VerifiedDigests* digests) : files(digests) {}
  analysis::PlatformInputFiles files;
  analysis::AnalysisImage input;
  std::unique_ptr<analysis::LocatorResolver> resolver;
};

struct MethodOutcome {
  json::Value proof;
  json::Value evaluated;
  json::Value result;  // null until a resolution or failure is known
  bool deferred = false;
};

std::string id_text(const json::Value& method) {
  const json::Value* id = method.find("id");
  return id != nullptr && id->is_string() ? id->as_string() : std::string();
}

json::Value base_proof(const json::Value& method) {
  return json::make_object({{"methodId", json::Value(id_text(method))},
                            {"methodSha256", json::Value(method_sha256(method))},
                            {"complete", json::Value(false)},
                            {"sourceInputKind", json::Value("disk")},
                            {"issues", json::Value(json::Array{})}});
}

bool same_build(const BuildIdentity& a, const BuildIdentity& b) {
  return a.product == b.product && a.buildKey == b.buildKey && a.executableSha256 == b.executableSha256;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

json::Value scope_of(const json::Value& resolution, bool& covered) {
  json::Array scope;
  const json::Value* steps = resolution.find("steps");
  if (steps == nullptr || !steps->is_array()) return json::Value(std::move(scope));
  for (const json::Value& step : steps->as_array()) {
    const json::Value* coverage = step.find("coverage");
    const json::Value* scope_complete = coverage != nullptr ? coverage->find("scopeComplete") : nullptr;
    const json::Value* truncated = step.find("truncated");
    if (scope_complete == nullptr || !scope_complete->is_bool() || !scope_complete->as_bool() ||
        (truncated != nullptr && truncated->is_bool() && truncated->as_bool())) {
      covered = false;
    }
    auto copy = [&](std::string_view key) {
      const json::Value* found = step.find(key);
      return found != nullptr ? *found : json::Value();
    };
    scope.push_back(json::make_object({{"step", copy("id")},
                                       {"rangeSource", copy("rangeSource")},
                                       {"requested", copy("ranges")},
                                       {"coverage", copy("coverage")},
                                       {"complete", copy("complete")}}));
  }
  return json::Value(std::move(scope));
}

class Evaluation {
 public:
  Evaluation(const store::Store& store, const store::RecipeManifest& manifest, store::VerifiedDigests* digests)
      : store_(store), manifest_(manifest), digests_(digests != nullptr ? digests : &own_digests_) {}

  // The proof of one method, a deferral, or a failure kept as the proof's issue.
  MethodOutcome evaluate(const json::Value& method, const json::Value& bound) {
    MethodOutcome outcome{base_proof(method), method, json::Value(), false};
    Result<void> done = run(method, bound, outcome);
    if (!done) {
      if (done.error().code == error_code::parameter_unresolved) {
        outcome.deferred = true;
        return outcome;
      }
      json::Array issues{store::store_error_to_value(done.error())};
      outcome.proof.as_object().set("issues", json::Value(issues));
      outcome.result = json::make_object({{"complete", json::Value(false)}, {"issues", json::Value(std::move(issues))}});
    }
    return outcome;
  }

  json::Value& resolved_outputs() { return resolved_; }
  std::vector<std::string> loaded_modules() const {
    std::set<std::string> hashes;
    for (const auto& [key, input] : inputs_) hashes.insert(key.first);
    return {hashes.begin(), hashes.end()};
  }

 private:
  Result<void> run(const json::Value& method, const json::Value& bound, MethodOutcome& outcome) {
    KELBRIN_TRY(std::vector<std::string> names, analysis::method_references(method));
    for (const std::string& name : names) {
      if (bound.find(name) == nullptr) {
        return fail(error_code::parameter_unresolved, "parameter " + name + " is not bound yet");
      }
    }
    KELBRIN_TRY(outcome.evaluated, analysis::substitute_parameters(method, bound));
    KELBRIN_TRY(analysis::LocatorMethod locator, analysis::load_locator(outcome.evaluated));
    if (!locator.source) {
      return fail(error_code::binary_source_confirmation_required, std::string(proof_message::confirmation_required));
    }
    if (!locator.source->value) {
      return fail(error_code::binary_expected_output_required, std::string(proof_message::expected_output_required));
    }
    if (!same_build(locator.source->identity, manifest_.build)) {
      return fail(error_code::source_identity_mismatch, std::string(proof_message::other_build));
    }
    std::optional<std::string_view> name;
    if (locator.module_name) name = *locator.module_name;
    const ModuleIdentity* module = choose_manifest_module(manifest_.modules, name);
    if (module == nullptr) return fail(error_code::module_input_required, std::string(proof_message::module_absent));
    // An alias of the executable resolves as the module it chose.
    if (locator.module_name && is_executable_alias(*locator.module_name)) locator.module_name = module->name;
    KELBRIN_TRY(DiskInput * input, disk_input(*module));
    for (const analysis::AnalysisSource& source : input->input.sources) {
      if (source.kind != "disk") {
        return fail(error_code::binary_disk_input_required, std::string(proof_message::disk_required));
      }
    }
    KELBRIN_TRY(analysis::LocatorResolution resolution, analysis::check_source_method(*input->resolver, locator));
    KELBRIN_TRY(json::Value document, analysis::locator_resolution_to_value(resolution));
    bool covered = true;
    json::Value scope = scope_of(document, covered);
    const json::Value* value = document.find("value");
    const json::Value* issues = document.find("issues");
    json::Object& proof = outcome.proof.as_object();
    proof.set("module", json::make_object({{"name", json::Value(module->name)},
                                           {"sha256", json::Value(module->sha256)},
                                           {"bytes", json::Value(module->bytes)}}));
    proof.set("expectedOutput", json::Value(*locator.source->value));
    proof.set("output", value != nullptr ? *value : json::Value());
    proof.set("issues", issues != nullptr ? *issues : json::Value(json::Array{}));
    proof.set("scope", std::move(scope));
    const bool complete = resolution.complete && covered && resolution.value.has_value();
    proof.set("complete", json::Value(complete));
    if (complete) resolved_.as_object().set(id_text(method), json::Value(resolution.value->value));
    outcome.result = std::move(document);
    return {};
  }

  // The opened module file, cached by its content and the name it is opened
  // under (the name is part of the input's identity). Failures are not cached.
  Result<DiskInput*> disk_input(const ModuleIdentity& module) {
    const auto key = std::make_pair(module.sha256, lowered(module.name));
    if (auto found = inputs_.find(key); found != inputs_.end()) return found->second.get();
    KELBRIN_TRY(std::string path, store::asset_path(store_, module.sha256));
    KELBRIN_CHECK(store::verify_stored_asset(store_, module.sha256, module.bytes, digests_));
    KELBRIN_TRY(store::CheckedDiskModule checked,
                store::open_disk_module_checked(path, manifest_.build, module.name, module.sha256, digests_));
    auto input = std::make_unique<DiskInput>(digests_);
    input->input = std::move(checked.input);
    // Parsing digested each section from the buffer it holds just now: the
    // resolver's recheck need not digest them again.
    for (const analysis::AnalysisSection& section : input->input.sections) digests_->mark_section_verified(section);
    analysis::ResolveOptions options;
    options.verified = digests_;
    input->resolver = std::make_unique<analysis::LocatorResolver>(input->files, input->input, options);
    DiskInput* raw = input.get();
    inputs_.emplace(key, std::move(input));
    return raw;
  }

  const store::Store& store_;
  const store::RecipeManifest& manifest_;
  store::VerifiedDigests own_digests_;
  store::VerifiedDigests* digests_;
  json::Value resolved_ = json::Value(json::Object());
  std::map<std::pair<std::string, std::string>, std::unique_ptr<DiskInput>> inputs_;
};

}  // namespace

Result<BinaryEvaluation> evaluate_binary_recipe(const store::Store& store, const store::RecipeManifest& manifest,
                                                store::VerifiedDigests* digests) {
  KELBRIN_CHECK(store::verify_manifest_revision(manifest));
  BinaryEvaluation evaluation;
  evaluation.receipt = draft_binary_receipt(
      manifest, binary_receipt_issue(error_code::binary_recipe_not_finalized, proof_message::no_disk_proof));
  const json::Value* count = evaluation.receipt.find("nativeCount");
  if (count->as_u64() == 0) return evaluation;

  const json::Value modules = store::module_identities_to_value(manifest.modules);
  std::vector<const json::Value*> pending;
  for (const json::Value& method : manifest.recipe.methods) {
    if (is_native_binary_method(method)) pending.push_back(&method);
  }
  const std::size_t native_count = pending.size();
  Evaluation run(store, manifest, digests);
  std::map<std::string, json::Value> proofs;
  std::map<std::string, SourceFinalizationEntry> entries;
  json::Value bound;
  for (std::size_t pass = 1;; ++pass) {
    KELBRIN_TRY(bound, analysis::bind_method_parameters(manifest.recipe.parameters, manifest.recipe.methods,
                                                        run.resolved_outputs(), manifest.build, modules));
    bool progress = false;
    std::vector<const json::Value*> deferred;
    for (const json::Value* method : pending) {
      MethodOutcome outcome = run.evaluate(*method, bound);
      if (outcome.deferred) {
        deferred.push_back(method);
        continue;
      }
      const json::Value* complete = outcome.proof.find("complete");
      progress = progress || (complete->is_bool() && complete->as_bool());
      const std::string id = id_text(*method);
      proofs[id] = std::move(outcome.proof);
      entries[id] = SourceFinalizationEntry{id, *method, std::move(outcome.evaluated), std::move(outcome.result),
                                            bound, run.loaded_modules()};
    }
    pending = std::move(deferred);
    if (!progress || pending.empty() || pass > native_count) break;
  }
  for (const json::Value* method : pending) {
    json::Value issue = binary_receipt_issue(error_code::parameter_unresolved, proof_message::dependents_unresolved);
    json::Value proof = base_proof(*method);
    const json::Value* id = method->find("id");
    proof.as_object().set("methodId", id != nullptr ? *id : json::Value());
    proof.as_object().set("issues", json::Value(json::Array{issue}));
    const std::string key = id_text(*method);
    proofs[key] = std::move(proof);
    entries[key] = SourceFinalizationEntry{
        key, *method, *method,
        json::make_object({{"complete", json::Value(false)}, {"issues", json::Value(json::Array{issue})}}),
        json::Value(json::Object()), run.loaded_modules()};
  }

  json::Array ordered;
  bool all_complete = true;
  for (const json::Value& method : manifest.recipe.methods) {
    if (!is_native_binary_method(method)) continue;
    auto found = proofs.find(id_text(method));
    if (found == proofs.end()) continue;
    const json::Value* complete = found->second.find("complete");
    all_complete = all_complete && complete->is_bool() && complete->as_bool();
    ordered.push_back(found->second);
  }
  json::Object& receipt = evaluation.receipt.as_object();
  receipt.set("methods", json::Value(std::move(ordered)));
  receipt.set("complete", json::Value(all_complete));
  receipt.set("state", json::Value(all_complete ? receipt_state::finalized : receipt_state::draft));
  receipt.set("nextAction", json::Value(all_complete ? receipt_done_next_action : receipt_next_action));
  receipt.set("engine", json::Value(cli::program_version));
  KELBRIN_CHECK(validate_binary_receipt(evaluation.receipt));
  for (auto& [id, entry] : entries) evaluation.history.push_back(std::move(entry));
  return evaluation;
}

}  // namespace kelbrin::recipes
