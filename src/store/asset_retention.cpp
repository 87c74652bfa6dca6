/*
 * Works out which stored assets are still needed, measures the store by that answer, and deletes
 * what nothing needs. collect_retention_roots gathers labelled lists of references,
 * measure_asset_storage compares them with the asset folder, and collect_unreferenced_assets
 * removes the rest. Those first two take no lock themselves; the entry points that call them hold
 * a read or mutation lock throughout, so the roots and the folder are seen under one lock. Errors
 * while reading roots are passed on instead of yielding a shorter list, since an overlooked root
 * would make its assets look unneeded.
 */
#include "store/asset_retention.h"

#include <algorithm>
#include <set>

#include "core/sha256.h"
#include "json/reader.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/asset_store.h"
#include "store/home.h"
#include "store/manifest_assets.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/store.h"
#include "store/storage_usage_json.h"
#include "store/store_errors.h"

namespace kelbrin::store {
namespace {

constexpr std::string_view references_folder = "assets/references";
// Holds one optional "<id>.json" per asset, listing its direct dependencies.
constexpr std::string_view closures_folder = "assets/closures";
/// Operation kinds that keep nothing once complete.
constexpr std::string_view finished_kinds[] = {"asset-import", "build-import", "bundle-import", "build-capture",
                                               "recipe-save"};
// Added after an asset's full name, as in "<sha256>.i64"; a neighbour with such a name keeps the
// asset from being deleted.
constexpr std::string_view side_extensions[] = {"i64", "idb", "id0", "id1", "id2", "nam", "til"};

// The query can fail, or succeed and find no entry; both give false. Callers that need the error
// use current_length.
bool entry_present(std::string_view path) {
  auto attributes = platform::file_attributes(path, platform::LinkMode::no_follow);
  return attributes && attributes->has_value();
}

// Unlike entry_present, passes a failed query on and turns an absent entry into an error, so
// callers that accept absence test for it first.
Result<std::uint64_t> current_length(std::string_view path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (!attributes) return fail(missing_file_error(path));
  return attributes->size;
}

Error json_fault(std::string text) { return new_error("JSON_INVALID", std::move(text)); }

/// The executable and module hashes of an unfinished save's request.
Result<std::vector<std::string>> pending_save_hashes(const json::Value& data) {
  const json::Value* request = data.is_object() ? data.as_object().find("request") : nullptr;
  if (!request || !request->is_object()) return fail(json_fault("invalid type: null, expected struct SaveRequest"));
  std::vector<std::string> hashes;
  const json::Value* build = request->as_object().find("build");
  const json::Value* exe = build && build->is_object() ? build->as_object().find("executableSha256") : nullptr;
  if (!exe || !exe->is_string()) return fail(json_fault("missing field `executableSha256`"));
  hashes.push_back(exe->as_string());
  // "modules" may be absent, which leaves just the executable's hash. The strings are not checked
  // as digests here; the caller's asset_path call does that.
  if (const json::Value* modules = request->as_object().find("modules")) {
    if (!modules->is_array()) return fail(json_fault("invalid type: map, expected a sequence"));
    for (const json::Value& module : modules->as_array()) {
      const json::Value* sha = module.is_object() ? module.as_object().find("sha256") : nullptr;
      if (!sha || !sha->is_string()) return fail(json_fault("missing field `sha256`"));
      hashes.push_back(sha->as_string());
    }
  }
  return hashes;
}

// Walks the dependencies depth first with its own stack and returns one reference per distinct
// asset, the root first. With A needing B and C, and B needing C, the result is A, B, C.
Result<std::vector<AssetRef>> legacy_closure(const Store& store, const std::string& root) {
  std::vector<std::string> stack{root};
  std::set<std::string> visited;
  std::vector<AssetRef> refs;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    // An id can be pushed more than once before it is visited; skipping repeats also ends the walk
    // when dependencies form a cycle.
    if (!visited.insert(id).second) continue;
    KELBRIN_TRY(std::string path, asset_path(store, id));
    if (!entry_present(path)) return fail(error_code::asset_missing, "legacy retained input is missing");
    std::vector<std::string> dependencies;
    const std::string closure = store.path(std::string(closures_folder) + "/" + id + ".json");
    // An asset without a closure document counts as having no dependencies, but a document that
    // exists must hold the list.
    if (entry_present(closure)) {
      KELBRIN_TRY(json::Value document, read_bounded_json_file(closure));
      const json::Value* list = document.is_object() ? document.as_object().find("dependencies") : nullptr;
      if (!list || !list->is_array()) return fail(json_fault("missing field `dependencies`"));
      for (const json::Value& dependency : list->as_array()) {
        if (!dependency.is_string()) return fail(json_fault("invalid type, expected a string"));
        KELBRIN_CHECK(check_asset_id(dependency.as_string()));
        dependencies.push_back(dependency.as_string());
      }
    }
    KELBRIN_TRY(std::uint64_t bytes, current_length(path));
    // "legacy" is a registered kind, which the later validate_asset_ref call in
    // measure_asset_storage requires.
    refs.push_back(AssetRef{id, bytes, "legacy", std::nullopt, dependencies});
    // Pushed in reverse so that the first listed dependency is popped first.
    for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it) stack.push_back(*it);
  }
  return refs;
}

}  // namespace

