// The structured snapshot document ("kelbrin.structured-snapshot.v2"): what
// one plan establishes from the retained bytes of one memory snapshot.
//
// Every member of every record is always written, absent options as null;
// keys come out in byte order. The readers check JSON kinds, the key set and
// the required keys only: words, patterns and bounds are the catalog's, and
// the agreement of the values with their evidence is the snapshot check's
// (snapshot_validation.h). `count` travels as decimal text; addresses are
// held as the texts capture wrote and never reformatted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/memory_records.h"
#include "runtime/process_records.h"
#include "runtime/structured/structured_plan_form.h"

namespace kelbrin::runtime::structured {

inline constexpr std::string_view structured_snapshot_schema = "kelbrin.structured-snapshot.v2";
inline constexpr std::string_view retained_bytes_domain = "retained-snapshot-bytes";

struct StructuredIssue {
  std::string code;
  std::string path;
  std::string message;
  friend bool operator==(const StructuredIssue&, const StructuredIssue&) = default;
};

/// The memory snapshot that was interpreted, as far as the document keeps it.
struct StructuredSource {
  std::string documentSha256;
  ProcessIdentity process;
  std::string start;
  std::string end;
  std::vector<Coverage> coverage;
  bool truncated = false;
  bool atomic = false;
  friend bool operator==(const StructuredSource&, const StructuredSource&) = default;
};

struct StructuredInterpretation {
  BasisKind basis = BasisKind::declared;
  std::string scope;
  bool proven = false;
  std::string domain;
  friend bool operator==(const StructuredInterpretation&,
                         const StructuredInterpretation&) = default;
};

struct StructuredObject {
  std::optional<std::string> address;
  StructuredKey identity;
  std::vector<StructuredField> fields;
  bool complete = false;
  friend bool operator==(const StructuredObject&, const StructuredObject&) = default;
};

struct StructuredItem {
  std::uint64_t index = 0;
  std::string slotAddress;
  std::optional<std::string> address;
  std::string membership;
  StructuredKey identity;
  std::vector<StructuredField> fields;
  friend bool operator==(const StructuredItem&, const StructuredItem&) = default;
};

struct StructuredCollection {
  std::optional<std::string> address;
  std::optional<std::string> count;  // decimal text
  std::string countStatus;
  std::optional<StructuredField> countObservation;
  std::vector<StructuredItem> items;
  std::vector<std::uint64_t> emptySlots;
  bool enumerationComplete = false;
  bool identityComplete = false;
  bool truncated = false;
  std::vector<StructuredIssue> issues;
  friend bool operator==(const StructuredCollection&, const StructuredCollection&) = default;
};

struct StructuredSnapshot {
  std::string schema;
  StructuredSnapshotPlan plan;
  std::string planSha256;
  StructuredSource source;
  StructuredInterpretation interpretation;
  std::vector<StructuredField> navigation;
  json::TextMap<StructuredObject> objects;
  json::TextMap<StructuredCollection> collections;
  bool truncated = false;
  std::vector<StructuredIssue> issues;
  friend bool operator==(const StructuredSnapshot&, const StructuredSnapshot&) = default;
};

const json::Record<StructuredIssue>& structured_issue_record();
const json::Record<StructuredSource>& structured_source_record();
const json::Record<StructuredInterpretation>& structured_interpretation_record();
const json::Record<StructuredObject>& structured_object_record();
const json::Record<StructuredItem>& structured_item_record();
const json::Record<StructuredCollection>& structured_collection_record();
const json::Record<StructuredSnapshot>& structured_snapshot_record();

json::Value structured_snapshot_to_json(const StructuredSnapshot& snapshot);
/// JSON_INVALID with the reader's message when the value is not a snapshot.
Result<StructuredSnapshot> structured_snapshot_from_json(json::Value value);

}  // namespace kelbrin::runtime::structured
