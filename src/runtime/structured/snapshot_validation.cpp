#include "runtime/structured/snapshot_validation.h"

#include <algorithm>
#include <unordered_set>

#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/record.h"
#include "runtime/structured/capture.h"
#include "runtime/structured/evidence_checks.h"
#include "runtime/structured/plan_reader.h"
#include "runtime/structured/structured_errors.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::structured {
namespace {

std::unexpected<Error> membership_error() {
  return refuse(code::membership_invalid, message::membership);
}

bool valid_target(std::uint64_t pointer) { return pointer >= 1 && pointer < noncanonical_pointer; }

std::optional<std::uint64_t> checked_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

Result<std::optional<std::uint64_t>> optional_converted(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::uint64_t>();
  KELBRIN_TRY(std::uint64_t v, converted(*text));
  return std::optional<std::uint64_t>(v);
}

/// Item indices and empty slots of one collection.
struct SlotIndices {
  explicit SlotIndices(std::uint64_t max_items) : seen(static_cast<std::size_t>(max_items), 0) {}
  // False for a repeat or an index at or above maxItems.
  bool add(std::uint64_t index) {
    if (index >= seen.size() || seen[static_cast<std::size_t>(index)] != 0) return false;
    seen[static_cast<std::size_t>(index)] = 1;
    ++count;
    highest = std::max(highest, index);
    return true;
  }
  // The indices are exactly 0 .. n - 1.
  bool exactly_first(std::uint64_t n) const { return count == n && (n == 0 || highest < n); }
  std::vector<char> seen;
  std::uint64_t count = 0;
  std::uint64_t highest = 0;
};

struct CollectionCheck {
  const std::string& name;
  const StructuredCollection& collection;
  const StructuredCollectionDeclaration& decl;
  const NavigationIndex& navigation;
  const SlotIndices& indices;
};

Result<void> check_linked(const CollectionCheck& k, std::optional<std::uint64_t> n) {
  const StructuredCollection& col = k.collection;
  const auto& s = std::get<LinkedStorage>(k.decl.storage);
  if (col.countObservation || !col.emptySlots.empty()) return membership_error();
  KELBRIN_TRY(std::optional<std::uint64_t> head,
              resolve_declared_address(k.decl.address, k.navigation, "/" + k.name + "/head", true));
  const bool head_valid = head && *head != 0 && (*head & s.stopMask) == 0 &&
                          valid_target(*head & ~s.clearMask);
  // The link about to be followed; none once a next pointer was not retained.
  bool has_link = head.has_value();
  std::uint64_t link = head.value_or(0);
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t position = 0;
  for (const StructuredItem& item : col.items) {
    if (!has_link || (link & s.stopMask) != 0) return membership_error();
    const std::uint64_t node = link & ~s.clearMask;
    if (!valid_target(node) || !visited.insert(node).second) return membership_error();
    KELBRIN_TRY(std::uint64_t slot, converted(item.slotAddress));
    if (item.index != position || slot != node) return membership_error();
    KELBRIN_TRY(std::optional<std::uint64_t> address, optional_converted(item.address));
    if (address != checked_sum(node, s.itemOffset)) return membership_error();
    KELBRIN_TRY(const StructuredField* next,
                find_navigation_field(k.navigation, "/" + k.name + "/links/" + std::to_string(position),
                                      checked_sum(node, s.nextOffset)));
    has_link = next->value && !next->value->is_null();
    if (has_link) {
      KELBRIN_TRY(link, parse_unsigned(*next->value));
    }
    ++position;
  }
  const bool terminated = has_link && (link == 0 || (link & s.stopMask) != 0);
  if (terminated) {
    if (!n || *n != col.items.size() || col.countStatus != "terminated") return membership_error();
  } else if (col.count || col.countStatus != "unavailable" || col.enumerationComplete) {
    return membership_error();
  }
  if (col.address) {
    KELBRIN_TRY(std::uint64_t address, converted(*col.address));
    if (!head_valid || (*head & ~s.clearMask) != address) return membership_error();
  } else if (head_valid) {
    return membership_error();
  }
  return {};
}

Result<void> check_counted(const CollectionCheck& k, std::optional<std::uint64_t> n) {
  const StructuredCollection& col = k.collection;
  if (!k.decl.count) return membership_error();
  if (const auto* fixed = std::get_if<FixedCount>(&*k.decl.count)) {
    if (!n || col.countObservation || *n != fixed->value || col.countStatus != "declared-fixed") {
      return membership_error();
    }
  } else {
    const auto& field = std::get<FieldCount>(*k.decl.count);
    if (!col.countObservation) return fail(code::count_evidence_missing, k.name);
    const StructuredField& observed = *col.countObservation;
    KELBRIN_TRY(std::optional<std::uint64_t> count_at,
                resolve_declared_address(field.address, k.navigation,
                                         "/" + k.name + "/countAddress", false));
    std::optional<std::uint64_t> v;
    if (observed.value && !observed.value->is_null()) {
      KELBRIN_TRY(v, parse_unsigned(*observed.value));
    }
    if (observed.path != "/" + k.name + "/count" || observed.type != field.type) {
      return membership_error();
    }
    KELBRIN_TRY(std::optional<std::uint64_t> observed_at, optional_converted(observed.address));
    if (observed_at != count_at || n != v) return membership_error();
    if (col.countStatus != (v ? "captured" : "unavailable")) return membership_error();
  }

  std::optional<std::uint64_t> root;
  if (n && *n == 0) {
    KELBRIN_TRY(std::optional<std::uint64_t> address, optional_converted(col.address));
    if (address) return membership_error();
  } else {
    KELBRIN_TRY(root, resolve_declared_address(k.decl.address, k.navigation,
                                               "/" + k.name + "/storage", false));
    KELBRIN_TRY(std::optional<std::uint64_t> address, optional_converted(col.address));
    if (address != root) return membership_error();
  }

  const auto* pointers = std::get_if<PointerStorage>(&k.decl.storage);
  const std::uint64_t stride =
      pointers != nullptr ? pointers->stride : std::get<InlineStorage>(k.decl.storage).stride;
  auto slot_of = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
    std::uint64_t product = 0;
    if (!root || __builtin_mul_overflow(index, stride, &product)) return std::nullopt;
    return checked_sum(*root, product);
  };
  for (const StructuredItem& item : col.items) {
    const std::optional<std::uint64_t> slot = slot_of(item.index);
    KELBRIN_TRY(std::uint64_t slot_address, converted(item.slotAddress));
    if (!slot || slot_address != *slot || (n && item.index >= *n)) return membership_error();
    KELBRIN_TRY(std::optional<std::uint64_t> address, optional_converted(item.address));
    if (pointers == nullptr) {
      if (address != slot) return membership_error();
      continue;
    }
    KELBRIN_TRY(const StructuredField* nav,
                find_navigation_field(k.navigation,
                                      "/" + k.name + "/slots/" + std::to_string(item.index),
                                      checked_sum(*slot, pointers->pointerOffset)));
    std::optional<std::uint64_t> p;
    if (nav->value && !nav->value->is_null()) {
      KELBRIN_TRY(p, parse_unsigned(*nav->value));
    }
    const bool leads_somewhere = p && valid_target(*p);
    if (leads_somewhere ? !address || *address != *p : address.has_value()) {
      return membership_error();
    }
  }
  for (std::uint64_t slot_index : col.emptySlots) {
    if (pointers == nullptr || pointers->nulls != "empty" || (n && slot_index >= *n)) {
      return membership_error();
    }
    const std::optional<std::uint64_t> slot = slot_of(slot_index);
    KELBRIN_TRY(const StructuredField* nav,
                find_navigation_field(k.navigation,
                                      "/" + k.name + "/slots/" + std::to_string(slot_index),
                                      slot ? checked_sum(*slot, pointers->pointerOffset)
                                           : std::optional<std::uint64_t>()));
    if (!nav->value || nav->value->is_null()) return membership_error();
    Result<std::uint64_t> value = parse_unsigned(*nav->value);
    if (!value || *value != 0) return membership_error();
  }
  if (col.enumerationComplete &&
      (!n || *n > k.decl.maxItems || !k.indices.exactly_first(*n))) {
    return membership_error();
  }
  return {};
}

