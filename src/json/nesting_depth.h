// How deep a value nests, measured against what the reader reads back.
#pragma once

#include <cstddef>

#include "json/value.h"

namespace kelbrin::json {

/// Deepest nesting of arrays and objects in a value (a scalar is 0). A
/// document deeper than `max_nesting_depth` (reader.h) is written but never
/// reads back.
std::size_t nesting_depth(const Value& value);

}  // namespace kelbrin::json
