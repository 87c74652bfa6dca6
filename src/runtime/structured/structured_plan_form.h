// The runtime's pieces of the structured snapshot forms: a typed plan
// written back out (its canonical text is the plan's digest, so every detail
// here is part of that digest), one interpreted field and one identity key
// as the snapshot and diff writers emit them, the name checks the plan
// reader applies to variant names and strict variant bodies, the copy of a
// value map, and the byte replacement that escapes JSON Pointer tokens.
//
// Written forms: every member always present, absent options as null;
// pointer offsets, strides, storage offsets and masks as address text;
// counts, `maxItems` and limits as JSON integers. Tagged parts carry their
// variant in `kind`. Maps keyed by name come out in ascending name order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "json/record_union.h"
#include "json/value.h"

namespace kelbrin::runtime {

enum class BasisKind : std::uint8_t { declared, inferred };
enum class StructuredAddressKind : std::uint8_t { absolute, pointer };

struct DeclarationReference {
  std::string reference;
  std::string sha256;
  friend bool operator==(const DeclarationReference&, const DeclarationReference&) = default;
};

struct StructuredProvenance {
  std::string kind;
  std::string description;
  std::vector<DeclarationReference> references;
  friend bool operator==(const StructuredProvenance&, const StructuredProvenance&) = default;
};

struct AbsoluteAddress {
  std::string address;
  friend bool operator==(const AbsoluteAddress&, const AbsoluteAddress&) = default;
};
struct PointerAddress {
  std::string address;
  std::uint64_t offset = 0;
  friend bool operator==(const PointerAddress&, const PointerAddress&) = default;
};
using StructuredAddress = std::variant<AbsoluteAddress, PointerAddress>;

struct FixedCount {
  std::uint64_t value = 0;
  friend bool operator==(const FixedCount&, const FixedCount&) = default;
};
/// A count read from a field in memory.
struct FieldCount {
  StructuredAddress address;
  std::string type;
  friend bool operator==(const FieldCount&, const FieldCount&) = default;
};
using StructuredCount = std::variant<FixedCount, FieldCount>;

struct InlineStorage {
  std::uint64_t stride = 0;
  friend bool operator==(const InlineStorage&, const InlineStorage&) = default;
};
struct PointerStorage {
  std::uint64_t stride = 0;
  std::uint64_t pointerOffset = 0;
  std::string nulls;
  friend bool operator==(const PointerStorage&, const PointerStorage&) = default;
};
struct LinkedStorage {
  std::uint64_t nextOffset = 0;
  std::uint64_t itemOffset = 0;
  std::uint64_t stopMask = 0;
  std::uint64_t clearMask = 0;
  friend bool operator==(const LinkedStorage&, const LinkedStorage&) = default;
};
using StructuredStorage = std::variant<InlineStorage, PointerStorage, LinkedStorage>;

struct StructuredIdentity {
  std::string path;
  BasisKind basis = BasisKind::declared;
  std::string semantics;
  std::string zero;
  friend bool operator==(const StructuredIdentity&, const StructuredIdentity&) = default;
};

struct StructuredPresence {
  std::string path;
  std::string op;
  std::optional<std::string> value;
  friend bool operator==(const StructuredPresence&, const StructuredPresence&) = default;
};

struct StructuredObjectDeclaration {
  StructuredAddress address;
  json::Value layout;  // profile layout form, carried unchanged
  std::optional<StructuredIdentity> identity;
  friend bool operator==(const StructuredObjectDeclaration&,
                         const StructuredObjectDeclaration&) = default;
};

struct StructuredCollectionDeclaration {
  StructuredAddress address;
  json::Value item;  // profile layout form, carried unchanged
  StructuredStorage storage;
  std::optional<StructuredCount> count;
  std::uint64_t maxItems = 0;
  std::optional<StructuredIdentity> identity;
  std::optional<StructuredPresence> presence;
  friend bool operator==(const StructuredCollectionDeclaration&,
                         const StructuredCollectionDeclaration&) = default;
};

struct StructuredLimits {
  std::uint64_t maxItems = 0;
  std::uint64_t maxFields = 0;
  std::uint64_t maxBytes = 0;
  std::uint64_t maxChanges = 0;
  friend bool operator==(const StructuredLimits&, const StructuredLimits&) = default;
};

/// The limits of a plan that has no `limits` member.
inline constexpr StructuredLimits default_structured_limits{4096, 100000, 67108864, 10000};

struct StructuredSnapshotPlan {
  std::string schema;
  std::string scope;
  BasisKind basis = BasisKind::declared;
  StructuredProvenance provenance;
  std::optional<std::string> executableSha256;
  json::TextMap<json::Value> types;  // layout name to layout
  json::TextMap<StructuredObjectDeclaration> objects;
  json::TextMap<StructuredCollectionDeclaration> collections;
  StructuredLimits limits;
  friend bool operator==(const StructuredSnapshotPlan&, const StructuredSnapshotPlan&) = default;
};

struct StructuredFragment {
  std::string address;
  std::string dataHex;
  friend bool operator==(const StructuredFragment&, const StructuredFragment&) = default;
};

struct StructuredGap {
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::string reason;
  std::optional<std::uint64_t> coverageIndex;
  friend bool operator==(const StructuredGap&, const StructuredGap&) = default;
};

/// One interpreted field of an object or collection item.
struct StructuredField {
  std::string path;
  std::string type;  // scalar type name
  std::optional<std::string> address;
  std::uint64_t size = 0;
  std::string status;
  std::optional<json::Value> value;
  std::optional<std::string> dataHex;
  std::vector<StructuredFragment> fragments;
  std::vector<StructuredGap> gaps;
  friend bool operator==(const StructuredField&, const StructuredField&) = default;
};

/// One identity key of an object or item.
struct StructuredKey {
  std::string status;
  std::optional<std::string> key;
  std::optional<std::string> fieldPath;
  friend bool operator==(const StructuredKey&, const StructuredKey&) = default;
};

/// "declared" or "inferred", read as a variant name (or as the one-member
/// object form whose value is null).
struct StructuredBasisCodec {
  using value_type = BasisKind;
  std::string_view expected() const;
  json::ReadStatus read(json::Value&& v, BasisKind& out, json::ReadContext ctx) const;
  json::Value write(const BasisKind& v, json::WriteFailure& failure) const;
  json::Value sample() const;
  std::optional<json::Refusal> refusal() const;
};
const StructuredBasisCodec& structured_basis_codec();

const json::TaggedUnion<StructuredAddress>& structured_address_union();
const json::TaggedUnion<StructuredCount>& structured_count_union();
const json::TaggedUnion<StructuredStorage>& structured_storage_union();
const json::Record<StructuredIdentity>& structured_identity_record();
const json::Record<StructuredSnapshotPlan>& structured_plan_record();
const json::Record<StructuredField>& structured_field_record();
const json::Record<StructuredKey>& structured_key_record();

json::Value structured_plan_to_json(const StructuredSnapshotPlan& plan);
json::Value runtime_structured_field_to_json(const StructuredField& field);
json::Value structured_key_to_json(const StructuredKey& key);
json::Value clone_value_map_to_json(const json::TextMap<json::Value>& map);

/// Every occurrence of `byte` replaced by the two bytes of `pair`.
std::string replace_char_with_escape_pair(std::string_view text, char byte, std::string_view pair);
/// One JSON Pointer reference token escaped ("~" to "~0" first, then "/"
/// to "~1").
std::string escape_json_pointer_token(std::string_view token);

// The name checks of the plan reader: exact bytes, nothing trimmed.
json::ReadResult<StructuredAddressKind> structured_address_kind_from_str(std::string_view name);
json::ReadStatus runtime_absolute_address_field_from_str(std::string_view name);
json::ReadStatus runtime_fixed_count_field_from_str(std::string_view name);
json::ReadStatus inline_storage_field_from_str(std::string_view name);
/// `attached` is the value that came with the name in the one-member object
/// form; only null (or nothing) is accepted there.
json::ReadResult<BasisKind> basis_kind_from_str(std::string_view name,
                                                const json::Value* attached = nullptr);

}  // namespace kelbrin::runtime
