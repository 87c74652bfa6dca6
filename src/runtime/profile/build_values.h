// Build-value placeholders left in a profile.
//
// Profiles kept in recipes may hold `{"$value": <name>}` in place of a
// build-specific number; the recipe commands bind them before execution. A
// profile that still holds one cannot be compiled.
#pragma once

#include <string>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// Walks `value` depth first (arrays by index, objects by ascending key,
/// every member named "provenance" skipped) and fails at the first object
/// whose `$value` is a string: BUILD_VALUE_REQUIRED "bind build value
/// <name> before execution", details {name, path (its JSON Pointer below
/// `path`), nextAction}. Walks with an explicit stack, so depth is no limit.
Result<void> reject_unbound_build_values(const json::Value& value, const std::string& path);

}  // namespace kelbrin::runtime::profile
