// Evaluating one field of a compiled profile against the held process:
// bind its module, obtain its root (or the root shared with its
// neighbours), follow its pointer chain, apply the "before" guards, read
// and decode the payload by its layout (inline, linked or tagged list,
// bounded collection), then apply the "after" guards. The reads that
// locate the value stay in the run context for the consistency re-reads.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/field_run_context.h"

namespace kelbrin::runtime::evaluation {

/// Items of a list at most, and its default.
inline constexpr std::uint64_t max_list_items = 100000;
inline constexpr std::uint64_t default_list_items = 64;
/// Largest offset of a list node's link: 16 MiB, the largest layout span.
inline constexpr std::uint64_t max_list_next_offset = 16777216;
inline constexpr std::uint64_t default_list_next_offset = 8;

/// `evaluate_field` with its "field-result" step.
Result<json::Value> run_field_with_evidence(FieldRunContext& context, const json::Value& field);

Result<json::Value> evaluate_field(FieldRunContext& context, const json::Value& field);

}  // namespace kelbrin::runtime::evaluation
