// Shared by the object and collection halves of capture.
#pragma once

#include <string>

#include "core/error.h"
#include "runtime/structured/capture.h"

namespace kelbrin::runtime::structured {

/// Step 6 of capture: every declared collection, in name order.
Result<void> capture_collections(ProjectionContext& context, const ValidatedStructuredPlan& plan,
                                 json::TextMap<StructuredCollection>& out);

}  // namespace kelbrin::runtime::structured
