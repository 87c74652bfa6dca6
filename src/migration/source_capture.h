// Converting a recipe method's source capture into asset inputs, so that
// a saved recipe revision retains the exact source evidence it was derived
// from: each resolved source manifest ("analysis-input"), the files it
// reads ("module" for a disk source, "runtime-bytes" for runtime
// fragments) and every other declared closure file ("legacy-original").
//
// Logical paths, all under the method key (SHA-256 text of the method's
// string id, else of "method"):
//   source-inputs/<method key>/<SHA-256 of the manifest's path key>.json
//   source-inputs/<method key>/payloads/<SHA-256 of the file>
//   source-originals/<method key>/<SHA-256 of the file>
// Method source verification finds the manifests again by the first form.
// This only reads files and computes hashes; it writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_integrity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

/// SHA-256 text of the method's string "id", else of "method".
std::string source_method_key(const json::Value& method);
/// "source-inputs/<method key>/<manifest key>.json".
std::string source_input_asset_path(const json::Value& method, std::string_view declared_manifest);

/// The declared path when it exists (canonical), else the store's asset of
/// `sha256` when that exists, else the declared path unchanged.
Result<std::string> resolve_capture_file(std::string_view declared, const std::optional<std::string>& sha256,
                                         const store::Store& store);

/// The asset inputs of one method, sorted by path then digest, repeated
/// (path, digest) pairs dropped; empty when the method declares nothing.
Result<std::vector<AssetInput>> convert_source_capture(const json::Value& method, const store::Store& store,
                                                       analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