// Reads recipe revisions, records, operations and legacy reference documents, in that order. Roots
// are not merged, so one asset may appear under several.
Result<std::vector<RetentionRoot>> collect_retention_roots(const Store& store) {
  std::vector<RetentionRoot> roots;
  KELBRIN_TRY(auto revisions, list_json_files_sorted(store.path(layout::revisions)));
  for (const std::string& file : revisions) {
    KELBRIN_TRY(ManifestAssets manifest, read_manifest_assets(file));
    roots.push_back({"recipe:" + manifest.recipe_id + ":" + manifest.revision + ":" + manifest.build_key + ":" +
                         manifest.executable_sha256,
                     std::move(manifest.assets)});
  }
  KELBRIN_TRY(auto records, list_json_files_sorted(store.path(layout::records)));
  for (const std::string& file : records) {
    KELBRIN_TRY(StoredRecord record, read_stored_record(file));
    roots.push_back({"record:" + record.kind + ":" + record.id, std::move(record.assets)});
  }
  KELBRIN_TRY(auto operations, list_json_files_sorted(store.path(layout::operations)));
  for (const std::string& file : operations) {
    KELBRIN_TRY(PersistentOperation operation,
                read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), file));
    const bool finished_kind = std::find(std::begin(finished_kinds), std::end(finished_kinds), operation.kind) !=
                               std::end(finished_kinds);
    // Both conditions must hold: a complete "asset-import" keeps nothing, while an unfinished one,
    // or a complete operation of a kind not in the list, still becomes a root.
    if (finished_kind && operation.state == state_complete) continue;
    std::vector<AssetRef> refs = operation.assets;
    // Complete saves were skipped above, so this one is unfinished; the hashes in its request are
    // retained along with the assets it lists.
    if (operation.kind == "recipe-save") {
      KELBRIN_TRY(auto hashes, pending_save_hashes(operation.data));
      for (const std::string& id : hashes) {
        KELBRIN_TRY(std::string path, asset_path(store, id));
        // An input that is not stored yet is passed over here, whereas legacy_closure fails on a
        // missing file.
        if (!entry_present(path)) continue;
        KELBRIN_TRY(std::uint64_t bytes, current_length(path));
        refs.push_back(AssetRef{id, bytes, "pending-input", std::nullopt, {}});
      }
    }
    // collect_unreferenced_assets tests for the "operation:" prefix, so the two must change
    // together.
    roots.push_back({"operation:" + operation.kind + ":" + operation.id, std::move(refs)});
  }
  const std::string references = store.path(references_folder);
  if (!entry_present(references)) return roots;
  KELBRIN_TRY(auto documents, list_json_files_sorted(references));
  for (const std::string& file : documents) {
    KELBRIN_TRY(json::Value document, read_bounded_json_file(file));
    if (!document.is_object()) continue;
    const json::Object& object = document.as_object();
    const json::Value* role = object.find("role");
    // A document with the cache role keeps nothing alive. One without a string "sha256" is skipped
    // too, but a string that is no valid id fails the whole call.
    if (role && role->is_string() && role->as_string() == "cache") continue;
    const json::Value* sha = object.find("sha256");
    if (!sha || !sha->is_string()) continue;
    KELBRIN_CHECK(check_asset_id(sha->as_string()));
    KELBRIN_TRY(auto refs, legacy_closure(store, sha->as_string()));
    const json::Value* owner = object.find("owner");
    roots.push_back({"legacy:" + (owner && owner->is_string() ? owner->as_string() : std::string("unknown")),
                     std::move(refs)});
  }
  return roots;
}

