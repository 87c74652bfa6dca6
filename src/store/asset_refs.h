// What the store core needs of the asset store: the place of an asset, the
// check of an asset reference, and the verification of stored assets.
// Assets live at assets/sha256/<sha256>, named by the SHA-256 of their
// content; a reference names one with its length, role, optional relative
// path and the assets it depends on (AssetRef, json/identity_records.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "json/identity_records.h"

namespace kelbrin::store {

class Store;

/// The registered asset roles, in their fixed order.
inline constexpr std::array<std::string_view, 30> asset_kinds = {
    "executable",     "module",         "evidence",          "script-dependency",
    "runtime-manifest", "runtime-bytes", "runtime-section",   "runtime-evidence",
    "disk-manifest",  "file-closure",   "analysis-input",    "profile-source",
    "recording",      "script-source",  "script",            "script-import",
    "observation",    "external-analysis-result", "external-result", "investigation-evidence",
    "legacy-workspace-input", "legacy-original", "legacy-profile", "legacy",
    "compressed-payload", "encoded-asset", "pending-input",   "data",
    "capture",        "cache"};

bool is_registered_asset_kind(std::string_view kind);

/// root/assets/sha256/<sha256> after the path check; ASSET_ID_INVALID when
/// the text is not 64 lower-case hexadecimal characters. Touches no file.
Result<std::string> asset_path(const Store& store, std::string_view sha256);

// Retained assets named by path in the documents of a store. Analyses read
// a retained file where the home that ran them kept it, and their evidence
// names it so: {"file": "<home>/assets/sha256/<H>", "sha256": "<H>"}. A
// store copied or moved elsewhere would print the folder it came from.
//
// The stored text stays as it was written: a location-history record is
// identified by the digest of its data, so rewriting what it names would
// change its identity, and stores written by earlier versions must read as
// before. Answers show each such file where the home they are read from
// keeps it instead.
/// Every object of `value` whose "sha256" is a content id and whose "file"
/// is an absolute path ending in assets/sha256/<that id> names that asset
/// in `store` instead. Everything else is left as it is.
void show_asset_files_in_home(const Store& store, json::Value& value);

/// ASSET_KIND_UNKNOWN (details {path: "/kind", kind, registeredKinds}),
/// ASSET_ID_INVALID (the hash or a dependency), ASSET_PATH_ESCAPE (a path
/// that is not a clean relative path).
Result<void> validate_asset_ref(const AssetRef& ref);

/// The stored asset is a regular file whose SHA-256 is `sha256` and, when
/// given, whose length is `bytes`: ASSET_MISSING (details {file, sha256}),
/// ASSET_HASH_MISMATCH (details {actualSha256, bytes, sha256}).
Result<void> verify_stored_asset(const Store& store, std::string_view sha256,
                                 std::optional<std::uint64_t> bytes);

/// The typed closure check of the list (asset_store.h).
Result<void> verify_asset_closure(const Store& store, std::span<const AssetRef> refs);

/// Sorts by sha256, then path (absent first), then kind, stably, and drops
/// each entry equal in all five fields to the one before it.
void sort_dedup_asset_refs(std::vector<AssetRef>& refs);

/// Appends each source reference the target does not hold yet (equal in
/// all five fields), in order; duplicates inside the source go too.
void append_unique_asset_refs(std::vector<AssetRef>& target, std::vector<AssetRef> source);

}  // namespace kelbrin::store
