// "capabilities search": the latest revision of each recipe whose id, else
// whose name, holds the query, compared after full Unicode lower-casing.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "store/store_values.h"

namespace kelbrin::workflow {

/// The rows that match, in their given order; the empty query keeps all.
std::vector<store::RevisionSummary> filter_capabilities(std::span<const store::RevisionSummary> rows,
                                                        std::string_view query);

}  // namespace kelbrin::workflow
