// Error codes and fixed messages of running a recipe's reader: the native
// method binding, the checks before the reader runs, and the script
// reader's archive and replay closure.
#pragma once

#include <string_view>

#include "recipes/binary_receipt.h"
#include "recipes/disk_proofs.h"

namespace kelbrin::recipes {

namespace error_code {
inline constexpr std::string_view target_hash_required = "TARGET_HASH_REQUIRED";
inline constexpr std::string_view source_module_identity_mismatch = "SOURCE_MODULE_IDENTITY_MISMATCH";
inline constexpr std::string_view parameter_binding_identity_required = "PARAMETER_BINDING_IDENTITY_REQUIRED";
inline constexpr std::string_view parameter_binding_conflict = "PARAMETER_BINDING_CONFLICT";
inline constexpr std::string_view build_binding_required = "BUILD_BINDING_REQUIRED";
inline constexpr std::string_view binding_conflict = "BINDING_CONFLICT";
inline constexpr std::string_view binary_regression_base_required = "BINARY_REGRESSION_BASE_REQUIRED";
inline constexpr std::string_view algorithm_condition_changed = "ALGORITHM_CONDITION_CHANGED";
inline constexpr std::string_view reader_required = "READER_REQUIRED";
inline constexpr std::string_view script_path_missing = "SCRIPT_PATH_MISSING";
inline constexpr std::string_view script_entry_required = "SCRIPT_ENTRY_REQUIRED";
inline constexpr std::string_view script_regression_recording_required = "SCRIPT_REGRESSION_RECORDING_REQUIRED";
inline constexpr std::string_view script_dependency_outside_archive = "SCRIPT_DEPENDENCY_OUTSIDE_ARCHIVE";
inline constexpr std::string_view script_replay_closure_missing = "SCRIPT_REPLAY_CLOSURE_MISSING";
inline constexpr std::string_view script_dependency_invalid = "SCRIPT_DEPENDENCY_INVALID";
inline constexpr std::string_view script_dependency_changed = "SCRIPT_DEPENDENCY_CHANGED";
inline constexpr std::string_view script_replay_dependency_unresolved = "SCRIPT_REPLAY_DEPENDENCY_UNRESOLVED";
inline constexpr std::string_view script_host_changed = "SCRIPT_HOST_CHANGED";
}  // namespace error_code

namespace reader_message {
inline constexpr std::string_view target_hash_required = "target executable hash is unavailable";
/// After the method id.
inline constexpr std::string_view source_differs = " source differs from archived build";
/// After the method id.
inline constexpr std::string_view source_module_differs = " source DLL differs from archive";
inline constexpr std::string_view binding_identity_required =
    "legacy metadata.bindings requires exact bindingsIdentity; prefer named parameter {value,source}";
inline constexpr std::string_view metadata_unverified = "metadata cannot supply an unverified binary locator output";
inline constexpr std::string_view build_binding_required =
    "no recipe binding matches the exact target EXE and dependent modules";
/// Placeholders of the migration command that BUILD_BINDING_REQUIRED names.
inline constexpr std::string_view target_build_placeholder = "<build key of this executable>";
inline constexpr std::string_view target_exe_placeholder = "<path of the target executable>";
/// The placeholder of a module file's path: this prefix, the module name and ">".
inline constexpr std::string_view module_path_placeholder_prefix = "<path of ";
inline constexpr std::string_view binding_conflict = "multiple retained bindings disagree for the same exact modules";
inline constexpr std::string_view regression_base_required =
    "native recipe regression needs an immutable base revision";
inline constexpr std::string_view regression_receipt_invalid =
    "regression candidate changed verified binary rules or source bindings";
inline constexpr std::string_view native_not_finalized = "reader depends on a native method without B disk finalization";
inline constexpr std::string_view caller_parameter_conflict = "caller parameters cannot replace a binary locator proof";
inline constexpr std::string_view condition_changed = "a declared reader condition differs on this build";
inline constexpr std::string_view reader_required = "recipe has no executable reader";
inline constexpr std::string_view answer_withdrawn =
    "the field reads through an answer the migration to this build withdrew; it is not read";
/// What to run when the migration of a binding left a method unresolved:
/// the first two around the operation id; with an outside request, the
/// last two around the request id, then the operation id.
inline constexpr std::string_view unresolved_method_next = "run resolutions status ";
inline constexpr std::string_view unresolved_method_recovery = " --recovery to see what the method needs";
inline constexpr std::string_view unresolved_request_next = "read resolutions status ";
inline constexpr std::string_view unresolved_request_import =
    ", import its result with resolutions import-result --input <result-file>, then run resolutions resume ";
inline constexpr std::string_view script_asset_path_missing = "script asset has no logical path";
inline constexpr std::string_view candidate_asset_path_missing = "candidate asset has no logical path";
inline constexpr std::string_view entry_missing = "entry missing";
inline constexpr std::string_view regression_recording_required = "regression requires retained script events";
inline constexpr std::string_view closure_missing = "recording dependency closure missing";
inline constexpr std::string_view dependency_hash_missing = "dependency hash missing";
inline constexpr std::string_view asset_logical_path_missing = "script asset has no logicalPath";
inline constexpr std::string_view materialized_changed = "materialized dependency differs from recording";
inline constexpr std::string_view dependency_unresolved = "dependency needs an exact retained logicalPath and hash";
inline constexpr std::string_view host_changed =
    "current packaged bridge host differs from recording; explicitly migrate the recording before replay";
}  // namespace reader_message

}  // namespace kelbrin::recipes
