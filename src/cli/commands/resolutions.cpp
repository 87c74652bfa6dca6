#include "cli/commands/resolutions.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <filesystem>

#include "analysis/input_file_system.h"
#include "cli/cli_files.h"
#include "cli/dispatch.h"
#include "cli/commands/analyze_inputs.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/store_inputs.h"
#include "migration/external_result_import.h"
#include "platform/command_line_text.h"
#include "migration/migration_answer.h"
#include "migration/migration_errors.h"
#include "migration/migration_run.h"
#include "migration/migration_resume.h"
#include "migration/source_evidence_journal.h"
#include "recovery/recovery_report.h"
#include "store/asset_refs.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/store.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view home_flag = "--home";

bool is_create_path(std::string_view path) {
  return path == "recipes migrate" || path == "analyze migrate" || path == "resolutions run";
}

bool is_status_path(std::string_view path) {
  return path == "resolutions status" || path == "recipes migrate-status";
}

void append_home(json::Value* words, std::string_view home) {
  if (words == nullptr || !words->is_array()) return;
  words->as_array().push_back(json::Value(home_flag));
  words->as_array().push_back(json::Value(std::string(home)));
}

json::Value* member_of(json::Value& object, std::string_view key) {
  return object.is_object() ? object.as_object().find(key) : nullptr;
}

migration::MigrationInputOptions input_options(const OptionMap& options) {
  return migration::MigrationInputOptions{option_values(options, "target-manifest"),
                                          option_values(options, "source-manifest")};
}

std::vector<fs::path> home_data_folders(const store::Store& store) {
  const fs::path root = utf8_path(store.root());
  return {root / u8"v2", root / u8"assets"};
}

// States a migration stopped in before its run ended (a process killed
// while it retained inputs or ran): resuming the operation carries it on.
constexpr std::string_view resumable_states[] = {store::state_assets_pending, store::state_assets_ready,
                                                 store::state_missing_input};

// The command that carries an unfinished migration on, as `nextAction`
// (the command line) and `nextCommand` (its words) of the operation's status.
// A recovery report, whose members its schema fixes, says the command in
// its `nextAction` text in place of the general advice.
void add_resume_action(json::Value& report, const store::PersistentOperation& operation, const std::string& home) {
  if (!report.is_object()) return;
  if (operation.kind != migration::migration_kind) return;
  if (std::find(std::begin(resumable_states), std::end(resumable_states), operation.state) ==
      std::end(resumable_states))
    return;
  const std::vector<std::string> words = {"resolutions", "resume", operation.id, std::string(home_flag), home};
  const json::Value* schema = report.as_object().find("schema");
  if (schema != nullptr && schema->is_string() && schema->as_string() == recovery_report_schema) {
    report.as_object().set("nextAction", json::Value("The migration stopped before its run ended (state " +
                                                     operation.state + "); carry it on with: " +
                                                     platform::command_line_text(words)));
    return;
  }
  if (report.as_object().contains("nextAction")) return;
  report.as_object().set("nextAction", json::Value(platform::command_line_text(words)));
  report.as_object().set("nextCommand", platform::command_words_to_json(words));
}

Result<json::Value> resolution_status(const CommandInvocation& invocation, const store::Store& store,
                                      const ResolutionServices& services) {
  KELBRIN_TRY(std::string id, operation_id_argument(invocation));
  KELBRIN_CHECK(check_output_not_protected(invocation.options, std::nullopt, home_data_folders(store)));
  KELBRIN_TRY(store::PersistentOperation operation, store::read_named_operation(store, id));
  recovery::RecoveryModes modes;
  modes.summary = has_flag(invocation.flags, "summary");
  modes.recovery = has_flag(invocation.flags, "recovery");
  modes.detail = has_flag(invocation.flags, "detail");
  modes.group = option_value(invocation.options, "group");
  KELBRIN_TRY(json::Value report, services.build_report(operation, modes));
  // The operation itself answers as its run did: each repeated result,
  // recovery and receipt stated once (`expand_migration_answer` gives back
  // the stored document).
  const bool whole_operation = !modes.summary && !modes.recovery && !modes.detail && !modes.group;
  if (whole_operation && operation.kind == migration::migration_kind) {
    report = migration::migration_answer(std::move(report));
  }
  store::show_asset_files_in_home(store, report);
  add_resume_action(report, operation, migration::store_home_text(store));
  const json::Value* schema = report.is_object() ? report.as_object().find("schema") : nullptr;
  if (schema != nullptr && schema->is_string() && schema->as_string() == recovery_report_schema) {
    add_home_to_recovery_report(report, migration::store_home_text(store));
  }
  return report;
}

Result<json::Value> import_result(const CommandInvocation& invocation, const store::Store& store,
                                  const ResolutionServices& services) {
  KELBRIN_TRY(std::string input, required_option(invocation.options, "input"));
  KELBRIN_TRY(json::Value document, read_json_input(input));
  return services.import_result(store, document);
}

