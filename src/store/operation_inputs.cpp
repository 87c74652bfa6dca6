#include "store/operation_inputs.h"

#include <string>
#include <utility>

#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

Result<bool> path_exists(std::string_view path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  return attributes.has_value();
}

/// The stored asset file of a known digest, when it exists.
Result<std::optional<std::string>> stored_asset_file(const Store& store,
                                                     const std::optional<std::string>& sha256) {
  if (!sha256) return std::optional<std::string>();
  KELBRIN_TRY(std::string file, asset_path(store, *sha256));
  KELBRIN_TRY(bool exists, path_exists(file));
  return exists ? std::optional<std::string>(std::move(file)) : std::optional<std::string>();
}

/// Identifies one input: its digest adopted from an earlier reference,
/// then the stored asset or the source measured. No reference when neither
/// the stored asset nor the source exists.
Result<std::optional<AssetRef>> identify_input(const Store& store, const std::vector<AssetRef>& earlier,
                                               AssetInput& input) {
  if (!input.expectedSha256) {
    for (const AssetRef& ref : earlier) {
      if (ref.kind == input.kind && ref.path == input.path) {
        input.expectedSha256 = ref.sha256;
        break;
      }
    }
  }
  KELBRIN_TRY(std::optional<std::string> measured_file, stored_asset_file(store, input.expectedSha256));
  if (!measured_file) {
    const std::string source = input.source.string();
    KELBRIN_TRY(bool exists, path_exists(source));
    if (!exists) return std::optional<AssetRef>();
    measured_file = source;
  }
  KELBRIN_TRY(FileDigest digest, hash_regular_file(*measured_file));
  if (input.expectedSha256 && *input.expectedSha256 != digest.sha256) {
    return fail(error_code::asset_source_changed, std::string(message::operation_file_differs));
  }
  input.expectedSha256 = digest.sha256;
  return std::optional<AssetRef>(
      AssetRef{digest.sha256, digest.bytes, input.kind, input.path, input.dependencies});
}

}  // namespace

Result<PersistentOperation> put_operation_with_inputs(const Store& store, PersistentOperation operation,
                                                      std::vector<AssetInput> inputs) {
  if (operation.kind == binary_receipt_kind) {
    return fail(error_code::reserved_operation_kind, std::string(message::reserved_kind));
  }
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  const std::string file = operation_path(store, operation.id);
  KELBRIN_TRY(bool stored_exists, path_exists(file));
  if (stored_exists) {
    KELBRIN_TRY(PersistentOperation stored,
                read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), file));
    if (stored.kind != operation.kind || stored.fingerprint != operation.fingerprint) {
      return fail(error_code::operation_conflict, std::string(message::operation_inputs_conflict));
    }
  }

  std::vector<AssetRef> assets = operation.assets;
  for (AssetInput& input : inputs) {
    KELBRIN_TRY(std::optional<AssetRef> ref, identify_input(store, operation.assets, input));
    if (ref) assets.push_back(std::move(*ref));
  }
  sort_dedup_asset_refs(assets);
  operation.assets = std::move(assets);
  operation.state = std::string(state_assets_pending);
  KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));

  json::Array missing;
  for (const AssetInput& input : inputs) {
    KELBRIN_TRY(std::optional<std::string> stored, stored_asset_file(store, input.expectedSha256));
    if (stored) continue;
    const std::string source = input.source.string();
    KELBRIN_TRY(bool exists, path_exists(source));
    if (!exists) {
      missing.push_back(json::Value(source));
      continue;
    }
    KELBRIN_TRY(AssetRef ref, import_asset_file(store, lock.token(), input));
    append_unique_asset_refs(operation.assets, {std::move(ref)});
    KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));
  }

  sort_dedup_asset_refs(operation.assets);
  const bool any_missing = !missing.empty();
  if (!operation.data.is_object()) operation.data = json::Value::object();
  operation.data.as_object().set("missingFiles", json::Value(std::move(missing)));
  if (any_missing) {
    operation.state = std::string(state_missing_input);
  } else {
    KELBRIN_CHECK(verify_typed_asset_closure(store, operation.assets));
    KELBRIN_CHECK(record_binary_module_assets(store, lock.token(), operation.assets));
    operation.state = std::string(state_assets_ready);
  }
  KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));
  return operation;
}

}  // namespace kelbrin::store
