#include "recipes/native_method_binding.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/method_parameters.h"
#include "platform/command_line_text.h"
#include "core/text.h"
#include "json/identity_records.h"
#include "recipes/reader_errors.h"
#include "runtime/memory/session_operations.h"
#include "store/revisions.h"
#include "store/store_values.h"

namespace kelbrin::recipes {
namespace {

const json::Value* proven_output(const json::Value& admission, const json::Value& method_id) {
  const json::Value* proofs = admission.is_object() ? admission.find("methods") : nullptr;
  if (proofs == nullptr || !proofs->is_array()) return nullptr;
  static const json::Value null_value;
  const json::Value* found = nullptr;
  for (const json::Value& proof : proofs->as_array()) {
    if (!proof.is_object()) continue;
    const json::Value* id = proof.find("methodId");
    const json::Value* complete = proof.find("complete");
    if (id == nullptr || *id != method_id || complete == nullptr || !complete->is_bool() || !complete->as_bool()) {
      continue;
    }
    const json::Value* output = proof.find("output");
    const json::Value* value = output != nullptr && output->is_object() ? output->find("value") : nullptr;
    found = value != nullptr ? value : &null_value;  // every complete proof sets it; the last one stays
  }
  return found;
}

// The archived module that answers a locator: by `moduleName`, else the executable.
const ModuleIdentity* archived_module(const store::RecipeManifest& manifest,
                                      const std::optional<std::string>& module_name) {
  for (const ModuleIdentity& module : manifest.modules) {
    if (module_name ? ascii_equal_ignore_case(module.name, *module_name) : module.role == "executable") {
      return &module;
    }
  }
  return nullptr;
}

Result<void> add_method_values(const store::RecipeManifest& manifest, const json::Value& admission,
                               json::Object& values) {
  for (const json::Value& method : manifest.recipe.methods) {
    const json::Value* id = method.is_object() ? method.find("id") : nullptr;
    if (is_native_binary_method(method)) {
      const json::Value id_value = id != nullptr ? *id : json::Value();
      if (const json::Value* output = proven_output(admission, id_value)) {
        values.set(id != nullptr && id->is_string() ? id->as_string() : std::string(), *output);
      }
      continue;
    }
    KELBRIN_TRY(analysis::LocatorMethod locator, analysis::load_locator(method));
    if (!locator.source) continue;
    const analysis::LocatorSource& source = *locator.source;
    if (source.identity.product != manifest.build.product || source.identity.buildKey != manifest.build.buildKey ||
        source.identity.executableSha256 != manifest.build.executableSha256) {
      return fail(error_code::source_identity_mismatch, locator.id + std::string(reader_message::source_differs));
    }
    const ModuleIdentity* module = archived_module(manifest, locator.module_name);
    if (module == nullptr) return fail(error_code::module_input_required, locator.id);
    if (module->sha256 != source.module_identity.sha256) {
      return fail(error_code::source_module_identity_mismatch,
                  locator.id + std::string(reader_message::source_module_differs));
    }
    if (source.value) values.set(locator.id, json::Value(*source.value));
  }
  return {};
}

bool names_native_method(const store::RecipeManifest& manifest, std::string_view key) {
  return std::any_of(manifest.recipe.methods.begin(), manifest.recipe.methods.end(), [&](const json::Value& method) {
    const json::Value* id = method.is_object() ? method.find("id") : nullptr;
    return id != nullptr && id->is_string() && id->as_string() == key && is_native_binary_method(method);
  });
}

Result<void> add_legacy_bindings(const store::RecipeManifest& manifest, json::Object& values) {
  const auto bindings = manifest.recipe.metadata.find("bindings");
  if (bindings == manifest.recipe.metadata.end() || !bindings->second.is_object()) return {};
  const auto identity = manifest.recipe.metadata.find("bindingsIdentity");
  if (identity == manifest.recipe.metadata.end() || identity->second != json::build_identity_to_json(manifest.build)) {
    return fail(error_code::parameter_binding_identity_required,
                std::string(reader_message::binding_identity_required));
  }
  for (const json::Member& entry : bindings->second.as_object()) {
    const json::Value* held = values.find(entry.key);
    if (names_native_method(manifest, entry.key) && held == nullptr) {
      return fail(error_code::binary_recipe_not_finalized, std::string(reader_message::metadata_unverified));
    }
    if (held != nullptr && *held != entry.value) return fail(error_code::parameter_binding_conflict, entry.key);
    values.set(entry.key, entry.value);
  }
  return {};
}

Result<json::Value> own_build_candidate(const store::RecipeManifest& manifest, const json::Value& admission) {
  json::Object method_values;
  KELBRIN_CHECK(add_method_values(manifest, admission, method_values));
  KELBRIN_CHECK(add_legacy_bindings(manifest, method_values));
  const json::Value modules = store::module_identities_to_value(manifest.modules);
  KELBRIN_TRY(json::Value values,
              analysis::bind_method_parameters(manifest.recipe.parameters, manifest.recipe.methods,
                                               json::Value(std::move(method_values)), manifest.build, modules));
  json::Value declared;
  if (manifest.recipe.checks.is_object()) {
    if (const json::Value* applicability = manifest.recipe.checks.find("applicability")) declared = *applicability;
  }
  if (declared.is_null()) declared = json::Value::array();
  json::ReadResult<std::vector<ApplicabilityCondition>> conditions =
      json::cli_applicability_condition_list_from_value(std::move(declared));
  if (!conditions) return fail(json::error_from_json(conditions.error()));
  json::Value report = analysis::parameter_condition_report(*conditions, values);
  return json::make_object({
      {"target", json::build_identity_to_json(manifest.build)},
      {"modules", modules},
      {"values", std::move(values)},
      {"applicability", std::move(report)},
  });
}

// The migration that makes a binding for the running executable, as the
// words of its command line: the recipe, revision, executable path, product
// and home filled in, and each dependency DLL's path where the module check
// saw it loaded; what the run cannot know (the new build's key, a path it
// never saw) stays a placeholder.
std::vector<std::string> migration_words(const store::Store& store, const store::RecipeManifest& manifest,
                                         const runtime::ProcessIdentity& identity,
                                         const std::map<std::string, std::string, std::less<>>& loaded_paths) {
  std::vector<std::string> words = {"recipes", "migrate", manifest.recipe.id, "--revision", manifest.revision,
                                    "--target-exe",
                                    identity.executablePath.empty() ? std::string(reader_message::target_exe_placeholder)
                                                                    : identity.executablePath,
                                    "--target-build", std::string(reader_message::target_build_placeholder), "--product",
                                    manifest.build.product};
  for (const ModuleIdentity& module : manifest.modules) {
    if (module.role == "executable") continue;
    auto seen = loaded_paths.find(module.name);
    const std::string path =
        seen != loaded_paths.end() && !seen->second.empty() ? seen->second : std::string(reader_message::module_path_placeholder_prefix) + module.name + ">";
    words.insert(words.end(), {"--module-file", module.name + "=" + path});
  }
  words.insert(words.end(), {"--home", store.root()});
  return words;
}

bool is_text(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

// The method whose answer gives the parameter `name`: its declared
// `method`, else the method of that id.
std::string parameter_method(const json::Value& parameters, const std::string& name) {
  const json::Value* declared = parameters.is_object() ? parameters.find(name) : nullptr;
  const json::Value* method = declared != nullptr && declared->is_object() ? declared->find("method") : nullptr;
  return method != nullptr && method->is_string() ? method->as_string() : name;
}

// The answers a migration to this build withdrew, in any binding made for
// it: a binding written before the withdrawal still holds the value, and
// must not lend it to the run.
json::Object withdrawn_answers(const std::vector<const json::Value*>& bindings) {
  json::Object out;
  for (const json::Value* binding : bindings) {
    const json::Value* methods = binding->find("methods");
    if (methods == nullptr || !methods->is_object()) continue;
    for (const json::Member& method : methods->as_object()) {
      if (is_withdrawn_answer(method.value) && !out.contains(method.key)) out.set(method.key, method.value);
    }
  }
  return out;
}

std::size_t value_count(const json::Value& candidate) {
  const json::Value* values = candidate.find("values");
  return values != nullptr && values->is_object() ? values->as_object().size() : 0;
}

}  // namespace

bool is_withdrawn_answer(const json::Value& result) {
  return result.is_object() && result.find("unverifiedValue") != nullptr;
}

Result<json::Value> bind_native_methods(const store::Store& store, const store::RecipeManifest& manifest,
                                        runtime::MemorySession& session, const json::Value& admission) {
  KELBRIN_TRY(runtime::ProcessIdentity identity, runtime::observe_process_identity(session));
  if (identity.executableSha256.empty()) {
    return fail(error_code::target_hash_required, std::string(reader_message::target_hash_required));
  }
  std::vector<json::Value> candidates;
  if (identity.executableSha256 == manifest.build.executableSha256) {
    KELBRIN_TRY(json::Value own, own_build_candidate(manifest, admission));
    candidates.push_back(std::move(own));
  }
  KELBRIN_TRY(std::vector<store::StoredRecord> records, store::list_records(store, binding_record_kind));
  for (store::StoredRecord& record : records) {
    const json::Value& data = record.data;
    if (!data.is_object() || !is_text(data.find("recipeRevision"), manifest.revision)) continue;
    const json::Value* target = data.find("target");
    if (target == nullptr || !target->is_object() || !is_text(target->find("executableSha256"), identity.executableSha256)) {
      continue;
    }
    candidates.push_back(std::move(record.data));
  }

  json::Array differences;
  std::map<std::string, std::string, std::less<>> loaded_paths;  // module name -> file, as looked up
  // Appends a difference for every listed module the process does not load
  // with the listed SHA-256; true when there was none.
  auto modules_match = [&](const json::Value* modules) {
    bool failed = false;
    if (modules != nullptr && modules->is_array()) {
      for (const json::Value& listed : modules->as_array()) {
        const json::Value* name_value = listed.is_object() ? listed.find("name") : nullptr;
        const std::string name = name_value != nullptr && name_value->is_string() ? name_value->as_string() : "";
        Result<runtime::Module> loaded = runtime::session_module_by_name(session, name);
        if (loaded) loaded_paths.emplace(name, loaded->path);
        if (!loaded) {
          differences.push_back(json::make_object({{"module", json::Value(name)}, {"error", error_to_json(loaded.error())}}));
          failed = true;
          continue;
        }
        const json::Value* expected = listed.is_object() ? listed.find("sha256") : nullptr;
        const json::Value actual(loaded->executableSha256);
        if (expected == nullptr || *expected != actual) {
          differences.push_back(json::make_object({{"module", json::Value(name)},
                                                   {"expected", expected != nullptr ? *expected : json::Value()},
                                                   {"actual", actual}}));
          failed = true;
        }
      }
    }
    return !failed;
  };
  std::vector<const json::Value*> matching;
  for (const json::Value& candidate : candidates) {
    if (modules_match(candidate.find("modules"))) matching.push_back(&candidate);
  }
  if (candidates.empty()) {
    // A build nothing was proven on: the differences are those between the
    // revision's own modules, the executable among them, and the process's.
    const json::Value own = store::module_identities_to_value(manifest.modules);
    (void)modules_match(&own);
  }
  if (matching.empty()) {
    const std::vector<std::string> migrate = migration_words(store, manifest, identity, loaded_paths);
    return fail(error_with_details(
        new_error(error_code::build_binding_required, std::string(reader_message::build_binding_required)),
        json::make_object({{"executableSha256", json::Value(identity.executableSha256)},
                           {"moduleDifferences", json::Value(std::move(differences))},
                           {"nextAction", json::Value(platform::command_line_text(migrate))},
                           {"argvTemplate", platform::command_words_to_json(migrate)}})));
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [](const json::Value* a, const json::Value* b) { return value_count(*a) < value_count(*b); });
  json::Value chosen = *matching.back();
  const json::Object withdrawn = withdrawn_answers(matching);
  if (!withdrawn.empty()) {
    json::Value* methods = chosen.find("methods");
    if (methods == nullptr || !methods->is_object()) methods = &chosen.as_object().set("methods", json::Value::object());
    for (const json::Member& method : withdrawn) methods->as_object().set(method.key, method.value);
    if (json::Value* values = chosen.find("values"); values != nullptr && values->is_object()) {
      std::vector<std::string> unread;
      for (const json::Member& value : values->as_object()) {
        if (withdrawn.contains(parameter_method(manifest.recipe.parameters, value.key))) unread.push_back(value.key);
      }
      for (const std::string& key : unread) values->as_object().erase(key);
    }
  }
  const json::Value* chosen_values = chosen.find("values");
  if (chosen_values != nullptr && chosen_values->is_object()) {
    for (std::size_t i = 0; i + 1 < matching.size(); ++i) {
      const json::Value* other = matching[i]->find("values");
      if (other == nullptr || !other->is_object()) continue;
      for (const json::Member& member : other->as_object()) {
        const json::Value* held = chosen_values->find(member.key);
        if (held != nullptr && *held != member.value) {
          return fail(error_code::binding_conflict, std::string(reader_message::binding_conflict));
        }
      }
    }
  }
  return chosen;
}

}  // namespace kelbrin::recipes
