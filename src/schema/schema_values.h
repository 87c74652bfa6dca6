// Equality and ordering of JSON values as JSON Schema sees them.
//
// Unlike `json::Value`'s own equality, numbers compare by their
// mathematical value: 1, 1.0 and 1e0 are equal. Objects are equal when they
// have the same keys with equal values, arrays when they have equal elements
// in the same order.
#pragma once

#include <cstddef>
#include <optional>

#include "json/value.h"

namespace kelbrin::schema {

/// -1, 0 or 1 for two numbers, compared exactly (no rounding through double).
int compare_numbers(const json::Value& a, const json::Value& b);

/// Schema equality (numbers by value).
bool schema_equal(const json::Value& a, const json::Value& b);

/// A hash consistent with `schema_equal`.
std::size_t schema_hash(const json::Value& v);

/// True for integers and for doubles without a fractional part.
bool is_integral_number(const json::Value& v);

/// True when some two elements of `items` are schema-equal (hashing, not
/// pairwise comparison).
bool has_duplicates(const json::Array& items);

}  // namespace kelbrin::schema
