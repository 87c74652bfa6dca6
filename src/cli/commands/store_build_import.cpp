// "builds import" and "builds ensure": retain the executable, its declared
// modules and evidence files as a build-import operation, then write the
// immutable build record; an import whose files are not at hand waits in
// state "missing-input" and continues under the same operation id.
// Also "builds recover", which moves every unfinished build import on.
#include <algorithm>

#include "cli/commands/store_commands.h"
#include "cli/commands/store_inputs.h"
#include "cli/runtime/capture_recovery.h"
#include "core/sha256.h"
#include "core/text.h"
#include "json/identity_records.h"
#include "json/reader.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "analysis/bounded_file_read.h"
#include "analysis/input_file_system.h"
#include "analysis/verified_digests.h"
#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/asset_source_file.h"
#include "store/asset_store.h"
#include "store/staged_sources.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/reindex.h"
#include "store/store_errors.h"
#include "store/store_values.h"
#include "core/utf8_path.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view build_capture_kind = "build-capture";
constexpr std::string_view operation_id_prefix = "build-import:";
constexpr std::string_view executable_role = "executable";
constexpr std::string_view module_role = "module";
constexpr std::string_view missing_executable = "missing-executable";
constexpr std::string_view missing_module_prefix = "missing-";

namespace code {
inline constexpr std::string_view operation_kind_invalid = "OPERATION_KIND_INVALID";
inline constexpr std::string_view module_hash_mismatch = "MODULE_HASH_MISMATCH";
inline constexpr std::string_view build_record_conflict = "BUILD_RECORD_CONFLICT";
}  // namespace code

namespace msg {
inline constexpr std::string_view expected_build_import = "expected build-import operation";
inline constexpr std::string_view replacement_undeclared = "replacement module is not declared";
inline constexpr std::string_view replacement_changes = "replacement changes module identity";
inline constexpr std::string_view build_conflict = "build id already names different EXE or module inputs";
inline constexpr std::string_view path_not_text_next_action =
    "rename the file (or a folder on its path) to a UTF-8 name, or link it under one, and import it by that name";
}  // namespace msg

struct BuildInputs {
  BuildIdentity identity;
  std::optional<std::string> executable;
  std::vector<ModuleInput> modules;
  std::vector<AssetInput> files;
};

template <typename T>
Result<T> read_member(const json::Value& data, std::string_view key,
                      json::ReadResult<T> (*reader)(json::Value)) {
  const json::Value* member = data.is_object() ? data.find(key) : nullptr;
  json::ReadResult<T> read = reader(member ? *member : json::Value());
  if (!read) return fail(json::error_from_json(read.error()));
  return std::move(*read);
}

std::string build_digest(const BuildIdentity& identity, const std::vector<ModuleInput>& modules) {
  json::Object digest;
  digest.set("build", json::build_identity_to_json(identity));
  digest.set("modules", store::modules_to_json(modules));
  return sha256_hex(json::canonical_json(json::Value(std::move(digest))));
}

std::string module_set_sha256(const BuildIdentity& identity, const std::vector<ModuleInput>& modules) {
  json::Value list = store::modules_to_json(modules);
  std::vector<json::Value> entries = list.as_array();
  std::sort(entries.begin(), entries.end(), [](const json::Value& a, const json::Value& b) {
    return json::canonical_json(a) < json::canonical_json(b);
  });
  json::Object set;
  set.set("executable", identity.executableSha256);
  set.set("modules", json::Value(json::Array(std::move(entries))));
  return sha256_hex(json::canonical_json(json::Value(std::move(set))));
}

// Hashes that are not 64 lower-case hexadecimal characters never reach an
// operation file: the store could never hold such content.
Result<void> check_declared_hashes(const BuildInputs& inputs) {
  KELBRIN_CHECK(store::check_asset_id(inputs.identity.executableSha256));
  for (const ModuleInput& module : inputs.modules) KELBRIN_CHECK(store::check_asset_id(module.sha256));
  return {};
}

// The files an import reads and hashes once; every later check of a file
// or of its stored copy is answered from `digests`.
struct ImportReading {
  store::VerifiedDigests digests;
  store::StagedSources staged;
};

