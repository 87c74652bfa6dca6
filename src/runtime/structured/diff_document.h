// The structured diff document ("kelbrin.structured-snapshot-diff.v2"):
// two retained memory snapshots of one held process compared under one
// plan, object by object and item by item.
//
// Every member of every record is always written, absent options as null;
// keys come out in byte order. The readers check JSON kinds, the key set and
// the required keys only: words, patterns and list bounds are the catalog's,
// and the agreement of the claims with the evidence they carry is the diff
// check's (diff_validation.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/structured/snapshot_document.h"

namespace kelbrin::runtime::structured {

inline constexpr std::string_view structured_diff_schema = "kelbrin.structured-snapshot-diff.v2";

/// Where one item stood in one interpretation.
struct StructuredPosition {
  std::uint64_t index = 0;
  std::string slotAddress;
  std::optional<std::string> address;
  std::string membership;
  friend bool operator==(const StructuredPosition&, const StructuredPosition&) = default;
};

/// One field path whose evidence differs ("changed") or cannot be compared
/// ("unavailable"); a side without the path is absent.
struct StructuredFieldChange {
  std::string path;
  std::string kind;
  std::optional<StructuredField> before;
  std::optional<StructuredField> after;
  friend bool operator==(const StructuredFieldChange&, const StructuredFieldChange&) = default;
};

struct StructuredCollectionChange {
  std::string kind;
  std::optional<std::string> identity;
  std::vector<StructuredPosition> before;
  std::vector<StructuredPosition> after;
  std::vector<StructuredFieldChange> fields;
  std::string presence;
  friend bool operator==(const StructuredCollectionChange&,
                         const StructuredCollectionChange&) = default;
};

struct StructuredCollectionDiff {
  std::string alignment;
  bool beforeIdentityComplete = false;
  bool afterIdentityComplete = false;
  std::vector<StructuredCollectionChange> changes;
  std::vector<StructuredIssue> issues;
  friend bool operator==(const StructuredCollectionDiff&,
                         const StructuredCollectionDiff&) = default;
};

struct StructuredObjectDiff {
  std::string relation;
  StructuredKey beforeIdentity;
  StructuredKey afterIdentity;
  std::optional<std::string> beforeAddress;
  std::optional<std::string> afterAddress;
  bool addressChanged = false;
  std::vector<StructuredFieldChange> fields;
  friend bool operator==(const StructuredObjectDiff&, const StructuredObjectDiff&) = default;
};

struct StructuredSnapshotDiff {
  std::string schema;
  StructuredSnapshotPlan plan;
  std::string planSha256;
  StructuredInterpretation interpretation;
  StructuredSource before;
  StructuredSource after;
  json::TextMap<StructuredObjectDiff> objects;
  json::TextMap<StructuredCollectionDiff> collections;
  bool truncated = false;
  std::vector<StructuredIssue> issues;
  friend bool operator==(const StructuredSnapshotDiff&, const StructuredSnapshotDiff&) = default;
};

const json::Record<StructuredPosition>& structured_position_record();
const json::Record<StructuredFieldChange>& structured_field_change_record();
const json::Record<StructuredCollectionChange>& structured_collection_change_record();
const json::Record<StructuredCollectionDiff>& structured_collection_diff_record();
const json::Record<StructuredObjectDiff>& structured_object_diff_record();
const json::Record<StructuredSnapshotDiff>& structured_snapshot_diff_record();

json::Value structured_diff_to_json(const StructuredSnapshotDiff& diff);
/// JSON_INVALID with the reader's message when the value is not a diff.
Result<StructuredSnapshotDiff> structured_diff_from_json(json::Value value);

}  // namespace kelbrin::runtime::structured
