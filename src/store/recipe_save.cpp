#include "store/recipe_save.h"

#include <limits>

#include "core/build_identity.h"
#include "core/sha256.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/random.h"
#include "store/asset_store.h"
#include "store/index_database.h"
#include "store/legacy_source_identity.h"
#include "store/mutation_lock.h"
#include "store/path_checks_internal.h"
#include "store/recipe_publication.h"
#include "store/save_inputs.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view other_kind = "operation id belongs to another kind";
constexpr std::string_view other_inputs = "operation id is already bound to different recipe or inputs";
constexpr std::string_view declared_differs = "file differs from declared SHA256";
constexpr std::string_view module_duplicate = "module names must be unique";
constexpr std::string_view resume_kind = "resume expects a recipe-save operation";
constexpr std::string_view undeclared_file = "resume cannot introduce undeclared files";
constexpr std::string_view file_content = "replacement file changes expected content";
constexpr std::string_view module_content = "replacement module changes content identity";
constexpr std::string_view module_outside = "resume cannot introduce modules outside the recipe dependencies";
}  // namespace msg

json::Value saved_build_value(const BuildIdentity& build) {
  json::Object o;
  o.set("product", json::Value(build.product));
  o.set("buildKey", json::Value(build.buildKey));
  o.set("executableSha256", json::Value(build.executableSha256));
  return json::Value(std::move(o));
}

Result<SaveRequest> stored_request(const PersistentOperation& operation) {
  json::Value value;
  if (operation.data.is_object()) {
    if (const json::Value* stored = operation.data.find("request")) value = *stored;
  }
  return json::read(save_request_record(), std::move(value));
}

Result<json::Value> request_value(const SaveRequest& request) {
  auto value = save_request_to_value(request);
  if (!value) return fail(json::error_from_json(value.error()));
  return std::move(*value);
}

Result<SaveOutcome> reuse_operation(const Store& store, const LockToken& lock, const SaveRequest& request,
                                    VerifiedDigests* digests, StagedSources* staged) {
  KELBRIN_TRY(PersistentOperation operation, read_operation(store, *request.operationId));
  if (operation.kind != recipe_save_kind) return fail(error_code::operation_conflict, std::string(msg::other_kind));
  KELBRIN_TRY(SaveRequest stored, stored_request(operation));
  if (!(stored.recipe == request.recipe) || !(stored.build == request.build) ||
      !(module_set_value(stored.modules) == module_set_value(request.modules))) {
    return fail(error_code::operation_conflict, std::string(msg::other_inputs));
  }
  KELBRIN_TRY(bool marker, store_marker_present(store, layout::recovery_marker));
  KELBRIN_TRY(bool dirty, store_marker_present(store, layout::index_dirty_marker));
  return publish_recipe_save(store, lock, operation, PublicationContext{nullptr, marker, dirty, digests, staged});
}

}  // namespace

std::string save_fingerprint(const SaveRequest& request) {
  json::Object o;
  o.set("recipe", recipe_document_to_value(request.recipe));
  o.set("build", saved_build_value(request.build));
  o.set("modules", module_set_value(request.modules));
  return sha256_hex(json::canonical_json(json::Value(std::move(o))));
}

