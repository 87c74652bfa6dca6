#include "store/operation_retention.h"

#include <algorithm>
#include <optional>

#include "core/sha256.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

Result<bool> exists(std::string_view path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  return attributes.has_value();
}

// The hash of the asset the operation already holds for the same kind and
// archive path (or the same kind, when neither has a path).
std::optional<std::string> recorded_hash(const PersistentOperation& operation, const AssetInput& input) {
  for (const AssetRef& ref : operation.assets) {
    if (ref.kind == input.kind && ref.path == input.path) return ref.sha256;
  }
  return std::nullopt;
}

// What the first pass learnt of one input: the content it stands for, and
// whether the store holds that content already.
struct InputState {
  std::optional<FileDigest> digest;
  bool stored = false;
};

Result<bool> store_holds(const Store& store, std::string_view sha256) {
  KELBRIN_TRY(std::string path, asset_path(store, sha256));
  return exists(path);
}

Result<InputState> hash_input(const Store& store, const PersistentOperation& operation,
                              const AssetInput& input, VerifiedDigests& memo) {
  KELBRIN_CHECK(check_asset_kind(input.kind));
  std::optional<std::string> expected = input.expectedSha256;
  if (!expected) expected = recorded_hash(operation, input);
  InputState state;
  if (expected) {
    KELBRIN_CHECK(check_asset_id(*expected));
    KELBRIN_TRY(state.stored, store_holds(store, *expected));
    if (state.stored) {
      KELBRIN_TRY(std::string path, asset_path(store, *expected));
      KELBRIN_TRY(state.digest, hash_regular_file(path));
    }
  }
  const std::string source = input.source.string();
  if (!state.digest) {
    KELBRIN_TRY(bool present, exists(source));
    if (present) {
      KELBRIN_TRY(state.digest, hash_file_verified(source, &memo));
    }
  }
  if (state.digest && expected && state.digest->sha256 != *expected) {
    return fail(error_code::asset_source_changed,
                std::string(retention_message::declared_identity_differs));
  }
  if (state.digest && !expected) {
    KELBRIN_TRY(state.stored, store_holds(store, state.digest->sha256));
  }
  return state;
}

AssetRef reference_of(const AssetInput& input, const FileDigest& digest) {
  return AssetRef{digest.sha256, digest.bytes, input.kind, input.path, input.dependencies};
}

Result<void> check_binding(const Store& store, const PersistentOperation& operation) {
  KELBRIN_TRY(bool present, exists(operation_path(store, operation.id)));
  if (!present) return {};
  KELBRIN_TRY(PersistentOperation stored, read_operation(store, operation.id));
  if (stored.kind != operation.kind || stored.fingerprint != operation.fingerprint) {
    return fail(error_code::operation_conflict, std::string(retention_message::operation_inputs_differ));
  }
  return {};
}

void set_data_member(PersistentOperation& operation, std::string_view key, json::Value value) {
  if (!operation.data.is_object()) operation.data = json::Value(json::Object{});
  operation.data.as_object().set(std::string(key), std::move(value));
}

}  // namespace

Result<PersistentOperation> put_operation_with_inputs(const Store& store, PersistentOperation operation,
                                                      std::span<const AssetInput> inputs) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  KELBRIN_CHECK(check_binding(store, operation));

  VerifiedDigests memo;
  std::vector<InputState> states;
  states.reserve(inputs.size());
  for (const AssetInput& input : inputs) {
    KELBRIN_TRY(InputState state, hash_input(store, operation, input, memo));
    if (state.digest) operation.assets.push_back(reference_of(input, *state.digest));
    states.push_back(std::move(state));
  }
  sort_dedup_asset_refs(operation.assets);
  operation.state = std::string(state_assets_pending);
  KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));

  std::vector<std::string> missing;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (states[i].stored) continue;
    if (!states[i].digest) {
      missing.push_back(path_to_display_string(inputs[i].source));
      continue;
    }
    AssetInput pinned = inputs[i];
    pinned.expectedSha256 = states[i].digest->sha256;
    KELBRIN_TRY(AssetRef ref, import_asset_file(store, lock.token(), pinned, &memo));
    append_unique_asset_refs(operation.assets, {ref});
    sort_dedup_asset_refs(operation.assets);
    KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));
  }

  set_data_member(operation, "missingFiles", strings_to_value_array(missing));
  if (missing.empty()) {
    KELBRIN_CHECK(verify_asset_closure(store, operation.assets));
    KELBRIN_CHECK(record_binary_module_assets(store, lock.token(), operation.assets));
    operation.state = std::string(state_assets_ready);
  } else {
    operation.state = std::string(state_missing_input);
  }
  KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));
  return operation;
}

Result<void> check_asset_closure_locked(const Store& store, std::span<const AssetRef> refs) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  return verify_asset_closure(store, refs);
}

Result<std::vector<AssetInput>> build_archive_closure(std::string_view source, std::string_view role,
                                                      bool) {
  KELBRIN_CHECK(contained_path(source));
  std::string_view name = platform::path_file_name(source);
  if (name.empty() || name == "." || name == "..") {
    return fail(error_code::asset_path_invalid, std::string(retention_message::no_basename));
  }
  AssetInput root;
  root.source = std::filesystem::path(std::string(source));
  root.kind = std::string(role);
  root.path = std::string(name);
  return std::vector<AssetInput>{std::move(root)};
}

}  // namespace kelbrin::store
