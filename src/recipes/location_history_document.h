// Location history documents, "kelbrin.location-history.v2": one attempt to
// locate one recipe method on one exact module of one exact build.
//
// A document holds the method as the recipe revision keeps it, the method
// as it was evaluated (placeholders {"$value": name} bound to the values of
// `context.parameters`), the attempt's result, its context and the retained
// files behind it. `methodSha256` and `evaluatedMethodSha256` are SHA-256
// texts of the canonical JSON of the two methods (metadata included), so
// member order and indentation never change them. The record that stores a
// document (kind "location-history") has the SHA-256 text of the document's
// canonical JSON as its id, which makes it immutable: the same attempt
// recorded twice is the same record. `semanticProof` and
// `executionAdmission` are always false: history is evidence, never trust.
//
// Producers hand the recorder a location history input (catalog kind
// "location-history-input": stage, method, evaluatedMethod, result,
// context); only the recorder turns inputs into documents.
#pragma once

#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::recipes {

inline constexpr std::string_view location_history_schema = "kelbrin.location-history.v2";
inline constexpr std::string_view location_history_kind = "location-history";
inline constexpr std::string_view location_history_input_kind = "location-history-input";

namespace stage {
inline constexpr std::string_view source_finalization = "source-finalization";
inline constexpr std::string_view target_resolution = "target-resolution";
inline constexpr std::string_view legacy_observation = "legacy-observation";
}  // namespace stage

/// The SHA-256 text of the value's canonical JSON.
std::string value_sha256(const json::Value& value);

/// The whole check of a document, first failure only: the catalog, the
/// method id and both hashes, the effective method rule, the module name
/// of the evaluated method, then the result (location_history_result.h).
/// Reads nothing from the store.
Result<void> validate_location_history_document(const json::Value& document);

/// The evaluated part `e` may differ from the method part `m` only where
/// `m` holds a one-member placeholder {"$value": p}, and there only by the
/// value `parameters` binds to p. LOCATION_METHOD_CHANGED otherwise.
Result<void> check_effective_method(const json::Value& m, const json::Value& e,
                                    const json::Value& parameters);

/// A copy without the top-level `metadata` member (deeper ones stay).
json::Value method_without_metadata(const json::Value& value);

/// Each reference's dependencies sorted and distinct, then the references
/// sorted by sha256, kind, path (absent first), bytes and dependencies,
/// and equal neighbours dropped.
std::vector<AssetRef> normalize_asset_refs(std::vector<AssetRef> refs);

}  // namespace kelbrin::recipes
