// Retention: which stored documents keep which assets alive, the storage
// accounting built on them, and the explicit cleanup of what none keeps.
//
// Roots, in this order: each revision ("recipe:<id>:<revision>:<buildKey>:
// <executableSha256>"), each record ("record:<kind>:<id>"), each operation
// still of use ("operation:<kind>:<id>"; a finished import, capture or save
// keeps nothing, an unfinished save also keeps the executable and modules
// its request names once stored), and each legacy reference document of
// assets/references ("legacy:<owner>", with the closure that
// assets/closures gives). An asset with a side file (<id>.i64, .idb, .id0,
// .id1, .id2, .nam, .til) is never cleaned up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "store/leftover_temporaries.h"

namespace kelbrin::store {

class Store;

struct RetentionRoot {
  std::string label;
  std::vector<AssetRef> assets;
};

struct RootUsage {
  std::string source;
  std::vector<std::string> assets;  // distinct ids, ascending
  std::uint64_t referencedBytes = 0;
};

struct StorageUsage {
  std::vector<RootUsage> roots;
  std::uint64_t uniqueBytes = 0;
  std::uint64_t retainedBytes = 0;
  std::uint64_t reclaimableBytes = 0;
  std::uint64_t cacheBytes = 0;
  std::uint64_t budgetBytes = 0;
  /// Temporaries killed commands left, which a cleanup removes.
  TemporaryUsage staleTemporaries;
};

struct CleanupReport {
  std::uint64_t deleted = 0;
  std::uint64_t reclaimedBytes = 0;
  /// The leftover temporaries removed.
  TemporaryUsage removedTemporaries;
  StorageUsage usage;
};

/// Every root, read only; the caller holds the mutation lock.
Result<std::vector<RetentionRoot>> collect_retention_roots(const Store& store);
/// The accounting; the caller holds the mutation lock.
Result<StorageUsage> measure_asset_storage(const Store& store);
/// `measure_asset_storage` with no change running meanwhile (a share of
/// the lock: a read-only store is measured too).
Result<StorageUsage> asset_storage_status(const Store& store);
/// Writes {budgetBytes} to v2/settings.json, then measures, under the lock.
Result<StorageUsage> set_asset_budget(const Store& store, std::uint64_t budget_bytes);
/// Under the lock: verifies every non-operation root's closure and every
/// unretained asset, then removes the unretained ones without side files,
/// then the temporaries killed commands left. Nothing is removed when a
/// verification fails.
Result<CleanupReport> collect_unreferenced_assets(const Store& store);

json::Value storage_usage_to_value(const StorageUsage& usage);
json::Value cleanup_report_to_value(const CleanupReport& report);

}  // namespace kelbrin::store