// A path an operation file must name as JSON text: refused before anything
// is written when it is not UTF-8, or the home would keep a file it cannot
// read back.
Result<void> check_path_text(std::string_view option, std::string_view path) {
  if (is_valid_utf8(path)) return {};
  json::Object details;
  details.set("option", "--" + std::string(option));
  details.set("nextAction", std::string(msg::path_not_text_next_action));
  return fail(error_with_details(new_error(::kelbrin::error_code::json_invalid, std::string(json::path_not_utf8)),
                                 json::Value(std::move(details))));
}

// The digest of a file the home may keep, its bytes mapped and held in
// `digests` for the command: the kept copy is then proven against them,
// the file itself not read again.
Result<store::FileDigest> hash_holding_bytes(const std::string& path, store::VerifiedDigests& digests) {
  // The store's rules for a source first (no ".." on the way, a regular file).
  KELBRIN_CHECK(store::open_regular_source(path));
  analysis::PlatformInputFiles files(&digests);
  KELBRIN_TRY(analysis::StreamedDigest digest,
              analysis::remembered_file_digest(files, utf8_path(path), analysis::max_input_file_bytes));
  // Past the bound of a held read, or no regular file: hashed as it streams.
  if (digest.sha256.empty() || !digest.regular) return store::hash_file_verified(path, &digests);
  return store::FileDigest{std::move(digest.sha256), digest.length};
}

Result<BuildInputs> fresh_inputs(const CommandInvocation& invocation, const store::Store& store,
                                 ImportReading& reading) {
  BuildInputs inputs;
  inputs.executable = option_value(invocation.options, "exe");
  if (!inputs.executable) inputs.executable = option_value(invocation.options, "input");
  if (!inputs.executable && !invocation.items.empty()) inputs.executable = invocation.items.front();
  if (inputs.executable) KELBRIN_CHECK(check_path_text("exe", *inputs.executable));
  for (const std::string& value : option_values(invocation.options, "module-file")) {
    KELBRIN_CHECK(check_path_text("module-file", value));
  }
  for (std::string_view option : {"file", "dependency"}) {
    for (const std::string& value : option_values(invocation.options, option)) {
      KELBRIN_CHECK(check_path_text(option, value));
    }
  }
  // The executable's digest is learnt by staging its copy, which the
  // import publishes when the store lacks it: one read hashes the bytes it
  // writes. A file the home may keep is only hashed.
  auto stage = [&](const std::string& path) -> Result<std::optional<std::string>> {
    KELBRIN_TRY(bool named, path_names_anything(path));
    if (!named) return std::optional<std::string>();
    KELBRIN_TRY(store::FileDigest digest, file_may_be_kept(store, path)
                                              ? hash_holding_bytes(path, reading.digests)
                                              : reading.staged.stage(store, path, reading.digests));
    return std::optional<std::string>(std::move(digest.sha256));
  };
  KELBRIN_TRY(inputs.identity, build_identity_from_options(invocation.options, inputs.executable, stage));
  const ModuleStaging staging{&store, &reading.staged};
  KELBRIN_TRY(inputs.modules, collect_module_file_inputs(invocation.options, &reading.digests, &staging));
  KELBRIN_TRY(inputs.files, collect_declared_file_inputs(invocation.options));
  return inputs;
}

Result<BuildInputs> resumed_inputs(const CommandInvocation& invocation, const store::PersistentOperation& op,
                                   ImportReading& reading) {
  BuildInputs inputs;
  KELBRIN_TRY(inputs.identity, read_member(op.data, "build", store::build_identity_from_value_in_store));
  inputs.executable = option_value(invocation.options, "exe");
  if (inputs.executable) KELBRIN_CHECK(check_path_text("exe", *inputs.executable));
  for (const std::string& value : option_values(invocation.options, "module-file")) {
    KELBRIN_CHECK(check_path_text("module-file", value));
  }
  if (!inputs.executable && op.data.is_object()) {
    if (const json::Value* recorded = op.data.find("executable"); recorded && recorded->is_string()) {
      inputs.executable = recorded->as_string();
    }
  }
  KELBRIN_TRY(inputs.modules, read_member(op.data, "modules", store::module_input_list_from_value_in_store));
  KELBRIN_TRY(std::vector<ModuleInput> replacements,
              collect_module_file_inputs(invocation.options, &reading.digests));
  for (const ModuleInput& replacement : replacements) {
    auto declared = std::find_if(inputs.modules.begin(), inputs.modules.end(), [&](const ModuleInput& m) {
      return ascii_equal_ignore_case(m.name, replacement.name);
    });
    if (declared == inputs.modules.end()) {
      return fail(store::error_code::operation_conflict, std::string(msg::replacement_undeclared));
    }
    if (declared->sha256 != replacement.sha256) {
      return fail(code::module_hash_mismatch, std::string(msg::replacement_changes));
    }
    declared->path = replacement.path;
  }
  KELBRIN_TRY(inputs.files, read_member(op.data, "files", store::asset_input_list_from_value_in_store));
  return inputs;
}

