#include "migration/migration_resume.h"

#include <filesystem>

#include "core/utf8_path.h"
#include "platform/command_line_text.h"
#include "json/identity_records.h"
#include "json/reader.h"
#include "json/record_codecs.h"
#include "migration/migration_errors.h"
#include "platform/files.h"
#include "recipes/reader_errors.h"
#include "recipes/record_save_inputs.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/store.h"

namespace kelbrin::migration {

std::string store_home_text(const store::Store& store) {
  const std::string& root = store.root();
  return analysis::path_display_text(utf8_path(root));
}

Error engine_changed_error(const json::Value& recorded, std::string_view operation_id, std::string_view home) {
  json::Array argv;
  for (std::string_view word : {std::string_view("resolutions"), std::string_view("restart"), operation_id,
                                std::string_view("--home"), home}) {
    argv.push_back(json::Value(std::string(word)));
  }
  return error_with_details(new_error(error_code::engine_changed, std::string(resume_message::engine_changed)),
                            json::make_object({
                                {"recordedEngine", recorded},
                                {"currentEngine", json::Value(engine_version)},
                                {"nextAction", json::Value(resume_message::restart_next_action)},
                                {"argv", json::Value(std::move(argv))},
                            }));
}

namespace {

Error unavailable_error(std::string_view message, json::Object details) {
  return error_with_details(new_error(recipes::error_code::asset_input_unavailable, std::string(message)),
                            json::Value(std::move(details)));
}

// The recorded files are gone: name them and the resume that takes them up
// once they are back.
Error missing_target_files_error(const store::PersistentOperation& operation, std::span<const AssetInput> inputs,
                                 std::string_view home) {
  const json::Value* missing = store::operation_data_member(operation, "missingFiles");
  json::Array files;
  if (missing != nullptr && missing->is_array()) {
    for (const json::Value& path : missing->as_array()) {
      for (const AssetInput& input : inputs) {
        if (!path.is_string() || store::path_to_display_string(input.source) != path.as_string()) continue;
        files.push_back(json::make_object({{"kind", json::Value(input.kind)},
                                           {"source", path},
                                           {"sha256", input.expectedSha256 ? json::Value(*input.expectedSha256)
                                                                           : json::Value()}}));
      }
    }
  }
  const std::vector<std::string> argv = {"resolutions", "resume", operation.id, "--home", std::string(home)};
  json::Object details;
  details.set("operationId", json::Value(operation.id));
  details.set("missingFiles", missing != nullptr ? *missing : json::Value());
  details.set("files", json::Value(std::move(files)));
  details.set("nextAction", json::Value(platform::command_line_text(argv)));
  details.set("argv", platform::command_words_to_json(argv));
  return unavailable_error(resume_message::target_files_missing, std::move(details));
}

// An operation stored before creation recorded its file paths: only the
// migration command, given the files again, can retain them. Everything
// but the paths is filled in from the operation.
Result<void> check_unrecorded_target_files(const store::Store& store, const store::PersistentOperation& operation) {
  const json::Value* modules = store::operation_data_member(operation, "modules");
  if (modules == nullptr) return {};
  KELBRIN_TRY(std::vector<ModuleIdentity> entries,
              json::read(json::codec::list(json::module_identity_record()), json::Value(*modules)));
  json::Array missing;
  json::Array unretained;
  std::vector<std::string> argv = {"recipes", "migrate"};
  std::vector<std::string> module_words;
  const json::Value* recipes = store::operation_data_member(operation, "recipes");
  std::vector<std::string> revisions;
  if (recipes != nullptr && recipes->is_array()) {
    for (const json::Value& manifest : recipes->as_array()) {
      const json::Value* recipe = manifest.is_object() ? manifest.find("recipe") : nullptr;
      const json::Value* id = recipe != nullptr && recipe->is_object() ? recipe->find("id") : nullptr;
      const json::Value* revision = manifest.is_object() ? manifest.find("revision") : nullptr;
      if (id != nullptr && id->is_string()) argv.push_back(id->as_string());
      if (revision != nullptr && revision->is_string()) revisions.push_back(revision->as_string());
    }
  }
  // One --revision serves every recipe named; it is exact for one recipe.
  if (revisions.size() == 1) argv.insert(argv.end(), {"--revision", revisions.front()});
  const json::Value* target = store::operation_data_member(operation, "target");
  auto target_text = [&](std::string_view key) {
    const json::Value* v = target != nullptr && target->is_object() ? target->find(key) : nullptr;
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  for (const ModuleIdentity& module : entries) {
    KELBRIN_TRY(std::string stored, store::asset_path(store, module.sha256));
    const bool held = platform::names_regular_file(stored);
    if (!held) {
      missing.push_back(json::Value(module.name));
      unretained.push_back(json::write(json::module_identity_record(), module));
    }
    const std::string placeholder =
        std::string(recipes::reader_message::module_path_placeholder_prefix) + module.name + ">";
    if (module.role == "executable") {
      argv.insert(argv.end(), {"--target-exe", placeholder});
    } else {
      module_words.insert(module_words.end(), {"--module-file", module.name + "=" + placeholder});
    }
  }
  if (missing.empty()) return {};
  argv.insert(argv.end(), module_words.begin(), module_words.end());
  argv.insert(argv.end(), {"--target-build", target_text("buildKey"), "--product", target_text("product"),
                           "--operation-id", operation.id, "--home", store_home_text(store)});
  json::Object details;
  details.set("operationId", json::Value(operation.id));
  details.set("missingFiles", json::Value(std::move(missing)));
  details.set("modules", json::Value(std::move(unretained)));
  details.set("nextAction", json::Value(platform::command_line_text(argv)));
  details.set("argvTemplate", platform::command_words_to_json(argv));
  return fail(unavailable_error(resume_message::target_paths_unrecorded, std::move(details)));
}

// Retains the target files of an operation stopped before they were all
// in the store; the operation as it is stored afterwards.
Result<store::PersistentOperation> retain_pending_target_files(const store::Store& store,
                                                               store::PersistentOperation operation,
                                                               analysis::VerifiedDigests* memo) {
  if (operation.state != store::state_assets_pending && operation.state != store::state_missing_input) {
    return operation;
  }
  const json::Value* recorded = store::operation_data_member(operation, "inputs");
  if (recorded == nullptr) {
    KELBRIN_CHECK(check_unrecorded_target_files(store, operation));
    return operation;
  }
  json::ReadResult<std::vector<AssetInput>> decoded = json::cli_asset_input_list_from_value(json::Value(*recorded));
  if (!decoded) return fail(json::error_from_json(decoded.error()));
  const store::PersistentOperation as_read = operation;
  KELBRIN_TRY(store::PersistentOperation retained,
              store::put_operation_with_inputs(store, std::move(operation), *decoded, {&as_read, memo}));
  if (retained.state == store::state_missing_input) {
    return fail(missing_target_files_error(retained, *decoded, store_home_text(store)));
  }
  return retained;
}

}  // namespace

Result<json::Value> resume_migration_operation(const MigrationInputOptions& options, const store::Store& store,
                                               const std::string& operation_id, const MigrationServices& services,
                                               analysis::InputFileSystem& files) {
  KELBRIN_TRY(store::PersistentOperation operation, store::read_named_operation(store, operation_id));
  if (operation.kind != migration_kind) {
    return fail(error_code::operation_kind, std::string(resume_message::expected_migration));
  }
  const json::Value* engine = store::operation_data_member(operation, "engine");
  if (engine == nullptr || !engine->is_string() || engine->as_string() != engine_version) {
    return fail(engine_changed_error(engine ? *engine : json::Value(), operation_id, store_home_text(store)));
  }
  KELBRIN_TRY(operation, retain_pending_target_files(store, std::move(operation), files.operation_digests()));
  // The journal verifies the retained source evidence; what it changes in
  // memory is the run's to store, so this copy is dropped.
  store::PersistentOperation journaled = operation;
  KELBRIN_CHECK(services.journal(store, journaled, true));
  KELBRIN_CHECK(apply_migration_inputs(options, store, operation, files, files.operation_digests()));
  return services.run(store, operation_id);
}

}  // namespace kelbrin::migration
