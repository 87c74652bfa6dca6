// Choosing the module of a recipe manifest that a method or record names.
// Every place that picks a retained module for a name goes through here, so
// the executable's aliases mean the same thing everywhere.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "json/identity_records.h"

namespace kelbrin::recipes {

/// The role of the retained main executable.
inline constexpr std::string_view executable_role = "executable";

/// "executable", "exe" and "main" (exact) name the main executable.
bool is_executable_alias(std::string_view name);

/// The module for `name`: an alias or no name picks the first module whose
/// role is "executable"; any other name the first module whose name equals
/// it ignoring ASCII case. Nothing when none matches.
const ModuleIdentity* choose_manifest_module(std::span<const ModuleIdentity> modules,
                                             std::optional<std::string_view> name);

}  // namespace kelbrin::recipes