Result<void> check_collection_membership(const CollectionCheck& k) {
  std::optional<std::uint64_t> n;
  if (k.collection.count) {
    KELBRIN_TRY(n, converted(*k.collection.count));
  }
  const bool linked = std::holds_alternative<LinkedStorage>(k.decl.storage);
  if (linked) {
    KELBRIN_CHECK(check_linked(k, n));
  } else {
    KELBRIN_CHECK(check_counted(k, n));
  }
  const bool established = k.collection.count.has_value() || linked;
  for (const StructuredItem& item : k.collection.items) {
    std::string expected = "unknown";
    if (item.address) {
      KELBRIN_TRY(expected, evaluate_presence(item.fields, k.decl.presence, established));
    }
    if (item.membership != expected) return membership_error();
  }
  return {};
}

Result<void> check_count_observation(const StructuredCollection& col,
                                     const StructuredCollectionDeclaration& decl,
                                     const CoverageIndex& coverage) {
  if (!col.countObservation) return {};
  const StructuredField& observed = *col.countObservation;
  KELBRIN_CHECK(check_field_evidence(observed, coverage));
  if (!decl.count) return refuse(code::count_type, message::observation_without_field);
  const auto* field = std::get_if<FieldCount>(&*decl.count);
  if (field == nullptr) return refuse(code::count_type, message::fixed_observation);
  std::optional<std::uint64_t> v;
  if (observed.value && !observed.value->is_null()) {
    if (Result<std::uint64_t> parsed = parse_unsigned(*observed.value)) v = *parsed;
  }
  const bool agrees = observed.type == field->type &&
                      (col.count ? v && *col.count == std::to_string(*v) : !v);
  if (!agrees) return refuse(code::count_mismatch, message::count_mismatch);
  return {};
}

