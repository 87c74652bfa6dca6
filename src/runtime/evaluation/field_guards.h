// Field guards: the conditions a field declares about the place it reads,
// checked before the payload read (with the final field address) and after
// it (with the decoded value). "stable" watches bytes for the re-reads,
// "notNull", "inModule" and "pointerMask" reject at once, and "predicate"
// runs a bounded program in its own phase. Guards of unknown kinds, and
// guards that are not objects or name no kind, are skipped.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/field_run_context.h"

namespace kelbrin::runtime::evaluation {

/// Bytes a "stable" guard watches at most.
inline constexpr std::uint64_t max_stable_guard_bytes = 64;

/// Checks the guards acting in `phase` ("before" or "after"); `value` is
/// the decoded field value in phase "after", null before.
Result<void> check_field_guards(FieldRunContext& context, const json::Value& field,
                                std::uint64_t address, std::string_view phase,
                                const json::Value* value);

}  // namespace kelbrin::runtime::evaluation
