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

#include <cstdint>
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

/// Files one archive closure may name, count: each becomes an asset import
/// under one operation, whose document lists them all.
inline constexpr std::size_t archive_closure_max_files = 4096;
/// Largest closure file searched for the files it declares, bytes (64 MiB):
/// larger ones are retained by hash only.
inline constexpr std::uint64_t archive_closure_scan_max_bytes = 67108864;

namespace error_code {
inline constexpr std::string_view asset_input_unavailable = "ASSET_INPUT_UNAVAILABLE";
inline constexpr std::string_view asset_closure_limit = "ASSET_CLOSURE_LIMIT";
inline constexpr std::string_view record_size_limit = "RECORD_SIZE_LIMIT";
}  // namespace error_code

namespace record_save_message {
inline constexpr std::string_view input_unavailable = "record input could not be retained";
inline constexpr std::string_view next_action = "restore the reported input and repeat this command";
inline constexpr std::string_view operation_conflict = "operation id belongs to different inputs";
inline constexpr std::string_view declared_identity = "operation file differs from declared identity";
inline constexpr std::string_view closure_limit = "explicit file closure exceeds 4096 files";
inline constexpr std::string_view declared_outside_root = "declared evidence file resolves outside source root";
inline constexpr std::string_view record_too_large = "record exceeds the store's read bound";
}  // namespace record_save_message

/// The files to retain for `source`: the file itself (with `role`), then
/// every file its JSON content declares by `file` and `sha256` at any
/// depth, transitively, inside the source's folder (role "file-closure",
/// expected SHA-256 the declared one). With `legacy` off, a root of a typed
/// document role is checked against the catalog first.
Result<std::vector<AssetInput>> build_archive_closure(const std::filesystem::path& source, std::string_view role,
                                                      bool legacy);

/// Under the mutation lock: binds the operation (same kind and
/// fingerprint as a stored one, else OPERATION_CONFLICT), hashes and
/// references every input that the store holds or whose source exists,
/// imports the sources the store lacks, lists the missing ones in
/// `data.missingFiles`, and leaves the state "missing-input" or, once the
/// assets are verified and their modules recorded, "assets-ready".
Result<store::PersistentOperation> put_operation_with_inputs(const store::Store& store,
                                                             store::PersistentOperation operation,
                                                             const std::vector<AssetInput>& inputs);

/// The save described in the header comment. ASSET_INPUT_UNAVAILABLE
/// {operationId, missingFiles, nextAction} when a file could not be
/// retained; RECORD_SIZE_LIMIT before anything is written when the record's
/// file would pass the store's read bound; the store's errors otherwise.
Result<store::StoredRecord> save_record_with_inputs(const store::Store& store, std::string_view kind,
                                                    std::string_view id, json::Value data,
                                                    const std::vector<AssetInput>& inputs);

}  // namespace kelbrin::recipes
