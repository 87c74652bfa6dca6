// Bounded programs: selectors, collections and predicates, and their
// static check.
//
// A selector ("kelbrin.bounded-selector.v1") finds the one root address of
// a field; a collection ("kelbrin.bounded-collection.v1") emits the member
// addresses of a `bounded_collection` layout; a predicate (`kind`
// "predicate", phase "before" or "after") accepts or rejects a field.
// Each is a JSON object {scope, limits, steps} plus its form's keys. The
// check builds nothing: on success the program stays the JSON value it was
// read as, and the interpreter walks the same keys.
#pragma once

#include <cstddef>

#include "core/error.h"
#include "json/value.h"
#include "runtime/profile/bounded/bounded_static_types.h"

namespace kelbrin::runtime::bounded {

/// Checks a program against the profile it belongs to (whose `parameters`
/// the `param` expressions name). Stops at the first fault.
Result<void> compile_bounded_program(const json::Value& program, const json::Value& profile);

/// Deepest chain of named types a field's layout is followed through to
/// find its collection program.
inline constexpr std::size_t max_program_ref_hops = 64;

/// `compile_bounded_program` on every program of a profile that may still
/// hold build-value placeholders (a recipe's reader): each field's selector
/// root, its bounded collection (its layout, or the named type it refers
/// to) and its predicate guards, in field order. A placeholder stands for a
/// number there. The first refusal is the error, its `path` naming the
/// member below "/fields".
Result<void> check_profile_programs(const json::Value& profile);

/// What one step-list check shares with the others of its program.
struct ProgramContext {
  const json::Value& profile;
  bool predicate = false;
  bool after_phase = false;
  bool collection = false;
  std::size_t& node_count;
  LoopIdentityTable& loops;
};

/// Checks one step list at `depth` (0 for the top level), extending `scope`
/// with the list's own `let` and `read` names.
Result<void> parse_bounded_steps(const json::Value& steps, VariableScope& scope,
                                 const ProgramContext& program, std::size_t depth);

}  // namespace kelbrin::runtime::bounded