// The import of an existing equal record, or nothing when its operation is
// unfinished with other retained inputs and must run again. An operation
// stopped after the record was written, with the record's inputs retained,
// only lacks its completion: it is completed here.
Result<std::optional<json::Value>> ensure_existing(const store::Store& store, const store::StoredRecord& record,
                                                   const BuildInputs& inputs, const std::string& operation_id,
                                                   std::string_view digest, store::VerifiedDigests& digests) {
  KELBRIN_TRY(std::vector<ModuleInput> recorded,
              read_member(record.data, "modules", store::module_input_list_from_value_in_store));
  const json::Value* identity = record.data.is_object() ? record.data.find("identity") : nullptr;
  if (identity == nullptr || *identity != json::build_identity_to_json(inputs.identity) ||
      store::modules_to_json(recorded) != store::modules_to_json(inputs.modules)) {
    return fail(code::build_record_conflict, std::string(msg::build_conflict));
  }
  KELBRIN_CHECK(store::check_asset_closure_locked(store, record.assets, &digests));
  if (auto operation = store::read_operation(store, operation_id);
      operation && operation->kind == build_import_kind && operation->fingerprint == digest &&
      operation->state != store::state_complete) {
    if (operation->assets != record.assets) return std::nullopt;
    store::PersistentOperation as_read = *operation;
    operation->state = std::string(store::state_complete);
    KELBRIN_CHECK(store::put_operation(store, std::move(*operation), &as_read));
  }
  json::Object result;
  result.set("build", store::stored_record_to_value(record));
  result.set("ensured", true);
  return json::Value(std::move(result));
}

// The inputs handed to the store: files, the executable, then the modules.
std::vector<AssetInput> retention_inputs(const BuildInputs& inputs) {
  std::vector<AssetInput> retained = inputs.files;
  AssetInput executable;
  executable.source = inputs.executable ? utf8_path(*inputs.executable)
                                        : utf8_path(std::string(missing_executable));
  executable.kind = std::string(executable_role);
  executable.expectedSha256 = inputs.identity.executableSha256;
  retained.push_back(std::move(executable));
  for (const ModuleInput& module : inputs.modules) {
    AssetInput entry;
    entry.source = module.path ? *module.path
                               : utf8_path(std::string(missing_module_prefix) + module.name);
    entry.kind = std::string(module_role);
    entry.expectedSha256 = module.sha256;
    retained.push_back(std::move(entry));
  }
  return retained;
}

json::Value waiting_result(const std::vector<std::string>& missing, std::string_view operation_id) {
  json::Object result;
  result.set("archived", false);
  result.set("code", std::string(archive_input_missing));
  result.set("missingFiles", store::strings_to_value_array(missing));
  result.set("operationId", std::string(operation_id));
  return json::Value(std::move(result));
}

}  // namespace

Result<store::PersistentOperation> new_build_import_operation(std::string_view digest, std::string_view build_id,
                                                              const BuildIdentity& identity,
                                                              const std::optional<std::string>& executable,
                                                              const std::vector<ModuleInput>& modules,
                                                              const std::vector<AssetInput>& files) {
  json::Object data;
  data.set("build", json::build_identity_to_json(identity));
  data.set("executable", executable ? json::Value(*executable) : json::Value());
  KELBRIN_TRY(json::Value module_list, store::module_inputs_to_json(modules));
  data.set("modules", std::move(module_list));
  KELBRIN_TRY(json::Value file_list, store::asset_inputs_to_json(files));
  data.set("files", std::move(file_list));
  data.set("recordId", std::string(build_id));
  return store::pending_operation_for_save(std::string(operation_id_prefix) + std::string(build_id),
                                           std::string(build_import_kind), std::string(digest),
                                           json::Value(std::move(data)));
}

