// Named parameters of a recipe's locator methods. A method refers to a
// parameter with a reference object {"$value": "<name>"} anywhere in its
// tree. Callers bind the recipe's parameters for the build and modules at
// hand, list the names a method needs, substitute the bound values into a
// copy of the method, and only then load and resolve that copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::analysis {

namespace parameter_error {
inline constexpr std::string_view method_unknown = "PARAMETER_METHOD_UNKNOWN";
inline constexpr std::string_view output_mismatch = "PARAMETER_OUTPUT_MISMATCH";
inline constexpr std::string_view module_identity_invalid = "PARAMETER_MODULE_IDENTITY_INVALID";
inline constexpr std::string_view binding_conflict = "PARAMETER_BINDING_CONFLICT";
inline constexpr std::string_view invalid = "PARAMETER_INVALID";
inline constexpr std::string_view only_property_message =
    "$value must be the only property of a parameter reference";
inline constexpr std::string_view name_message = "$value must name a parameter";
inline constexpr std::string_view unresolved = "PARAMETER_UNRESOLVED";
inline constexpr std::string_view depth = "RECIPE_DEPTH";
inline constexpr std::string_view depth_message = "parameter nesting exceeds 128";
}  // namespace parameter_error

/// Levels below the top value that substitution and listing walk at most.
inline constexpr std::uint64_t max_parameter_depth = 128;

inline constexpr std::string_view parameter_reference_key = "$value";

/// The bound values: the given values plus one member per bound parameter.
Result<json::Value> bind_method_parameters(const json::Value& parameters,
                                           const std::vector<json::Value>& methods,
                                           const json::Value& given, const BuildIdentity& build,
                                           const json::Value& modules);

/// The name of a well-formed reference, nothing for a value that is no
/// reference, PARAMETER_INVALID for a malformed one.
Result<std::optional<std::string>> parameter_reference_name(const json::Value& value);

/// A copy of `value` with every reference replaced by its bound value.
Result<json::Value> substitute_parameters(const json::Value& value, const json::Value& bound,
                                          std::uint64_t depth = 0);

/// Every parameter name the method refers to plus its `dependsOn` texts,
/// each once, in ascending byte order.
Result<std::vector<std::string>> method_references(const json::Value& method);

/// {scope, semanticProof, checks}: each condition compared with the bound values.
json::Value parameter_condition_report(const std::vector<ApplicabilityCondition>& conditions,
                                       const json::Value& bound);

}  // namespace kelbrin::analysis
