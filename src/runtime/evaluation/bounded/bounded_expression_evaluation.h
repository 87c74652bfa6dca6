// Evaluating one bounded expression over the variables of the current step
// list and the state of the run. Integers are exact: any result outside
// [-2^63, 2^64 - 1] is an error, never a wrapped value; only `u64` and
// `mul_u64` are defined modulo 2^64. Evaluation changes nothing in the run.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/bounded/bounded_run_state.h"
#include "runtime/evaluation/bounded/bounded_value.h"

namespace kelbrin::runtime::evaluation {

/// Deepest expression nesting evaluated (operands and offsets count one).
inline constexpr std::size_t max_evaluation_depth = 64;

Result<BoundedValue> evaluate_bounded_expression(const BoundedRunState& state,
                                                 const json::Value& expression,
                                                 const BoundedVariables& variables,
                                                 std::size_t depth);

/// Each operand at `depth` + 1, in order; the first error ends.
Result<std::vector<BoundedValue>> evaluate_bounded_operands(const BoundedRunState& state,
                                                            const json::Value& operands,
                                                            const BoundedVariables& variables,
                                                            std::size_t depth);

/// The truth values, or SELECTOR_TYPE "expected boolean" at the first
/// value that is not a boolean.
Result<std::vector<bool>> collect_boolean_operands(const std::vector<BoundedValue>& values);

/// The integer a little-endian window decodes to under a scalar type.
Result<BoundedValue> decode_byte_window(std::string_view bytes, std::string_view type);

}  // namespace kelbrin::runtime::evaluation
