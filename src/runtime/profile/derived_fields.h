// Derived fields: values computed from other fields of the same run.
//
// A derived expression is a JSON number (a constant), a field reference
// {field, path?} or an operation {op, operands, min?, max?} with op one of
// add, sub, mul, div, mod, min, max, clamp. Fields are ordered so that each
// comes after the fields its expression refers to; evaluation then reads
// the values already computed.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// Deepest nesting of a derived expression (the field's `derive` is 0).
inline constexpr std::size_t max_derived_depth = 64;
/// Items of a path into a field's decoded value.
inline constexpr std::size_t max_derived_path = 64;
/// Fields one ordering may reach; a profile holds at most this many.
inline constexpr std::size_t max_profile_fields = 1024;

/// The static check of a field's `derive` at `depth`.
Result<void> validate_derived_expression(const json::Value& expression, std::size_t depth);

/// Appends the names of the fields the expression refers to, in expression
/// order, duplicates kept.
Result<void> derived_field_references(const json::Value& expression, std::vector<std::string>& names,
                                      std::size_t depth);

/// Every requested field and every field it derives from, each once, each
/// after its inputs. With `sort_references` each field's references are
/// taken in byte order without duplicates, otherwise in expression order.
/// FIELD_NOT_FOUND (message the name) for a name that is not in `fields`.
Result<std::vector<std::string>> order_fields_by_dependency(const json::Value& fields,
                                                            const std::vector<std::string>& requested,
                                                            bool sort_references);

/// Field name to the value it received earlier in the run (null when it
/// has no determinate value).
using FieldValues = std::map<std::string, json::Value, std::less<>>;

/// The JSON number the expression yields from `values`.
/// DERIVE_INDETERMINATE for a null input, DERIVE_PRECISION, DERIVE_DIV_ZERO
/// and DERIVE_NONFINITE as their names say; PROFILE_INVALID otherwise.
Result<json::Value> evaluate_derived_field(const json::Value& expression, const FieldValues& values,
                                           std::size_t depth);

}  // namespace kelbrin::runtime::profile
