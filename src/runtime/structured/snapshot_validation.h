// The check of a structured snapshot: its JSON form against the catalog,
// its embedded plan with every plan rule, and every claim re-derived from
// the evidence the document carries (field bytes, fragments and gaps under
// the source coverage, roots, slots and links from the navigation fields,
// counts from the count observation, keys and memberships under the plan's
// declarations). Capture and this check share their derivations, so every
// snapshot capture makes passes. The first failing rule is the error.
#pragma once

#include <string_view>
#include <string>
#include <vector>

#include "core/error.h"
#include "runtime/structured/snapshot_document.h"

namespace kelbrin::runtime::structured {

inline constexpr std::string_view snapshot_kind = "structured-snapshot";

Result<void> read_structured_snapshot(const StructuredSnapshot& snapshot);

/// One item under its identity key text (a view into the item).
struct KeyedItem {
  std::string_view key;
  const StructuredItem* item = nullptr;
};

/// Items that are not absent and carry a key, ordered by key text in byte
/// order; the items of one key stand together in list order. One sort, no
/// allocation per item.
std::vector<KeyedItem> group_items_by_key(const std::vector<StructuredItem>& items);

/// The semantic step of `validate` for a structured snapshot document.
Result<void> check_structured_snapshot_document(const json::Value& document);

/// Whether two maps ordered by key hold the same keys.
template <class Records, class Layouts>
bool same_key_names(const Records& records, const Layouts& layouts) {
  if (records.size() != layouts.size()) return false;
  auto a = records.begin();
  for (auto b = layouts.begin(); b != layouts.end(); ++a, ++b) {
    if (a->first != b->first) return false;
  }
  return true;
}

}  // namespace kelbrin::runtime::structured
