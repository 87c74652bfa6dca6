/*
 * Measures nesting by recursing into each child, so call-stack use grows with the depth found.
 */
#include "json/nesting_depth.h"

#include <algorithm>

namespace kelbrin::json {

std::size_t nesting_depth(const Value& value) {
  std::size_t deepest = 0;
  if (value.is_array()) {
    for (const Value& element : value.as_array()) deepest = std::max(deepest, nesting_depth(element));
    // Counts this level even when empty: [] gives 1, [[], 3] gives 2.
    return deepest + 1;
  }
  if (value.is_object()) {
    for (const Member& member : value.as_object())
      deepest = std::max(deepest, nesting_depth(member.value));
    return deepest + 1;
  }
  return 0;
}

}  // namespace kelbrin::json
