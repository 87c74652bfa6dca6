// Recovery of an interrupted live capture: finishes a "build-capture"
// operation as far as its files allow. The operation's input list, plus the
// closure of every runtime manifest found in the capture folder (archived
// under the capture's own "runtime-manifest" role, so a module the capture
// finished is recovered whole), is handed to the store again; then either
// the missing input files are reported, or the `build` record is stored
// (the capture's own result when it got that far, else a record that marks
// the capture as interrupted) and the operation completes. The capture
// folder is only read.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "store/operations.h"
#include "store/store.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view operation_kind_invalid = "OPERATION_KIND_INVALID";
}  // namespace error_code

namespace recovery_message {
inline constexpr std::string_view expected_build_capture = "expected build-capture";
inline constexpr std::string_view next_action = "Start a new live capture to obtain unrecorded pages";
}  // namespace recovery_message

/// The stored `build` record's value, or {archived: false, operationId,
/// missingFiles} when input files are missing. OPERATION_KIND_INVALID for
/// another kind; the store's, the folder's and the closure's errors.
Result<json::Value> recover_build_capture(const store::Store& store, store::PersistentOperation operation);

/// The `build` record of a capture that stopped before its result.
json::Value interrupted_capture_record(std::string_view operation_id, const json::Value& data);

}  // namespace kelbrin::cli
