// Selections over store listings for the commands: revisions matching a
// case-blind search, identifier and source-value pairs of JSON lists, and
// the asset files of a list of asset ids.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "store/store_values.h"

namespace kelbrin::store {

class Store;

/// The rows whose `id`, or else whose `name`, lower-cased with full Unicode
/// lower-casing (`unicode_lower`), contains `lowered_query`, in input
/// order. The caller lowers the query the same way; the empty query keeps
/// every row.
std::vector<RevisionSummary> select_revisions_matching(std::vector<RevisionSummary> rows,
                                                       std::string_view lowered_query);

/// id -> {"source": {"value": v}}'s `v` (a JSON string) for each object with
/// a string `id`, an object `source` and a string `value` in it; others are
/// skipped. A repeated id keeps its last value.
std::map<std::string, json::Value> id_source_values(std::span<const json::Value> values);

/// id -> its asset file (`asset_path`) for each id, or the first id's
/// ASSET_ID_INVALID.
Result<std::map<std::string, std::string>> asset_paths_of(const Store& store,
                                                          std::span<const std::string> ids);

}  // namespace kelbrin::store
