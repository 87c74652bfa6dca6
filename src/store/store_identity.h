// Small read-only operations of the store that other areas call: reading an
// asset's bytes under a limit with its content proven, opening a retained
// disk module with its identity proven, and a few value tests and helpers.
// None takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis_image.h"
#include "analysis/verified_digests.h"
#include "core/build_identity.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::store {

class Store;

/// Byte limits callers pass to `read_asset_bytes`.
/// The descriptor of an encoded asset, bytes (64 KiB).
inline constexpr std::uint64_t encoded_descriptor_limit_bytes = 65536;

/// The bytes of a stored asset: ASSET_ID_INVALID for a malformed id,
/// ASSET_READ_LIMIT (from its size alone, before any read) when it is longer
/// than `limit`, ASSET_HASH_MISMATCH when its bytes are not its id.
Result<std::string> read_asset_bytes(const Store& store, std::string_view sha256, std::uint64_t limit);

struct CheckedDiskModule {
  analysis::AnalysisImage input;
  std::string module_name;
  std::string sha256;  // lower case
};

/// A retained module file parsed as a PE64 analysis input for `identity`:
/// BUILD_IDENTITY_INVALID, MODULE_IDENTITY_INVALID "module name required",
/// INPUT_LIMIT, INPUT_IDENTITY_MISMATCH "module file hash differs", PE errors.
/// The file is mapped once; its digest comes from `memo` when the operation
/// already verified the file unchanged there, and is remembered in it.
Result<CheckedDiskModule> open_disk_module_checked(std::string_view path, const BuildIdentity& identity,
                                                   std::string_view module_name,
                                                   std::string_view expected_sha256,
                                                   analysis::VerifiedDigests* memo = nullptr);

/// True when the identity was read and is complete (product and buildKey
/// not blank, executableSha256 64 hexadecimal digits of either case).
bool build_identity_is_valid(const json::ReadResult<BuildIdentity>& read);

/// The value when it is an object whose `schema` is a string and either
/// `any_schema` is set or it is an encoded-asset or analysis-input document.
std::optional<json::Value> typed_asset_document(json::Value value, bool any_schema);

/// The member "moduleName" of an object.
std::optional<json::Value> module_name_field(const json::Value& object);
/// Removes `key` from an object and returns its value.
std::optional<json::Value> json_object_remove(json::Value& object, std::string_view key);

/// Error {code, message} with null details.
Error new_store_error(std::string_view code, std::string_view message);

}  // namespace kelbrin::store