bool expected_identity_complete(const StructuredCollection& col,
                                const StructuredCollectionDeclaration& decl) {
  if (!col.enumerationComplete || !decl.identity) return false;
  for (const StructuredItem& item : col.items) {
    if (item.membership == "absent") continue;
    if (item.membership != "present" || item.identity.status != "known") return false;
  }
  const std::vector<KeyedItem> keyed = group_items_by_key(col.items);
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    if (keyed[i].key == keyed[i - 1].key) return false;
  }
  return true;
}

Result<void> check_collection(const std::string& name, const StructuredCollection& col,
                              const StructuredCollectionDeclaration& decl,
                              const InlineLayout& layout, const NavigationIndex& navigation,
                              const CoverageIndex& coverage) {
  SlotIndices indices(decl.maxItems);
  const LayoutIndex layout_index(layout.fields);
  for (const StructuredItem& item : col.items) {
    if (!indices.add(item.index)) return refuse(code::collection_index, message::item_index);
    KELBRIN_CHECK(check_structured_fields(item.fields, layout_index, item.address, coverage));
    KELBRIN_CHECK(check_record_identity(item.identity, item.fields, decl.identity));
  }
  for (std::uint64_t slot : col.emptySlots) {
    if (!indices.add(slot)) return refuse(code::collection_index, message::empty_slot_index);
  }
  KELBRIN_CHECK(check_count_observation(col, decl, coverage));
  KELBRIN_CHECK(check_collection_membership({name, col, decl, navigation, indices}));
  if (col.identityComplete != expected_identity_complete(col, decl)) {
    return refuse(code::membership_invalid, message::identity_completeness);
  }
  if (col.enumerationComplete) {
    bool unknown = false;
    for (const StructuredItem& item : col.items) unknown |= item.membership == "unknown";
    if (!col.count || unknown || col.truncated) {
      return refuse(code::membership_invalid, message::enumeration_claim);
    }
  }
  return {};
}

}  // namespace

std::vector<KeyedItem> group_items_by_key(const std::vector<StructuredItem>& items) {
  std::vector<KeyedItem> keyed;
  keyed.reserve(items.size());
  for (const StructuredItem& item : items) {
    if (item.membership == "absent" || !item.identity.key) continue;
    keyed.push_back({*item.identity.key, &item});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const KeyedItem& a, const KeyedItem& b) { return a.key < b.key; });
  return keyed;
}

Result<void> read_structured_snapshot(const StructuredSnapshot& snapshot) {
  KELBRIN_CHECK(schema::validate_document(structured_snapshot_to_json(snapshot), snapshot_kind));
  KELBRIN_TRY(ValidatedStructuredPlan validated,
              read_structured_plan(structured_plan_to_json(snapshot.plan)));
  const StructuredSnapshotPlan& plan = validated.plan;
  const StructuredInterpretation& in = snapshot.interpretation;
  if (snapshot.planSha256 != validated.planSha256 || in.proven || in.basis != plan.basis ||
      in.scope != plan.scope) {
    return refuse(code::declaration_mismatch, message::declaration_mismatch);
  }
  KELBRIN_CHECK(check_structured_source(snapshot.source));
  if (!same_key_names(snapshot.objects, validated.objectLayouts) ||
      !same_key_names(snapshot.collections, validated.collectionLayouts)) {
    return refuse(code::declaration_mismatch, message::names_mismatch);
  }
  const CoverageIndex coverage(snapshot.source.coverage);
  for (const StructuredField& field : snapshot.navigation) {
    KELBRIN_CHECK(check_field_evidence(field, coverage));
  }
  const NavigationIndex navigation(snapshot.navigation);
  for (const auto& [name, object] : snapshot.objects) {
    const StructuredObjectDeclaration& decl = plan.objects.at(name);
    const InlineLayout& layout = validated.objectLayouts.at(name);
    KELBRIN_TRY(std::optional<std::uint64_t> address, optional_converted(object.address));
    KELBRIN_TRY(std::optional<std::uint64_t> root,
                resolve_declared_address(decl.address, navigation, "/" + name + "/address", false));
    if (address != root) return refuse(code::address_mismatch, message::object_root);
    KELBRIN_CHECK(check_structured_fields(object.fields, LayoutIndex(layout.fields), object.address,
                                          coverage));
    KELBRIN_CHECK(check_record_identity(object.identity, object.fields, decl.identity));
    bool complete = object.fields.size() == layout.fields.size();
    for (const StructuredField& f : object.fields) complete &= f.status == "known";
    if (object.complete != complete) {
      return refuse(code::completeness, message::object_completeness);
    }
  }
  for (const auto& [name, collection] : snapshot.collections) {
    KELBRIN_CHECK(check_collection(name, collection, plan.collections.at(name),
                                   validated.collectionLayouts.at(name), navigation, coverage));
  }
  return {};
}

Result<void> check_structured_snapshot_document(const json::Value& document) {
  KELBRIN_TRY(StructuredSnapshot snapshot, structured_snapshot_from_json(document));
  return read_structured_snapshot(snapshot);
}

}  // namespace kelbrin::runtime::structured
