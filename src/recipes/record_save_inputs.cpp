#include "recipes/record_save_inputs.h"

#include <limits>

#include "core/sha256.h"
#include "json/writer.h"
#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/byte_limited_writer.h"
#include "store/deletion.h"
#include "store/mutation_lock.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::recipes {
namespace {

constexpr std::string_view state_assets_pending = "assets-pending";
constexpr std::string_view state_assets_ready = "assets-ready";
constexpr std::string_view state_missing_input = "missing-input";

std::string path_text(const std::filesystem::path& path) { return path.generic_string(); }

Result<bool> source_exists(const std::filesystem::path& path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path_text(path), platform::LinkMode::follow));
  return attributes.has_value();
}

Result<bool> store_holds(const store::Store& store, std::string_view sha256) {
  KELBRIN_TRY(std::string asset, store::asset_path(store, sha256));
  KELBRIN_TRY(auto attributes, platform::file_attributes(asset, platform::LinkMode::no_follow));
  return attributes.has_value();
}

// An input without an expected hash takes the one the operation already
// recorded for the same kind and archive path.
std::optional<std::string> recorded_hash(const store::PersistentOperation& operation, const AssetInput& input) {
  for (const AssetRef& ref : operation.assets) {
    if (ref.kind == input.kind && ref.path == input.path) return ref.sha256;
  }
  return std::nullopt;
}

AssetRef reference_of(const AssetInput& input, const store::FileDigest& digest) {
  return AssetRef{digest.sha256, digest.bytes, input.kind, input.path, input.dependencies};
}

void add_reference(store::PersistentOperation& operation, AssetRef ref) {
  operation.assets.push_back(std::move(ref));
  store::sort_dedup_asset_refs(operation.assets);
}

// First pass: every input whose content can be hashed now is referenced.
Result<std::vector<std::optional<std::string>>> reference_inputs(const store::Store& store,
                                                                 store::PersistentOperation& operation,
                                                                 const std::vector<AssetInput>& inputs,
                                                                 store::VerifiedDigests& memo) {
  std::vector<std::optional<std::string>> expected;
  for (const AssetInput& input : inputs) {
    std::optional<std::string> hash = input.expectedSha256 ? input.expectedSha256 : recorded_hash(operation, input);
    if (hash) KELBRIN_CHECK(store::check_asset_id(*hash));
    std::optional<store::FileDigest> digest;
    if (hash) {
      KELBRIN_TRY(bool held, store_holds(store, *hash));
      if (held) {
        KELBRIN_TRY(std::string asset, store::asset_path(store, *hash));
        KELBRIN_TRY(digest, store::hash_file_verified(asset, &memo));
      }
    }
    if (!digest) {
      KELBRIN_TRY(bool exists, source_exists(input.source));
      if (exists) {
        KELBRIN_TRY(digest, store::hash_file_verified(path_text(input.source), &memo));
      }
    }
    if (digest && hash && digest->sha256 != *hash) {
      return fail(error_with_details(
          store::asset_source_changed_error(std::string(record_save_message::declared_identity)),
          json::make_object({{"actualSha256", json::Value(digest->sha256)},
                             {"expectedSha256", json::Value(*hash)},
                             {"file", json::Value(path_text(input.source))}})));
    }
    if (digest) add_reference(operation, reference_of(input, *digest));
    expected.push_back(digest ? std::optional(digest->sha256) : hash);
  }
  return expected;
}

Result<store::PersistentOperation> bind_operation(const store::Store& store, store::PersistentOperation operation) {
  KELBRIN_TRY(auto attributes,
              platform::file_attributes(store::operation_path(store, operation.id), platform::LinkMode::follow));
  if (!attributes) return operation;
  KELBRIN_TRY(store::PersistentOperation stored, store::read_operation(store, operation.id));
  if (stored.kind != operation.kind || stored.fingerprint != operation.fingerprint) {
    return fail(store::error_code::operation_conflict, std::string(record_save_message::operation_conflict));
  }
  return stored;
}

