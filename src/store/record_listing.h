// Listing stored records and counting recipes through the index.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/records.h"

namespace kelbrin::store {

class Store;

/// Every stored record (of `kind` when given), newest first, each read in
/// full from its file. A row whose file cannot be read fails the listing.
Result<std::vector<StoredRecord>> list_records(const Store& store, std::optional<std::string_view> kind);

/// The number of recipes in the index (one per recipe, whatever its revisions).
Result<std::uint64_t> count_recipes(const Store& store);

}  // namespace kelbrin::store
