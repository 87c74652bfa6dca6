// The one entry for running a bounded program: a root selector, a
// bounded collection or a predicate guard. The program is checked again,
// run from empty state, and its outcome turned into the matches, the reads
// (to be re-read by the caller's consistency check) and, for a predicate,
// its rejection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/bounded/bounded_run_state.h"
#include "runtime/evaluation/bounded/bounded_value.h"
#include "runtime/evaluation/run_parameters.h"
#include "runtime/evaluation/run_session.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime::evaluation {

struct BoundedRunResult {
  std::vector<std::uint64_t> matches;  // after any filter removals
  std::vector<ProgramRead> reads;      // every read, also for a rejection
  std::optional<Error> rejection;      // PREDICATE_REJECTED, when a predicate said no
};

/// Runs `program`. `address` binds the variable `address` (collections and
/// predicates); `payload` is the field value an "after" predicate reads.
/// A selector must end with exactly one match (SELECTOR_NOT_FOUND,
/// SELECTOR_AMBIGUOUS); every error other than a predicate's rejection is
/// returned and drops the partial result. The program's `limits` bound this
/// run alone: SELECTOR_BUDGET names the program (`details.program`, its
/// `path` within the field, e.g. "/root/selector"), the limit it reached
/// and its `limits`, with a `nextAction`.
Result<BoundedRunResult> run_bounded_selector(RunSession& run, const json::Value& program,
                                              const json::Value& profile, const Module& module,
                                              const BoundParameters& parameters,
                                              std::optional<std::uint64_t> address,
                                              const json::Value* payload, std::string_view path = {});

/// The variables as explanation evidence.
inline json::Value selector_step_evidence(const BoundedVariables& variables) {
  return variables.evidence();
}

}  // namespace kelbrin::runtime::evaluation
