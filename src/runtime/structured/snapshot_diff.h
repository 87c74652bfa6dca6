// Comparing two retained memory snapshots of one held process under one
// validated plan: both are captured with the same plan, every declared
// object is related by its declared identity and address, and the items of
// every declared collection are aligned by a declared stable key (or, without
// one, only observed at equal indexes).
//
// Equality is asserted only where both sides offer retained, known evidence
// under a declared identity; everything else is a change, a presence marked
// "unknown" or an issue. One change budget (the plan's `maxChanges`) serves
// the whole diff, spent on objects then collections, each in name order;
// what it cuts is reported (`truncated`, STRUCTURED_CHANGE_LIMIT), never
// taken for equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/structured/diff_document.h"
#include "runtime/structured/plan_reader.h"
#include "runtime/structured/snapshot_validation.h"

namespace kelbrin::runtime::structured {

/// The plan provenance kind whose snapshots may lack executable identity.
inline constexpr std::string_view synthetic_provenance = "synthetic";

/// The changes one diff may still emit. A refused charge sets `truncated`
/// for good; the remaining count never grows back.
struct ChangeBudget {
  std::uint64_t remaining = 0;
  bool truncated = false;
  bool charge();
};

/// Items of one interpretation grouped by identity key, keys in byte order
/// (`group_items_by_key`).
using KeyGrouping = std::vector<KeyedItem>;

/// Declared plan basis, and a declared identity with "stable-object" semantics.
bool declares_stable_identity(BasisKind plan_basis,
                              const std::optional<StructuredIdentity>& identity);

/// Every key of either grouping once, in ascending byte order (a merge of
/// the two ordered groupings).
std::vector<std::string_view> union_identity_keys(const KeyGrouping& before,
                                                  const KeyGrouping& after);

StructuredPosition position_from_item(const StructuredItem& item);

/// The field changes of two captured field lists in path order; stops at
/// the first change the budget refuses.
std::vector<StructuredFieldChange> diff_structured_fields(const std::vector<StructuredField>& before,
                                                          const std::vector<StructuredField>& after,
                                                          ChangeBudget& budget);

/// The comparison of two captures of one plan (objects, collections, issues
/// and truncation); both must hold every name of the plan.
StructuredSnapshotDiff diff_captured_snapshots(const StructuredSnapshot& before,
                                               const StructuredSnapshot& after,
                                               const ValidatedStructuredPlan& plan);

/// Identity checks of the two snapshots, both captures, then the comparison.
Result<StructuredSnapshotDiff> diff_structured_snapshots(const Snapshot& before,
                                                         const Snapshot& after,
                                                         const ValidatedStructuredPlan& plan);

}  // namespace kelbrin::runtime::structured
