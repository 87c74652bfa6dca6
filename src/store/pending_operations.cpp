/*
 * Builds pending operations and asset inputs in their initial form. The operation helpers all end
 * in new_pending_operation, which passes its arguments on to pending_operation_for_save, and the
 * input helpers all end in asset_input_from_path_buf, so a change to either initial form belongs
 * in those two.
 */
#include "store/pending_operations.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <utility>

namespace kelbrin::store {

PersistentOperation new_pending_operation(std::string id, std::string_view kind, std::string fingerprint,
                                          json::Value data) {
  return pending_operation_for_save(std::move(id), std::string(kind), std::move(fingerprint), std::move(data));
}

PersistentOperation new_pending_operation_from_str(std::string_view id, std::string_view kind,
                                                   std::string fingerprint, json::Value data) {
  return new_pending_operation(std::string(id), kind, std::move(fingerprint), std::move(data));
}

PersistentOperation new_investigation_operation(std::string_view id, std::string fingerprint, json::Value data) {
  return new_pending_operation(std::string(id), investigation_operation_kind, std::move(fingerprint),
                               std::move(data));
}

AssetInput asset_input_from_path_buf(std::filesystem::path source, std::string_view kind) {
  return AssetInput{std::move(source), std::string(kind), std::nullopt, std::nullopt, {}};
}

AssetInput new_asset_input(std::string_view source, std::string_view kind) {
  return asset_input_from_path_buf(utf8_path(source), kind);
}

AssetInput script_source_input(std::string_view source) { return new_asset_input(source, "script-source"); }

// Only neighbours are compared, so a caller that wants all duplicates gone must bring equal inputs
// together first: A, A, B, A becomes A, B, A. Kind and dependencies take no part, and the first
// input of each run survives with its own.
void dedup_adjacent_asset_inputs(std::vector<AssetInput>& inputs) {
  auto same = [](const AssetInput& a, const AssetInput& b) {
    return a.path == b.path && a.expectedSha256 == b.expectedSha256;
  };
  inputs.erase(std::unique(inputs.begin(), inputs.end(), same), inputs.end());
}

}  // namespace kelbrin::store
