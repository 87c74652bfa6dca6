/*
 * Checks stored bytes and retained modules against the digest the caller names before handing them
 * out, and adds small tests and edits on JSON values and build identities. An asset read goes from
 * cheap to costly: the path from the id, the attributes, a bounded read, then the hash of what was
 * read. No state is kept between calls; the digest memo is passed in by the caller.
 */
#include "store/store_identity.h"
#include "core/utf8_path.h"

#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "core/sha256.h"
#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {

Result<std::string> read_asset_bytes(const Store& store, std::string_view sha256, std::uint64_t limit) {
  KELBRIN_TRY(std::string path, asset_path(store, sha256));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) return fail(missing_file_error(path));
  if (attributes->kind != platform::FileKind::regular) {
    return fail(asset_not_regular_error(path));
  }
  // Exactly `limit` bytes still pass: with a limit of 65536, a file of 65536 bytes is read and one
  // of 65537 is refused.
  if (attributes->size > limit) return fail(error_code::asset_read_limit, std::string(message::asset_read_limit));
  auto bytes = platform::read_whole_regular_file(path, limit);
  if (!bytes) {
    // The file grew past the limit after its size was read.
    auto now = platform::file_attributes(path, platform::LinkMode::follow);
    if (now && *now && (*now)->size > limit) {
      return fail(error_code::asset_read_limit, std::string(message::asset_read_limit));
    }
    // Without proof of growth, or when the second query fails too, the first read error is the one
    // reported.
    return fail(std::move(bytes).error());
  }
  // The read succeeded but holds no bytes object: the path stopped being a regular file after the
  // check above.
  if (!*bytes) return fail(asset_not_regular_error(path));
  // Hashes the bytes in memory, not the file again, so what is returned is exactly what was
  // proven.
  if (sha256_hex(**bytes) != sha256) {
    return fail(error_code::asset_hash_mismatch, std::string(message::asset_bytes_differ));
  }
  return std::move(**bytes);
}

Result<CheckedDiskModule> open_disk_module_checked(std::string_view path, const BuildIdentity& identity,
                                                   std::string_view module_name,
                                                   std::string_view expected_sha256,
                                                   analysis::VerifiedDigests* memo) {
  analysis::PlatformInputFiles files(memo);
  KELBRIN_TRY(analysis::AnalysisImage input,
              analysis::open_identified_module_image(files, utf8_path(std::string(path)),
                                                     identity, module_name, expected_sha256));
  // Callers may pass either case, but the result promises lower case: "9F" becomes "9f".
  std::string lower(expected_sha256);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return CheckedDiskModule{std::move(input), std::string(module_name), std::move(lower)};
}

bool build_identity_is_valid(const json::ReadResult<BuildIdentity>& read) {
  return read.has_value() && validate_build_identity(*read).has_value();
}

std::optional<json::Value> typed_asset_document(json::Value value, bool any_schema) {
  const json::Value* schema = value.find("schema");
  if (!value.is_object() || schema == nullptr || !schema->is_string()) return std::nullopt;
  const std::string& id = schema->as_string();
  if (any_schema || id == "kelbrin.encoded-asset.v2" || id == "kelbrin.analysis-input.v2") return value;
  return std::nullopt;
}

std::optional<json::Value> module_name_field(const json::Value& object) {
  const json::Value* found = object.find("moduleName");
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<json::Value> json_object_remove(json::Value& object, std::string_view key) {
  // A non-object or a missing key leaves `object` unchanged.
  if (!object.is_object() || !object.as_object().contains(key)) return std::nullopt;
  return object.as_object().take(key);
}

Error new_store_error(std::string_view code, std::string_view message) {
  return new_error(code, std::string(message));
}

}  // namespace kelbrin::store
