// The recipe parameters a reader depends on: every name used by a `$value`
// reference ({"$value": "<name>"}) anywhere in the reader's JSON.
#pragma once

#include <set>
#include <string>

#include "json/value.h"

namespace kelbrin::recipes {

/// Adds to `names` every parameter name referenced inside `value`: an
/// object whose `$value` member is a string names that string, and its
/// other members are walked as well. A `$value` that is not a string names
/// nothing. Names already in the set stay. The walk relies on the nesting
/// bound of the document reader that produced `value`.
void collect_parameter_references(const json::Value& value, std::set<std::string>& names);

}  // namespace kelbrin::recipes
