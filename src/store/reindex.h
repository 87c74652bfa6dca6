// Rebuilding the index from the documents.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace kelbrin::store {

class Store;
class LockToken;

struct ReindexSummary {
  std::uint64_t records = 0;  // record rows written
};

/// Takes the mutation lock and rebuilds the `records` table from the record
/// files (the files are authoritative). Revision rows and the recipe-save
/// markers belong to the recipe publication and are left as they are.
Result<ReindexSummary> reindex_store(const Store& store);

/// The same for a caller that holds the lock.
Result<ReindexSummary> reindex_records(const Store& store, const LockToken& lock);

}  // namespace kelbrin::store
