// Importing a historical location observation as location history of one
// method of a retained recipe revision. Imported history is evidence only:
// it never admits anything to execution.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::store {
class Store;
}  // namespace kelbrin::store

namespace kelbrin::recipes {

namespace error_code {
inline constexpr std::string_view location_source_identity_mismatch = "LOCATION_SOURCE_IDENTITY_MISMATCH";
inline constexpr std::string_view location_method_mismatch = "LOCATION_METHOD_MISMATCH";
inline constexpr std::string_view location_method_ambiguous = "LOCATION_METHOD_AMBIGUOUS";
inline constexpr std::string_view historical_path_refused = "ASSET_PATH_INVALID";
}  // namespace error_code

namespace import_message {
inline constexpr std::string_view build_mismatch =
    "historical source build does not match the selected recipe revision";
inline constexpr std::string_view method_mismatch =
    "historical search and extraction rules differ from the selected recipe method";
inline constexpr std::string_view method_ambiguous = "more than one recipe method matches; select --method explicitly";
inline constexpr std::string_view module_absent = "associated method module is absent";
inline constexpr std::string_view input_unavailable = "historical input is unavailable";
inline constexpr std::string_view network_path = "historical input names a network or device path";
}  // namespace import_message

/// The role of the retained observation file.
inline constexpr std::string_view legacy_original_role = "legacy-original";

/// One observation to import: the revision it attaches to, the optional
/// method restriction, and the observation file with the document parsed
/// from exactly the bytes whose SHA-256 is `input_sha256`.
struct LocationHistoryImport {
  store::RecipeManifest manifest;
  std::optional<std::string> method;
  std::filesystem::path input;
  json::Value document;
  std::string input_sha256;
};

/// Converts, matches, rebinds and records the observation; the answer
/// {imported, historicalOnly, executionTrust, record} or the first error.
/// Takes the mutation lock only inside each asset import and the recording.
Result<json::Value> import_legacy_location_observation(const store::Store& store, LocationHistoryImport request);

/// What a locator method searches and extracts: {steps, output, dependsOn}
/// of the method parsed as a locator; the locator reader's error otherwise.
Result<json::Value> locator_method_rules_to_value(const json::Value& method);

/// "executable" when the document's member `side` holds an observation
/// whose identity's executableSha256 is `sha256`, else "legacy".
std::string classify_historical_input_role(const json::Value& document, std::string_view side,
                                           std::string_view sha256);

/// True for a path that would reach another machine or a device: a UNC or
/// device-namespace path ("\\server\share", "//server/share", "\\?\", "\\.\").
bool is_network_or_device_path(std::string_view path);

}  // namespace kelbrin::recipes
