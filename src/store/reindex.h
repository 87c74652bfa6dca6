// Rebuilding the index from the documents, which are authoritative: the
// `revisions` rows from the manifest files, then every unfinished recipe
// save published again, then the `records` rows from the record files.
//
// The whole rebuild is one SQLite transaction between the index-dirty
// marker and its removal: a reindex stopped anywhere leaves the previous
// rows and the marker, so the next opening of the store runs it again. A
// document that cannot be read or verified does not hold the store hostage:
// it is left out of the index and reported with its path and reason.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {

class Store;

struct ReindexSummary {
  std::uint64_t indexedRevisions = 0;
  std::uint64_t records = 0;            // record rows written
  std::vector<json::Value> resumed;     // a publication outcome, or {operationId, error}
  std::vector<json::Value> skipped;     // {path, code, message} of each document left out
};

/// Takes the mutation lock and rebuilds the index (header comment).
Result<ReindexSummary> reindex_store(const Store& store);

/// {indexedRevisions, resumed, skipped}.
json::Value reindex_summary_to_value(const ReindexSummary& summary);

}  // namespace kelbrin::store