Result<void> check_record_size(std::string_view kind, std::string_view id, const json::Value& data) {
  // The largest creation time makes the count an upper bound of the file.
  store::StoredRecord probe{std::string(store::record_schema), std::string(id), std::string(kind), data, {},
                            std::numeric_limits<std::uint64_t>::max()};
  store::ByteLimitCounter counter(store::bounded_json_limit_bytes);
  if (store::measure_value_pretty_limited(store::stored_record_to_value(probe), counter)) return {};
  return fail(error_with_details(
      new_error(error_code::record_size_limit, std::string(record_save_message::record_too_large)),
      json::make_object({{"maxBytes", json::Value(store::bounded_json_limit_bytes)}})));
}

}  // namespace

Result<store::PersistentOperation> put_operation_with_inputs(const store::Store& store,
                                                             store::PersistentOperation operation,
                                                             const std::vector<AssetInput>& inputs) {
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  KELBRIN_TRY(operation, bind_operation(store, std::move(operation)));
  store::VerifiedDigests memo;
  KELBRIN_TRY(auto expected, reference_inputs(store, operation, inputs, memo));
  operation.state = std::string(state_assets_pending);
  KELBRIN_CHECK(store::write_operation_file(store, lock.token(), operation));

  json::Array missing;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (expected[i]) {
      KELBRIN_TRY(bool held, store_holds(store, *expected[i]));
      if (held) continue;
    }
    KELBRIN_TRY(bool exists, source_exists(inputs[i].source));
    if (!exists) {
      missing.push_back(json::Value(path_text(inputs[i].source)));
      continue;
    }
    KELBRIN_TRY(AssetRef ref, store::import_asset_file(store, lock.token(), inputs[i], &memo));
    add_reference(operation, std::move(ref));
    KELBRIN_CHECK(store::write_operation_file(store, lock.token(), operation));
  }
  if (!operation.data.is_object()) operation.data = json::Value::object();
  bool complete = missing.empty();
  operation.data.as_object().set("missingFiles", json::Value(std::move(missing)));
  if (complete) {
    KELBRIN_CHECK(store::verify_typed_asset_closure(store, operation.assets));
    KELBRIN_CHECK(store::record_binary_module_assets(store, lock.token(), operation.assets));
  }
  operation.state = std::string(complete ? state_assets_ready : state_missing_input);
  KELBRIN_CHECK(store::write_operation_file(store, lock.token(), operation));
  return operation;
}

Result<store::StoredRecord> save_record_with_inputs(const store::Store& store, std::string_view kind,
                                                    std::string_view id, json::Value data,
                                                    const std::vector<AssetInput>& inputs) {
  KELBRIN_CHECK(check_record_size(kind, id, data));
  std::string fingerprint = sha256_hex(json::canonical_json(json::make_object(
      {{"data", data}, {"id", json::Value(id)}, {"kind", json::Value(kind)}})));
  store::PersistentOperation operation = store::pending_operation_for_save(
      "record-" + fingerprint, std::string(record_save_kind), fingerprint,
      json::make_object({{"recordId", json::Value(id)}, {"recordKind", json::Value(kind)}}));
  KELBRIN_TRY(operation, put_operation_with_inputs(store, std::move(operation), inputs));
  if (operation.state == state_missing_input) {
    const json::Value* missing = operation.data.find("missingFiles");
    return fail(error_with_details(
        new_error(error_code::asset_input_unavailable, std::string(record_save_message::input_unavailable)),
        json::make_object({{"missingFiles", missing != nullptr ? *missing : json::Value()},
                           {"nextAction", json::Value(record_save_message::next_action)},
                           {"operationId", json::Value(operation.id)}})));
  }
  KELBRIN_TRY(store::StoredRecord record, store::put_record(store, kind, id, std::move(data), operation.assets));
  KELBRIN_CHECK(store::delete_operation(store, operation.id));
  return record;
}

}  // namespace kelbrin::recipes
