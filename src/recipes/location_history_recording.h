// Recording location history: each item of a batch (a location history
// input and the retained files it rests on) becomes one immutable record of
// kind "location-history" of one recipe revision.
//
// Three phases, so that nothing is written until the whole batch is sound:
// every item is checked and turned into a document (phase 1), the union of
// the batch's asset references is verified and its modules recorded as
// binary assets (phase 2), then the records are stored in item order
// (phase 3). Recording is idempotent: the same evidence has the same id.
#pragma once

#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "store/recipe_manifest.h"
#include "store/records.h"
#include "store/verified_digests_fwd.h"

namespace kelbrin::store {
class Store;
class LockToken;
}  // namespace kelbrin::store

namespace kelbrin::recipes {

/// One location history input (catalog kind "location-history-input") and
/// the asset references retained with it.
struct LocationHistoryItem {
  json::Value input;
  std::vector<AssetRef> assets;
};

/// The caller holds the mutation lock. Verifies the manifest and that its
/// revision is still stored, then records every item; returns one stored
/// record per item in item order, or the first error. Retained files are
/// verified through `digests`, the operation's memo, when given.
Result<std::vector<store::StoredRecord>> record_location_histories(const store::Store& store,
                                                                   const store::LockToken& lock,
                                                                   const store::RecipeManifest& manifest,
                                                                   std::vector<LocationHistoryItem> items,
                                                                   store::VerifiedDigests* digests = nullptr);

/// The same under the mutation lock, taken and released here.
Result<std::vector<store::StoredRecord>> record_location_histories_locked(
    const store::Store& store, const store::RecipeManifest& manifest, std::vector<LocationHistoryItem> items,
    store::VerifiedDigests* digests = nullptr);

/// One item under the mutation lock; its stored record.
Result<store::StoredRecord> record_location_history(const store::Store& store,
                                                    const store::RecipeManifest& manifest, json::Value input,
                                                    std::vector<AssetRef> assets);

/// The document that recording builds for `input` after the context was
/// completed (exposed for the listing's and the tests' recomputation).
json::Value location_history_document(const store::RecipeManifest& manifest, const json::Value& input,
                                       json::Value context, const std::vector<AssetRef>& assets);

/// The pretty record text length of the document and references, counted
/// with the widest id and creation time; LOCATION_HISTORY_SIZE_LIMIT past
/// location_history_max_bytes.
Result<void> check_location_history_record_size(const json::Value& document, const std::vector<AssetRef>& assets);

}  // namespace kelbrin::recipes