Result<json::Value> run_build_import(const CommandInvocation& invocation, const store::Store& store) {
  std::optional<store::PersistentOperation> resumed;
  if (auto id = option_value(invocation.options, "operation-id")) {
    KELBRIN_TRY(resumed, store::read_named_operation(store, *id));
    if (resumed->kind != build_import_kind) {
      return fail(code::operation_kind_invalid, std::string(msg::expected_build_import));
    }
  }
  ImportReading reading;
  BuildInputs inputs;
  if (resumed) {
    KELBRIN_TRY(inputs, resumed_inputs(invocation, *resumed, reading));
  } else {
    KELBRIN_TRY(inputs, fresh_inputs(invocation, store, reading));
  }
  KELBRIN_CHECK(check_declared_hashes(inputs));

  std::string digest = build_digest(inputs.identity, inputs.modules);
  std::string build_id = option_value(invocation.options, "id").value_or(digest);

  if (invocation.path == "builds ensure") {
    Result<store::StoredRecord> existing = store::read_record(store, build_kind, build_id);
    if (existing) {
      KELBRIN_TRY(std::optional<json::Value> ensured,
                  ensure_existing(store, *existing, inputs, std::string(operation_id_prefix) + build_id, digest,
                                  reading.digests));
      if (ensured) return std::move(*ensured);
    }
  }

  store::PersistentOperation operation;
  if (resumed) {
    operation = std::move(*resumed);
  } else {
    KELBRIN_TRY(operation, new_build_import_operation(digest, build_id, inputs.identity, inputs.executable,
                                                      inputs.modules, inputs.files));
  }
  KELBRIN_TRY(operation, store::put_operation(store, std::move(operation)));
  KELBRIN_TRY(operation, store::put_operation_with_inputs(store, std::move(operation), retention_inputs(inputs),
                                                          {nullptr, &reading.digests, &reading.staged}));

  KELBRIN_TRY(std::vector<std::string> missing,
              read_member(operation.data, "missingFiles", json::cli_string_list_from_value));
  if (!missing.empty()) {
    operation.state = std::string(store::state_missing_input);
    operation.data.as_object().set("missingFiles", store::strings_to_value_array(missing));
    KELBRIN_TRY(operation, store::put_operation(store, std::move(operation)));
    return waiting_result(missing, operation.id);
  }

  std::string record_id = build_id;
  if (const json::Value* recorded = operation.data.find("recordId"); recorded && recorded->is_string()) {
    record_id = recorded->as_string();
  }
  json::Object data;
  data.set("identity", json::build_identity_to_json(inputs.identity));
  KELBRIN_TRY(json::Value module_list, store::module_inputs_to_json(inputs.modules));
  data.set("modules", std::move(module_list));
  data.set("moduleSetSha256", module_set_sha256(inputs.identity, inputs.modules));
  KELBRIN_TRY(store::StoredRecord record,
              store::put_record(store, build_kind, record_id, json::Value(std::move(data)), operation.assets,
                                &reading.digests));

  operation.state = std::string(store::state_complete);
  KELBRIN_CHECK(store::put_operation(store, std::move(operation), nullptr, &reading.digests));
  json::Object result;
  result.set("archived", true);
  result.set("build", store::stored_record_to_value(record));
  return json::Value(std::move(result));
}

Result<json::Value> run_builds_recover(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::vector<store::PersistentOperation> operations, store::list_operations(store, std::nullopt));
  json::Array recovered;
  for (const store::PersistentOperation& operation : operations) {
    if (operation.state == store::state_complete) continue;
    if (operation.kind == build_import_kind) {
      CommandInvocation resume = clone_command_invocation(invocation);
      resume.options["operation-id"] = {operation.id};
      KELBRIN_TRY(json::Value result, run_build_import(resume, store));
      recovered.push_back(std::move(result));
    } else if (operation.kind == build_capture_kind) {
      KELBRIN_TRY(json::Value result, recover_build_capture(store, operation));
      recovered.push_back(std::move(result));
    }
  }
  KELBRIN_TRY(store::ReindexSummary summary, store::reindex_store(store));
  json::Object result;
  result.set("recovered", json::Value(std::move(recovered)));
  result.set("recipes", store::reindex_summary_to_value(summary));
  return json::Value(std::move(result));
}

}  // namespace kelbrin::cli
