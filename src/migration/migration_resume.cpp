#include "migration/migration_resume.h"

#include <filesystem>

#include "migration/migration_errors.h"
#include "store/operations.h"
#include "store/store.h"

namespace kelbrin::migration {

std::string store_home_text(const store::Store& store) {
  const std::string& root = store.root();
  return analysis::path_display_text(std::filesystem::path(std::u8string(root.begin(), root.end())));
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

Result<json::Value> resume_migration_operation(const MigrationInputOptions& options, const store::Store& store,
                                               const std::string& operation_id, const MigrationServices& services,
                                               analysis::InputFileSystem& files) {
  KELBRIN_TRY(const store::PersistentOperation operation, store::read_operation(store, operation_id));
  if (operation.kind != migration_kind) {
    return fail(error_code::operation_kind, std::string(resume_message::expected_migration));
  }
  const json::Value* engine = operation.data.is_object() ? operation.data.as_object().find("engine") : nullptr;
  if (engine == nullptr || !engine->is_string() || engine->as_string() != engine_version) {
    return fail(engine_changed_error(engine ? *engine : json::Value(), operation_id, store_home_text(store)));
  }
  // The journal verifies the retained source evidence; what it changes in
  // memory is the run's to store, so this copy is dropped.
  store::PersistentOperation journaled = operation;
  KELBRIN_CHECK(services.journal(store, journaled, true));
  KELBRIN_CHECK(apply_migration_inputs(options, store, operation, files, files.operation_digests()));
  return services.run(store, operation_id);
}

}  // namespace kelbrin::migration
