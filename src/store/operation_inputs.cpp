#include "store/operation_inputs.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view bound_to_other_inputs = "operation id belongs to different inputs";
constexpr std::string_view differs_from_declared = "operation file differs from declared identity";
}  // namespace msg

Result<bool> file_present(std::string_view path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  return attributes.has_value();
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// The stored asset of a known digest, when the store holds it.
Result<std::optional<std::string>> held_asset(const Store& store, const std::optional<std::string>& sha256) {
  if (!sha256) return std::optional<std::string>();
  KELBRIN_TRY(std::string file, asset_path(store, *sha256));
  KELBRIN_TRY(bool present, file_present(file));
  return present ? std::optional<std::string>(std::move(file)) : std::nullopt;
}

}  // namespace

Result<PersistentOperation> put_operation_with_inputs(const Store& store, PersistentOperation operation,
                                                      std::span<const AssetInput> inputs) {
  if (operation.kind == binary_receipt_kind) {
    return fail(error_code::reserved_operation_kind, std::string(message::reserved_kind));
  }
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  const std::string stored_path = operation_path(store, operation.id);
  KELBRIN_TRY(bool stored_present, file_present(stored_path));
  if (stored_present) {
    KELBRIN_TRY(PersistentOperation stored,
                read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), stored_path));
    if (stored.kind != operation.kind || stored.fingerprint != operation.fingerprint) {
      return fail(error_code::operation_conflict, std::string(msg::bound_to_other_inputs));
    }
  }

  // Identification: every input whose content can be measured now.
  std::vector<AssetInput> identified(inputs.begin(), inputs.end());
  std::vector<AssetRef> assets = operation.assets;
  for (AssetInput& input : identified) {
    if (!input.expectedSha256) {
      auto same = std::find_if(operation.assets.begin(), operation.assets.end(), [&](const AssetRef& ref) {
        return ref.kind == input.kind && ref.path == input.path;
      });
      if (same != operation.assets.end()) input.expectedSha256 = same->sha256;
    }
    KELBRIN_TRY(std::optional<std::string> held, held_asset(store, input.expectedSha256));
    std::string measured_path;
    if (held) {
      measured_path = *held;
    } else {
      std::string source = path_text(input.source);
      KELBRIN_TRY(bool present, file_present(source));
      if (!present) continue;
      measured_path = std::move(source);
    }
    KELBRIN_TRY(FileDigest digest, hash_regular_file(measured_path));
    if (input.expectedSha256 && *input.expectedSha256 != digest.sha256) {
      return fail(error_code::asset_source_changed, std::string(msg::differs_from_declared));
    }
    input.expectedSha256 = digest.sha256;
    assets.push_back(AssetRef{digest.sha256, digest.bytes, input.kind, input.path, input.dependencies});
  }
  sort_dedup_asset_refs(assets);
  operation.assets = std::move(assets);
  operation.state = std::string(state_assets_pending);
  KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));

  // Retention: import what the store does not hold yet.
  json::Array missing;
  VerifiedDigests memo;
  for (const AssetInput& input : identified) {
    KELBRIN_TRY(std::optional<std::string> held, held_asset(store, input.expectedSha256));
    if (held) continue;
    std::string source = path_text(input.source);
    KELBRIN_TRY(bool present, file_present(source));
    if (!present) {
      missing.push_back(json::Value(std::move(source)));
      continue;
    }
    KELBRIN_TRY(AssetRef ref, import_asset_file(store, lock.token(), input, &memo));
    if (std::find(operation.assets.begin(), operation.assets.end(), ref) == operation.assets.end()) {
      operation.assets.push_back(std::move(ref));
    }
    KELBRIN_CHECK(write_operation_file(store, lock.token(), operation));
  }
  sort_dedup_asset_refs(operation.assets);
  if (!operation.data.is_object()) operation.data = json::Value::object();
  const bool complete = missing.empty();
  operation.data.as_object().set("missingFiles", json::Value(std::move(missing)));
  if (!complete) {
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
