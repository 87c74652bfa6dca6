#include "recipes/record_save_inputs.h"

#include <limits>

#include "analysis/verified_digests.h"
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
#include "store/operation_inputs.h"

namespace kelbrin::recipes {
namespace {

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

Result<store::StoredRecord> save_record_with_inputs(const store::Store& store, std::string_view kind,
                                                    std::string_view id, json::Value data,
                                                    const std::vector<AssetInput>& inputs) {
  KELBRIN_CHECK(check_record_size(kind, id, data));
  std::string fingerprint = sha256_hex(json::canonical_json(json::make_object(
      {{"data", data}, {"id", json::Value(id)}, {"kind", json::Value(kind)}})));
  store::PersistentOperation operation = store::pending_operation_for_save(
      "record-" + fingerprint, std::string(record_save_kind), fingerprint,
      json::make_object({{"recordId", json::Value(id)}, {"recordKind", json::Value(kind)}}));
  // The inputs hashed while they are retained are not hashed again for the record.
  store::VerifiedDigests digests;
  KELBRIN_TRY(operation, store::put_operation_with_inputs(store, std::move(operation), inputs, {nullptr, &digests}));
  if (operation.state == store::state_missing_input) {
    const json::Value* missing = operation.data.find("missingFiles");
    return fail(error_with_details(
        new_error(error_code::asset_input_unavailable, std::string(record_save_message::input_unavailable)),
        json::make_object({{"missingFiles", missing != nullptr ? *missing : json::Value()},
                           {"nextAction", json::Value(record_save_message::next_action)},
                           {"operationId", json::Value(operation.id)}})));
  }
  KELBRIN_TRY(store::StoredRecord record,
              store::put_record(store, kind, id, std::move(data), operation.assets, &digests));
  KELBRIN_CHECK(store::delete_operation(store, operation.id));
  return record;
}

}  // namespace kelbrin::recipes
