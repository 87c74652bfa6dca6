// Saving one immutable record together with the input files it rests on, so
// that a record never names evidence the store does not hold.
//
// The files are first retained as assets under a short-lived persistent
// operation "record-<fingerprint>" of kind "record-save" (the fingerprint is
// the SHA-256 text of the canonical JSON of {kind, id, data}); only when
// every file was retained is the record written with their references, and
// the operation is then deleted. A missing file leaves the operation in
// state "missing-input" with the files listed; repeating the same save
// resumes it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "store/operations.h"
#include "store/records.h"

namespace kelbrin::store {
class Store;
}  // namespace kelbrin::store

namespace kelbrin::recipes {

inline constexpr std::string_view record_save_kind = "record-save";

namespace error_code {
inline constexpr std::string_view asset_input_unavailable = "ASSET_INPUT_UNAVAILABLE";
inline constexpr std::string_view record_size_limit = "RECORD_SIZE_LIMIT";
}  // namespace error_code

namespace record_save_message {
inline constexpr std::string_view input_unavailable = "record input could not be retained";
inline constexpr std::string_view next_action = "restore the reported input and repeat this command";
inline constexpr std::string_view record_too_large = "record exceeds the store's read bound";
}  // namespace record_save_message

/// The save described in the header comment. ASSET_INPUT_UNAVAILABLE
/// {operationId, missingFiles, nextAction} when a file could not be
/// retained; RECORD_SIZE_LIMIT before anything is written when the record's
/// file would pass the store's read bound; the store's errors otherwise.
Result<store::StoredRecord> save_record_with_inputs(const store::Store& store, std::string_view kind,
                                                    std::string_view id, json::Value data,
                                                    const std::vector<AssetInput>& inputs);

}  // namespace kelbrin::recipes