Result<StorageUsage> measure_asset_storage(const Store& store) {
  KELBRIN_TRY(auto roots, collect_retention_roots(store));
  StorageUsage usage;
  std::set<std::string> retained;
  for (const RetentionRoot& root : roots) {
    // A set per root counts an asset once within that root. A 100-byte asset shared by two roots
    // adds 100 to each referencedBytes but 100 in total to retainedBytes, so the root figures need
    // not add up to the total.
    std::set<std::string> ids;
    for (const AssetRef& ref : root.assets) {
      KELBRIN_CHECK(validate_asset_ref(ref));
      ids.insert(ref.sha256);
      ids.insert(ref.dependencies.begin(), ref.dependencies.end());
    }
    RootUsage entry{root.label, {}, 0};
    for (const std::string& id : ids) {
      KELBRIN_TRY(std::string path, asset_path(store, id));
      if (entry_present(path)) {
        KELBRIN_TRY(std::uint64_t bytes, current_length(path));
        entry.referencedBytes += bytes;
      }
      // Recorded even when the file is absent; such an id adds no bytes.
      retained.insert(id);
      entry.assets.push_back(id);
    }
    usage.roots.push_back(std::move(entry));
  }
  const std::string assets = store.path(layout::assets);
  KELBRIN_TRY(auto entries, platform::list_directory(assets));
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = platform::join_path(assets, entry.name);
    KELBRIN_CHECK(contained_path(path));
    // Other names in the folder, such as side files, are left out of the totals.
    if (!is_sha256_hex(entry.name)) continue;
    KELBRIN_TRY(std::uint64_t bytes, current_length(path));
    usage.uniqueBytes += bytes;
    if (retained.contains(entry.name)) usage.retainedBytes += bytes;
  }
  KELBRIN_TRY(usage.cacheBytes, measure_tree_bytes(store.path(layout::cache)));
  KELBRIN_TRY(usage.budgetBytes, read_asset_budget(store, message::budget_settings_invalid));
  KELBRIN_TRY(usage.staleTemporaries, measure_leftover_temporaries(store));
  // Cannot wrap below zero, because each length added to retainedBytes was also added to
  // uniqueBytes: 500 unique and 300 retained give 200. Assets that cleanup spares for a side file
  // are still included.
  usage.reclaimableBytes = usage.uniqueBytes - usage.retainedBytes;
  return usage;
}

Result<StorageUsage> asset_storage_status(const Store& store) {
  KELBRIN_TRY(ReadLock lock, ReadLock::acquire(store));
  return measure_asset_storage(store);
}

Result<StorageUsage> set_asset_budget(const Store& store, std::uint64_t budget_bytes) {
  // Held until return, so the usage reported is measured before another holder can change the
  // store. measure_asset_storage is called directly because asset_storage_status would acquire a
  // second lock.
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  json::Object settings;
  settings.set("budgetBytes", budget_bytes);
  KELBRIN_CHECK(write_pretty_json_file(store.path(layout::settings), json::Value(std::move(settings)), false));
  return measure_asset_storage(store);
}

// Finishes all root and candidate checks before the first deletion, so a failure up to then leaves
// every asset in place. A failure during deletion returns the error without a report, and files
// already removed stay removed.
Result<CleanupReport> collect_unreferenced_assets(const Store& store) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  KELBRIN_TRY(StorageUsage before, measure_asset_storage(store));
  std::set<std::string> retained;
  for (const RootUsage& root : before.roots) retained.insert(root.assets.begin(), root.assets.end());
  // Read again because the usage holds bare ids, while the closure check needs whole references.
  KELBRIN_TRY(auto roots, collect_retention_roots(store));
  for (const RetentionRoot& root : roots) {
    // Operation roots skip this check, yet their assets are already in `retained` and are not
    // deleted.
    if (root.label.starts_with("operation:")) continue;
    KELBRIN_CHECK(verify_typed_asset_closure(store, root.assets));
  }
  const std::string assets = store.path(layout::assets);
  KELBRIN_TRY(auto entries, platform::list_directory(assets));
  std::vector<std::pair<std::string, std::uint64_t>> candidates;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = platform::join_path(assets, entry.name);
    KELBRIN_CHECK(contained_path(path));
    if (!is_sha256_hex(entry.name) || retained.contains(entry.name)) continue;
    const bool spared = std::any_of(std::begin(side_extensions), std::end(side_extensions),
                                    [&](std::string_view ext) { return entry_present(path + "." + std::string(ext)); });
    if (spared) continue;
    // An unreferenced file whose content does not match its name stops the cleanup instead of
    // being deleted.
    KELBRIN_CHECK(verify_stored_asset(store, entry.name, std::nullopt));
    // Read now, since the length is gone once the file is removed.
    KELBRIN_TRY(std::uint64_t bytes, current_length(path));
    candidates.emplace_back(path, bytes);
  }
  CleanupReport report;
  for (const auto& [path, bytes] : candidates) {
    KELBRIN_CHECK(platform::remove_file(path));
    ++report.deleted;
    report.reclaimedBytes += bytes;
  }
  KELBRIN_TRY(report.removedTemporaries, remove_leftover_temporaries(store, lock.token()));
  // Measured last, so the report shows the store after both assets and temporaries were removed.
  KELBRIN_TRY(report.usage, measure_asset_storage(store));
  return report;
}

json::Value storage_usage_to_value(const StorageUsage& usage) { return storage_usage_to_json(usage); }

json::Value cleanup_report_to_value(const CleanupReport& report) { return cleanup_report_to_json(report); }

}  // namespace kelbrin::store
