// The parameters of one profile run and the budgets of its bounded
// programs.
//
// The caller's parameter values are bound to the profile's declarations
// (each gets its byte encoding and its canonical JSON form); every `param`
// reference of the fields to evaluate must name a bound parameter; and the
// session's read, byte and iteration limits are lowered to the smallest
// limits of the selectors, collections and predicates the run may execute,
// counted from what the session has already consumed.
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

/// The programs whose limits bound a run.
struct BudgetPrograms {
  std::vector<json::Value> reads;       // caps reads and bytes
  std::vector<json::Value> iterations;  // caps iterations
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

/// Lowers the session's read, byte and iteration limits to what the
/// programs allow from the reads already consumed; an empty set leaves its
/// limits alone. The caller restores the saved limits after the run.
Result<void> tighten_session_limits(MemorySession& session, const BudgetPrograms& programs);

/// The smallest `limits.<name>` among the programs; none for an empty list.
Result<std::optional<std::uint64_t>> min_program_max_reads(const std::vector<json::Value>& programs);
Result<std::optional<std::uint64_t>> min_program_max_bytes(const std::vector<json::Value>& programs);
Result<std::optional<std::uint64_t>> min_program_max_iterations(
    const std::vector<json::Value>& programs);

}  // namespace kelbrin::runtime::evaluation