Result<SaveOutcome> save_recipe(const Store& store, SaveRequest request, VerifiedDigests* digests,
                                StagedSources* staged) {
  KELBRIN_CHECK(validate_recipe_document(request.recipe));
  KELBRIN_CHECK(check_new_recipe_methods(request.recipe));
  KELBRIN_CHECK(validate_build_identity(request.build));
  KELBRIN_CHECK(check_legacy_source_identity(json::Value(), request.recipe, request.build));
  if (!is_sha256_hex(request.build.executableSha256)) {
    return fail(error_code::asset_id_invalid, std::string(store::message::asset_id));
  }
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  if (!request.operationId) {
    KELBRIN_TRY(std::string id, platform::random_uuid_v4());
    request.operationId = std::move(id);
  }
  KELBRIN_TRY(bool exists, path_exists(operation_path(store, *request.operationId)));
  if (exists) return reuse_operation(store, lock.token(), request, digests, staged);

  std::vector<AssetRef> assets = request.recipe.assets;
  for (AssetInput& file : request.files) {
    KELBRIN_TRY(bool present, path_exists(utf8_path_text(file.source)));
    if (!present) continue;
    KELBRIN_TRY(FileDigest digest, hash_file_verified(utf8_path_text(file.source), digests));
    if (file.expectedSha256 && *file.expectedSha256 != digest.sha256) {
      return fail(error_code::asset_source_changed, std::string(msg::declared_differs));
    }
    file.expectedSha256 = digest.sha256;
    assets.push_back(AssetRef{digest.sha256, digest.bytes, file.kind, file.path, file.dependencies});
  }
  std::vector<std::string> names;
  for (const ModuleInput& module : request.modules) {
    if (!is_sha256_hex(module.sha256)) return fail(error_code::asset_id_invalid, std::string(store::message::asset_id));
    KELBRIN_CHECK(check_module_basename(module.name));
  }
  for (const ModuleInput& module : request.modules) {
    std::string lowered = ascii_lowered(module.name);
    for (const std::string& earlier : names) {
      if (earlier == lowered) return fail(error_code::module_duplicate, std::string(msg::module_duplicate));
    }
    names.push_back(std::move(lowered));
  }
  const std::string fingerprint = save_fingerprint(request);
  std::uint64_t created = platform::unix_time_millis();
  {
    KELBRIN_TRY(IndexConnection index, open_index(store));
    KELBRIN_TRY(std::int64_t newest, max_revision_created(index));
    const auto after = static_cast<std::uint64_t>(newest);
    const std::uint64_t next = after == std::numeric_limits<std::uint64_t>::max() ? after : after + 1;
    created = std::max(created, next);
  }
  const std::string executable_name = save_request_executable_name(request);
  json::Object data;
  KELBRIN_TRY(json::Value bound, request_value(request));
  data.set("request", std::move(bound));
  data.set("revision", json::Value());
  data.set("createdAt", json::Value(created));
  data.set("executableName", executable_name == "executable" ? json::Value() : json::Value(executable_name));

  PersistentOperation operation = pending_operation_for_save(*request.operationId, std::string(recipe_save_kind),
                                                             fingerprint, json::Value(std::move(data)));
  operation.assets = std::move(assets);
  // The marker goes first: whatever stops the save from here on, the next
  // opening finds it and finishes or clears what was recorded.
  KELBRIN_TRY(bool marker, store_marker_present(store, layout::recovery_marker));
  KELBRIN_TRY(bool dirty, store_marker_present(store, layout::index_dirty_marker));
  KELBRIN_CHECK(write_store_marker(store, layout::recovery_marker, layout::recovery_marker_text));
  KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));
  return publish_recipe_save(store, lock.token(), operation,
                             PublicationContext{nullptr, marker, dirty, digests, staged});
}

Result<SaveOutcome> resume_recipe_save(const Store& store, std::string_view operation_id,
                                       std::optional<std::filesystem::path> executable,
                                       const std::vector<AssetInput>& files,
                                       const std::vector<ModuleInput>& modules) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  KELBRIN_TRY(PersistentOperation operation, read_named_operation(store, operation_id));
  if (operation.kind != recipe_save_kind) return fail(error_code::operation_kind_invalid, std::string(msg::resume_kind));
  KELBRIN_TRY(SaveRequest request, stored_request(operation));
  if (executable) request.executable = std::move(executable);
  for (const AssetInput& replacement : files) {
    AssetInput* declared = nullptr;
    for (AssetInput& file : request.files) {
      if (file.kind == replacement.kind && file.path == replacement.path) {
        declared = &file;
        break;
      }
    }
    if (declared == nullptr) return fail(error_code::operation_conflict, std::string(msg::undeclared_file));
    if (declared->expectedSha256 && replacement.expectedSha256 && *declared->expectedSha256 != *replacement.expectedSha256) {
      return fail(error_code::operation_conflict, std::string(msg::file_content));
    }
    declared->source = replacement.source;
  }
  for (const ModuleInput& replacement : modules) {
    ModuleInput* declared = nullptr;
    for (ModuleInput& module : request.modules) {
      if (ascii_lowered(module.name) == ascii_lowered(replacement.name)) {
        declared = &module;
        break;
      }
    }
    if (declared != nullptr) {
      if (declared->sha256 != replacement.sha256) return fail(error_code::operation_conflict, std::string(msg::module_content));
      declared->path = replacement.path;
      continue;
    }
    json::Array methods(request.recipe.methods.begin(), request.recipe.methods.end());
    const std::string encoded = json::to_compact_string(json::Value(std::move(methods)));
    const std::string needle = "\"module\":\"" + replacement.name + "\"";
    if (encoded.find(needle) == std::string::npos) {
      return fail(error_code::operation_conflict, std::string(msg::module_outside));
    }
    if (!is_sha256_hex(replacement.sha256)) return fail(error_code::asset_id_invalid, std::string(store::message::asset_id));
    KELBRIN_CHECK(check_module_basename(replacement.name));
    request.modules.push_back(replacement);
  }
  KELBRIN_TRY(json::Value amended, request_value(request));
  if (!operation.data.is_object()) operation.data = json::Value(json::Object());
  operation.data.as_object().set("request", std::move(amended));
  KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));
  KELBRIN_TRY(bool marker, store_marker_present(store, layout::recovery_marker));
  KELBRIN_TRY(bool dirty, store_marker_present(store, layout::index_dirty_marker));
  return publish_recipe_save(store, lock.token(), operation, PublicationContext{nullptr, marker, dirty});
}

}  // namespace kelbrin::store
