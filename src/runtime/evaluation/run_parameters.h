// The parameters of one profile run and the budgets of its bounded
// programs.
//
// The caller's parameter values are bound to the profile's declarations
// (each gets its byte encoding and its canonical JSON form); every `param`
// reference of the fields to evaluate must name a bound parameter; and the
// selectors, collections and predicates the run may execute are collected
// (each is held to its own limits when it runs; whether a run has any
// decides how its consistency re-checks are counted).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/run_session.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::runtime::evaluation {

/// Bytes of a "bytes" parameter at most.
inline constexpr std::uint64_t max_bytes_parameter = 64;

struct BoundParameter {
  std::string bytes;  // the encoding: little-endian integer, or the given bytes
  json::Value value;  // canonical form: decoded scalar, or lower-case hex text
  friend bool operator==(const BoundParameter&, const BoundParameter&) = default;
};

using BoundParameters = std::map<std::string, BoundParameter, std::less<>>;

/// The programs a run may execute.
struct BudgetPrograms {
  std::vector<json::Value> reads;       // those that read
  std::vector<json::Value> iterations;  // those that may loop
};

/// Binds every given parameter to its declaration (see the file comment).
Result<BoundParameters> bind_run_parameters(const json::Value& profile,
                                            const json::Value& parameters);

/// PARAMETER_REQUIRED "supply parameter <name>" for the first `param`
/// reference (depth first, keys ascending) that names no bound parameter.
Result<void> require_bound_parameters(const json::Value& value, const BoundParameters& bound);

/// Applies `require_bound_parameters` to every part of a field that may
/// refer to parameters: root, pointerChain, guards, then a bounded
/// collection's program.
Result<void> require_field_parameters(const json::Value& field, const BoundParameters& bound);

/// The selectors, collections and predicates of the fields named in
/// `order`, sorted into the read and iteration budget sets.
BudgetPrograms collect_budget_programs(const json::Value& profile,
                                       const std::vector<std::string>& order);

}  // namespace kelbrin::runtime::evaluation
