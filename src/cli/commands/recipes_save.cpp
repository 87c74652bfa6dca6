// "recipes save": one recipe (from --input, --profile or --script), its
// exact build, module files and evidence become one save request for the
// store; the saved revision's admission receipt is reported with the
// store's outcome.
#include <algorithm>
#include <set>

#include "cli/cli_files.h"
#include "cli/commands/analyze_inputs.h"
#include "cli/commands/recipes.h"
#include "cli/commands/recipes_save_inputs.h"
#include "cli/commands/store_inputs.h"
#include "cli/runtime/run_session.h"
#include "cli/runtime/runtime_inputs.h"
#include "core/sha256.h"
#include "core/text.h"
#include "json/reader.h"
#include "migration/source_capture.h"
#include "platform/files.h"
#include "recipes/execution_admission.h"
#include "runtime/memory/session_operations.h"
#include "runtime/profile/module_discovery.h"
#include "runtime/profile/profile_loader.h"
#include "schema/document_validation.h"
#include "store/operations.h"
#include "store/recipe_publication.h"
#include "store/recipe_save.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_values.h"
#include "core/utf8_path.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view reader_required = "READER_REQUIRED";
inline constexpr std::string_view module_hash_required = "MODULE_HASH_REQUIRED";
inline constexpr std::string_view module_input_required = "MODULE_INPUT_REQUIRED";
inline constexpr std::string_view input_retained_from_stdin = "INPUT_STDIN_UNSUPPORTED";
}  // namespace error_code

namespace {

namespace msg {
constexpr std::string_view reader_required = "provide --input recipe, --profile or --script";
constexpr std::string_view stdin_retained = "--record must name a file: its bytes are retained with the recipe";
}  // namespace msg

// A JSON file read once: its bytes parsed and hashed together.
struct ReadDocument {
  json::Value document;
  std::string sha256;
};

Result<ReadDocument> read_hashed(std::string_view path) {
  KELBRIN_TRY(std::string bytes, read_input_bytes(path));
  std::string sha = sha256_hex(bytes);
  KELBRIN_TRY(json::Value document, parse_json_input(bytes));
  return ReadDocument{std::move(document), std::move(sha)};
}

bool carries_module(const std::vector<ModuleInput>& modules, std::string_view name) {
  return std::any_of(modules.begin(), modules.end(),
                     [&](const ModuleInput& m) { return ascii_equal_ignore_case(m.name, name); });
}

bool reader_kind_is(const json::Value& reader, std::string_view kind) {
  const json::Value* found = reader.find("kind");
  return found != nullptr && found->is_string() && found->as_string() == kind;
}

bool contains_parameter_reference(const json::Value& value) {
  if (value.is_object()) {
    if (value.find("$value") != nullptr) return true;
    for (const json::Member& m : value.as_object()) {
      if (contains_parameter_reference(m.value)) return true;
    }
  } else if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (contains_parameter_reference(element)) return true;
    }
  }
  return false;
}

bool module_matches_executable_name(std::string_view name, const std::optional<std::filesystem::path>& exe) {
  if (!exe) return false;
  const std::string file = file_name_text(*exe);
  return !file.empty() && ascii_equal_ignore_case(file, name);
}

// Sorted, each once: methods' moduleName, a profile's modules, reader.modules.
Result<std::vector<std::string>> collect_reader_module_names(const store::RecipeDocument& recipe) {
  std::set<std::string> names;
  for (const json::Value& method : recipe.methods) {
    const json::Value* name = method.find("moduleName");
    if (name != nullptr && name->is_string()) names.insert(name->as_string());
  }
  if (recipe.reader.is_object()) {
    if (reader_kind_is(recipe.reader, "profile")) {
      const json::Value* profile = recipe.reader.find("profile");
      KELBRIN_TRY(std::vector<std::string> found,
                  runtime::profile::discover_profile_modules(profile != nullptr ? *profile : json::Value()));
      names.insert(found.begin(), found.end());
    }
    const json::Value* modules = recipe.reader.find("modules");
    if (modules != nullptr && modules->is_array()) {
      for (const json::Value& m : modules->as_array()) {
        if (m.is_string()) names.insert(m.as_string());
      }
    }
  }
  return std::vector<std::string>(names.begin(), names.end());
}