Result<json::Value> dispatch_on_store(const CommandInvocation& invocation, const store::Store& store,
                                      const ResolutionServices& services, analysis::InputFileSystem& files) {
  const std::string& path = invocation.path;
  if (is_create_path(path)) {
    migration::MigrationCreation creation = migration_creation_from(invocation, files.operation_digests());
    Result<json::Value> created = migration::create_migration_operation(creation, store, services.migration, files);
    return created;
  }
  if (path == "resolutions resume") {
    KELBRIN_TRY(std::string id, operation_id_argument(invocation));
    return migration::resume_migration_operation(input_options(invocation.options), store, id, services.migration,
                                                 files);
  }
  if (path == "resolutions import-result") return import_result(invocation, store, services);
  if (is_status_path(path)) return resolution_status(invocation, store, services);
  return fail(command_unknown(path));
}

// The real operations, sharing the command's memo of verified digests.
ResolutionServices real_services(analysis::VerifiedDigests* digests) {
  ResolutionServices services;
  services.migration.run = [digests](const store::Store& store, const std::string& id) {
    return migration::run_migration_operation(store, id, digests);
  };
  services.migration.journal = [digests](const store::Store& store, store::PersistentOperation& operation,
                                         bool check_closure) {
    return migration::journal_source_evidence(store, operation, check_closure, digests);
  };
  services.import_result = [digests](const store::Store& store, const json::Value& document) {
    return migration::import_external_result(store, document, digests);
  };
  services.build_report = [](const store::PersistentOperation& operation, const recovery::RecoveryModes& modes) {
    return recovery::build_recovery_report(operation, modes);
  };
  return services;
}

}  // namespace

Result<std::string> operation_id_argument(const CommandInvocation& invocation) {
  if (auto id = option_value(invocation.options, "operation-id")) return *id;
  if (auto id = option_value(invocation.options, "id")) return *id;
  if (!invocation.items.empty()) return invocation.items.front();
  return fail(migration::error_code::operation_required, std::string(resolution_message::operation_required));
}

void add_home_to_recovery_report(json::Value& report, std::string_view home) {
  if (!report.is_object()) return;
  report.as_object().set("home", json::Value(std::string(home)));
  if (json::Value* change = member_of(report, "engineChange")) {
    if (json::Value* actions = member_of(*change, "actions"); actions && actions->is_array()) {
      for (json::Value& action : actions->as_array()) append_home(member_of(action, "argv"), home);
    }
  }
  json::Value* methods = member_of(report, "methods");
  if (methods == nullptr || !methods->is_array()) return;
  for (json::Value& method : methods->as_array()) {
    json::Value* actions = member_of(method, "actions");
    if (actions == nullptr || !actions->is_array()) continue;
    for (json::Value& action : actions->as_array()) {
      append_home(member_of(action, "argv"), home);
      append_home(member_of(action, "argvTemplate"), home);
    }
  }
}

Result<json::Value> dispatch_resolution_command(const CommandInvocation& invocation,
                                                const ResolutionServices& services) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  analysis::PlatformInputFiles files;
  return dispatch_on_store(invocation, store, services, files);
}

Result<json::Value> dispatch_resolution_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  analysis::PlatformInputFiles files;
  return dispatch_on_store(invocation, store, real_services(files.operation_digests()), files);
}

Result<json::Value> restart_resolution_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  KELBRIN_CHECK(check_output_not_protected(invocation.options, std::nullopt, home_data_folders(store)));
  analysis::PlatformInputFiles files;
  analysis::VerifiedDigests* digests = files.operation_digests();
  migration::RestartRequest request{invocation.items, option_values(invocation.options, "id"),
                                    option_values(invocation.options, "operation-id"),
                                    input_options(invocation.options)};
  const migration::MigrationRun run = [digests](const store::Store& s, const std::string& id) {
    return migration::run_migration_operation(s, id, digests);
  };
  return migration::restart_migration_operation(request, store, run, files, digests);
}

migration::MigrationCreation migration_creation_from(const CommandInvocation& invocation,
                                                    analysis::VerifiedDigests* digests) {
  const OptionMap& options = invocation.options;
  migration::MigrationCreation creation;
  creation.executable = option_value(options, "target-exe");
  if (!creation.executable) creation.executable = option_value(options, "exe");
  creation.build_key = option_value(options, "target-build");
  if (!creation.build_key) creation.build_key = option_value(options, "build");
  creation.product = option_value(options, "product");
  // The target build's product is read as every other command reads it.
  if (!creation.product && creation.build_key) creation.product = product_of_build_key(*creation.build_key);
  creation.recipe_selectors = invocation.items;
  if (auto recipe = option_value(options, "recipe")) creation.recipe_selectors.push_back(*recipe);
  creation.revision = option_value(options, "revision");
  creation.recipe_files = option_values(options, "recipe-file");
  creation.all = has_flag(invocation.flags, "all");
  creation.operation_id = option_value(options, "operation-id");
  creation.inputs = input_options(options);
  creation.read_document = [](const std::string& path) { return read_json_input(path); };
  creation.module_inputs = [&options, digests] { return collect_module_file_inputs(options, digests); };
  return creation;
}

}  // namespace kelbrin::cli
