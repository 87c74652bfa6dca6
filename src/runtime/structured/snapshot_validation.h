// The check of a structured snapshot: its JSON form against the catalog,
// its embedded plan with every plan rule, and every claim re-derived from
// the evidence the document carries (field bytes, fragments and gaps under
// the source coverage, roots, slots and links from the navigation fields,
// counts from the count observation, keys and memberships under the plan's
// declarations). Capture and this check share their derivations, so every
// snapshot capture makes passes. The first failing rule is the error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "runtime/structured/snapshot_document.h"

namespace kelbrin::runtime::structured {

inline constexpr std::string_view snapshot_kind = "structured-snapshot";

Result<void> read_structured_snapshot(const StructuredSnapshot& snapshot);

/// Items that are not absent and carry a key, grouped by key text in byte order.
std::map<std::string, std::vector<const StructuredItem*>> group_items_by_key(
    const std::vector<StructuredItem>& items);

/// The semantic step of `validate` for a structured snapshot document.
Result<void> check_structured_snapshot_document(const json::Value& document);

}  // namespace kelbrin::runtime::structured
