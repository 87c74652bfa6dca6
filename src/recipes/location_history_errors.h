// Error codes, fixed messages and bounds of location history.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin::recipes {

/// Largest record file of one location history, bytes (32 MiB): recording
/// refuses a document whose record text would pass it, and listing never
/// reads a larger file, so every recorded history can be read back.
inline constexpr std::uint64_t location_history_max_bytes = 33554432;

/// Total record file bytes one location history set lists, bytes (256 MiB):
/// the set is one JSON document held and printed whole, so its entries are
/// bounded together; a larger set must be narrowed by method or revision.
inline constexpr std::uint64_t location_history_set_max_bytes = 268435456;
static_assert(location_history_max_bytes <= location_history_set_max_bytes);

namespace error_code {
inline constexpr std::string_view location_history_invalid = "LOCATION_HISTORY_INVALID";
inline constexpr std::string_view location_method_changed = "LOCATION_METHOD_CHANGED";
inline constexpr std::string_view location_method_not_retained = "LOCATION_METHOD_NOT_RETAINED";
inline constexpr std::string_view location_history_size_limit = "LOCATION_HISTORY_SIZE_LIMIT";
inline constexpr std::string_view location_history_set_limit = "LOCATION_HISTORY_SET_LIMIT";
}  // namespace error_code

/// LOCATION_HISTORY_INVALID with `message`.
inline Error location_history_invalid_error(std::string_view message) {
  return new_error(error_code::location_history_invalid, std::string(message));
}

namespace location_message {
inline constexpr std::string_view method_hash_or_id = "method hash or id differs from the preserved document";
inline constexpr std::string_view unbound_build_value = "effective method changes an unbound build value";
inline constexpr std::string_view execution_contract =
    "effective method differs from the immutable execution contract";
inline constexpr std::string_view method_module = "context selects a different method module";
inline constexpr std::string_view external_contradicts =
    "external observation identity, output or completion contradicts its proof";
inline constexpr std::string_view result_identity =
    "result identity, module or method differs from the recorded attempt";
inline constexpr std::string_view output_contract = "result output differs from the effective output contract";
inline constexpr std::string_view successful_result =
    "successful results require a complete current locator-resolution document";
inline constexpr std::string_view method_not_retained = "history method is not the immutable recipe method";
inline constexpr std::string_view source_module_not_retained =
    "source method module is not retained by the manifest";
inline constexpr std::string_view source_context_contradicts =
    "source context contradicts the retained source identity";
inline constexpr std::string_view record_too_large = "history exceeds its 32 MiB persisted byte limit";
inline constexpr std::string_view persisted_too_large = "persisted history exceeds its 32 MiB read limit";
inline constexpr std::string_view record_identity =
    "immutable history content differs from its record identity or assets";
inline constexpr std::string_view expected_input_hash = "legacy expected input lacks content hash";
inline constexpr std::string_view set_too_large =
    "location history set exceeds its 256 MiB total";
inline constexpr std::string_view set_narrow_action = "narrow the listing with --method or --revision";
}  // namespace location_message

}  // namespace kelbrin::recipes
