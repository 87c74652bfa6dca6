// The static check of bounded expressions.
//
// An expression is a JSON object of exactly one form, selected by the keys
// present in this order: integer literal (`integer`, or `offset` without
// `op`), byte literal (`bytes`), module-relative address (`rva`), parameter
// (`param`), reference (`ref`), operation (anything else). The check
// returns the expression's static type; the evaluator later walks the same
// objects, so everything checked here holds for it.
#pragma once

#include <cstddef>

#include "core/error.h"
#include "json/value.h"
#include "runtime/profile/bounded/bounded_static_types.h"

namespace kelbrin::runtime::bounded {

/// What an expression check may consult: the visible variables, the profile
/// (its `parameters`), whether the program is a predicate and runs after
/// the payload read, and the program's node count.
struct ExpressionContext {
  const VariableScope& scope;
  const json::Value& profile;
  bool predicate = false;
  bool after_phase = false;
  std::size_t& node_count;
};

/// The static type of `expression` at `depth` (0 directly under a step), or
/// the first error.
Result<BoundedStaticType> parse_bounded_expression(const json::Value& expression,
                                                   const ExpressionContext& context,
                                                   std::size_t depth);

/// Checks each operand in order at `depth` + 1; their types in order.
Result<std::vector<BoundedStaticType>> parse_bounded_operands(const json::Value& operands,
                                                              const ExpressionContext& context,
                                                              std::size_t depth);

}  // namespace kelbrin::runtime::bounded
