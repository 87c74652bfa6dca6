// Error codes and fixed messages of the migration area.
#pragma once

#include <string_view>

namespace kelbrin::migration {

namespace error_code {
inline constexpr std::string_view source_capture_input_invalid = "SOURCE_CAPTURE_INPUT_INVALID";
inline constexpr std::string_view source_input_identity_conflict = "SOURCE_INPUT_IDENTITY_CONFLICT";
inline constexpr std::string_view source_input_ambiguous = "SOURCE_INPUT_AMBIGUOUS";
inline constexpr std::string_view source_input_hash_mismatch = "SOURCE_INPUT_HASH_MISMATCH";
inline constexpr std::string_view source_capture_input_required = "SOURCE_CAPTURE_INPUT_REQUIRED";
inline constexpr std::string_view source_manifest_hash_mismatch = "SOURCE_MANIFEST_HASH_MISMATCH";
inline constexpr std::string_view source_manifest_unassociated = "SOURCE_MANIFEST_UNASSOCIATED";
inline constexpr std::string_view migration_input_identity_mismatch = "MIGRATION_INPUT_IDENTITY_MISMATCH";
inline constexpr std::string_view migration_input_invalid = "MIGRATION_INPUT_INVALID";
inline constexpr std::string_view module_input_required = "MODULE_INPUT_REQUIRED";
inline constexpr std::string_view modules_invalid = "MODULES_INVALID";
inline constexpr std::string_view module_identity_invalid = "MODULE_IDENTITY_INVALID";
inline constexpr std::string_view method_duplicate = "METHOD_DUPLICATE";
inline constexpr std::string_view operation_required = "OPERATION_REQUIRED";
inline constexpr std::string_view operation_kind = "OPERATION_KIND";
inline constexpr std::string_view operation_conflict = "OPERATION_CONFLICT";
inline constexpr std::string_view build_identity_invalid = "BUILD_IDENTITY_INVALID";
inline constexpr std::string_view restart_target_identity_invalid = "RESTART_TARGET_IDENTITY_INVALID";
inline constexpr std::string_view recipe_required = "RECIPE_REQUIRED";
inline constexpr std::string_view restart_parent_overwrite = "RESTART_PARENT_OVERWRITE";
inline constexpr std::string_view restart_target_input_required = "RESTART_TARGET_INPUT_REQUIRED";
}  // namespace error_code

namespace message {
inline constexpr std::string_view entry_requires_file = "source closure entry requires file";
inline constexpr std::string_view entry_requires_sha256 = "source closure entry requires SHA256";
inline constexpr std::string_view entry_sha256_form = "source SHA256 must contain 64 hexadecimal digits";
inline constexpr std::string_view path_claims_two_hashes = "one source path claims different SHA256 values";
inline constexpr std::string_view redirects_array = "inputRedirects must be an array";
inline constexpr std::string_view manifests_array = "inputManifests must be an array";
inline constexpr std::string_view manifests_paths = "inputManifests entries must be paths";
inline constexpr std::string_view competing_redirects = "source manifest has competing conversion redirects";
inline constexpr std::string_view redirect_differs = "redirect differs from currentInputClosure";
inline constexpr std::string_view conversion_hash_mismatch =
    "current source manifest differs from conversion declaration";
inline constexpr std::string_view runtime_requires_sections = "runtime source requires sections";
inline constexpr std::string_view manifest_identity =
    "analysis manifest must match the exact build, executable hash and retained module identity";
inline constexpr std::string_view retained_differs_from_pe =
    "retained analysis input differs from the exact module PE";
inline constexpr std::string_view different_method_module = "source input belongs to a different method module";
inline constexpr std::string_view named_manifest_differs =
    "the named source manifest differs from its retained identity; an explicit recipe:method selector is "
    "required to use replacement evidence";
inline constexpr std::string_view manifest_unassociated =
    "source manifest does not match a declared input; select a method explicitly as --source-manifest "
    "recipe-id:method-id=path";
inline constexpr std::string_view history_array = "analysisInputHistory must be an array";
inline constexpr std::string_view module_set_missing = "module set missing";
inline constexpr std::string_view source_module_not_archived = "source module is not archived";
inline constexpr std::string_view missing_module_hash = "missing module hash";
inline constexpr std::string_view competing_retained_hashes = "source manifest maps to competing retained hashes";
inline constexpr std::string_view declared_manifest_absent =
    "declared source manifest is absent from the immutable recipe closure";
inline constexpr std::string_view retain_source_manifest =
    "explicitly retain a matching source-manifest on this migration operation";
inline constexpr std::string_view parent_id_required =
    "provide the parent migration id as a positional argument or --id";
inline constexpr std::string_view restart_requires_migration = "restart requires a migration operation";
inline constexpr std::string_view build_identity_required = "product, buildKey and exact EXE SHA256 are required";
inline constexpr std::string_view one_exact_executable = "parent must retain one exact target executable module";
inline constexpr std::string_view no_recipe_snapshots = "parent migration has no retained recipe snapshots";
inline constexpr std::string_view module_set_hash_differs = "parent module-set hash differs from its declared modules";
inline constexpr std::string_view successor_differs_from_parent = "the successor id must differ from its parent";
inline constexpr std::string_view successor_bound_elsewhere = "successor id belongs to different archived inputs";
inline constexpr std::string_view target_module_not_archived = "target module is absent from the archived parent closure";
inline constexpr std::string_view target_module_hash_missing = "target module hash missing";
}  // namespace message

/// The engine version every migration operation records.
inline constexpr std::string_view engine_version = "2.1.2";
inline constexpr std::string_view migration_kind = "migration";

}  // namespace kelbrin::migration
