// The check of a structured diff: its JSON form against the catalog, its
// embedded plan with every plan rule, its sources as one held process of
// one build, and every claim (relations, address changes, alignments,
// change kinds, moves, identity keys and field changes) against the plan,
// the identity evidence and the retained coverage the diff itself carries.
// It recomputes no comparison and reads no snapshot. Every diff that the
// comparison produces passes; the first failing rule is the error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/structured/diff_document.h"
#include "runtime/structured/evidence_checks.h"

namespace kelbrin::runtime::structured {

inline constexpr std::string_view diff_kind = "structured-snapshot-diff";

Result<void> read_structured_diff(const StructuredSnapshotDiff& diff);

/// Coverage, build and process agreement of the two sources with each other
/// and with the plan's binding.
Result<void> check_diff_sources(const StructuredSource& before, const StructuredSource& after,
                                const StructuredSnapshotPlan& plan);

/// One identity key against the declared identity and the inline layout.
Result<void> check_aligned_identity(const StructuredKey& key,
                                    const std::optional<StructuredIdentity>& identity,
                                    const LayoutIndex& layout);

/// One field change: each present field against the layout at its base and
/// its side's coverage, its path, and the kind against the two statuses.
Result<void> check_field_change(const StructuredFieldChange& change, const LayoutIndex& layout,
                                const std::optional<std::string>& before_base,
                                const std::optional<std::string>& after_base,
                                const CoverageIndex& before_coverage,
                                const CoverageIndex& after_coverage);

/// The semantic step of `validate` for a structured diff document.
Result<void> check_structured_diff_document(const json::Value& document);

}  // namespace kelbrin::runtime::structured
