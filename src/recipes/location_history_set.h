// Location history sets, "kelbrin.location-history-set.v2": the stored
// location history of one recipe revision (optionally one method), each
// record proved again against its own identity before it is listed, and,
// on request, the retained inputs it rests on verified. Damaged records
// and missing inputs become `issues`; the rest is still listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {
class Store;
}  // namespace kelbrin::store

namespace kelbrin::recipes {

inline constexpr std::string_view location_history_set_schema = "kelbrin.location-history-set.v2";

/// The set document. With inputs the mutation lock is held for the whole
/// call. ASSET_ID_INVALID for a malformed revision, the lock's and the
/// index's errors, LOCATION_HISTORY_SET_LIMIT past the total bound, and
/// the catalog's error for the finished document.
Result<json::Value> build_location_history_set(const store::Store& store, std::string_view recipe_id,
                                               const std::optional<std::string>& revision,
                                               const std::optional<std::string>& method_id, bool with_inputs);
/// The same with another total bound (tests use a small one).
Result<json::Value> build_location_history_set_bounded(const store::Store& store, std::string_view recipe_id,
                                                       const std::optional<std::string>& revision,
                                                       const std::optional<std::string>& method_id,
                                                       bool with_inputs, std::uint64_t max_total_bytes);

}  // namespace kelbrin::recipes
