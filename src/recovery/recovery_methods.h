// Method records of the recovery report: one per remaining entry of a
// migration operation, saying which recipe method stopped, at which stage
// and with which code, in which recovery group, which reader fields it
// affects, where its evidence lies and what to run next.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::recovery {

/// The default code of an entry that records none; a value, not an error.
inline constexpr std::string_view method_unresolved_code = "METHOD_UNRESOLVED";

/// What the report derives of one remaining entry.
struct RecoveryEntryFacts {
  std::string recipe_id;
  std::optional<std::string> method_id;
  std::string code;
  std::string stage;
  /// The stored `details.recovery` object, else the fallback recovery.
  json::Value recovery;
  std::string evidence_pointer;
  std::string group_id;
};

/// Recipe id, method id, code and stage of a remaining entry (the other
/// members are left empty).
RecoveryEntryFacts derive_entry_identity(const json::Value& entry);

/// The stored recovery object of an entry, or null.
const json::Value* stored_recovery(const json::Value& entry);

/// The recovery object's `evidencePointer`; else, for an unresolved
/// dependency or a changed condition, where the binding record keeps its
/// details; else the method's step result, else (no method id) the recipe's
/// reader readiness binding.
std::string method_evidence_pointer(const json::Value& recovery, std::string_view recipe_id,
                                    const std::optional<std::string>& method_id, std::string_view code);

/// The fourteen-member method record of `entry`; `data` is the operation's data.
json::Value build_method_record(const RecoveryEntryFacts& facts, const json::Value& entry,
                                const json::Value& data);

}  // namespace kelbrin::recovery