Result<store::RecipeDocument> recipe_from_input(const std::string& path) {
  KELBRIN_TRY(json::Value document, read_json_input(path));
  KELBRIN_CHECK(schema::validate_current_asset(document));
  if (document.is_object() && document.find("recipe") != nullptr) document = *document.find("recipe");
  auto recipe = store::recipe_document_from_value_in_store(std::move(document));
  if (!recipe) return fail(json::error_from_json(recipe.error()));
  return std::move(*recipe);
}

// A new recipe around a profile or script reader; the profile's bytes are
// kept so that a retained profile file is the file that was parsed.
Result<store::RecipeDocument> new_recipe(const CommandInvocation& invocation, std::optional<std::string>& profile_sha) {
  KELBRIN_TRY(std::string id, recipe_id_argument(invocation));
  store::RecipeDocument recipe;
  recipe.schema = std::string(store::recipe_schema);
  recipe.id = std::move(id);
  recipe.name = option_value(invocation.options, "name");
  if (option_value(invocation.options, "profile")) {
    KELBRIN_TRY(std::filesystem::path path, resolve_profile_path(invocation));
    KELBRIN_TRY(ReadDocument profile, read_hashed(path_utf8(path)));
    profile_sha = std::move(profile.sha256);
    recipe.reader = json::make_object({{"kind", json::Value("profile")}, {"profile", std::move(profile.document)}});
  } else if (auto script = option_value(invocation.options, "script")) {
    recipe.reader = json::make_object({{"kind", json::Value("script")}, {"entry", json::Value(*script)}});
  } else {
    return fail(error_code::reader_required, std::string(msg::reader_required));
  }
  return recipe;
}

Result<void> add_session_modules(const CommandInvocation& invocation, const store::RecipeDocument& recipe,
                                 std::optional<std::filesystem::path>& exe, OptionMap& options,
                                 std::vector<ModuleInput>& modules) {
  KELBRIN_TRY(RunSession run, open_run_session(invocation));
  KELBRIN_TRY(runtime::ProcessIdentity identity, runtime::observe_process_identity(run.session));
  if (!exe && !identity.executablePath.empty()) exe = utf8_path(identity.executablePath);
  if (option_values(options, "exe-sha256").empty() && !identity.executableSha256.empty()) {
    options["exe-sha256"] = {identity.executableSha256};
  }
  KELBRIN_TRY(std::vector<std::string> names, collect_reader_module_names(recipe));
  for (const std::string& name : names) {
    if (carries_module(modules, name)) continue;
    KELBRIN_TRY(runtime::Module module, runtime::session_module_by_name(run.session, name));
    if (module.executableSha256.empty()) return fail(error_code::module_hash_required, name);
    std::optional<std::filesystem::path> path;
    if (!module.path.empty()) path = utf8_path(module.path);
    modules.push_back(ModuleInput{module.name, path, module.executableSha256, "dependency"});
  }
  return {};
}

