// Error codes raised while profiles, layouts, type bundles and bounded
// programs are checked, compiled and decoded.
//
// Malformed profile content is PROFILE_INVALID with a short fixed message
// and null details; the other codes name one specific refusal.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin::runtime::profile::error_code {

inline constexpr std::string_view profile_invalid = "PROFILE_INVALID";
inline constexpr std::string_view parameter_invalid = "PARAMETER_INVALID";
inline constexpr std::string_view parameter_unknown = "PARAMETER_UNKNOWN";
inline constexpr std::string_view invalid_size = "INVALID_SIZE";
inline constexpr std::string_view build_value_required = "BUILD_VALUE_REQUIRED";
inline constexpr std::string_view asset_migration_required = "ASSET_MIGRATION_REQUIRED";
inline constexpr std::string_view layout_limit = "LAYOUT_LIMIT";
inline constexpr std::string_view layout_cycle = "LAYOUT_CYCLE";
inline constexpr std::string_view layout_not_found = "LAYOUT_NOT_FOUND";
inline constexpr std::string_view layout_identity_mismatch = "LAYOUT_IDENTITY_MISMATCH";
inline constexpr std::string_view layout_conflict = "LAYOUT_CONFLICT";
inline constexpr std::string_view field_not_found = "FIELD_NOT_FOUND";
inline constexpr std::string_view field_unknown = "FIELD_UNKNOWN";
inline constexpr std::string_view selector_overflow = "SELECTOR_OVERFLOW";
inline constexpr std::string_view derive_indeterminate = "DERIVE_INDETERMINATE";
inline constexpr std::string_view derive_precision = "DERIVE_PRECISION";
inline constexpr std::string_view derive_div_zero = "DERIVE_DIV_ZERO";
inline constexpr std::string_view derive_nonfinite = "DERIVE_NONFINITE";
inline constexpr std::string_view structured_bytes = "STRUCTURED_BYTES";

}  // namespace kelbrin::runtime::profile::error_code

namespace kelbrin::runtime::profile::profile_message {

inline constexpr std::string_view expected_object = "expected object";
inline constexpr std::string_view expected_string = "expected string";
inline constexpr std::string_view expected_array = "expected array";
/// Followed by the offending key.
inline constexpr std::string_view unknown_property = "unknown property ";
/// INVALID_SIZE from every bounded unsigned reader.
inline constexpr std::string_view size_exceeds_limit = "size exceeds limit";

}  // namespace kelbrin::runtime::profile::profile_message

namespace kelbrin::runtime::profile {

/// PROFILE_INVALID with the given message and null details.
inline std::unexpected<Error> profile_invalid(std::string_view message) {
  return fail(error_code::profile_invalid, std::string(message));
}

/// INVALID_SIZE "size exceeds limit" with null details.
inline std::unexpected<Error> size_exceeds_limit() {
  return fail(error_code::invalid_size, std::string(profile_message::size_exceeds_limit));
}

}  // namespace kelbrin::runtime::profile
