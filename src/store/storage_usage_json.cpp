#include "store/storage_usage_json.h"

#include "json/record.h"
#include "json/record_codecs.h"

namespace kelbrin::store {

const json::Record<RootUsage>& root_usage_record() {
  using namespace json;
  static const auto r = record<RootUsage>(
      "RootUsage", unknown_keys::refuse, field("source", &RootUsage::source, codec::text),
      field("assets", &RootUsage::assets, codec::list(codec::text)),
      field("referencedBytes", &RootUsage::referencedBytes, codec::u64));
  return r;
}

const json::Record<TemporaryUsage>& temporary_usage_record() {
  using namespace json;
  static const auto r = record<TemporaryUsage>("TemporaryUsage", unknown_keys::refuse,
                                               field("files", &TemporaryUsage::files, codec::u64),
                                               field("bytes", &TemporaryUsage::bytes, codec::u64));
  return r;
}

const json::Record<StorageUsage>& storage_usage_record() {
  using namespace json;
  using U = StorageUsage;
  static const auto r = record<U>("StorageUsage", unknown_keys::refuse,
                                  field("uniqueBytes", &U::uniqueBytes, codec::u64),
                                  field("retainedBytes", &U::retainedBytes, codec::u64),
                                  field("reclaimableBytes", &U::reclaimableBytes, codec::u64),
                                  field("cacheBytes", &U::cacheBytes, codec::u64),
                                  field("budgetBytes", &U::budgetBytes, codec::u64),
                                  field("staleTemporaries", &U::staleTemporaries, temporary_usage_record()),
                                  field("roots", &U::roots, codec::list(root_usage_record())));
  return r;
}

const json::Record<CleanupReport>& cleanup_report_record() {
  using namespace json;
  using C = CleanupReport;
  static const auto r =
      record<C>("CleanupReport", unknown_keys::refuse, field("deleted", &C::deleted, codec::u64),
                field("reclaimedBytes", &C::reclaimedBytes, codec::u64),
                field("removedTemporaries", &C::removedTemporaries, temporary_usage_record()),
                field("usage", &C::usage, storage_usage_record()));
  return r;
}

json::Value root_usage_to_json(const RootUsage& root) {
  return json::write(root_usage_record(), root);
}

json::Value root_usages_to_json(std::span<const RootUsage> roots) {
  json::Array array;
  array.reserve(roots.size());
  for (const RootUsage& root : roots) array.push_back(root_usage_to_json(root));
  return json::Value(std::move(array));
}

json::Value storage_usage_to_json(const StorageUsage& usage) {
  return json::write(storage_usage_record(), usage);
}

json::Value cleanup_report_to_json(const CleanupReport& report) {
  return json::write(cleanup_report_record(), report);
}

}  // namespace kelbrin::store
