// Error codes and fixed messages of the converters of historical documents.
// Shape errors of a historical document are LEGACY_RECORDING_INVALID with
// a fixed sentence and null details.
#pragma once

#include <string_view>

namespace kelbrin::legacy {

namespace error_code {
inline constexpr std::string_view legacy_recording_invalid = "LEGACY_RECORDING_INVALID";
}  // namespace error_code

namespace conversion_message {
inline constexpr std::string_view profile_without_fields = "legacy profile has no fields/readers";
inline constexpr std::string_view types_without_names = "type bundle needs named types";
inline constexpr std::string_view fixture_modules_not_array = "fixture modules must be array";
inline constexpr std::string_view fixture_memory_key_not_integer =
    "fixture memory keys must be unsigned integer addresses";
inline constexpr std::string_view encoded_asset_unsupported =
    "only encoded-asset.v1 is registered for descriptor conversion";
}  // namespace conversion_message

}  // namespace kelbrin::legacy
