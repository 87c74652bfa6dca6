// Historical recipe-location observations
// ("kelbrin.recipe-location-observation.v1") to location-history inputs of
// stage "legacy-observation".
//
// The historical document is checked strictly and bounded before any field
// work; its method is converted to a current locator (method_conversion.h),
// and the input keeps the whole document, labelled as a historical claim
// only ("historical-only", "recorded-observation"): what the import makes
// of it is the import's business. Pure: the input is never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

inline constexpr std::string_view location_observation_v1_schema =
    "kelbrin.recipe-location-observation.v1";

/// Canonical JSON of one observation document, bytes (32 MiB): bounds the
/// evidence one import carries; exactly this size is accepted.
inline constexpr std::size_t max_observation_bytes = 33554432;
/// Items of any one array of the document: bounds every per-item walk.
inline constexpr std::size_t max_observation_array_items = 100000;
/// Bytes of one text member: longer texts are no identifiers.
inline constexpr std::size_t max_observation_text_bytes = 32768;
/// Manifests and provenance entries of one observation side.
inline constexpr std::size_t max_side_manifests = 16;
/// Files of one side's input closure.
inline constexpr std::size_t max_side_files = 1024;
/// Largest match count an observation may claim.
inline constexpr std::uint64_t max_observation_count = 100000;

namespace error_code {
inline constexpr std::string_view legacy_location_schema_unsupported =
    "LEGACY_LOCATION_SCHEMA_UNSUPPORTED";
inline constexpr std::string_view legacy_location_invalid = "LEGACY_LOCATION_INVALID";
}  // namespace error_code

namespace legacy_location_message {
inline constexpr std::string_view schema = "expected recipe-location-observation.v1";
inline constexpr std::string_view too_large = "historical observation exceeds 32 MiB";
inline constexpr std::string_view array_too_long =
    "historical evidence array exceeds 100000 items";
inline constexpr std::string_view method = "historical method and resolve required";
inline constexpr std::string_view target = "target required (null allowed)";
inline constexpr std::string_view manifest_closure =
    "historical manifest is absent from its file closure";
inline constexpr std::string_view static_composition = "inputs.staticComposition must be boolean";
inline constexpr std::string_view verified =
    "observation.verified must be boolean (historical claim only)";
inline constexpr std::string_view scope = "observation.scope required";
inline constexpr std::string_view match_rva_required = "observation.matchRva required";
inline constexpr std::string_view value_required = "observation.value required";
inline constexpr std::string_view match_rva = "observation.matchRva must be a u64 string";
}  // namespace legacy_location_message

inline constexpr std::string_view legacy_observation_stage = "legacy-observation";
inline constexpr std::string_view historical_trust = "historical-only";
inline constexpr std::string_view recorded_source_context = "recorded-observation";

/// The location-history input of `document`, whose file has the SHA-256
/// text `original_file_sha256`; or the first failure.
Result<json::Value> convert_legacy_observation(const json::Value& document,
                                               std::string_view original_file_sha256);

}  // namespace kelbrin::legacy
