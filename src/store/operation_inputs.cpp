#include "store/operation_inputs.h"

#include <optional>
#include <vector>

#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/path_checks_internal.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view different_inputs = "operation id belongs to different inputs";
constexpr std::string_view declared_identity = "operation file differs from declared identity";
constexpr std::string_view data_object = "operation data must be a JSON object";
}  // namespace msg

// The stored file of `sha256`, when the asset store holds it.
Result<std::optional<std::string>> stored_file(const Store& store, std::string_view sha256) {
  KELBRIN_TRY(std::string path, asset_path(store, sha256));
  KELBRIN_TRY(bool present, path_exists(path));
  return present ? std::optional<std::string>(std::move(path)) : std::nullopt;
}

// The hash of the first reference with the input's role and relative path.
std::optional<std::string> adopted_sha256(std::span<const AssetRef> assets, const AssetInput& input) {
  for (const AssetRef& ref : assets) {
    if (ref.kind == input.kind && ref.path == input.path) return ref.sha256;
  }
  return std::nullopt;
}

Result<void> write_operation_state(const Store& store, const LockToken& lock, PersistentOperation& operation,
                         std::string_view state) {
  operation.state = std::string(state);
  return write_operation_file(store, lock, operation);
}

}  // namespace

Result<PersistentOperation> put_operation_with_inputs(const Store& store, PersistentOperation operation,
                                                      std::span<const AssetInput> inputs,
                                                      const OperationWriteGuard& guard) {
  if (operation.kind == binary_receipt_kind) {
    return fail(error_code::reserved_operation_kind, std::string(message::reserved_kind));
  }
  // missingFiles goes into data: anything but an object (or nothing) would be lost.
  if (operation.data.is_null()) operation.data = json::Value(json::Object());
  if (!operation.data.is_object()) return fail(error_code::operation_invalid, std::string(msg::data_object));
  KELBRIN_TRY(MutationLock held, MutationLock::acquire(store));
  return put_operation_with_inputs(store, held.token(), std::move(operation), inputs, guard);
}

Result<PersistentOperation> put_operation_with_inputs(const Store& store, const LockToken& lock,
                                                      PersistentOperation operation,
                                                      std::span<const AssetInput> inputs,
                                                      const OperationWriteGuard& guard) {
  if (operation.kind == binary_receipt_kind) {
    return fail(error_code::reserved_operation_kind, std::string(message::reserved_kind));
  }
  if (operation.data.is_null()) operation.data = json::Value(json::Object());
  if (!operation.data.is_object()) return fail(error_code::operation_invalid, std::string(msg::data_object));
  const std::string path = operation_path(store, operation.id);
  KELBRIN_TRY(bool exists, path_exists(path));
  if (exists) {
    KELBRIN_TRY(PersistentOperation stored,
                read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), path));
    if (stored.kind != operation.kind || stored.fingerprint != operation.fingerprint) {
      return fail(error_code::operation_conflict, std::string(msg::different_inputs));
    }
    KELBRIN_CHECK(check_unchanged_since_read(stored, guard.as_read));
  } else if (guard.as_read != nullptr) {
    return fail(operation_changed_error(operation.id));
  }

  // Identification: every input whose content can be measured now gets its
  // hash and a reference before anything is imported.
  std::vector<AssetInput> pending(inputs.begin(), inputs.end());
  std::vector<AssetRef> assets = operation.assets;
  for (AssetInput& input : pending) {
    if (!input.expectedSha256) input.expectedSha256 = adopted_sha256(operation.assets, input);
    std::optional<std::string> measured_path;
    if (input.expectedSha256) {
      KELBRIN_TRY(measured_path, stored_file(store, *input.expectedSha256));
    }
    if (!measured_path) {
      const std::string source = utf8_path_text(input.source);
      KELBRIN_TRY(bool present, path_exists(source));
      if (!present) continue;
      measured_path = source;
    }
    // A stored copy is proven against a file of that digest the operation
    // has read already, where it has one, instead of being hashed again.
    KELBRIN_TRY(FileDigest digest,
                input.expectedSha256 ? hash_file_expecting(*measured_path, *input.expectedSha256, guard.digests)
                                     : hash_file_verified(*measured_path, guard.digests));
    if (input.expectedSha256 && *input.expectedSha256 != digest.sha256) {
      return fail(error_code::asset_source_changed, std::string(msg::declared_identity));
    }
    input.expectedSha256 = digest.sha256;
    assets.push_back(AssetRef{digest.sha256, digest.bytes, input.kind, input.path, input.dependencies});
  }
  sort_dedup_asset_refs(assets);
  operation.assets = std::move(assets);
  KELBRIN_CHECK(write_operation_state(store, lock, operation, state_assets_pending));

  // Retention: whatever is not stored yet is imported and recorded at once.
  VerifiedDigests own_memo;
  VerifiedDigests& memo = guard.digests != nullptr ? *guard.digests : own_memo;
  std::vector<std::string> missing;
  for (const AssetInput& input : pending) {
    if (input.expectedSha256) {
      KELBRIN_TRY(std::optional<std::string> stored, stored_file(store, *input.expectedSha256));
      if (stored) continue;
    }
    const std::string source = utf8_path_text(input.source);
    KELBRIN_TRY(bool present, path_exists(source));
    if (!present) {
      missing.push_back(path_to_display_string(input.source));
      continue;
    }
    KELBRIN_TRY(AssetRef ref, import_asset_file(store, lock, input, &memo, guard.staged));
    append_unique_asset_refs(operation.assets, {std::move(ref)});
    KELBRIN_CHECK(write_operation_file(store, lock, operation));
  }

  sort_dedup_asset_refs(operation.assets);
  operation.data.as_object().set("missingFiles", strings_to_value_array(missing));
  if (!missing.empty()) {
    KELBRIN_CHECK(write_operation_state(store, lock, operation, state_missing_input));
    return operation;
  }
  KELBRIN_CHECK(verify_typed_asset_closure(store, operation.assets, &memo));
  KELBRIN_CHECK(record_binary_module_assets(store, lock, operation.assets, &memo));
  KELBRIN_CHECK(write_operation_state(store, lock, operation, state_assets_ready));
  return operation;
}

Result<void> check_asset_closure_locked(const Store& store, std::span<const AssetRef> refs,
                                       analysis::VerifiedDigests* memo) {
  KELBRIN_TRY(ReadLock lock, ReadLock::acquire(store));
  return verify_typed_asset_closure(store, refs, memo);
}

}  // namespace kelbrin::store
