// The one initial form of a new persistent operation and of an asset input
// named by path and role, shared by every command that starts a job.
// A new operation is "pending" with no assets and `updatedAt` 0: only the
// store gives an operation its assets and its update time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/identity_records.h"
#include "json/value.h"
#include "store/operations.h"

namespace kelbrin::store {

inline constexpr std::string_view investigation_operation_kind = "investigation";

PersistentOperation new_pending_operation(std::string id, std::string_view kind, std::string fingerprint,
                                          json::Value data);
PersistentOperation new_pending_operation_from_str(std::string_view id, std::string_view kind,
                                                   std::string fingerprint, json::Value data);
/// Kind "investigation".
PersistentOperation new_investigation_operation(std::string_view id, std::string fingerprint, json::Value data);

/// {source, kind, no path, no expected hash, no dependencies}.
AssetInput asset_input_from_path_buf(std::filesystem::path source, std::string_view kind);
AssetInput new_asset_input(std::string_view source, std::string_view kind);
/// Role "script-source".
AssetInput script_source_input(std::string_view source);

/// Drops each input whose stored path and expected hash both equal those
/// of the input kept before it (absent equals only absent); keeps order.
void dedup_adjacent_asset_inputs(std::vector<AssetInput>& inputs);

}  // namespace kelbrin::store
