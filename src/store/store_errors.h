// Error codes and fixed messages of the store core.
#pragma once

#include <string_view>

namespace kelbrin::store {

namespace error_code {
inline constexpr std::string_view asset_path_escape = "ASSET_PATH_ESCAPE";
inline constexpr std::string_view path_invalid = "PATH_INVALID";
inline constexpr std::string_view immutable_conflict = "IMMUTABLE_CONFLICT";
inline constexpr std::string_view manifest_invalid = "MANIFEST_INVALID";
inline constexpr std::string_view asset_source_invalid = "ASSET_SOURCE_INVALID";
inline constexpr std::string_view asset_source_changed = "ASSET_SOURCE_CHANGED";
inline constexpr std::string_view index_error = "INDEX_ERROR";
inline constexpr std::string_view record_invalid = "RECORD_INVALID";
inline constexpr std::string_view store_busy = "STORE_BUSY";
inline constexpr std::string_view record_conflict = "RECORD_CONFLICT";
inline constexpr std::string_view operation_size_limit = "OPERATION_SIZE_LIMIT";
inline constexpr std::string_view reserved_operation_kind = "RESERVED_OPERATION_KIND";
inline constexpr std::string_view operation_invalid = "OPERATION_INVALID";
inline constexpr std::string_view operation_conflict = "OPERATION_CONFLICT";
inline constexpr std::string_view operation_depth_limit = "OPERATION_DEPTH_LIMIT";
inline constexpr std::string_view asset_id_invalid = "ASSET_ID_INVALID";
inline constexpr std::string_view asset_kind_unknown = "ASSET_KIND_UNKNOWN";
inline constexpr std::string_view asset_missing = "ASSET_MISSING";
inline constexpr std::string_view asset_hash_mismatch = "ASSET_HASH_MISMATCH";
inline constexpr std::string_view asset_read_limit = "ASSET_READ_LIMIT";
inline constexpr std::string_view build_identity_invalid = "BUILD_IDENTITY_INVALID";
inline constexpr std::string_view module_identity_invalid = "MODULE_IDENTITY_INVALID";
inline constexpr std::string_view home_user_directory_missing = "HOME_USER_DIRECTORY_MISSING";
inline constexpr std::string_view home_config_invalid = "HOME_CONFIG_INVALID";
inline constexpr std::string_view home_path_invalid = "HOME_PATH_INVALID";
inline constexpr std::string_view home_moved = "HOME_MOVED";
inline constexpr std::string_view recipe_not_found = "RECIPE_NOT_FOUND";
inline constexpr std::string_view operation_not_found = "OPERATION_NOT_FOUND";
inline constexpr std::string_view store_read_only = "STORE_READ_ONLY";
inline constexpr std::string_view record_not_found = "RECORD_NOT_FOUND";
}  // namespace error_code

namespace message {
inline constexpr std::string_view parent_traversal = "parent traversal is refused";
inline constexpr std::string_view reparse_point = "symlinks and reparse points are refused: ";
inline constexpr std::string_view closure_path = "file closure paths must be normalized relative paths";
inline constexpr std::string_view path_needs_parent = "path needs a parent";
inline constexpr std::string_view immutable_differs = "immutable document already differs";
inline constexpr std::string_view manifest_not_bounded = "manifest is not a bounded regular file";
inline constexpr std::string_view asset_not_regular = "asset must be a regular file";
inline constexpr std::string_view destination_not_regular =
    "the destination exists and is not a regular file";
inline constexpr std::string_view destination_next_action =
    "name a new file, or an existing file with these bytes, as the destination";
inline constexpr std::string_view not_descriptor = "asset is not an encoded-asset descriptor";
inline constexpr std::string_view descriptor_too_large =
    "an encoded-asset descriptor is a small JSON document; this asset is larger (the bytes of a kept file?)";
inline constexpr std::string_view descriptor_not_json =
    "the asset's bytes are no JSON document (the bytes of a kept file?)";
inline constexpr std::string_view descriptor_next_action =
    "materialize by the SHA-256 of the asset's encoded descriptor (the reference assets compress answers); a "
    "file the home keeps unencoded is read from the store as it is";
inline constexpr std::string_view file_changed_while_hashing = "file changed while hashing: ";
inline constexpr std::string_view record_kind_id_required = "record kind and id are required";
/// A command that waited its bound for the lock; the lock file follows.
inline constexpr std::string_view store_busy = "another command holds the store's mutation lock";
/// A kept copy whose bytes no longer hash to its name.
inline constexpr std::string_view asset_damaged_next_action =
    "the kept copy is damaged: remove it and import its source again (kelbrin assets import FILE, or builds "
    "import for an executable); kelbrin recipes check lists what names it";
inline constexpr std::string_view store_busy_next_action =
    "run the command again once the command changing the store has finished; if that command is stopped "
    "or hangs (holderPid names it where the system tells), end it, and the lock is released";
inline constexpr std::string_view record_differs = "immutable record id already has different content";
inline constexpr std::string_view operation_not_regular = "operation must be a regular file";
inline constexpr std::string_view reserved_kind =
    "binary verification receipts are generated by disk finalization";
inline constexpr std::string_view operation_identity_required =
    "operation requires schema, stable id, kind and fingerprint";
inline constexpr std::string_view operation_bound = "stable id is bound to different operation inputs";
inline constexpr std::string_view operation_changed = "operation changed since it was read";
inline constexpr std::string_view asset_id = "SHA256 must be 64 lowercase hexadecimal characters";
inline constexpr std::string_view asset_missing = "referenced asset is missing";
inline constexpr std::string_view asset_hash_or_length = "asset hash or length differs";
inline constexpr std::string_view asset_bytes_differ = "asset bytes differ from content identity";
inline constexpr std::string_view asset_read_limit = "asset exceeds the explicit byte limit";
inline constexpr std::string_view build_identity_required =
    "product, buildKey and exact EXE SHA256 are required";
inline constexpr std::string_view module_name_required = "module name required";
inline constexpr std::string_view user_directory_missing =
    "provide an isolated user home or USERPROFILE/HOME";
inline constexpr std::string_view config_unsupported = "unsupported home configuration";
inline constexpr std::string_view saved_home_absent = "saved home is absent";
inline constexpr std::string_view saved_home_relative = "saved home must be absolute";
inline constexpr std::string_view home_path_empty = "home path cannot be empty";
/// A change that found its home moved while it waited for the lock; the
/// home now in use follows.
inline constexpr std::string_view home_moved =
    "the home moved while this command waited for the store's lock, and its change was not made there; the "
    "home is now ";
inline constexpr std::string_view home_moved_next_action =
    "run the command again: it uses the home now in use (kelbrin home show names it)";
inline constexpr std::string_view recipe_not_found = "recipe not found: ";
inline constexpr std::string_view document_not_regular = "store document is not a regular file: ";
inline constexpr std::string_view listed_revision_missing =
    "record lists a recipe revision that is not in the store; save the revision again or delete the record";
inline constexpr std::string_view listed_revision_damaged = "record lists a recipe revision that fails its check: ";
inline constexpr std::string_view revision_file_misnamed = "revision file name does not match its id and revision";
inline constexpr std::string_view record_file_misnamed = "record file name does not match its kind and id";
inline constexpr std::string_view index_disagrees = "index does not describe the store's documents: ";
inline constexpr std::string_view index_disagrees_next_action =
    "run recipes rebuild to rebuild the index from the documents";
inline constexpr std::string_view store_read_only = "the store is read-only: ";
inline constexpr std::string_view store_read_only_next_action =
    "make the store's folder writable, or copy the store to a writable folder and use --home there";
inline constexpr std::string_view index_schema_missing = "index does not hold the store's tables";
inline constexpr std::string_view operation_not_found = "operation not found: ";
inline constexpr std::string_view record_not_found = "record not found: ";
inline constexpr std::string_view operation_not_found_next_action =
    "run recipes status to list the stored operations and their ids";
inline constexpr std::string_view orphaned_history =
    "location history of a recipe revision that is not in the store; remove it with recipes delete "
    "--kind location-history --id <id> --execute";
}  // namespace message

}  // namespace kelbrin::store
