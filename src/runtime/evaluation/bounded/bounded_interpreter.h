// Running the steps of a bounded program against the held process.
//
// Steps run in order over the validated program document (members read by
// name). Each read is charged twice against the program's own limits so
// that the caller's later re-read of it fits; loop iterations are charged
// per loop id and in total; matches and emissions are counted across the
// whole run. Any error ends the run. While the run's explanation recorder
// takes steps, every executed step leaves a "selector-step" record and
// every scan iteration a "selector-iteration" record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/bounded/bounded_run_state.h"
#include "runtime/evaluation/bounded/bounded_value.h"

namespace kelbrin::runtime::evaluation {

/// Runs one step list with `variables` (the list's bindings are undone
/// when it returns).
Result<void> run_bounded_steps(BoundedRunState& state, const json::Value& steps,
                               BoundedVariables& variables);

/// Runs one step; `filtered` is set by a false `filter`.
Result<void> execute_bounded_step(std::string_view op, BoundedVariables& variables,
                                  const json::Value& step, BoundedRunState& state,
                                  std::size_t list_start, bool& filtered);

/// One read of the program: the bytes, or the budget, address or read error.
Result<std::string> charge_program_reads(BoundedRunState& state, std::uint64_t address,
                                         std::uint64_t size);

/// One iteration of the loop `id` whose own bound is `bound`.
Result<void> charge_program_iterations(BoundedRunState& state, std::string_view id,
                                       std::uint64_t bound);

}  // namespace kelbrin::runtime::evaluation
