// The JSON forms of the storage accounting and of a cleanup: every member
// always written, byte counts as JSON integers whatever their size.
//   StorageUsage {uniqueBytes, retainedBytes, reclaimableBytes, cacheBytes,
//                 budgetBytes, staleTemporaries: TemporaryUsage,
//                 roots: [RootUsage]}
//   RootUsage    {source, assets: [sha256], referencedBytes}
//   TemporaryUsage {files, bytes}: temporaries killed commands left
//   CleanupReport {deleted, reclaimedBytes,
//                  removedTemporaries: TemporaryUsage, usage: StorageUsage}
#pragma once

#include <span>

#include "json/record_fwd.h"
#include "json/value.h"
#include "store/asset_retention.h"

namespace kelbrin::store {

const json::Record<RootUsage>& root_usage_record();
const json::Record<TemporaryUsage>& temporary_usage_record();
const json::Record<StorageUsage>& storage_usage_record();
const json::Record<CleanupReport>& cleanup_report_record();

json::Value root_usage_to_json(const RootUsage& root);
json::Value root_usages_to_json(std::span<const RootUsage> roots);
json::Value storage_usage_to_json(const StorageUsage& usage);
json::Value cleanup_report_to_json(const CleanupReport& report);

}  // namespace kelbrin::store
