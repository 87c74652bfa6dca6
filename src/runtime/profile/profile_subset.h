// Cutting a profile down to some of its fields, for readers that need only
// those.
//
// The result is a copy of the document as written (nothing expanded or
// compiled) whose `fields` holds the selected fields and every field they
// derive from, and whose `types` (when present) holds only the types their
// layouts reach through `ref`. Everything else is copied unchanged. The
// subset is not loaded here; whoever runs it loads it.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// The subset document; an empty selection returns the profile unchanged.
/// FIELD_UNKNOWN (message the name) for a name that is not a field.
Result<json::Value> select_profile_subset(const json::Value& profile, const std::vector<std::string>& names);

/// What one closure walk shares: the named types, the names reached, the
/// names being walked and the node count of the whole subset.
struct LayoutClosure {
  const json::Value& types;
  std::set<std::string, std::less<>> used;
  std::vector<std::string> stack;
  std::size_t node_count = 0;
};

/// Adds every type name reachable from `layout` to `closure.used`.
Result<void> collect_layout_closure(const json::Value& layout, LayoutClosure& closure, std::size_t depth);

}  // namespace kelbrin::runtime::profile