// The run recording: its module events and script dependencies taken over,
// the file retained under the digest of the bytes that were parsed.
Result<void> take_over_recording(const std::string& path, store::RecipeDocument& recipe,
                                 std::vector<ModuleInput>& modules, std::vector<AssetInput>& files) {
  if (path == "-") return fail(error_code::input_retained_from_stdin, std::string(msg::stdin_retained));
  KELBRIN_TRY(ReadDocument recording, read_hashed(path));
  KELBRIN_CHECK(schema::validate_current_asset(recording.document));
  const json::Value* memory = recording.document.find("memory");
  const json::Value* events = memory != nullptr ? memory->find("events") : nullptr;
  if (events != nullptr && events->is_array()) {
    for (const json::Value& event : events->as_array()) {
      const json::Value* operation = event.find("operation");
      const json::Value* response = event.find("response");
      if (operation == nullptr || !operation->is_string() || operation->as_string() != "module" || response == nullptr) {
        continue;
      }
      const json::Value* record = response->find("Ok") != nullptr ? response->find("Ok") : response;
      const json::Value* name = record->find("name");
      const json::Value* sha = record->find("executableSha256");
      if (name == nullptr || !name->is_string() || sha == nullptr || !sha->is_string()) continue;
      if (carries_module(modules, name->as_string())) continue;
      const json::Value* module_path = record->find("path");
      std::optional<std::filesystem::path> file;
      if (module_path != nullptr && module_path->is_string() && !module_path->as_string().empty()) {
        file = utf8_path(module_path->as_string());
      }
      modules.push_back(ModuleInput{name->as_string(), file, sha->as_string(), "dependency"});
    }
  }
  if (reader_kind_is(recipe.reader, "script")) {
    const json::Value* context = recording.document.find("context");
    const json::Value* script = context != nullptr ? context->find("script") : nullptr;
    if (script != nullptr && !script->is_null()) {
      const json::Value* dependencies = script->find("dependencies");
      recipe.reader.as_object().set("recordedDependencies", dependencies != nullptr ? *dependencies : json::Value());
    }
  }
  files.push_back(AssetInput{utf8_path(path), "recording", std::nullopt, recording.sha256, {}});
  return {};
}

Result<void> check_module_coverage(const store::RecipeDocument& recipe, const std::optional<std::filesystem::path>& exe,
                                   const std::vector<ModuleInput>& modules) {
  KELBRIN_TRY(std::vector<std::string> names, collect_reader_module_names(recipe));
  for (const std::string& name : names) {
    if (module_matches_executable_name(name, exe) || carries_module(modules, name)) continue;
    return fail(error_code::module_input_required,
                "reader depends on " + name + "; provide --module-file " + name + "=path or --pid");
  }
  return {};
}

// Moves a damaged index aside and rebuilds it from the documents, which
// finishes the save's publication; whether it was damaged. `outcome` then
// tells whether the revision is indexed.
Result<bool> rebuild_damaged_index(const store::Store& store, store::SaveOutcome& outcome) {
  KELBRIN_TRY(std::optional<std::string> moved, store::recover_damaged_index(store));
  if (!moved) return false;
  KELBRIN_TRY(store::PersistentOperation operation, store::read_operation(store, outcome.operationId));
  if (operation.state == store::save_state::complete) {
    outcome.indexed = true;
    outcome.code = std::string(store::outcome_code::archived);
  }
  return true;
}

