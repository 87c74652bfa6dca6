// Reading a structured snapshot plan: the catalog check, the typed reading,
// the plan rules in their fixed order, the inline layouts of every
// declaration (compiled by one profile load) and the plan digest.
//
// The digest covers the canonical JSON of the plan's normalized form, not
// the input text: number forms, left-out defaults, key order and white
// space do not change it; address texts (their case, leading zeros) do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/structured/inline_layout.h"
#include "runtime/structured/structured_plan_form.h"

namespace kelbrin::runtime::structured {

inline constexpr std::string_view plan_kind = "structured-snapshot-plan";
/// Largest pointer displacement and linked-storage offset, bytes (16 MiB).
inline constexpr std::uint64_t max_displacement = 16777216;
/// Most items one collection may declare.
inline constexpr std::uint64_t max_collection_items = 100000;

/// What plan validation hands to capture and to the checks.
struct ValidatedStructuredPlan {
  StructuredSnapshotPlan plan;
  std::string planSha256;  // 64 lower-case hexadecimal digits
  json::TextMap<InlineLayout> objectLayouts;
  json::TextMap<InlineLayout> collectionLayouts;
};

/// The whole check of a plan document; the first failing rule is the error.
Result<ValidatedStructuredPlan> read_structured_plan(json::Value document);
/// The same check of a borrowed document, without keeping the result.
Result<void> read_structured_plan_ref(const json::Value& document);

Result<void> check_structured_address(const StructuredAddress& address);
Result<void> check_identity_contract(const StructuredIdentity& identity,
                                     const std::vector<InlineField>& fields);
bool is_identity_scalar_type(std::string_view type);

/// The digest of a typed plan's normalized form.
std::string structured_plan_sha256(const StructuredSnapshotPlan& plan);

}  // namespace kelbrin::runtime::structured
