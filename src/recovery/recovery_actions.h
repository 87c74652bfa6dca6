// Actions of the recovery report: the commands that move an unfinished
// method forward, as records {command, argv or argvTemplate, purpose}.
//
// Methods without a stored recovery object get a fallback recovery; the
// engine-change block offers the restart of an operation recorded by
// another engine; listed method actions are narrowed to the method's group
// and, when the engine changed, their resume commands become restarts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::recovery {

inline constexpr std::string_view fallback_verification_question =
    "What exact retained input or method condition prevents this recorded step from completing?";

/// {sourceIdentity, requiredInputs, actions, verificationQuestion} for a
/// method whose remaining entry carries no recovery object. `manifest` is
/// the archived recipe manifest and `declared_method` the recipe's method
/// (each may be null).
json::Value build_fallback_recovery(std::string_view operation_id, std::string_view recipe_id,
                                    const std::optional<std::string>& method_id,
                                    std::string_view stage, const json::Value* manifest,
                                    const json::Value* declared_method);

/// The "resolutions restart" action of the operation.
json::Value build_restart_action(std::string_view operation_id);

/// Rewrites the `actions` of listed method records in place: resume
/// commands of the operation become restarts when `restart_required`, and
/// status commands of the operation gain "--recovery --group <group id>".
void rewrite_listed_method_actions(json::Array& methods, std::string_view operation_id,
                                   bool restart_required);

}  // namespace kelbrin::recovery
