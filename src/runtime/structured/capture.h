// Capture: one retained memory snapshot interpreted under one validated
// plan. Nothing touches a process; every value comes from retained bytes,
// and whatever they cannot establish is reported as unavailable with its
// reason. Objects, then collections, each in byte order of their names;
// equal inputs give identical documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/structured/plan_reader.h"
#include "runtime/structured/projection.h"
#include "runtime/structured/snapshot_document.h"

namespace kelbrin::runtime::structured {

Result<StructuredSnapshot> capture_structured_snapshot(const Snapshot& snapshot,
                                                       const ValidatedStructuredPlan& plan,
                                                       const CaptureBounds& bounds = {});

/// Equal lengths and equal bytes once A-Z are mapped to a-z (executable
/// digests are compared this way).
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

/// The identity key that `fields` carry under `identity`.
StructuredKey extract_identity_key(const std::vector<StructuredField>& fields,
                                   const std::optional<StructuredIdentity>& identity);

/// "present", "absent" or "unknown" for one item's projected fields.
Result<std::string> evaluate_presence(const std::vector<StructuredField>& fields,
                                      const std::optional<StructuredPresence>& presence,
                                      bool evaluable);

/// Slots (ascending, distinct) of an uncounted collection whose bytes touch
/// a retained read; stops once more than the item limit were taken.
std::vector<std::uint64_t> retained_slot_indices(const ProjectionContext& context,
                                                 std::uint64_t base, std::uint64_t stride,
                                                 std::uint64_t slot_offset,
                                                 std::uint64_t slot_width,
                                                 std::uint64_t max_items);

}  // namespace kelbrin::runtime::structured
