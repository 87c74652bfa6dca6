// Reader inputs of a recovery method record: the reader fields that
// reference the method, the fields offered as candidate bindings, and the
// reader inputs still unbound on the target build. Pure functions of what
// the run stored.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "json/value.h"

namespace kelbrin::recovery {

/// What the grouping derived of one remaining entry.
struct RecoveryMethodFacts {
  std::string recipe_id;
  std::optional<std::string> method_id;
  std::string stage;
};

/// Adds every string "$value" found in `value` (at any depth) to `names`.
void collect_value_address_inputs(const json::Value& value, std::set<std::string>& names);
json::Value build_unbound_reader_inputs(const json::Value& records);
json::Value build_candidate_bindings(const json::Value& candidates);

/// `affectedFields`, `candidateReaderFields` and `unboundReaderInputs` of a
/// method record; `entry` is the remaining entry, `data` the operation's data.
json::Value recovery_affected_fields(const RecoveryMethodFacts& facts, const json::Value& entry,
                                     const json::Value& data);
json::Value recovery_candidate_reader_fields(const RecoveryMethodFacts& facts, const json::Value& entry,
                                             const json::Value& data);
json::Value recovery_unbound_reader_inputs(const RecoveryMethodFacts& facts, const json::Value& entry,
                                           const json::Value& data);

}  // namespace kelbrin::recovery