Result<json::Value> save_recipe_with(const CommandInvocation& invocation, const store::Store& store,
                                     store::VerifiedDigests& digests) {
  // Nothing is stored unless --out can be written afterwards.
  KELBRIN_CHECK(check_out_before_store_change(invocation));
  // Copies staged while digests are learnt; what the save does not
  // publish is removed when the command ends.
  store::StagedSources staged;
  std::optional<std::string> profile_sha;
  store::RecipeDocument recipe;
  if (auto input = option_value(invocation.options, "input")) {
    KELBRIN_TRY(recipe, recipe_from_input(*input));
  } else {
    KELBRIN_TRY(recipe, new_recipe(invocation, profile_sha));
  }
  std::optional<std::filesystem::path> exe;
  if (auto path = option_path(invocation.options, "exe")) exe = utf8_path(*path);
  KELBRIN_TRY(std::vector<ModuleInput> modules, collect_module_file_inputs(invocation.options, digests));
  OptionMap options = invocation.options;
  if (option_value(options, "pid") || option_value(options, "fixture")) {
    KELBRIN_CHECK(add_session_modules(invocation, recipe, exe, options, modules));
  }
  KELBRIN_TRY(BuildIdentity build, save_build_identity(options, exe, digests, store, staged));
  KELBRIN_TRY(std::vector<AssetInput> files, collect_declared_file_inputs(options));
  if (auto profile = option_value(invocation.options, "profile")) {
    KELBRIN_TRY(auto attributes, platform::file_attributes(*profile, platform::LinkMode::follow));
    if (attributes && attributes->kind == platform::FileKind::regular) {
      files.push_back(AssetInput{utf8_path(*profile), "profile-source", std::nullopt, profile_sha, {}});
    }
  }
  if (auto record = option_value(invocation.options, "record")) {
    KELBRIN_CHECK(take_over_recording(*record, recipe, modules, files));
  }
  if (reader_kind_is(recipe.reader, "script")) {
    KELBRIN_CHECK(close_script_reader_at_save(recipe.reader, invocation, files, digests));
  }
  // Each method's declared source evidence is retained with the revision.
  for (const json::Value& method : recipe.methods) {
    KELBRIN_TRY(std::vector<AssetInput> source_assets, migration::convert_source_capture(method, store, &digests));
    files.insert(files.end(), source_assets.begin(), source_assets.end());
  }
  KELBRIN_CHECK(check_module_coverage(recipe, exe, modules));
  KELBRIN_CHECK(store::validate_recipe_document(recipe));
  if (reader_kind_is(recipe.reader, "profile")) {
    const json::Value* profile = recipe.reader.find("profile");
    if (profile != nullptr && !contains_parameter_reference(*profile)) {
      KELBRIN_CHECK(runtime::profile::load_profile(*profile));
    }
  }
  store::SaveRequest request;
  request.operationId = option_value(invocation.options, "operation-id");
  request.recipe = recipe;
  request.build = build;
  request.executable = exe;
  request.files = std::move(files);
  request.modules = std::move(modules);
  KELBRIN_TRY(store::SaveOutcome outcome, store::save_recipe(store, std::move(request), &digests, &staged));
  if (!outcome.revision) return store::save_outcome_to_json(outcome);

  auto admit = [&]() -> Result<json::Value> {
    KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, recipe.id, *outcome.revision));
    return recipes::check_binary_recipe_admission(store, manifest);
  };
  Result<json::Value> admitted = outcome.indexed ? admit() : Result<json::Value>(json::Value());
  // The revision's row could not be written, or the admission could not
  // read the index: a damaged index is moved aside and rebuilt from the
  // documents, which finishes the publication, and the admission reads again.
  if (!outcome.indexed || (!admitted && admitted.error().code == store::error_code::index_error)) {
    Result<bool> rebuilt = rebuild_damaged_index(store, outcome);
    if (!rebuilt) {
      admitted = fail(std::move(rebuilt).error());
    } else if (!outcome.indexed) {
      // The row is still missing, so the revision cannot be resolved: the
      // outcome says what remains to be done.
      return store::save_outcome_to_json(outcome);
    } else if (*rebuilt) {
      admitted = admit();
    }
  }
  json::Value result = store::save_outcome_to_json(outcome);
  if (!admitted) {
    // The revision is archived all the same: say which one.
    Error error = std::move(admitted).error();
    json::Value details = error.details.is_object() ? error.details : json::Value(json::Object());
    if (!error.details.is_null() && !error.details.is_object()) details.as_object().set("cause", error.details);
    details.as_object().set("revision", json::Value(*outcome.revision));
    details.as_object().set("operationId", json::Value(outcome.operationId));
    return fail(error_with_details(std::move(error), std::move(details)));
  }
  result.as_object().set("binaryVerification", std::move(*admitted));
  return result;
}

}  // namespace

Result<json::Value> run_recipes_save(const CommandInvocation& invocation, const store::Store& store) {
  // One memo for the command: each file is hashed once, by this command.
  store::VerifiedDigests digests;
  Result<json::Value> saved = save_recipe_with(invocation, store, digests);
  return saved;
}

}  // namespace kelbrin::cli
