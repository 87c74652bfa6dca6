// Reader inputs of a recovery method record: the reader fields that
// reference the method, the fields offered as candidate bindings, and the
// reader inputs still unbound on the target build. Pure functions of what
// the run stored.
//
// A reference placeholder is an object whose "$value" member is a string;
// it names a method of the recipe or one of its parameters. A method's
// reference set is its own id plus every parameter whose `method` names
// it. Address-input records are those the readiness check stores; the
// report copies them without their `binding`, and copies their candidate
// bindings without `declaration` and `role`, always `formalBinding` false.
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
/// The walk keeps its own stack, so no nesting exhausts the thread's.
void collect_value_address_inputs(const json::Value& value, std::set<std::string>& names);
/// One record of eight members per element of `records` (an array; [] for
/// anything else); an element that is not an object gives nulls.
json::Value build_unbound_reader_inputs(const json::Value& records);
/// One record {name, methodId, addend, association, formalBinding false}
/// per element of `candidates` (an array; [] for anything else).
json::Value build_candidate_bindings(const json::Value& candidates);

/// `affectedFields`, `candidateReaderFields` and `unboundReaderInputs` of a
/// method record; `entry` is the remaining entry, `data` the operation's data.
/// Affected fields: with a method id, the reader profile fields (byte order)
/// whose references meet the method's reference set, [] without the recipe;
/// without one, the stored readiness's `affectedFields` (null when absent).
json::Value recovery_affected_fields(const RecoveryMethodFacts& facts, const json::Value& entry,
                                     const json::Value& data);
/// Fields (byte order, each once) whose stored address input offers a
/// candidate binding to the method; [] without a method id.
json::Value recovery_candidate_reader_fields(const RecoveryMethodFacts& facts,
                                             const json::Value& entry, const json::Value& data);
/// The stored unbound fields for stage "reader" ([] when none), else null.
json::Value recovery_unbound_reader_inputs(const RecoveryMethodFacts& facts,
                                           const json::Value& entry, const json::Value& data);

}  // namespace kelbrin::recovery
